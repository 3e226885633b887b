// The module models of the TQ series and the geometry derived from the
// selected one: frame and window sizes, the capture pattern ("whole" frame
// or "part", the window mode), the display region, the effective-window
// origin and the view's frame buffers. Also the selected-model file
// "Settings/currentprod.txt". No widgets: the view's combo boxes, message
// boxes and handlers call these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// One entry of the model list; its index in kModelTable is the model index,
// which is also the capture type sent to the module.
struct ModelRow {
    const char* name;
    int frameWidth, frameHeight;          // whole frame
    int windowWidth, windowHeight;        // effective (cut) window of the whole frame
    int partFrameWidth, partFrameHeight;  // frame in window mode ("part")
    int partWindowWidth, partWindowHeight;
};

inline constexpr int kModelCount = 9;

inline constexpr std::array<ModelRow, kModelCount> kModelTable{{
    {"TQA", 512, 250, 450, 250, 148, 148, 128, 128},
    {"TQB", 384, 95, 350, 95, 148, 95, 128, 95},
    {"TQC", 512, 250, 502, 250, 148, 148, 128, 128},
    {"TQD", 384, 120, 350, 120, 132, 120, 128, 120},
    {"TQE", 640, 1340, 570, 1340, 132, 128, 128, 128},
    {"TQF", 512, 248, 400, 246, 148, 148, 128, 128},
    {"TQGS", 512, 228, 334, 228, 148, 148, 128, 128},
    {"TQGL", 512, 292, 422, 292, 148, 148, 128, 128},
    {"TQH", 640, 655, 570, 655, 132, 128, 128, 128},
}};

// The row of a model index; any index outside 0..8 takes row 0.
const ModelRow& ModelRowAt(int modelIndex);

// Capture patterns, the entries of the capture-pattern list.
inline constexpr int kPatternWhole = 0;
inline constexpr int kPatternPart = 1;

// The geometry the view keeps for the selected model.
struct ModelGeometry {
    int modelIndex = 0;
    std::string modelName;  // text of the selected model-list entry
    ModelRow model{};       // the selected model's row of kModelTable

    // Size of every frame buffer and of the frames captured, loaded and saved.
    int frameWidth = 0, frameHeight = 0;
    // Display region: always the whole current frame.
    int displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0;
    // Row length in bytes of the 8-bit display bitmap.
    int displayStride = 0;
    // Current effective window and its origin in the current frame.
    int windowWidth = 0, windowHeight = 0, windowX = 0, windowY = 0;
    int capturePattern = kPatternWhole;

    // Frame width and height as "%d", for the panel's Width/Height edits and
    // the "Effective:" labels.
    std::string widthText, heightText;
};

// Copies the model's row and sets the current frame and display region to
// its frame and the current effective window to its window; formats the
// size texts. Leaves the stride, the window origin and the pattern alone.
void ApplyModelGeometry(ModelGeometry& g, int modelIndex);

// Recomputes the display stride and the effective-window origin from the
// current sizes.
void UpdateDerivedGeometry(ModelGeometry& g);

// Stores the pattern and switches the current frame, display region and
// effective window between the model's whole-frame and window-mode sizes
// (any pattern other than 0 is window mode); recomputes origin and stride
// and formats the size texts.
void ApplyCapturePattern(ModelGeometry& g, int pattern);

// The complete geometry of a model in the "whole" pattern, as after a model
// change or at start-up: row, name, sizes, stride and origin.
ModelGeometry SelectModelGeometry(int modelIndex);

// Display stride of a width: (width + 3) / 4 * 4.
constexpr int DisplayStride(int width) { return (width + 3) / 4 * 4; }

// The view's heap buffers, sized from the geometry and reallocated together
// at every change of model or capture pattern. Pixels are unsigned 16-bit,
// rows top-down; the display bitmap is 8-bit, rows bottom-up.
struct FrameBuffers {
    std::vector<std::uint16_t> raw;          // current frame W x H, 30000 at allocation
    std::vector<std::uint16_t> work;         // whole-frame work copy W x H
    std::vector<std::uint16_t> uncorrected;  // before offset/gain correction
    std::vector<std::uint16_t> corrected;    // after offset/gain correction
    std::vector<std::uint16_t> window;       // current effective window
    std::vector<std::uint16_t> displayCopy;  // display region copied out of the raw frame
    std::vector<std::uint8_t> display;       // display height x stride, 0xFF at allocation
    std::vector<std::uint16_t> offset;       // model's whole-frame window, 0
    std::vector<std::uint16_t> gain;         // model's whole-frame window, 0

    static constexpr std::uint16_t kRawInitialValue = 30000;

    // Frees everything and allocates every buffer anew from the geometry.
    void Reallocate(const ModelGeometry& g);
    // Frees every buffer.
    void Free();
};

// The model list's entry that the view selects for a stored name: the first
// entry whose text begins with the name, ignoring case; -1 when none does.
int FindModelByPrefix(std::string_view name);

// The model index a stored name selects at start-up: FindModelByPrefix, or 0
// ("TQA") when the name matches no entry.
int ResolveModelIndex(std::string_view name);

// Texts of this part, shown by the view in message boxes.
inline constexpr std::string_view kMsgDeviceNotOpenForModel = "Please turn on the device and operate it.";
inline constexpr std::string_view kMsgModelFileSaveFailed = "File save failed！";
inline constexpr std::string_view kMsgModelFileCreateFailed = "文件创建失败！";
inline constexpr std::string_view kMsgModelFileReadFailed = "文件读取失败！请检查文件是否存在！";

inline constexpr std::string_view kDefaultModelName = "TQA";

// "Settings/currentprod.txt" under the start folder.
std::filesystem::path CurrentProductPath(const std::filesystem::path& startFolder);

enum class ProductFileStatus { Ok, CreateFailed, ReadFailed };

// Reads the stored model name. A missing file is first created holding
// "TQA" (CreateFailed if that fails, name untouched); a file that cannot be
// read gives ReadFailed and leaves the name as it was. The name is the first
// line, without its line end; a trailing "\r" is dropped.
ProductFileStatus LoadCurrentProduct(const std::filesystem::path& startFolder, std::string& modelName);

// Replaces the file with the name (one line, no line end), written whole
// through a temporary file; false if it cannot be written.
bool SaveCurrentProduct(const std::filesystem::path& startFolder, std::string_view modelName);

}  // namespace zel
