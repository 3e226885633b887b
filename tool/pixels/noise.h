// Temporal noise of a module: from a raw file holding many frames of the same
// scene, the mean and the standard deviation of every pixel over the chosen
// frames, written as a noise image ("_eNoise.raw") and a mean image
// ("_Average.raw") next to the input. The computation reads one row of every
// chosen frame at a time, so memory holds n rows rather than n frames. No
// widgets: the dialog and the worker thread are the view's.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mydib.h"
#include "ui_api.h"

namespace zel {

// Texts of the noise dialog and worker.
inline constexpr std::string_view kNoiseTitle = "Noise分析";
inline constexpr std::string_view kNoiseFrameCountFormat = "FrameNum: %d";
inline constexpr std::string_view kNoiseDefaultCnt = "1000";
inline constexpr std::string_view kNoiseDefaultHead = "10";
inline constexpr std::string_view kNoiseDefaultLater = "0";
inline constexpr std::string_view kMsgNoiseTooFewFrames = "计算Noise的帧数不能低于16帧，请重新输入！";
inline constexpr std::string_view kMsgNoiseNegativeSkip = "Head和Later不能小于0，请重新输入！";
inline constexpr std::string_view kLogNoiseStarted = "正在计算eNoise……\r\n";
inline constexpr std::string_view kLogNoiseDoneFormat = "eNoise计算完成\r\n保存位置：%s \r\n";
inline constexpr std::string_view kMsgNoiseSaveFailed = "eNoise文件保存失败！\n";
inline constexpr std::string_view kMsgAverageSaveFailed = "_Average文件保存失败！\n";

// The fewest frames the noise is computed over.
inline constexpr int kMinNoiseFrames = 16;

// The noise image's path: the input with every trailing '.', 'r', 'a' or 'w'
// removed, then "_eNoise.raw" (x/img01.raw gives x/img01_eNoise.raw, x/draw.raw
// gives x/d_eNoise.raw).
std::string NoiseImagePath(std::string_view input);

// The mean image's path: the noise image's path with every trailing
// character of "eNoise.raw" removed (it stops at the underscore), then
// "_Average.raw" (x/img01__Average.raw).
std::string MeanImagePath(std::string_view noiseImagePath);

// The dialog's check of Head and Later against the file's frame count: empty
// when at least 16 frames remain, otherwise the message to show. Negative
// counts are refused (they would select frames before the file's start).
std::string_view CheckNoiseFrames(long long frameCount, long long head, long long later);

struct NoiseSettings {
    std::filesystem::path input;
    int width = 0, height = 0;  // the current frame size
    long long frameCount = 0;   // frames in the file
    long long head = 0;         // frames skipped at the start
    long long later = 0;        // frames skipped at the end
    long long cnt = 1000;       // factor of the standard deviation
    // Set by the owner of a running analysis to end it early (tested once a
    // row); the run then fails with an empty message and writes nothing.
    const std::atomic<bool>* stop = nullptr;
};

struct NoiseImages {
    std::vector<std::uint16_t> noise;  // standard deviation x Cnt, 0..65535
    std::vector<std::uint16_t> mean;   // mean, truncated
};

// Computes both images over frames head + 1 .. frameCount - later (counted
// from 1). Fails with the check's message for a bad selection and with
// "文件读取失败！请检查文件是否存在！" when the file cannot be read or is
// shorter than the frames it should hold; out is then left as it was.
IoResult ComputeNoise(const NoiseSettings& s, NoiseImages& out);

// The worker's run: logs the start, computes, copies the noise image into
// the raw frame, writes the noise image and then the mean image next to the
// input and logs the end with the mean image's path. A failure's message is
// for a message box. meanImagePath is set once the noise image is written;
// computed tells whether the noise image reached the raw frame.
struct NoiseRun {
    IoResult result;
    std::string meanImagePath;
    bool computed = false;
};
NoiseRun RunNoiseAnalysis(const NoiseSettings& s, std::span<std::uint16_t> rawFrame, LogSink& log);

}  // namespace zel
