#pragma once

#include <QPixmap>
#include <QSize>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// The ready-made button images of all glyphs, one list per image size. A list's free
// entries are tracked by a bit set and reused; a list whose last entry goes is dropped. The
// cache itself lives as long as some glyph holds it: every glyph takes it with Acquire, and
// the last one to let go frees it. Used from the GUI thread only.
class GlyphImageCache {
public:
    struct Entry {
        QSize size;
        int index = -1;
    };

    static std::shared_ptr<GlyphImageCache> Acquire();
    // Whether any glyph holds the cache at the moment.
    static bool Exists();

    Entry Add(const QPixmap& image);
    void Remove(const Entry& entry);
    const QPixmap& Image(const Entry& entry) const;

    int ListCount() const { return static_cast<int>(m_lists.size()); }
    int UsedEntries(QSize size) const;

private:
    using SizeKey = std::pair<int, int>;
    struct ImageList {
        std::vector<QPixmap> images;
        std::vector<bool> used;
        int usedCount = 0;
    };

    static SizeKey KeyOf(QSize size) { return {size.width(), size.height()}; }

    std::map<SizeKey, ImageList> m_lists;
};
