#pragma once

#include "gui/controls/NButtonTypes.h"

// Where glyph and caption go inside the button's paint rectangle. All sizes in pixels; a
// missing glyph or caption has size 0 by 0.
struct ButtonLayoutInput {
    int left = 0; // paint rectangle
    int top = 0;
    int width = 0;
    int height = 0;
    int offsetX = 0; // (1, 1) while the button is down
    int offsetY = 0;
    int glyphWidth = 0;
    int glyphHeight = 0;
    int textWidth = 0;
    int textHeight = 0;
    TNButtonLayout layout = TNButtonLayout::blGlyphLeft;
    int margin = -1; // -1 centres glyph and caption together
    int spacing = 0; // -1 spreads them evenly
};

struct ButtonLayoutResult {
    int glyphX = 0;
    int glyphY = 0;
    int textX = 0;
    int textY = 0;
    int textWidth = 0;
    int textHeight = 0;
};

ButtonLayoutResult CalcButtonLayout(const ButtonLayoutInput& in);

// The width the caption is measured (and wrapped) in: beside the glyph for the left and
// right layouts, the whole width otherwise.
int CaptionMeasureWidth(int width, int glyphWidth, int spacing, TNButtonLayout layout);
