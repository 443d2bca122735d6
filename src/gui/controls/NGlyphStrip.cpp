/*
 * Holds the rules, free of any drawing, that lead from a strip's size and a button's state to a
 * slot, a source slice and a way of making the image.
 */
#include "gui/controls/NGlyphStrip.h"

// An 80 by 16 strip gives 5; 96 by 16 would give 6 and so counts as 1.
std::optional<TNNumGlyphs> NumGlyphsForStrip(int width, int height) {
    if (height <= 0 || width <= 0 || width % height != 0)
        return std::nullopt;
    const int count = width / height;
    return count <= MaxNumGlyphs ? count : MinNumGlyphs;
}

TNNumGlyphs NumGlyphsAfterSet(TNNumGlyphs current, int requested) {
    if (requested < MinNumGlyphs)
        return current;
    return requested > MaxNumGlyphs ? MaxNumGlyphs : requested;
}

TNButtonState GlyphSlotFor(TNButtonState state, bool mouseOver, TNNumGlyphs numGlyphs) {
    if (state == TNButtonState::bsDown && numGlyphs < 3)
        return TNButtonState::bsDeFocused;
    if (numGlyphs == MaxNumGlyphs) {
        // Tested ahead of the disabled state, so in a five-image strip mouseOver decides the slot
        // alone.
        if (mouseOver)
            return TNButtonState::bsFocused;
        if (state != TNButtonState::bsDisabled)
            return TNButtonState::bsDeFocused;
    }
    return state;
}

int SourceSliceFor(TNButtonState slot, TNNumGlyphs numGlyphs) {
    const int index = static_cast<int>(slot);
    // With three images, bsExclusive has index 3 and falls back to slice 0.
    return index < numGlyphs ? index : 0;
}

GlyphImageKind GlyphImageKindFor(TNButtonState slot, TNNumGlyphs numGlyphs) {
    if (slot != TNButtonState::bsDisabled)
        return GlyphImageKind::Slice;
    return numGlyphs == 1 ? GlyphImageKind::Embossed : GlyphImageKind::MappedDisabled;
}
