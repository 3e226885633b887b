/*
 * Computes each pixel's mean and temporal noise over the chosen frames of a multi-frame raw file
 * and writes both as images. CheckNoiseFrames guards ComputeNoise. ComputeNoise reads the file one
 * row at a time across the chosen frames into a local NoiseImages and hands it over only after
 * every row has succeeded. RunNoiseAnalysis wraps this with logging, the copy into the displayed
 * frame and the two writes. Their paths come from NoiseImagePath, and then from MeanImagePath
 * applied to that result.
 */
#include "noise.h"

#include <cmath>
#include <fstream>
#include <system_error>

#include "imagefile.h"
#include "log_format.h"

namespace zel {

namespace {

constexpr std::string_view kNoiseSuffix = "_eNoise.raw";
constexpr std::string_view kMeanSuffix = "_Average.raw";

// Removes the longest run of trailing characters that all belong to removable, which is treated as
// a set and not as a suffix. A text made only of such characters gives an empty string.
std::string StripTrailing(std::string_view text, std::string_view removable)
{
    const std::size_t keep = text.find_last_not_of(removable);
    return std::string(text.substr(0, keep == std::string_view::npos ? 0 : keep + 1));
}

std::uint16_t Saturate16(double v)
{
    // Written as !(v > 0) so that a NaN, as well as zero or a negative value, gives 0.
    if (!(v > 0))
        return 0;
    return v >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

}  // namespace

std::string NoiseImagePath(std::string_view input)
{
    return StripTrailing(input, ".raw") + std::string(kNoiseSuffix);
}

std::string MeanImagePath(std::string_view noiseImagePath)
{
    return StripTrailing(noiseImagePath, "eNoise.raw") + std::string(kMeanSuffix);
}

std::string_view CheckNoiseFrames(long long frameCount, long long head, long long later)
{
    if (head < 0 || later < 0)
        return kMsgNoiseNegativeSkip;
    // Example: 100 frames with head 10 and later 0 leave 90 and are accepted. Head 80 with later 5
    // leaves 15 and is refused.
    if (frameCount - head - later < kMinNoiseFrames)
        return kMsgNoiseTooFewFrames;
    return {};
}

IoResult ComputeNoise(const NoiseSettings& s, NoiseImages& out)
{
    const std::string_view refused = CheckNoiseFrames(s.frameCount, s.head, s.later);
    if (!refused.empty())
        return IoResult::Failure(refused);
    const std::uint64_t frameBytes = RawFrameBytes(s.width, s.height);
    // The check above makes n at least 16, so the n - 1 divisor used for the deviation is never
    // zero.
    const auto n = static_cast<std::size_t>(s.frameCount - s.head - s.later);
    const auto lastFrame = static_cast<std::uint64_t>(s.head) + n;  // frames the file must hold
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(s.input, ec);
    // lastFrame equals frameCount - later, and the file must hold that many whole frames; a
    // trailing partial frame is ignored. frameBytes is tested first so that the division cannot be
    // by zero.
    if (frameBytes == 0 || ec || lastFrame > fileSize / frameBytes)
        return IoResult::Failure(kMsgFileReadFailed);
    std::ifstream in(s.input, std::ios::binary);
    if (!in)
        return IoResult::Failure(kMsgFileReadFailed);

    const auto w = static_cast<std::size_t>(s.width);
    const auto h = static_cast<std::size_t>(s.height);
    // The results are built in a local, so a failure or a stop returns with out unchanged.
    NoiseImages images;
    images.noise.resize(w * h);
    images.mean.resize(w * h);
    // Row y of each chosen frame, one below the other (raw files are
    // little-endian, the host order).
    std::vector<std::uint16_t> rows(n * w);
    for (std::size_t y = 0; y < h; ++y) {
        // A stop ends the run with a failure whose message is empty, and nothing is written.
        if (s.stop && s.stop->load())
            return IoResult::Failure({});
        for (std::size_t k = 0; k < n; ++k) {
            // 64-bit offsets: files of several gigabytes are read as well.
            const std::uint64_t offset = (static_cast<std::uint64_t>(s.head) + k) * frameBytes + y * w * 2;
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(reinterpret_cast<char*>(&rows[k * w]), static_cast<std::streamsize>(w * 2));
            if (!in)
                return IoResult::Failure(kMsgFileReadFailed);
        }
        for (std::size_t x = 0; x < w; ++x) {
            long double sum = 0;
            for (std::size_t k = 0; k < n; ++k)
                sum += rows[k * w + x];
            const long double mean = sum / static_cast<long double>(n);
            // The mean is stored truncated toward zero: the samples 100, 101 and 101 have a mean
            // of 100.67, which is stored as 100.
            images.mean[y * w + x] = static_cast<std::uint16_t>(mean);
            // Deviations in single precision, as the noise figures were
            // always computed; the squares are summed in double.
            const float meanF = static_cast<float>(mean);
            double squares = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const float d = static_cast<float>(rows[k * w + x]) - meanF;
                squares += static_cast<float>(d * d);
            }
            // This is the sample standard deviation, with divisor n - 1.
            const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
            // A deviation x Cnt above 65535 saturates instead of keeping its
            // low 16 bits, which would show a noisy pixel as a quiet one.
            images.noise[y * w + x] = Saturate16(std::trunc(deviation * static_cast<double>(s.cnt)));
        }
    }
    out = std::move(images);
    return IoResult::Success();
}

NoiseRun RunNoiseAnalysis(const NoiseSettings& s, std::span<std::uint16_t> rawFrame, LogSink& log)
{
    NoiseRun run;
    log.Append(kLogNoiseStarted);
    NoiseImages images;
    run.result = ComputeNoise(s, images);
    if (!run.result)
        return run;
    // The noise image is copied only when the frame buffer can hold it. Otherwise computed stays
    // false, but both files are still written.
    if (rawFrame.size() >= images.noise.size()) {
        std::copy(images.noise.begin(), images.noise.end(), rawFrame.begin());
        run.computed = true;
    }

    const std::string noisePath = NoiseImagePath(s.input.string());
    // The noise image is written first. If that fails, the mean image is not attempted and
    // meanImagePath stays empty.
    if (!WriteRawFrame(noisePath, s.width, s.height, images.noise)) {
        run.result = IoResult::Failure(kMsgNoiseSaveFailed);
        return run;
    }
    run.meanImagePath = MeanImagePath(noisePath);
    if (!WriteRawFrame(run.meanImagePath, s.width, s.height, images.mean)) {
        run.result = IoResult::Failure(kMsgAverageSaveFailed);
        return run;
    }
    // The end is logged only when both writes succeeded. FormatOne copies any '%' in the path as
    // it is.
    log.Append(FormatOne(kLogNoiseDoneFormat, run.meanImagePath));
    return run;
}

}  // namespace zel
