// The emulated module's frames. See frame_source.h.
#include "frame_source.h"

#include <algorithm>
#include <cmath>

#include "models.h"
#include "support/frame_encode.h"

namespace zelemu {

namespace {

bool KnownType(int captureType) { return captureType >= 0 && captureType < zel::kCaptureTypeCount; }

std::size_t Pixels(int width, int height)
{
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

std::vector<Page> Refused() { return {StatusPage(1)}; }

// The data answer with the current in its status pages.
std::vector<Page> Answer(std::span<const std::uint8_t> data, std::uint32_t currentUa)
{
    std::uint8_t current[4];
    zel::PutLe32(current, currentUa);
    return DataAnswer(data, current);
}

}  // namespace

int FrameSource::SceneWidth(int captureType) { return KnownType(captureType) ? zel::OutputRowPixels(captureType) : 0; }

int FrameSource::SceneHeight(int captureType)
{
    return KnownType(captureType) ? zel::ModelRowAt(captureType).frameHeight : 0;
}

std::vector<std::uint16_t> FrameSource::DefaultScene(int captureType)
{
    const int w = SceneWidth(captureType);
    const int h = SceneHeight(captureType);
    std::vector<std::uint16_t> scene(Pixels(w, h));
    const double cx = 0.5 * w;
    const double cy = 0.55 * h;
    const double period = 9.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Loops about a core below the centre, fading towards the edges.
            const double dx = x - cx;
            const double dy = (y - cy) * 1.3;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double fade = std::exp(-d / (0.9 * std::max(w, h)));
            const double ridge = std::sin(2.0 * 3.14159265358979 * d / period);
            scene[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                static_cast<std::uint16_t>(23500.0 + 650.0 * ridge * fade + 0.5 * (y - h / 2));
        }
    }
    // The top-left marker.
    const int marker = std::min({24, w, h});
    for (int y = 0; y < marker; ++y)
        for (int x = 0; x < marker; ++x)
            scene[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = 60000;
    return scene;
}

bool FrameSource::SetScene(int captureType, std::vector<std::uint16_t> scene)
{
    const std::size_t pixels = Pixels(SceneWidth(captureType), SceneHeight(captureType));
    if (pixels == 0 || scene.size() < pixels)
        return false;
    scene.resize(pixels);
    std::lock_guard lock(mutex_);
    scenes_[captureType] = std::move(scene);
    readout_.erase(captureType);
    return true;
}

std::vector<std::uint16_t> FrameSource::Scene(int captureType) const
{
    if (!KnownType(captureType))
        return {};
    std::lock_guard lock(mutex_);
    auto it = scenes_.find(captureType);
    return it != scenes_.end() ? it->second : DefaultScene(captureType);
}

const std::vector<std::uint16_t>& FrameSource::SceneLocked(int captureType)
{
    auto it = scenes_.find(captureType);
    if (it == scenes_.end())
        it = scenes_.emplace(captureType, DefaultScene(captureType)).first;
    return it->second;
}

std::vector<std::uint16_t> FrameSource::WindowScene(int captureType, int width, int height, int touchX,
                                                    int touchY) const
{
    const std::vector<std::uint16_t> scene = Scene(captureType);
    const int sw = SceneWidth(captureType);
    const int sh = SceneHeight(captureType);
    if (scene.empty())
        return {};
    if (width == sw && height == sh)
        return scene;
    const zel::ModelRow& row = zel::ModelRowAt(captureType);
    if (width != row.partFrameWidth || height != row.partFrameHeight)
        return {};
    // The window-mode frame's own effective window sits at the touch origin
    // of the model's effective window.
    const int left = ((row.frameWidth - row.windowWidth) >> 1) + touchX - ((width - row.partWindowWidth) >> 1);
    const int top = ((row.frameHeight - row.windowHeight) >> 1) + touchY - ((height - row.partWindowHeight) >> 1);
    std::vector<std::uint16_t> window(Pixels(width, height));
    for (int y = 0; y < height; ++y) {
        const int sy = std::clamp(top + y, 0, sh - 1);
        for (int x = 0; x < width; ++x) {
            const int sx = std::clamp(left + x, 0, sw - 1);
            window[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                scene[static_cast<std::size_t>(sy) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(sx)];
        }
    }
    return window;
}

std::vector<Page> FrameSource::AnswerWholeFrame(const Page& command, std::uint32_t currentUa)
{
    const int type = command[2];
    const int chunk = command[3];
    const std::uint32_t total = zel::GetLe32(&command[4]);
    std::lock_guard lock(mutex_);
    ++capturePages_;
    const std::optional<zel::WholeFramePlan> plan =
        KnownType(type) ? zel::PlanWholeFrame(type, SceneWidth(type), SceneHeight(type)) : std::nullopt;
    if (!plan || total != plan->totalBytes || chunk < 1 || chunk > plan->chunkCount)
        return Refused();
    auto rows = readout_.find(type);
    if (rows == readout_.end())
        rows = readout_.emplace(type, zel::EncodeReadoutRows(*plan, SceneLocked(type))).first;
    return Answer(zel::EncodeWholeFrameChunk(*plan, rows->second, chunk), currentUa);
}

std::vector<Page> FrameSource::AnswerWindow(const Page& command, std::uint32_t currentUa)
{
    const int type = command[3];
    const std::uint32_t bytes = zel::GetLe32(&command[4]);
    const int touchX = zel::GetBe16(&command[10]);
    const int touchY = zel::GetBe16(&command[12]);
    {
        std::lock_guard lock(mutex_);
        ++capturePages_;
    }
    if (!KnownType(type))
        return Refused();
    // The module knows two window sizes: its window-mode frame and its whole frame.
    const zel::ModelRow& row = zel::ModelRowAt(type);
    int width = 0;
    int height = 0;
    if (bytes == Pixels(row.partFrameWidth, row.partFrameHeight) * 2) {
        width = row.partFrameWidth;
        height = row.partFrameHeight;
    } else if (bytes == Pixels(SceneWidth(type), SceneHeight(type)) * 2) {
        width = SceneWidth(type);
        height = SceneHeight(type);
    } else {
        return Refused();
    }
    const std::vector<std::uint16_t> window = WindowScene(type, width, height, touchX, touchY);
    return Answer(zel::EncodeWindowFrame(type, width, height, window), currentUa);
}

int FrameSource::CapturePages() const
{
    std::lock_guard lock(mutex_);
    return capturePages_;
}

}  // namespace zelemu
