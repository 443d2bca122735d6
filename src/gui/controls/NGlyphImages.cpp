/*
 * Makes the pixels of a button image from one strip slice. Each builder works on an ARGB32 copy,
 * so the caller's slice is untouched, and shares one test for what counts as background. The
 * results differ in what happens to the remaining pixels: kept, reduced to a two-colour relief, or
 * partly recoloured.
 */
#include "gui/controls/NGlyphImages.h"

namespace {

constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Grey = qRgb(128, 128, 128);

// Without a mask colour, alpha 127 is background and 128 is visible. With one, the mask leaves
// alpha out of the comparison, so only red, green and blue must match.
bool IsClear(QRgb pixel, StripTransparency transparency) {
    if (!transparency)
        return qAlpha(pixel) < 128;
    return (pixel & RGB_MASK) == (*transparency & RGB_MASK);
}

QImage AsArgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage ClearImage(QSize size) {
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    return out;
}

} // namespace

StripTransparency AutoTransparency(const QImage& strip) {
    if (strip.isNull() || strip.hasAlphaChannel())
        return std::nullopt;
    return strip.pixel(0, strip.height() - 1);
}

QImage MaskedSliceImage(const QImage& slice, StripTransparency transparency) {
    QImage out = AsArgb(slice);
    for (int y = 0; y < out.height(); ++y) {
        // The cast relies on ARGB32, where each pixel is one QRgb.
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (IsClear(line[x], transparency))
                line[x] = 0;
        }
    }
    return out;
}

QImage EmbossedImage(const QImage& slice, StripTransparency transparency, const GlyphColours& colours) {
    const QImage source = AsArgb(slice);
    const int width = source.width();
    const int height = source.height();
    auto isInk = [&](int x, int y) {
        const QRgb pixel = source.pixel(x, y);
        return !IsClear(pixel, transparency) && (pixel & RGB_MASK) != (White & RGB_MASK);
    };

    QImage out = ClearImage(source.size());
    // The highlight copy goes first so that the shadow pass overwrites it where they overlap. Ink
    // at (3, 3) gives highlight at (4, 4), which turns to shadow if (4, 4) is ink too. The bounds
    // drop copies that would fall outside the last row or column.
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x)
            if (isInk(x, y))
                out.setPixel(x + 1, y + 1, colours.highlight | 0xff000000u);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (isInk(x, y))
                out.setPixel(x, y, colours.shadow | 0xff000000u);
    return out;
}

QImage MappedDisabledImage(const QImage& slice, StripTransparency transparency, const GlyphColours& colours) {
    QImage out = AsArgb(slice);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb pixel = line[x];
            // Background is tested before the colours, so when white is the mask colour, white
            // pixels are cleared and not highlighted. Visible pixels of other colours stay as they
            // are.
            if (IsClear(pixel, transparency))
                line[x] = 0;
            else if ((pixel & RGB_MASK) == (White & RGB_MASK))
                line[x] = colours.highlight | 0xff000000u;
            else if ((pixel & RGB_MASK) == (Grey & RGB_MASK))
                line[x] = colours.shadow | 0xff000000u;
        }
    }
    return out;
}
