#include "gui/controls/NGlyphStrip.h"

#include <gtest/gtest.h>

namespace {

using S = TNButtonState;
using K = GlyphImageKind;

} // namespace

// Which image a state shows, which slice it comes from and how it is made.
TEST(NGlyphStrip, ChoosesImagePerState) {
    struct Case {
        TNButtonState state;
        bool mouseOver;
        TNNumGlyphs numGlyphs;
        TNButtonState slot;
        int slice;
        GlyphImageKind kind;
    } cases[] = {
        {S::bsDeFocused, false, 1, S::bsDeFocused, 0, K::Slice},
        // Fewer than 3 images: pressed looks normal.
        {S::bsDown, false, 1, S::bsDeFocused, 0, K::Slice},
        {S::bsDown, false, 2, S::bsDeFocused, 0, K::Slice},
        {S::bsDown, false, 3, S::bsDown, 2, K::Slice},
        // A slot the strip lacks falls back to the first slice.
        {S::bsExclusive, false, 3, S::bsExclusive, 0, K::Slice},
        {S::bsExclusive, false, 4, S::bsExclusive, 3, K::Slice},
        // Disabled: embossed from the only image, else the strip's disabled slice recoloured.
        {S::bsDisabled, false, 1, S::bsDisabled, 0, K::Embossed},
        {S::bsDisabled, false, 2, S::bsDisabled, 1, K::MappedDisabled},
        // No mouse-over image below five.
        {S::bsDeFocused, true, 4, S::bsDeFocused, 0, K::Slice},
        // Five images: mouse over wins, else only disabled differs from normal.
        {S::bsDeFocused, true, 5, S::bsFocused, 4, K::Slice},
        {S::bsDown, true, 5, S::bsFocused, 4, K::Slice},
        {S::bsDown, false, 5, S::bsDeFocused, 0, K::Slice},
        {S::bsExclusive, false, 5, S::bsDeFocused, 0, K::Slice},
        {S::bsDisabled, false, 5, S::bsDisabled, 1, K::MappedDisabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state) << " over " << c.mouseOver
                                        << " images " << c.numGlyphs);
        const TNButtonState slot = GlyphSlotFor(c.state, c.mouseOver, c.numGlyphs);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(SourceSliceFor(slot, c.numGlyphs), c.slice);
        EXPECT_EQ(GlyphImageKindFor(slot, c.numGlyphs), c.kind);
    }
}
