/*
 * Turns one glyph strip into a pixmap per button state, made on demand. A request is mapped to a
 * slot; an empty slot has its slice cut and coloured, and the result is stored in the shared cache
 * with just its entry kept here. A filled slot is returned without looking at the colours passed,
 * so a change of colours needs ClearImages first.
 */
#include "gui/controls/NButtonGlyph.h"

#include "gui/controls/NGlyphStrip.h"

TNButtonGlyph::TNButtonGlyph() : m_cache(GlyphImageCache::Acquire()) {}

TNButtonGlyph::~TNButtonGlyph() {
    ClearImages();
}

void TNButtonGlyph::SetGlyph(const QImage& strip) {
    Assign(strip, AutoTransparency(strip));
}

void TNButtonGlyph::SetGlyph(const QImage& strip, QRgb transparentColor) {
    Assign(strip, transparentColor);
}

// Clears the slots itself, since SetNumGlyphs does so only when the count changes. A 64 by 16
// strip sets the count to 4; a 50 by 16 one leaves it as it was.
void TNButtonGlyph::Assign(const QImage& strip, StripTransparency transparency) {
    ClearImages();
    m_strip = strip.copy();
    m_transparency = transparency;
    if (const std::optional<TNNumGlyphs> count = NumGlyphsForStrip(m_strip.width(), m_strip.height()))
        SetNumGlyphs(*count);
}

bool TNButtonGlyph::SetNumGlyphs(int value) {
    const TNNumGlyphs next = NumGlyphsAfterSet(m_numGlyphs, value);
    if (next == m_numGlyphs)
        return false;
    m_numGlyphs = next;
    ClearImages();
    return true;
}

QSize TNButtonGlyph::ImageSize() const {
    if (m_strip.isNull())
        return {0, 0};
    return {m_strip.width() / m_numGlyphs, m_strip.height()};
}

// The pointer leads into a vector of the cache that a later Add of the same size may reallocate,
// so use it before requesting another image.
const QPixmap* TNButtonGlyph::Image(TNButtonState state, bool mouseOver, const GlyphColours& colours) {
    const QSize size = ImageSize();
    if (size.isEmpty())
        return nullptr;
    const TNButtonState slot = GlyphSlotFor(state, mouseOver, m_numGlyphs);
    std::optional<GlyphImageCache::Entry>& entry = m_slots[static_cast<int>(slot)];
    if (!entry)
        entry = m_cache->Add(QPixmap::fromImage(BuildImage(slot, colours)));
    return &m_cache->Image(*entry);
}

void TNButtonGlyph::ClearImages() {
    for (std::optional<GlyphImageCache::Entry>& entry : m_slots) {
        if (entry)
            m_cache->Remove(*entry);
        entry.reset();
    }
}

QImage TNButtonGlyph::BuildImage(TNButtonState slot, const GlyphColours& colours) const {
    const QSize size = ImageSize();
    // With three images in a 48 by 16 strip, bsDown is slice 2 and is cut from x = 32.
    const QImage slice =
        m_strip.copy(SourceSliceFor(slot, m_numGlyphs) * size.width(), 0, size.width(), size.height());
    switch (GlyphImageKindFor(slot, m_numGlyphs)) {
    case GlyphImageKind::Embossed:
        return EmbossedImage(slice, m_transparency, colours);
    case GlyphImageKind::MappedDisabled:
        return MappedDisabledImage(slice, m_transparency, colours);
    case GlyphImageKind::Slice:
        break;
    }
    return MaskedSliceImage(slice, m_transparency);
}
