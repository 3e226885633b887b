// The emulated module's frames. See frame_source.h.
#include "frame_source.h"

#include <algorithm>
#include <cmath>

#include "models.h"
#include "support/frame_encode.h"

namespace zelemu {

namespace {

// Valid capture types run from 0 to zel::kCaptureTypeCount - 1; any other type gives empty scenes
// and refused commands.
bool KnownType(int captureType) { return captureType >= 0 && captureType < zel::kCaptureTypeCount; }

std::size_t Pixels(int width, int height)
{
    // Non-positive sizes give 0, which callers treat as an unknown or unusable size.
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

// Every refused command is answered with one status page carrying status 1 and no data.
std::vector<Page> Refused() { return {StatusPage(1)}; }

// The data answer with the current in its status pages.
std::vector<Page> Answer(std::span<const std::uint8_t> data, std::uint32_t currentUa)
{
    std::uint8_t current[4];
    // The current goes into the four bytes from byte 2 of every status page of the data answer,
    // written by zel::PutLe32.
    zel::PutLe32(current, currentUa);
    return DataAnswer(data, current);
}

}  // namespace

// Unknown types give 0, and through Pixels an empty scene.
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
    // Each pixel is 23500, plus rings of amplitude 650 and period 9 pixels in distance from a core
    // at (w/2, 0.55 h), plus 0.5 per row below the middle. Scaling dy by 1.3 puts the rings closer
    // together vertically. At the core the ridge is 0, so with h = 400 the core pixel at y = 220
    // is 23500 + 0.5 * 20 = 23510.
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
    // The marker overwrites the top-left 24 by 24 pixels with 60000, or a smaller square when the
    // frame is smaller.
    for (int y = 0; y < marker; ++y)
        for (int x = 0; x < marker; ++x)
            scene[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = 60000;
    return scene;
}

bool FrameSource::SetScene(int captureType, std::vector<std::uint16_t> scene)
{
    const std::size_t pixels = Pixels(SceneWidth(captureType), SceneHeight(captureType));
    // A scene shorter than the frame is refused and a longer one is cut to size; unknown types
    // always fail.
    if (pixels == 0 || scene.size() < pixels)
        return false;
    scene.resize(pixels);
    std::lock_guard lock(mutex_);
    scenes_[captureType] = std::move(scene);
    // Dropping the cached readout makes the next whole-frame chunk encode the new scene. Storing a
    // scene also makes the type non-live, so later captures return it instead of a sensor frame.
    readout_.erase(captureType);
    return true;
}

std::vector<std::uint16_t> FrameSource::Scene(int captureType) const
{
    if (!KnownType(captureType))
        return {};
    std::lock_guard lock(mutex_);
    auto it = scenes_.find(captureType);
    // An unset type gets a freshly built default on each call, which is not stored.
    return it != scenes_.end() ? it->second : DefaultScene(captureType);
}

const std::vector<std::uint16_t>& FrameSource::SceneLocked(int captureType)
{
    // Caller holds mutex_. Unlike Scene, it stores the default it builds, and returns a reference
    // into scenes_ whose contents change when scenes_ is cleared or set again for this type.
    auto it = scenes_.find(captureType);
    if (it == scenes_.end())
        it = scenes_.emplace(captureType, DefaultScene(captureType)).first;
    return it->second;
}

std::vector<std::uint16_t> FrameSource::WindowScene(int captureType, int width, int height, int touchX,
                                                    int touchY) const
{
    return WindowOf(Scene(captureType), captureType, width, height, touchX, touchY);
}

std::vector<std::uint16_t> FrameSource::WindowOf(const std::vector<std::uint16_t>& scene, int captureType, int width,
                                                 int height, int touchX, int touchY) const
{
    const int sw = SceneWidth(captureType);
    const int sh = SceneHeight(captureType);
    if (scene.empty())
        return {};
    // The full frame size returns the scene unchanged. Apart from that, only the model's
    // window-mode frame size is served; any other size gives an empty result.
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
        // Rows and columns outside the scene are clamped to its edge, so a window reaching past it
        // repeats the border pixels.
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
    // Byte 2 is the capture type, byte 3 the chunk number counted from 1, and bytes 4 to 7 the
    // total size read by zel::GetLe32.
    const int type = command[2];
    const int chunk = command[3];
    const std::uint32_t total = zel::GetLe32(&command[4]);
    std::lock_guard lock(mutex_);
    // Every command is counted, refused ones too.
    ++capturePages_;
    const std::optional<zel::WholeFramePlan> plan =
        KnownType(type) ? zel::PlanWholeFrame(type, SceneWidth(type), SceneHeight(type)) : std::nullopt;
    // Refused when the type is unknown, no plan exists, the total differs from the plan's, or the
    // chunk lies outside 1..chunkCount.
    if (!plan || total != plan->totalBytes || chunk < 1 || chunk > plan->chunkCount)
        return Refused();
    // A live frame is new for every frame: its first chunk captures it and
    // the later chunks read out the same frame.
    auto rows = readout_.find(type);
    // Encoded rows are cached per type. A fixed scene is encoded once and served for every chunk
    // until SetScene, SetSensor, SetLight or SetFingerImpressions drops the cache. A live type
    // captures anew at chunk 1, so each frame differs while its chunks share one capture.
    if (rows == readout_.end() || (LiveLocked(type) && chunk == 1))
        rows = readout_.insert_or_assign(type, zel::EncodeReadoutRows(*plan, CaptureSceneLocked(type))).first;
    return Answer(zel::EncodeWholeFrameChunk(*plan, rows->second, chunk), currentUa);
}

std::vector<Page> FrameSource::AnswerWindow(const Page& command, std::uint32_t currentUa)
{
    // Byte 3 is the type and bytes 4 to 7 the byte count; bytes 10 and 12 start the touch origin,
    // read with zel::GetBe16.
    const int type = command[3];
    const std::uint32_t bytes = zel::GetLe32(&command[4]);
    const int touchX = zel::GetBe16(&command[10]);
    const int touchY = zel::GetBe16(&command[12]);
    {
        std::lock_guard lock(mutex_);
        // Counted before the type check, so refused commands count too. The lock is taken only for
        // the counter and the capture, and WindowOf runs without it.
        ++capturePages_;
    }
    if (!KnownType(type))
        return Refused();
    // The module knows two window sizes: its window-mode frame and its whole frame.
    const zel::ModelRow& row = zel::ModelRowAt(type);
    int width = 0;
    int height = 0;
    // Two bytes per pixel pick the size: with a 200 by 100 window-mode frame, 40,000 bytes asks
    // for it, and twice the whole frame's pixel count asks for the whole frame.
    if (bytes == Pixels(row.partFrameWidth, row.partFrameHeight) * 2) {
        width = row.partFrameWidth;
        height = row.partFrameHeight;
    } else if (bytes == Pixels(SceneWidth(type), SceneHeight(type)) * 2) {
        width = SceneWidth(type);
        height = SceneHeight(type);
    } else {
        return Refused();
    }
    std::vector<std::uint16_t> scene;
    {
        std::lock_guard lock(mutex_);
        scene = CaptureSceneLocked(type);
    }
    const std::vector<std::uint16_t> window = WindowOf(scene, type, width, height, touchX, touchY);
    return Answer(zel::EncodeWindowFrame(type, width, height, window), currentUa);
}

int FrameSource::CapturePages() const
{
    std::lock_guard lock(mutex_);
    return capturePages_;
}

// ---- sensor response --------------------------------------------------------

namespace {

// A fixed hash of a pixel's position: the sensor's fixed pattern.
std::uint32_t PixelHash(int x, int y, std::uint32_t salt)
{
    // Depends only on x, y and salt, so a pixel gets the same dark level and gain in every frame,
    // and the two salts in use give the dark level and the gain different patterns.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ salt;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

constexpr double kBrightLight = 24000.0;   // the reflecting glass
constexpr double kAmbientLight = 1500.0;   // an open sensor without a finger
constexpr double kPictureBase = 2000.0;    // the default picture's dark part

}  // namespace

// The hash modulo 400 puts the dark level between 1800 and 2199.
int FrameSource::DarkLevel(int x, int y) { return 1800 + static_cast<int>(PixelHash(x, y, 0x0FF5E7u) % 400u); }

double FrameSource::PixelGain(int x, int y)
{
    // Per pixel about ±15 %, with a faint column pattern as converter
    // channels show.
    return 0.85 + static_cast<double>(PixelHash(x, y, 0x6A11u) % 301u) / 1000.0 + 0.01 * ((x % 4) - 1.5);
}

void FrameSource::SetSensor(bool on, std::uint32_t seed)
{
    std::lock_guard lock(mutex_);
    sensor_ = on;
    // A zero seed would leave the xorshift state at zero forever, so it becomes 1. Clearing
    // readout_ makes the next capture reflect the new setting.
    noiseState_ = seed == 0 ? 1 : seed;
    readout_.clear();
}

bool FrameSource::SensorOn() const
{
    std::lock_guard lock(mutex_);
    return sensor_;
}

void FrameSource::SetLight(Light light)
{
    std::lock_guard lock(mutex_);
    light_ = light;
    // Clearing scenes_ discards scenes set with SetScene too, so every type becomes live again
    // while the sensor or finger pictures are on.
    scenes_.clear();
    readout_.clear();
}

void FrameSource::SetFingerOn(bool on)
{
    std::lock_guard lock(mutex_);
    // A touch counts only on a change from lifted to pressed while pictures are loaded; pressing
    // again without lifting does not advance to the next picture.
    if (on && !fingerOn_ && !fingerPictures_.empty())
        ++fingerTouches_;
    fingerOn_ = on;
}

void FrameSource::SetFingerImpressions(std::vector<std::vector<std::uint16_t>> pictures, int side)
{
    const std::size_t pixels = Pixels(side, side);
    // Every picture must hold side by side pixels. One wrong size, a non-positive side or an empty
    // list leaves no pictures and fingerSide_ 0.
    const bool fits = pixels > 0 && std::all_of(pictures.begin(), pictures.end(),
                                                [pixels](const auto& p) { return p.size() == pixels; });
    std::lock_guard lock(mutex_);
    fingerPictures_ = fits ? std::move(pictures) : std::vector<std::vector<std::uint16_t>>{};
    fingerSide_ = fingerPictures_.empty() ? 0 : side;
    // Loading pictures restarts the count and lifts the finger, so the next SetFingerOn(true) is
    // touch 1 and shows the first picture.
    fingerTouches_ = 0;
    if (!fingerPictures_.empty())
        fingerOn_ = false;
    readout_.clear();
}

int FrameSource::FingerTouches() const
{
    std::lock_guard lock(mutex_);
    return fingerTouches_;
}

void FrameSource::LayFingerLocked(std::vector<std::uint16_t>& light, int captureType) const
{
    // Nothing is laid before the first touch. Touch k shows picture (k - 1) modulo the count: with
    // three pictures, the fourth touch shows the first again.
    if (fingerTouches_ == 0)
        return;
    const std::vector<std::uint16_t>& picture =
        fingerPictures_[static_cast<std::size_t>(fingerTouches_ - 1) % fingerPictures_.size()];
    const zel::ModelRow& row = zel::ModelRowAt(captureType);
    const int w = SceneWidth(captureType);
    const int h = SceneHeight(captureType);
    // The picture's centre on the effective window's centre.
    const int left = ((row.frameWidth - row.windowWidth) >> 1) + row.windowWidth / 2 - fingerSide_ / 2;
    const int top = ((row.frameHeight - row.windowHeight) >> 1) + row.windowHeight / 2 - fingerSide_ / 2;
    auto at = [](int x, int y, int width) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    };
    // Starting at -top or -left and stopping at the frame's edge clips a picture that is larger
    // than the frame or hangs over it on any side.
    for (int y = std::max(0, -top); y < fingerSide_ && top + y < h; ++y)
        for (int x = std::max(0, -left); x < fingerSide_ && left + x < w; ++x)
            light[at(left + x, top + y, w)] = picture[at(x, y, fingerSide_)];
}

std::vector<std::uint16_t> FrameSource::LightScene(int captureType) const
{
    std::lock_guard lock(mutex_);
    return LightSceneLocked(captureType);
}

std::vector<std::uint16_t> FrameSource::SensorFrame(int captureType)
{
    std::lock_guard lock(mutex_);
    return SensorFrameLocked(captureType);
}

std::vector<std::uint16_t> FrameSource::LightSceneLocked(int captureType) const
{
    if (!KnownType(captureType))
        return {};
    const std::size_t n = Pixels(SceneWidth(captureType), SceneHeight(captureType));
    // Dark and Bright ignore the finger entirely.
    switch (light_) {
    case Light::Dark:
        return std::vector<std::uint16_t>(n, 0);
    case Light::Bright:
        return std::vector<std::uint16_t>(n, static_cast<std::uint16_t>(kBrightLight));
    case Light::Open:
        break;
    }
    // With the finger lifted, the open sensor sees only ambient light. A finger with pictures lays
    // the current picture over that ambient light. A finger without pictures gives the default
    // picture less 2000, floored at 0, so 23500 becomes 21500 and the marker 58000.
    if (!fingerOn_ || !fingerPictures_.empty()) {
        std::vector<std::uint16_t> light(n, static_cast<std::uint16_t>(kAmbientLight));
        if (fingerOn_)
            LayFingerLocked(light, captureType);
        return light;
    }
    std::vector<std::uint16_t> light = DefaultScene(captureType);
    for (std::uint16_t& v : light)
        v = static_cast<std::uint16_t>(std::max(0.0, v - kPictureBase));
    return light;
}

std::vector<std::uint16_t> FrameSource::SensorFrameLocked(int captureType)
{
    // Each pixel becomes its dark level plus its gain times the light plus noise, clamped to
    // 0..65535: with dark 2000 and gain 1.0, Bright light of 24000 reads about 26000.
    std::vector<std::uint16_t> frame = LightSceneLocked(captureType);
    const int w = SceneWidth(captureType);
    // Temporal noise: the sum of four uniform numbers (xorshift) is close
    // enough to a normal distribution and cheap for a large frame.
    constexpr double kUnit = 1.0 / 4294967296.0;
    // Each draw lies in [-0.5, 0.5) with variance 1/12, so four add up to variance 1/3.
    // Multiplying by kNoiseSigma times the square root of 3 gives a standard deviation of
    // kNoiseSigma.
    const double spread = kNoiseSigma * std::sqrt(3.0);  // four of ±spread/2 each
    auto next = [this] {
        std::uint64_t x = noiseState_;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        noiseState_ = x;
        // Bits 16 to 47 of the state become a number in [0, 1), shifted to [-0.5, 0.5). Every
        // pixel takes four draws, so each frame continues the sequence and the same seed repeats
        // the same noise.
        return static_cast<double>(static_cast<std::uint32_t>(x >> 16)) * kUnit - 0.5;
    };
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Unknown types give an empty frame, so w is never zero inside the loop.
        const int x = static_cast<int>(i % static_cast<std::size_t>(w));
        const int y = static_cast<int>(i / static_cast<std::size_t>(w));
        const double noise = (next() + next() + next() + next()) * spread;
        const double v = DarkLevel(x, y) + PixelGain(x, y) * frame[i] + noise;
        frame[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
    return frame;
}

bool FrameSource::LiveLocked(int captureType) const
{
    // Live means no scene is stored for the type and either the sensor response or scripted finger
    // pictures are on.
    return scenes_.count(captureType) == 0 && (sensor_ || !fingerPictures_.empty());
}

std::vector<std::uint16_t> FrameSource::CaptureSceneLocked(int captureType)
{
    // A non-live type returns its stored scene, storing the default first if none exists. A live
    // capture with the sensor on advances the noise state each time.
    if (!LiveLocked(captureType))
        return SceneLocked(captureType);
    // Without the sensor response the scripted finger's light comes back
    // as it is, as an ideal sensor would give it.
    return sensor_ ? SensorFrameLocked(captureType) : LightSceneLocked(captureType);
}

}  // namespace zelemu
