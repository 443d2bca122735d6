/*
 * Stores pixmaps in one list per size and identifies each by size and index. Add fills the first
 * free index or appends, and Remove frees an index without shifting the others, so entries held
 * elsewhere stay valid. The cache is shared by its holders through a weak reference.
 */
#include "gui/controls/NGlyphImageCache.h"

#include <algorithm>

namespace {

// Weak, so that holding the cache is left to the glyphs alone.
std::weak_ptr<GlyphImageCache>& SharedCache() {
    static std::weak_ptr<GlyphImageCache> cache;
    return cache;
}

} // namespace

std::shared_ptr<GlyphImageCache> GlyphImageCache::Acquire() {
    std::shared_ptr<GlyphImageCache> cache = SharedCache().lock();
    if (!cache) {
        cache = std::make_shared<GlyphImageCache>();
        SharedCache() = cache;
    }
    return cache;
}

bool GlyphImageCache::Exists() {
    return !SharedCache().expired();
}

GlyphImageCache::Entry GlyphImageCache::Add(const QPixmap& image) {
    ImageList& list = m_lists[KeyOf(image.size())];
    // With used = {true, false, true} the image takes index 1. With no free place the search
    // returns end(), so the index equals the old length, which is where push_back puts the image.
    const auto freeSlot = std::find(list.used.begin(), list.used.end(), false);
    const int index = static_cast<int>(freeSlot - list.used.begin());
    if (freeSlot == list.used.end()) {
        list.images.push_back(image);
        list.used.push_back(true);
    } else {
        list.images[index] = image;
        *freeSlot = true;
    }
    ++list.usedCount;
    return {image.size(), index};
}

void GlyphImageCache::Remove(const Entry& entry) {
    const auto found = m_lists.find(KeyOf(entry.size));
    if (found == m_lists.end())
        return;
    ImageList& list = found->second;
    // An entry whose place is already free is ignored, which keeps usedCount from being lowered
    // twice.
    if (entry.index < 0 || entry.index >= static_cast<int>(list.used.size()) || !list.used[entry.index])
        return;
    list.used[entry.index] = false;
    list.images[entry.index] = QPixmap();
    if (--list.usedCount == 0)
        m_lists.erase(found);
}

// The entry must still be held: at() throws once its list has been dropped.
const QPixmap& GlyphImageCache::Image(const Entry& entry) const {
    return m_lists.at(KeyOf(entry.size)).images.at(entry.index);
}

int GlyphImageCache::UsedEntries(QSize size) const {
    const auto found = m_lists.find(KeyOf(size));
    return found == m_lists.end() ? 0 : found->second.usedCount;
}
