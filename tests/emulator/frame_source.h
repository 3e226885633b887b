// The frames the emulated module captures. It holds one 16-bit scene per
// model (the whole frame the module's sensor sees, width x height pixels,
// rows top-down) and answers the capture pages as a module does:
//   EC 03  whole-frame capture: the asked chunk of the frame's read-out rows
//          (bits interleaved, columns and rows in the model's read-out order),
//          padded to the chunk length, as a data answer;
//   EC 04  window capture: the window at the touch origin (or the whole
//          frame, when that many bytes are asked), little-endian rows
//          top-down, big-endian and bottom-up for types 1 and 3.
// With the sensor response switched on (SetSensor), a type without a scene
// of its own is captured as a sensor sees its light: every pixel has a fixed
// dark offset and a fixed gain of its own, and every frame new temporal
// noise; the light follows what lies on the sensor (SetLight) and the finger
// (SetFingerOn). A scripted finger (SetFingerImpressions) leaves another
// impression at every touch. Scenes set with SetScene always come back
// exactly.
// The status page of every answer carries the supply current (µA) at bytes
// 2..5. A page whose type, chunk number or byte count the module cannot
// serve is refused with F0 01. The tool's re-ordering of a capture gives the
// scene (or its window) back.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator.h"

namespace zelemu {

class FrameSource {
public:
    // Every model starts with its default scene (DefaultScene).
    FrameSource() = default;

    // The scene's size for a capture type: the model's whole frame; 0 x 0
    // for a type outside 0..8.
    static int SceneWidth(int captureType);
    static int SceneHeight(int captureType);

    // A fingerprint-like test picture: ridges about level 23500 and a bright
    // square marking the top-left corner, so that a frame shown upside down
    // or mirrored is easy to see.
    static std::vector<std::uint16_t> DefaultScene(int captureType);

    // Replaces a model's scene; false (nothing changed) when it holds fewer
    // than SceneWidth x SceneHeight pixels or the type is unknown.
    bool SetScene(int captureType, std::vector<std::uint16_t> scene);
    std::vector<std::uint16_t> Scene(int captureType) const;

    // What a window capture of width x height pixels at the touch origin
    // holds before it is encoded: the whole scene when that is the size
    // asked, else the window-mode frame whose effective window lies at the
    // touch origin of the model's effective window (pixels beyond the
    // scene's edge repeat the edge). Empty when the size is neither.
    std::vector<std::uint16_t> WindowScene(int captureType, int width, int height, int touchX, int touchY) const;

    // The answers to the capture pages, with the supply current to report.
    std::vector<Page> AnswerWholeFrame(const Page& command, std::uint32_t currentUa);
    std::vector<Page> AnswerWindow(const Page& command, std::uint32_t currentUa);

    // Capture pages answered (refusals included).
    int CapturePages() const;

    // ---- sensor response ----
    // What lies on the sensor: nothing (the picture where a finger lies, a
    // faint ambient level where none does), the black box, or the black box
    // with the reflecting glass.
    enum class Light { Open, Dark, Bright };
    // Switches the sensor response on or off; seed starts the noise.
    void SetSensor(bool on, std::uint32_t seed = 1);
    bool SensorOn() const;
    // Sets the light and forgets every scene set before, so all types are
    // captured through the sensor response.
    void SetLight(Light light);
    void SetFingerOn(bool on);
    // The light a type's pixels receive now, in counts before the sensor's
    // gain, and one frame of the sensor's answer to it.
    std::vector<std::uint16_t> LightScene(int captureType) const;
    std::vector<std::uint16_t> SensorFrame(int captureType);
    // The sensor's fixed pattern at a pixel: its dark level and its gain.
    static int DarkLevel(int x, int y);
    static double PixelGain(int x, int y);
    static constexpr double kNoiseSigma = 30.0;  // temporal noise, counts

    // ---- scripted finger ----
    // A finger that touches the sensor again and again, a little shifted and
    // turned each time: `pictures` are its impressions, each side x side
    // counts of the light its print sends to the sensor (rows top-down,
    // ridges dark), laid centred on every model's effective window (clipped
    // to the scene). The finger starts lifted; each time it comes down
    // (SetFingerOn(true) after false, as the module model's finger script
    // does at its status answers) the next impression lies on the sensor,
    // after the last one the first again. Through the sensor response when
    // that is on, else as they are, captures show the impression while the
    // finger lies on the sensor and the ambient light around it and while it
    // is lifted. No pictures, or pictures that are not side x side, take the
    // finger away.
    void SetFingerImpressions(std::vector<std::vector<std::uint16_t>> pictures, int side);
    // How many times the scripted finger has come down since it was set.
    int FingerTouches() const;

private:
    const std::vector<std::uint16_t>& SceneLocked(int captureType);
    // The scene a capture of the type sends now: the set scene, or one frame
    // of the sensor response, or the default scene.
    std::vector<std::uint16_t> CaptureSceneLocked(int captureType);
    std::vector<std::uint16_t> LightSceneLocked(int captureType) const;
    std::vector<std::uint16_t> SensorFrameLocked(int captureType);
    void LayFingerLocked(std::vector<std::uint16_t>& light, int captureType) const;
    // A scene captured now changes from frame to frame.
    bool LiveLocked(int captureType) const;
    std::vector<std::uint16_t> WindowOf(const std::vector<std::uint16_t>& scene, int captureType, int width,
                                        int height, int touchX, int touchY) const;

    mutable std::mutex mutex_;
    std::map<int, std::vector<std::uint16_t>> scenes_;    // set or made on first use
    std::map<int, std::vector<std::uint8_t>> readout_;    // encoded read-out rows per type
    int capturePages_ = 0;
    bool sensor_ = false;
    Light light_ = Light::Open;
    bool fingerOn_ = true;
    std::uint64_t noiseState_ = 1;
    std::vector<std::vector<std::uint16_t>> fingerPictures_;  // the scripted finger's impressions
    int fingerSide_ = 0;
    int fingerTouches_ = 0;                                   // the impression lying now is touches - 1
};

}  // namespace zelemu
