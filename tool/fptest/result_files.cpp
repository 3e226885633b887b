/*
 * Writes the bench's result and coverage files and names its saved test images. Text is appended
 * through AppendCsvLine to a case-resolved path. The coverage check measures contrast blocks at
 * the image centre, writes all of them in one append and logs the rate. HoldsPixels checks every
 * pixel span against width times height before any indexing.
 */
#include "result_files.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "nocase_files.h"

namespace zel {

namespace {

bool HoldsPixels(std::span<const std::uint16_t> pixels, int width, int height)
{
    // Negative sizes are refused before the casts, and the product is taken in size_t rather than
    // int.
    return width >= 0 && height >= 0 &&
           pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

bool AppendCsvLine(const std::string& path, std::string_view text, Prompter& prompter)
{
    std::FILE* file = std::fopen(ResolvePathNoCase(path).c_str(), "ab");
    bool ok = file != nullptr;
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose runs even after a failed write, and its result counts because buffered data may
        // only reach the file then.
        ok = std::fclose(file) == 0 && ok;
    }
    if (!ok)
        prompter.Message("CSV file open failed,please close it and run again!");
    return ok;
}

std::string ResultCsvLine(std::string_view resultText)
{
    std::string line(resultText);
    std::replace(line.begin(), line.end(), '\n', ',');
    return line + "\n";
}

std::string ResultSummaryLine(int passCount, int attemptCount)
{
    char text[64];
    std::snprintf(text, sizeof text, "Pass/Total:,%d//%d\n", passCount, attemptCount);
    return text;
}

std::string FingerCsvPath(const std::string& startFolder) { return startFolder + "/Finger.csv"; }

int ParseCoverageThreshold(std::string_view editText)
{
    if (editText.empty())
        return kDefaultCoverageThreshold;
    const std::string text(editText);
    // strtol skips leading white space and takes a sign: "150abc" gives 150 and "abc" gives 0.
    // Values beyond long come back as its limits, and the clamp brings any value into int range.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

CoverageMeasure MeasureCoverage(std::span<const std::uint16_t> image, int width, int height, int threshold)
{
    CoverageMeasure m;
    // This test also guarantees at least one block, so the rate's division below has a non-zero
    // divisor.
    if (width < kCoverageArea || height < kCoverageArea || !HoldsPixels(image, width, height))
        return m;
    const auto w = static_cast<std::size_t>(width);
    // The grid is 15 by 15, or 225 blocks. For a height of 100, block rows start at 20, 24, ...,
    // 76, so every block ends inside the image.
    for (int r = (height - kCoverageArea) / 2; r < (height + kCoverageArea) / 2; r += kCoverageBlock) {
        for (int c = (width - kCoverageArea) / 2; c < (width + kCoverageArea) / 2; c += kCoverageBlock) {
            std::uint16_t lo = UINT16_MAX, hi = 0;
            for (int y = r; y < r + kCoverageBlock; ++y) {
                for (int x = c; x < c + kCoverageBlock; ++x) {
                    const std::uint16_t p = image[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
                    lo = std::min(lo, p);
                    hi = std::max(hi, p);
                }
            }
            const int contrast = hi - lo;
            m.contrasts.push_back(contrast);
            if (contrast > threshold)
                ++m.covered;
        }
    }
    // Integer division truncates: 179 covered blocks of 225 give 79 and fail, while 180 give 80
    // and pass.
    m.rate = 100 * m.covered / static_cast<int>(m.contrasts.size());
    m.pass = m.rate >= kCoveragePassRate;
    return m;
}

bool CheckFingerCoverage(std::span<const std::uint16_t> image, int width, int height, int threshold,
                         const std::string& fingerCsvPath, LogSink& log, Prompter& prompter)
{
    const CoverageMeasure m = MeasureCoverage(image, width, height, threshold);
    // All lines of one check in one append: the file ends up the same as with
    // one append per block, and a locked file is reported once, not per block.
    std::string lines;
    for (int contrast : m.contrasts)
        lines += std::to_string(contrast) + "\n";
    // With no blocks nothing is appended. A failed append shows its message, but the rate is still
    // logged and the result returned.
    if (!lines.empty())
        AppendCsvLine(fingerCsvPath, lines, prompter);
    log.Append("rate:" + std::to_string(m.rate) + "\r\n");
    return m.pass;
}

std::string EnrollImageName(int templateCount, int enrollStep)
{
    char name[40];
    std::snprintf(name, sizeof name, "%04d_%d.bmp", templateCount, enrollStep);
    return name;
}

std::string VerifyImageName(int attempt) { return std::to_string(attempt) + ".bmp"; }

TestImagePaths MakeTestImagePaths(const std::string& startFolder, bool enrol, std::string_view name)
{
    const std::string folder = ResolvePathNoCase(startFolder + (enrol ? "/FPTest/Enroll/" : "/FPTest/Verify/"));
    std::string raw(name);
    constexpr std::string_view kBmp = ".bmp";
    // The ".bmp" suffix is dropped in any case: "0007_2.BMP" gives "org0007_2.raw", "0007_2.raw",
    // "org1000007_2.raw" and "1000007_2.raw", while the bmp path keeps the name as given.
    if (raw.size() >= kBmp.size() && EqualsNoCase(std::string_view(raw).substr(raw.size() - kBmp.size()), kBmp))
        raw.resize(raw.size() - kBmp.size());
    raw += ".raw";
    return {folder + std::string(name),
            {folder + "org" + raw, folder + raw, folder + "org100" + raw, folder + "100" + raw}};
}

bool WriteTestRawImages(const TestImagePaths& paths, const std::array<RawImageRef, 4>& images,
                        const RawFrameWriter& write)
{
    for (std::size_t i = 0; i < images.size(); ++i) {
        const RawImageRef& image = images[i];
        // Files written before a failure stay on disk.
        if (!HoldsPixels(image.pixels, image.width, image.height) ||
            !write(paths.raws[i], image.pixels.data(), image.width, image.height))
            return false;
    }
    return true;
}

}  // namespace zel
