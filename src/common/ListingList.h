#pragma once

#include "common/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The record kept for one remote file.
struct ListingEntry {
    int32_t Id = -1;      // catalogue number; -1 while no catalogue line has claimed the file
    std::string FileName; // as the server lists it
    std::string Folder;   // local folder, with trailing separator; empty straight from a listing
    TDateTime TimeStamp = 0;
    int32_t Size = 0;
};

// A listing list: the entries of the files of a server folder, in the order they were first
// stored, each under its name in the list, the file name in upper case. Looking a file up,
// replacing its entry and deleting it go by that name, compared without regard to case. The
// entries are held as records, read and matched without a text form in between; the list's
// Name=Value text is written only where it is shown (see ListingListLines). An index over the
// names answers look-ups in constant time.
class ListingList {
public:
    size_t Count() const { return m_entries.size(); }
    const ListingEntry& At(size_t index) const { return m_entries[index]; }
    const std::vector<ListingEntry>& Entries() const { return m_entries; }
    // The entry's name in the list: its file name in upper case.
    std::string NameAt(size_t index) const;

    // The entry at `index`, for a change of anything but its FileName, which files it.
    ListingEntry& ChangeAt(size_t index) { return m_entries[index]; }

    // Room for `count` entries, so that a listing of known length is stored without growing.
    void Reserve(size_t count);
    // Starts bringing the index's slot for that name into the processor's cache, so that a look-up
    // of the name a moment later does not wait for memory: the index of a large listing does not
    // fit in the caches, and a pass that knows its next name hides the wait behind its work.
    void Prefetch(std::string_view name) const;
    // Index of the entry with that name, -1 when there is none.
    int IndexOfName(std::string_view name) const;
    // The entry with that name; nothing when there is none.
    const ListingEntry* Find(std::string_view name) const;
    // Replaces the entry with the same name in its place, or adds it at the end.
    void Set(ListingEntry entry);
    // Deletes the entry with that name, when there is one.
    void Remove(std::string_view name);
    void Clear();
    // Deletes, in one pass that keeps the order of the rest, every entry for which
    // `drop(index, entry)` is true; `drop` sees each entry once, first to last, at its index before
    // the pass, and may change anything but its FileName.
    template <typename Drop> void DeleteIf(Drop drop) {
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (drop(i, m_entries[i]))
                continue;
            if (kept != i)
                m_entries[kept] = std::move(m_entries[i]);
            ++kept;
        }
        m_entries.resize(kept);
        m_indexValid = false;
    }

private:
    // Open addressing over a table at most half full; a slot holds the low half of the folded hash
    // of a name and the position of its entry, whose FileName is the name. Slots are small so that
    // the table of a large listing stays in the processor's caches.
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = kEmpty;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    // An index for `capacity` entries at least, and for every entry of the list.
    void RebuildIndex(size_t capacity = 0) const;
    // The slot of the entry with that name, or the empty slot where it belongs.
    size_t FindSlot(std::string_view name, uint32_t hash) const;
    // Indexes entry `index` unless an earlier entry has its name (Set keeps names unique).
    void IndexEntry(size_t index, uint32_t hash) const;

    std::vector<ListingEntry> m_entries;
    mutable std::vector<Slot> m_slots;
    mutable size_t m_indexed = 0;
    mutable bool m_indexValid = false;
};
