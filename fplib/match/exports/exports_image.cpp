// The image exports: the fixed finger judgement, the block contrast stretch
// of EnhanceImage and the 16-to-8-bit conversion.
#include "match/exports/export_state.h"

#include <algorithm>
#include <cstring>

#include "core/kv_image.h"
#include "image/kv_convert16.h"

namespace {

constexpr char kJudgeName[] = "JudgeFinger";
constexpr char kEnhanceName[] = "EnhanceImage";
// The answer of the finger judgement.
constexpr int kJudgeAnswer = 50;
// Resolution of the images that convertto8bit produces.
constexpr uint16_t kConvertDpi = 254;
// Side of the contrast stretch's window.
constexpr int kWindow = 8;

int Judge(const unsigned char* image)
{
    DebugLog("%s %s start \n", kExportTag, kJudgeName);
    if (!image) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kJudgeName);
        return ZELFP_BAD_ARGUMENT;
    }
    if (!g_export_state[kPrimaryVariant].algorithm) {
        DebugLog("%s %s please create algorithm first\n", kExportTag, kJudgeName);
        return ZELFP_NOT_CREATED;
    }
    return kJudgeAnswer;
}

int Enhance(int width, int height, unsigned short* image)
{
    DebugLog("%s %s start \n", kExportTag, kEnhanceName);
    if (!image) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kEnhanceName);
        return ZELFP_BAD_ARGUMENT;
    }
    if (!g_export_state[kPrimaryVariant].algorithm) {
        DebugLog("%s %s please create algorithm first\n", kExportTag, kEnhanceName);
        return ZELFP_NOT_CREATED;
    }
    // Under one window there is nothing to stretch.
    if (width < kWindow || height < kWindow || width > UINT16_MAX || height > UINT16_MAX) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kEnhanceName);
        return ZELFP_BAD_ARGUMENT;
    }
    const size_t pixels = size_t(width) * size_t(height);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(image);
    LocalContrastTo8Bit(width, height, image, bytes + 2 * pixels);
    std::memmove(bytes, bytes + 2 * pixels, pixels);
    return ZELFP_OK;
}

int ConvertTo8Bit(unsigned short* source, int width, int height, unsigned char* destination)
{
    if (!source || !destination)
        return -1;
    // The conversion takes 16-bit sides and a 32-bit byte count: refuse what
    // would not survive the narrowing instead of converting another frame.
    const uint64_t bytes = 2 * uint64_t(uint32_t(width)) * uint32_t(height);
    if (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX || bytes > UINT32_MAX)
        return KV_ERR_BAD_ARGUMENT;
    kv_image* made = nullptr;
    const kv_status status = kv_raw16_to_8bit(nullptr, source, uint32_t(bytes), uint16_t(height), uint16_t(width),
                                              kConvertDpi, &made);
    const kv_image_ptr image(made);
    if (status != KV_OK)
        return status;
    const uint8_t* pixels = kv_image_get_pixels(image.get());
    if (!pixels)
        return KV_ERR_NO_MEMORY;
    const size_t rows = kv_image_get_rows(image.get());
    const size_t cols = kv_image_get_columns(image.get());
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(destination + r * cols, pixels + (rows - 1 - r) * cols, cols);
    return ZELFP_OK;
}

}  // namespace

void LocalContrastTo8Bit(int width, int height, const unsigned short* source, unsigned char* destination)
{
    if (width < kWindow || height < kWindow)
        return;
    const int last_y = height - kWindow;
    const int last_x = width - kWindow;
    for (int y = 0; y <= last_y; ++y) {
        for (int x = 0; x <= last_x; ++x) {
            int lo = 65535, hi = 0, sum = 0;
            for (int r = y; r < y + kWindow; ++r) {
                const unsigned short* row = source + size_t(r) * size_t(width);
                for (int c = x; c < x + kWindow; ++c) {
                    const int v = row[c];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    sum += v;
                }
            }
            const int mean = sum / (kWindow * kWindow);
            const int q = (hi - mean) / 9;
            const int centre = mean + 2 * q;
            // The range is made symmetric about the centre by pulling in its
            // farther side.
            if (centre - lo > hi - centre)
                lo = 2 * centre - hi;
            else
                hi = 2 * centre - lo;
            // A flat window maps to 0; its scale would be infinite.
            const bool flat = hi == lo;
            const double scale = flat ? 0.0 : 255.0 / double(hi - lo);
            // The window maps its top-left pixel; the last row and column of
            // windows also map everything below and right of them.
            const int row_end = y == last_y ? height : y + 1;
            const int col_end = x == last_x ? width : x + 1;
            for (int r = y; r < row_end; ++r) {
                const unsigned short* row = source + size_t(r) * size_t(width);
                unsigned char* out = destination + size_t(height - 1 - r) * size_t(width);
                for (int c = x; c < col_end; ++c) {
                    const int v = row[c];
                    int mapped;
                    if (v < lo || flat)
                        mapped = 0;
                    else if (v > hi)
                        mapped = 255;
                    else
                        mapped = std::clamp(int(double(v - lo) * scale), 0, 255);
                    out[c] = uint8_t(mapped);
                }
            }
        }
    }
}

extern "C" {

// Neither allocates; should anything throw all the same, the answer is an
// error of the library (1028).
int JudgeFinger(int, int, unsigned char* image)
{
    return GuardedExport(kJudgeName, {ZELFP_VERIFY_ERROR, ZELFP_VERIFY_ERROR}, [&] { return Judge(image); });
}

int EnhanceImage(int width, int height, unsigned short* image)
{
    return GuardedExport(kEnhanceName, {ZELFP_VERIFY_ERROR, ZELFP_VERIFY_ERROR},
                         [&] { return Enhance(width, height, image); });
}

// Needs no algorithm: converts also before initialisation. The 8-bit rows go
// out bottom-up, the row order of the caller's bitmaps. Writes no debug line;
// runs out of memory as the kit's status 9.
int convertto8bit(unsigned short* source, int width, int height, unsigned char* destination)
{
    return GuardedExport(nullptr, {KV_ERR_NO_MEMORY, KV_ERR_FAILURE},
                         [&] { return ConvertTo8Bit(source, width, height, destination); });
}

}  // extern "C"
