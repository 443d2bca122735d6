/*
 * Computes where a button's glyph and caption go. Margin and spacing are first settled along the
 * axis the two share, with -1 meaning "work it out"; the other axis is simply centred. The layout
 * then decides which side the margin is measured from, and the button's origin and offset are
 * added last, moving both parts alike.
 */
#include "gui/controls/NSpeedButtonLayout.h"

namespace {

bool IsHorizontal(TNButtonLayout layout) {
    return layout == TNButtonLayout::blGlyphLeft || layout == TNButtonLayout::blGlyphRight;
}

} // namespace

int CaptionMeasureWidth(int width, int glyphWidth, int spacing, TNButtonLayout layout) {
    return IsHorizontal(layout) ? width - glyphWidth - spacing : width;
}

// Integer division in C++ truncates toward zero, which is what the centring rules expect for
// glyphs and captions larger than the button.
ButtonLayoutResult CalcButtonLayout(const ButtonLayoutInput& in) {
    const bool hasCaption = in.textWidth > 0 || in.textHeight > 0;
    const bool hasGlyph = in.glyphWidth > 0;
    const bool horizontal = IsHorizontal(in.layout);

    int margin = in.margin;
    // A lone glyph or caption has no gap. This also turns a spacing of -1 into 0, so the lone part
    // is centred by the branch for a known spacing.
    int spacing = hasCaption && hasGlyph ? in.spacing : 0;

    const int length = horizontal ? in.width : in.height;
    const int glyph = horizontal ? in.glyphWidth : in.glyphHeight;
    const int text = horizontal ? in.textWidth : in.textHeight;
    if (margin == -1) {
        if (spacing == -1) {
            // Three equal gaps: length 100, glyph 16 and text 40 leave 44, so margin and spacing
            // are 14 each.
            margin = (length - glyph - text) / 3;
            spacing = margin;
        } else {
            // Centres the pair as one block: with the same sizes and spacing 4, (100 - 16 - 4 - 40
            // + 1) / 2 gives a margin of 20.
            margin = (length - glyph - spacing - text + 1) / 2;
        }
    } else if (spacing == -1) {
        // Centres the caption in what the glyph leaves: with margin 10, 34 remain and the spacing
        // is 17.
        spacing = (length - margin - glyph - text) / 2;
    }

    ButtonLayoutResult out;
    out.textWidth = in.textWidth;
    out.textHeight = in.textHeight;
    if (horizontal) {
        // The added 1 puts the odd pixel before the part: height 21 and glyph 16 give 3, not 2.
        out.glyphY = (in.height - in.glyphHeight + 1) / 2;
        out.textY = (in.height - in.textHeight + 1) / 2;
    } else {
        out.glyphX = (in.width - in.glyphWidth + 1) / 2;
        out.textX = (in.width - in.textWidth + 1) / 2;
    }
    switch (in.layout) {
    case TNButtonLayout::blGlyphLeft:
        out.glyphX = margin;
        out.textX = out.glyphX + in.glyphWidth + spacing;
        break;
    case TNButtonLayout::blGlyphRight:
        out.glyphX = in.width - margin - in.glyphWidth;
        out.textX = out.glyphX - spacing - in.textWidth;
        break;
    case TNButtonLayout::blGlyphTop:
        out.glyphY = margin;
        out.textY = out.glyphY + in.glyphHeight + spacing;
        break;
    case TNButtonLayout::blGlyphBottom:
        out.glyphY = in.height - margin - in.glyphHeight;
        out.textY = out.glyphY - spacing - in.textHeight;
        break;
    }

    out.glyphX += in.left + in.offsetX;
    out.glyphY += in.top + in.offsetY;
    out.textX += in.left + in.offsetX;
    out.textY += in.top + in.offsetY;
    return out;
}
