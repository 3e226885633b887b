// The files the enrol and verify runs leave behind: the verify result file,
// the coverage file with the block contrasts of every coverage check, and the
// test images saved for every frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui_api.h"

namespace zel {

// Appends `text` unchanged (the caller supplies the line ends) to `path`,
// creating the file when missing. A file that cannot be opened or written
// shows "CSV file open failed,please close it and run again!" and gives false.
bool AppendCsvLine(const std::string& path, std::string_view text, Prompter& prompter);

// One line of the result file: the attempt's result text with every "\n"
// replaced by ",", then "\n".
std::string ResultCsvLine(std::string_view resultText);
// The closing line of a verify run: "Pass/Total:,%d//%d\n".
std::string ResultSummaryLine(int passCount, int attemptCount);

// The coverage file: start folder + "/Finger.csv".
std::string FingerCsvPath(const std::string& startFolder);

// The coverage check examines the centre 60 x 60 pixels in 4 x 4 blocks; a
// block is covered when its contrast (maximum - minimum) exceeds the
// threshold, and the finger is covered when at least 80 % of the blocks are.
inline constexpr int kCoverageArea = 60;
inline constexpr int kCoverageBlock = 4;
inline constexpr int kCoveragePassRate = 80;
inline constexpr int kDefaultCoverageThreshold = 120;

// The threshold typed in the coverage edit: the leading integer of the text as
// the C library's atoi reads it (0 when there is none, clamped to int), 120
// when the edit is empty.
int ParseCoverageThreshold(std::string_view editText);

struct CoverageMeasure {
    std::vector<int> contrasts;  // one per block, rows of blocks top to bottom
    int covered = 0;
    int rate = 0;                // 100 * covered / blocks
    bool pass = false;           // rate >= 80
};

// The contrasts of the centre blocks of a `width` x `height` image (rows
// top-down). An image smaller than 60 x 60, or a buffer shorter than
// width x height pixels, has no blocks: rate 0, not covered.
CoverageMeasure MeasureCoverage(std::span<const std::uint16_t> image, int width, int height, int threshold);

// The coverage check of a frame: appends "%d\n" per block contrast to the
// coverage file, logs "rate:%d\r\n" and returns whether the finger covers
// enough of the window.
bool CheckFingerCoverage(std::span<const std::uint16_t> image, int width, int height, int threshold,
                         const std::string& fingerCsvPath, LogSink& log, Prompter& prompter);

// Names of the test images: "%04d_%d.bmp" (template count, enrol step) in the
// enrol folder, "%d.bmp" (attempt) in the verify folder.
std::string EnrollImageName(int templateCount, int enrollStep);
std::string VerifyImageName(int attempt);

// The five files saved for one test image named N.bmp, in the enrol or the
// verify folder under the start folder. `raws` in the order they are written:
// "org" + N.raw (the unprocessed frame), N.raw (the calibrated frame),
// "org100" + N.raw (the 100 x 100 crop before the frame pipeline) and
// "100" + N.raw (the crop after it).
struct TestImagePaths {
    std::string bmp;
    std::array<std::string, 4> raws;
};
TestImagePaths MakeTestImagePaths(const std::string& startFolder, bool enrol, std::string_view name);

struct RawImageRef {
    std::span<const std::uint16_t> pixels;
    int width = 0;
    int height = 0;
};
// The application's raw frame writer: writes width x height pixels to path.
using RawFrameWriter = std::function<bool(const std::string& path, const std::uint16_t* pixels, int width, int height)>;

// Writes the four raw images of a test image in order through `write`; stops
// at the first failure (the writer reports it) and then returns false. An
// image whose buffer is shorter than width x height pixels counts as a
// failure and is not handed to the writer.
bool WriteTestRawImages(const TestImagePaths& paths, const std::array<RawImageRef, 4>& images,
                        const RawFrameWriter& write);

}  // namespace zel
