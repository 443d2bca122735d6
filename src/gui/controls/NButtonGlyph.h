#pragma once

#include "gui/controls/NButtonTypes.h"
#include "gui/controls/NGlyphImageCache.h"
#include "gui/controls/NGlyphImages.h"

#include <QImage>
#include <QPixmap>
#include <QSize>

#include <array>
#include <memory>
#include <optional>

// A button's glyph: the image strip, its transparency, the image count and one image slot
// per state. Slots are filled on first use from the shared image cache and emptied when the
// strip, the count or the colours change.
class TNButtonGlyph {
public:
    TNButtonGlyph();
    ~TNButtonGlyph();
    TNButtonGlyph(const TNButtonGlyph&) = delete;
    TNButtonGlyph& operator=(const TNButtonGlyph&) = delete;

    // Takes a copy; a strip whose size implies an image count sets NumGlyphs. Without an
    // explicit transparent colour the strip's automatic transparency applies.
    void SetGlyph(const QImage& strip);
    void SetGlyph(const QImage& strip, QRgb transparentColor);
    const QImage& Glyph() const { return m_strip; }
    StripTransparency Transparency() const { return m_transparency; }

    TNNumGlyphs NumGlyphs() const { return m_numGlyphs; }
    // Returns whether the count changed.
    bool SetNumGlyphs(int value);

    // Size of one image; 0 by 0 without a strip.
    QSize ImageSize() const;

    // The image to show; null without a strip.
    const QPixmap* Image(TNButtonState state, bool mouseOver, const GlyphColours& colours);

    // The colours changed: images are made again on next use.
    void ClearImages();

private:
    void Assign(const QImage& strip, StripTransparency transparency);
    QImage BuildImage(TNButtonState slot, const GlyphColours& colours) const;

    std::shared_ptr<GlyphImageCache> m_cache;
    QImage m_strip;
    StripTransparency m_transparency;
    TNNumGlyphs m_numGlyphs = 1;
    std::array<std::optional<GlyphImageCache::Entry>, ButtonStateCount> m_slots;
};
