#pragma once

#include <QImage>
#include <QRgb>

#include <optional>

// The colours a button's images are made with: its palette's light, dark and button roles.
struct GlyphColours {
    QRgb highlight;
    QRgb shadow;
    QRgb face;
};

// A strip's transparency: the colour its pixels are masked with, or none when the strip
// carries its own alpha channel.
using StripTransparency = std::optional<QRgb>;

// The automatic transparency of a strip: its alpha channel when it has one, else the colour
// of its bottom-left pixel.
StripTransparency AutoTransparency(const QImage& strip);

// Every builder returns a 32-bit image with alpha of the slice's size; what it treats as
// background comes out fully transparent, so the image can be drawn over anything.

// The slice as it is, its transparent pixels cleared.
QImage MaskedSliceImage(const QImage& slice, StripTransparency transparency);

// A disabled look for a strip that has no disabled image: every visible pixel that is not
// white becomes "ink", drawn in the shadow colour over a copy in the highlight colour one
// pixel right and down; the rest is face, which stays clear.
QImage EmbossedImage(const QImage& slice, StripTransparency transparency, const GlyphColours& colours);

// The strip's own disabled slice in the button's colours: white becomes the highlight
// colour, grey (128, 128, 128) the shadow colour, the transparent colour the face, which
// stays clear.
QImage MappedDisabledImage(const QImage& slice, StripTransparency transparency, const GlyphColours& colours);
