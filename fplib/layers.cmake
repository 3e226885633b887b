# The library's include rules, checked when configuring. Included by
# fplib/CMakeLists.txt; every rule names the file and line it refuses.
#
# 1. A quoted include is written from fplib/ and starts with its layer
#    ("core/...", "image/...", "extract/...", "match/..."), without "..".
# 2. A layer includes only itself and the layers below:
#    core <- image <- extract <- match.
# 3. Inside match/, a folder includes only itself and the folders before it
#    in FPLIB_MATCH_ORDER (the public header at match/ sits with the
#    exports); inside match/algorithm/, the chain never includes the update
#    (the update walks the chain).
#
# The same file runs again as a build step (cmake -P) before the layers
# compile, whenever a source or header of the library changed, so that an
# edit that breaks a rule fails the next build without a new configure.

set(FPLIB_MATCH_ORDER
  scoring        # the verifier-slot contract, score models, false-accept tables
  multitemplate  # multi-templates, their store, poses
  compact        # the compact minutiae matcher
  ehm            # cell-grid records and their matcher
  cellgrid       # the spectral cell-grid matcher
  keypoint       # keypoint matching: transforms, candidates, RANSAC
  verifiers      # the verifier slots over the matchers
  algorithm      # the algorithm object, its chain, update and entry points
  catalogue      # the algorithm catalogue
  enrol          # enrolment sessions
  exports        # the twelve exports (and the public header)
)

function(fplib_check_layers root)
  set(problems "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root}
    ${root}/*.h ${root}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    string(REGEX MATCH "^[^/]+" layer "${file}")
    list(FIND FPLIB_LAYERS "${layer}" rank)
    if(rank LESS 0)
      continue()
    endif()
    file(READ ${root}/${file} text)
    string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"" includes "\n${text}")
    if(NOT includes)
      continue()
    endif()
    set(part "")
    set(match_rank -1)
    if(layer STREQUAL "match")
      string(REGEX MATCH "^match/([^/]+)/" _ "${file}")
      if(CMAKE_MATCH_1)
        set(part "${CMAKE_MATCH_1}")
      else()
        set(part exports)
      endif()
      list(FIND FPLIB_MATCH_ORDER "${part}" match_rank)
    endif()
    foreach(line ${includes})
      string(REGEX MATCH "\"([^\"]*)\"" _ "${line}")
      set(name "${CMAKE_MATCH_1}")
      set(why "")
      string(REGEX MATCH "^([^/]+)/" _ "${name}")
      set(to_layer "${CMAKE_MATCH_1}")
      list(FIND FPLIB_LAYERS "${to_layer}" to_rank)
      if(to_rank LESS 0 OR name MATCHES "\\.\\.")
        set(why "is not written from fplib/ (\"<layer>/<folder>/<file>\")")
      elseif(to_rank GREATER rank)
        set(why "points up from ${layer}/ to the higher layer ${to_layer}/")
      elseif(match_rank GREATER_EQUAL 0 AND to_layer STREQUAL "match")
        string(REGEX MATCH "^match/([^/]+)/" _ "${name}")
        if(CMAKE_MATCH_1)
          set(to_part "${CMAKE_MATCH_1}")
        else()
          set(to_part exports)
        endif()
        list(FIND FPLIB_MATCH_ORDER "${to_part}" to_match_rank)
        if(to_match_rank LESS 0)
          set(why "names match/${to_part}/, a folder missing from FPLIB_MATCH_ORDER")
        elseif(to_match_rank GREATER match_rank)
          set(why "points back up inside match/, from ${part}/ to ${to_part}/")
        elseif(file MATCHES "^match/algorithm/chain/" AND name MATCHES "^match/algorithm/update/")
          set(why "points back up inside match/algorithm/, from chain/ to update/")
        endif()
      endif()
      if(why)
        # the line number: newlines before the include's first occurrence
        string(FIND "${text}" "${name}" at)
        string(SUBSTRING "${text}" 0 ${at} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines number)
        math(EXPR number "${number} + 1")
        string(APPEND problems "\n  fplib/${file}:${number}: #include \"${name}\" ${why}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The library's layers are broken:${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # the build step: cmake -DFPLIB_ROOT=<fplib> -DSTAMP=<file> -P layers.cmake
  set(FPLIB_LAYERS core image extract match)
  fplib_check_layers(${FPLIB_ROOT})
  file(TOUCH ${STAMP})
  return()
endif()

fplib_check_layers(${CMAKE_CURRENT_SOURCE_DIR})

file(GLOB_RECURSE fplib_checked_files CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp
  COMMAND ${CMAKE_COMMAND} -DFPLIB_ROOT=${CMAKE_CURRENT_SOURCE_DIR}
          -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/layers.stamp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layers.cmake
  DEPENDS ${fplib_checked_files} ${CMAKE_CURRENT_SOURCE_DIR}/layers.cmake
  COMMENT "Checking the library's include rules"
  VERBATIM)
add_custom_target(fplib_layers_check DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp)
foreach(layer ${FPLIB_LAYERS})
  add_dependencies(fplib_${layer} fplib_layers_check)
endforeach()
