/*
 * Turns a model index into the frame, window and display sizes the view uses, switches them
 * between whole-frame and window-mode capture, sizes the frame buffers from them, and loads and
 * stores the selected model's name. SelectModelGeometry is the start-up and model-change path:
 * ApplyModelGeometry copies the row and sizes, then UpdateDerivedGeometry fills stride and window
 * origin. ApplyCapturePattern reads g.model, so a row must be applied first.
 * FrameBuffers::Reallocate reads the current fields and must follow any of these changes.
 */
#include "models.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <span>

#include "imagefile.h"

namespace zel {

const ModelRow& ModelRowAt(int modelIndex)
{
    // Any index outside the table, negative included, falls back to row 0.
    if (modelIndex < 0 || modelIndex >= kModelCount)
        modelIndex = 0;
    return kModelTable[static_cast<std::size_t>(modelIndex)];
}

static void FormatSizeTexts(ModelGeometry& g)
{
    g.widthText = std::to_string(g.frameWidth);
    g.heightText = std::to_string(g.frameHeight);
}

static void SetCurrentSizes(ModelGeometry& g, int frameW, int frameH, int windowW, int windowH)
{
    g.frameWidth = frameW;
    g.frameHeight = frameH;
    g.displayWidth = frameW;
    g.displayHeight = frameH;
    g.windowWidth = windowW;
    g.windowHeight = windowH;
}

void ApplyModelGeometry(ModelGeometry& g, int modelIndex)
{
    const ModelRow& row = ModelRowAt(modelIndex);
    // The stored index is clamped the same way, so it always names the row just copied.
    g.modelIndex = (modelIndex < 0 || modelIndex >= kModelCount) ? 0 : modelIndex;
    g.model = row;
    SetCurrentSizes(g, row.frameWidth, row.frameHeight, row.windowWidth, row.windowHeight);
    FormatSizeTexts(g);
}

void UpdateDerivedGeometry(ModelGeometry& g)
{
    g.displayX = 0;
    g.displayY = 0;
    g.displayStride = DisplayStride(g.displayWidth);
    // The window is centred, odd differences rounding down: TQA 512 - 450 gives 31, TQC 512 - 502
    // gives 5, TQF height 248 - 246 gives 1.
    g.windowX = (g.frameWidth - g.windowWidth) >> 1;
    g.windowY = (g.frameHeight - g.windowHeight) >> 1;
}

void ApplyCapturePattern(ModelGeometry& g, int pattern)
{
    g.capturePattern = pattern;
    const ModelRow& m = g.model;
    // Any pattern other than kPatternWhole takes the window-mode sizes.
    if (pattern == kPatternWhole)
        SetCurrentSizes(g, m.frameWidth, m.frameHeight, m.windowWidth, m.windowHeight);
    else
        SetCurrentSizes(g, m.partFrameWidth, m.partFrameHeight, m.partWindowWidth, m.partWindowHeight);
    // Origin, stride and texts are derived from the sizes, so they are recomputed after the
    // switch.
    UpdateDerivedGeometry(g);
    FormatSizeTexts(g);
}

ModelGeometry SelectModelGeometry(int modelIndex)
{
    ModelGeometry g;
    ApplyModelGeometry(g, modelIndex);
    g.modelName = g.model.name;
    // ApplyModelGeometry leaves the pattern alone, so a new model starts in whole-frame mode here.
    g.capturePattern = kPatternWhole;
    UpdateDerivedGeometry(g);
    return g;
}

void FrameBuffers::Free()
{
    *this = FrameBuffers{};
}

void FrameBuffers::Reallocate(const ModelGeometry& g)
{
    Free();
    // Sizes are multiplied in size_t so that large frames such as 640 x 1340 are not computed in
    // int.
    auto area = [](int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); };
    const std::size_t framePixels = area(g.frameWidth, g.frameHeight);
    raw.assign(framePixels, 0);
    work.assign(framePixels, 0);
    uncorrected.assign(framePixels, 0);
    corrected.assign(framePixels, 0);
    window.assign(area(g.windowWidth, g.windowHeight), 0);
    displayCopy.assign(area(g.displayWidth, g.displayHeight), 0);
    // The display is stride bytes per row, e.g. 352 x height for a width of 350, and starts at
    // 0xFF throughout.
    display.assign(area(g.displayStride, g.displayHeight), 0xFF);
    // The tables keep the model's whole-frame window whatever the pattern.
    offset.assign(area(g.model.windowWidth, g.model.windowHeight), 0);
    gain.assign(area(g.model.windowWidth, g.model.windowHeight), 0);
    // raw ends up holding kRawInitialValue everywhere; the other frame buffers stay 0.
    std::fill(raw.begin(), raw.end(), kRawInitialValue);
}

static bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast to unsigned char keeps tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

int FindModelByPrefix(std::string_view name)
{
    // An empty prefix would match every entry, so it is rejected instead.
    if (name.empty())
        return -1;
    for (int i = 0; i < kModelCount; ++i) {
        // The first match wins: "TQG" selects "TQGS" (index 6), never "TQGL".
        if (StartsWithIgnoringCase(kModelTable[static_cast<std::size_t>(i)].name, name))
            return i;
    }
    return -1;
}

int ResolveModelIndex(std::string_view name)
{
    const int index = FindModelByPrefix(name);
    return index < 0 ? 0 : index;
}

std::filesystem::path CurrentProductPath(const std::filesystem::path& startFolder)
{
    return startFolder / "Settings" / "currentprod.txt";
}

ProductFileStatus LoadCurrentProduct(const std::filesystem::path& startFolder, std::string& modelName)
{
    const auto path = CurrentProductPath(startFolder);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // A missing file is first written with the default name and then read back like any other.
        if (!SaveCurrentProduct(startFolder, kDefaultModelName))
            return ProductFileStatus::CreateFailed;
    }
    std::ifstream in(path, std::ios::binary);
    // Opening can succeed on a directory on some systems, so the regular-file check is kept.
    if (!in || !std::filesystem::is_regular_file(path, ec))
        return ProductFileStatus::ReadFailed;
    std::string line;
    std::getline(in, line);
    if (in.bad())
        return ProductFileStatus::ReadFailed;
    // Drops the carriage return left by CRLF line ends.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    modelName = line;
    return ProductFileStatus::Ok;
}

bool SaveCurrentProduct(const std::filesystem::path& startFolder, std::string_view modelName)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(modelName.data());
    // The name's characters are written as-is, with no line end added.
    return WriteFileAtomically(CurrentProductPath(startFolder), std::span(bytes, modelName.size())) == FileWrite::Ok;
}

}  // namespace zel
