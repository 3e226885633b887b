// Frame and picture files: headerless 16-bit raw frames (one or more frames
// of the current frame size back to back, little-endian, rows top-down), the
// stepping through the frames of a raw file, and the JPEG export of the
// display bitmap. The menu handlers and dialogs are the view's; they show the
// texts below.
#pragma once

#include "atomic_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mydib.h"

namespace zel {

// Texts of the raw-file viewer, Save As and the exports (printf formats
// where they carry a value).
inline constexpr std::string_view kOpenImageDialogTitle = "打开图像";
inline constexpr std::string_view kRawFileFilter = "图像文件(*.raw)|*.raw||";
inline constexpr std::string_view kBmpFileFilter = "图像文件(*.bmp)|*.bmp||";
inline constexpr std::string_view kJpegFileFilter = "图像文件(*.jpg)|*.jpg||";
inline constexpr std::string_view kSaveRawTitle = "保存RAW图像文件";
inline constexpr std::string_view kSaveBmpTitle = "保存bmp图像文件";
inline constexpr std::string_view kSaveJpegTitle = "保存jpg图像文件";
inline constexpr std::string_view kFrameCountFormat = "/%d";
inline constexpr std::string_view kLogOpenFileFormat = "打开文件:%s\r\n";
inline constexpr std::string_view kLogRawSavedFormat = "保存成功，保存路径：%s\r\n";
inline constexpr std::string_view kLogBmpSavedFormat = "BMP图像保存成功，保存路径：%s\r\n";
inline constexpr std::string_view kLogJpegSavedFormat = "JPG图像保存成功，保存路径：%s\r\n";
inline constexpr std::string_view kMsgRawWriteFailed = "raw file open failed!";
inline constexpr std::string_view kMsgSaveRawFailed = "图像文件保存失败！\n";
inline constexpr std::string_view kMsgRawSizeMismatch = "图像尺寸不符合要求，不能打开RAW文件，请重新设置！";
inline constexpr std::string_view kMsgFileReadFailed = "文件读取失败！请检查文件是否存在！";
inline constexpr std::string_view kMsgFrameNumberWrong = "输入的帧数错误！请重新输入";
inline constexpr std::string_view kMsgJpegFailed = "转换成JPG图像失败！";

// Creates or truncates the file and writes the bytes; a file that cannot be
// written completely is removed. False on any failure.
bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Bytes of one raw frame.
constexpr std::uint64_t RawFrameBytes(int width, int height)
{
    return width <= 0 || height <= 0 ? 0 : std::uint64_t(width) * std::uint64_t(height) * 2;
}

// Writes width x height pixels as a new raw file (created or truncated).
// Fails with "raw file open failed!" when the file cannot be written or
// pixels holds fewer than width x height values.
IoResult WriteRawFrame(const std::filesystem::path& path, int width, int height,
                       std::span<const std::uint16_t> pixels);

// Appends one frame to a raw file (created when missing). False on failure.
bool AppendRawFrame(const std::filesystem::path& path, int width, int height,
                    std::span<const std::uint16_t> pixels);

// What opening a raw file found: the number of frames of width x height in
// it. Fails with kMsgFileReadFailed when the file cannot be read and with
// kMsgRawSizeMismatch when its size is not a whole number of frames. An empty
// file holds 0 frames.
struct RawFileScan {
    IoResult result;
    std::uint64_t frameCount = 0;
};
RawFileScan ScanRawFile(const std::filesystem::path& path, int width, int height);

// Reads frame n (from 1) of width x height pixels into dest. Fails with
// kMsgFileReadFailed, leaving dest untouched, when the file cannot be read,
// does not hold frame n, or dest is smaller than one frame.
IoResult ReadRawFrame(const std::filesystem::path& path, int width, int height, std::uint64_t frameNumber,
                      std::span<std::uint16_t> dest);

// The "←" and "→" buttons of the raw-file viewer: from the number typed in
// the frame-number edit and the frame count, the frame to load and the new
// state of the two buttons (empty: unchanged). A number out of range gives
// ok = false: the view shows kMsgFrameNumberWrong and puts "1" in the edit.
struct FrameStep {
    bool ok = false;
    std::uint64_t frame = 0;
    std::optional<bool> previousEnabled;
    std::optional<bool> nextEnabled;
};
FrameStep PreviousFrameStep(long long typed, std::uint64_t frameCount);
FrameStep NextFrameStep(long long typed, std::uint64_t frameCount);

// Encodes the bitmap as JPEG in memory through Qt's encoder; empty when the
// bitmap is empty or the encoder fails.
std::vector<std::uint8_t> EncodeJpeg(const MyDib& dib);

// Writes the bitmap as a JPEG file; fails with "转换成JPG图像失败！".
IoResult ExportJpeg(const MyDib& dib, const std::filesystem::path& path);

}  // namespace zel
