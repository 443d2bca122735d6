#pragma once

// The flat speed button's vocabulary, kept free of Qt so the layout and state logic can be
// tested on its own.

// In this order: the images of a glyph strip follow it, normal first.
enum class TNButtonState {
    bsDeFocused, // normal
    bsDisabled,
    bsDown,
    bsExclusive, // held down as the pressed button of a group
    bsFocused,   // mouse over; only ever picks a glyph image
};

constexpr int ButtonStateCount = 5;

// Number of images in a glyph strip, 1 to 5.
using TNNumGlyphs = int;
constexpr TNNumGlyphs MinNumGlyphs = 1;
constexpr TNNumGlyphs MaxNumGlyphs = 5;

// Where the glyph sits relative to the caption.
enum class TNButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
