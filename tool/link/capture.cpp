#include "capture.h"

#include <mutex>
#include <vector>

namespace zel {

namespace {

// The frame assembly buffer: whole chunks of the largest frame, allocated at
// the first capture and kept to the end. A capture holds the lock for its
// whole transfer and re-ordering.
struct FrameAssemblyBuffer {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;

    std::span<std::uint8_t> Get()
    {
        if (bytes.empty())
            bytes.assign(kFrameAssemblyBytes, 0xFF);
        return bytes;
    }
};

FrameAssemblyBuffer& Assembly()
{
    static FrameAssemblyBuffer buffer;
    return buffer;
}

bool HoldsFrame(std::span<const std::uint16_t> pixels, int width, int height)
{
    return width > 0 && height > 0 &&
           pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

bool CaptureFrameChunked(ModuleLink& link, int frameHeight, int captureType, int frameWidth,
                         std::span<std::uint16_t> dest, int captureArgument, std::int32_t& current)
{
    const std::optional<WholeFramePlan> plan = PlanWholeFrame(captureType, frameWidth, frameHeight);
    if (!plan || !HoldsFrame(dest, frameWidth, frameHeight))
        return false;

    FrameAssemblyBuffer& assembly = Assembly();
    std::lock_guard lock(assembly.mutex);
    const std::span<std::uint8_t> area = assembly.Get();
    // The plan never asks for more chunks than the area holds.
    if (plan->AssemblyBytes() > area.size())
        return false;

    Page reply{};
    for (int k = 0; k < plan->chunkCount; ++k) {
        const Page page = BuildWholeFrameCapturePage(*plan, k + 1, captureArgument);
        if (link.TransactData(page, reply, area.subspan(plan->ChunkOffset(k), plan->chunkBytes)) != 1)
            return false;
    }
    if (!JoinSplitHalves(*plan, area) || !ReorderWholeFrame(*plan, area, dest))
        return false;
    // The last chunk's answer carries the current.
    current = SupplyCurrentFromDataReply(reply);
    return true;
}

bool CaptureFrame(ModuleLink& link, int captureArgument, int captureType, int frameWidth, int frameHeight,
                  std::span<std::uint16_t> raw)
{
    std::int32_t current = 0;
    if (!CaptureFrameChunked(link, frameHeight, captureType, frameWidth, raw, captureArgument, current)) {
        link.AppendLog(kLogCaptureInterrupted);
        return false;
    }
    link.AppendLog(CaptureCurrentText(current));
    return true;
}

bool CaptureFrameWithCurrent(ModuleLink& link, int captureArgument, int captureType,
                             const WindowCaptureTarget& target)
{
    const int w = target.frameWidth;
    const int h = target.frameHeight;
    if (!HoldsFrame(target.raw, w, h) || (RowsBottomUp(captureType) && !HoldsFrame(target.work, w, h))) {
        link.AppendLog(kTextTransmissionInterruption);
        return false;
    }
    const Page page = BuildWindowCapturePage(captureType, w, h, captureArgument, target.touchX, target.touchY);
    Page reply{};
    // The answer lands in the raw frame, whose pixels are little-endian.
    const std::span<std::uint8_t> rawBytes(reinterpret_cast<std::uint8_t*>(target.raw.data()),
                                           WindowCaptureBytes(w, h));
    if (link.TransactData(page, reply, rawBytes) != 1) {
        link.AppendLog(kTextTransmissionInterruption);
        return false;
    }
    link.AppendLog(CaptureCurrentText(SupplyCurrentFromDataReply(reply)));
    ReorderWindowFrame(captureType, target.raw, target.work, w, h);
    return true;
}

}  // namespace zel
