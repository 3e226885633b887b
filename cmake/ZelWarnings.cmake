# Warnings for the project's own targets: call zel_warnings(<target>).
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
