// A picture described as data: a background and a list of lines and texts in
// the order they are drawn. The application builds it without widgets; the
// platform layer renders it (see control_hooks.h). Colours are Windows
// colours 0x00BBGGRR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::ui {

struct DrawOp {
    enum class Kind { Line, Text };
    Kind kind = Kind::Line;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // a line's ends; a text's top-left corner in x1, y1
    std::uint32_t bgr = 0;
    bool dashed = false;                    // lines: dashed pen
    std::string text;                       // texts (UTF-8)
};

struct DrawList {
    std::uint32_t background = 0xFFFFFF;
    // Font of the texts: the family, or the generic sans-serif one when the
    // system has no such family, at this size in points.
    std::string fontFamily;
    float fontPoints = 10;
    std::vector<DrawOp> ops;

    void Line(float x1, float y1, float x2, float y2, std::uint32_t bgr, bool dashed = false)
    {
        ops.push_back(DrawOp{DrawOp::Kind::Line, x1, y1, x2, y2, bgr, dashed, {}});
    }
    void Text(float x, float y, std::string text, std::uint32_t bgr)
    {
        ops.push_back(DrawOp{DrawOp::Kind::Text, x, y, x, y, bgr, false, std::move(text)});
    }
};

}  // namespace zel::ui
