/*
 * Checks that glyph pixmaps share one cache, which keeps a list per image size and identifies each
 * image by an entry. The first test adds and frees entries directly; the second works through
 * glyph objects, which fill their slots on request and give them up on a new strip or when
 * destroyed. Acquire returns a shared pointer, and the cache lasts only while somebody holds it.
 */
#include "gui/controls/NGlyphImageCache.h"
#include "gui/controls/NButtonGlyph.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

namespace {

QPixmap Filled(int side, Qt::GlobalColor colour) {
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    return pixmap;
}

QImage Strip(int width, int height) {
    QImage strip(width, height, QImage::Format_ARGB32);
    strip.fill(Qt::black);
    return strip;
}

const GlyphColours Colours{qRgb(255, 255, 255), qRgb(128, 128, 128), qRgb(192, 192, 192)};

} // namespace

TEST(NGlyphImageCache, ReusesFreedEntriesAndDropsEmptyLists) {
    std::shared_ptr<GlyphImageCache> cache = GlyphImageCache::Acquire();
    const GlyphImageCache::Entry a = cache->Add(Filled(16, Qt::red));
    const GlyphImageCache::Entry b = cache->Add(Filled(16, Qt::green));
    const GlyphImageCache::Entry big = cache->Add(Filled(24, Qt::blue));
    EXPECT_EQ(cache->ListCount(), 2);
    EXPECT_NE(a.index, b.index);

    cache->Remove(a);
    const GlyphImageCache::Entry c = cache->Add(Filled(16, Qt::yellow));
    EXPECT_EQ(c.index, a.index);
    EXPECT_EQ(cache->Image(c).toImage().pixel(0, 0), QColor(Qt::yellow).rgb());
    // The neighbour keeps its colour, so reuse overwrote the freed place alone.
    EXPECT_EQ(cache->Image(b).toImage().pixel(0, 0), QColor(Qt::green).rgb());

    cache->Remove(b);
    cache->Remove(c);
    EXPECT_EQ(cache->UsedEntries(QSize(16, 16)), 0);
    EXPECT_EQ(cache->ListCount(), 1);
    cache->Remove(big);
    EXPECT_EQ(cache->ListCount(), 0);
}

TEST(NGlyphImageCache, GlyphsShareOneCacheThatGoesWithTheLastOfThem) {
    // The cache is common to the whole process, so a holder left over from elsewhere would spoil
    // the counts below.
    ASSERT_FALSE(GlyphImageCache::Exists());
    {
        auto first = std::make_unique<TNButtonGlyph>();
        TNButtonGlyph second;
        first->SetGlyph(Strip(32, 16));
        second.SetGlyph(Strip(16, 16));
        first->Image(TNButtonState::bsDeFocused, false, Colours);
        first->Image(TNButtonState::bsDisabled, false, Colours);
        second.Image(TNButtonState::bsDeFocused, false, Colours);
        // Asking again uses the slot already made.
        second.Image(TNButtonState::bsDeFocused, false, Colours);
        // Two images from first, normal and disabled, plus one from second make 3. The pointer
        // from Acquire is a temporary and does not prolong the cache's life.
        EXPECT_EQ(GlyphImageCache::Acquire()->UsedEntries(QSize(16, 16)), 3);

        first.reset();
        EXPECT_EQ(GlyphImageCache::Acquire()->UsedEntries(QSize(16, 16)), 1);
        // A new strip empties the slots.
        second.SetGlyph(Strip(16, 16));
        EXPECT_EQ(GlyphImageCache::Acquire()->ListCount(), 0);
        // Having no lists does not end the cache: second still holds it.
        EXPECT_TRUE(GlyphImageCache::Exists());
    }
    EXPECT_FALSE(GlyphImageCache::Exists());
}
