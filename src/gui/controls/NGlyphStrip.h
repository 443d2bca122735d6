#pragma once

#include "gui/controls/NButtonTypes.h"

#include <optional>

// How a glyph strip is cut into images and which image a button shows. The strip holds up
// to five slices of equal width in state order: normal, disabled, down, exclusive, mouse-over.

// The image count a newly assigned strip implies: width / height when the width is a whole
// multiple of a non-zero height (1 when that exceeds the limit); none otherwise, and none for
// an empty strip, so the current count stays.
std::optional<TNNumGlyphs> NumGlyphsForStrip(int width, int height);

// The count after asking for `requested`: above the limit it is capped, below 1 the request is
// ignored.
TNNumGlyphs NumGlyphsAfterSet(TNNumGlyphs current, int requested);

// The image slot a button shows in `state`. Without a down image the down look reuses the
// normal one; a five-image strip has a mouse-over image, and then only the disabled look
// differs from normal while the mouse is away.
TNButtonState GlyphSlotFor(TNButtonState state, bool mouseOver, TNNumGlyphs numGlyphs);

// The strip slice a slot is made from: its own when the strip has it, else the first.
int SourceSliceFor(TNButtonState slot, TNNumGlyphs numGlyphs);

enum class GlyphImageKind {
    Slice,          // the slice as it is, masked
    Embossed,       // disabled look made from the only image
    MappedDisabled, // the strip's own disabled slice, recoloured to the button's colours
};

GlyphImageKind GlyphImageKindFor(TNButtonState slot, TNNumGlyphs numGlyphs);
