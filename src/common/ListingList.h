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
    ListingList() = default;
    // The entries as they are; of two with the same name, the first is the one found.
    explicit ListingList(std::vector<ListingEntry> entries);

    size_t Count() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    const ListingEntry& At(size_t index) const { return m_entries[index]; }
    const std::vector<ListingEntry>& Entries() const { return m_entries; }
    // The entry's name in the list: its file name in upper case.
    std::string NameAt(size_t index) const;

    // The entry at `index`, for a change of anything but its FileName, which files it.
    ListingEntry& ChangeAt(size_t index) { return m_entries[index]; }

    // Room for `count` entries, so that a listing of known length is stored without growing.
    void Reserve(size_t count);
    // Index of the entry with that name, -1 when there is none.
    int IndexOfName(std::string_view name) const;
    // The entry with that name; nothing when there is none.
    const ListingEntry* Find(std::string_view name) const;
    // Replaces the entry with the same name in its place, or adds it at the end.
    void Set(ListingEntry entry);
    // Deletes the entry with that name, when there is one.
    void Remove(std::string_view name);
    void Delete(size_t index);
    void Clear();
    // Deletes every entry whose flag is set (`remove` has one flag per entry), in one pass.
    void DeleteFlagged(const std::vector<bool>& remove);

private:
    // Open addressing over a table at most half full; a slot holds the folded hash of a name and
    // the position of its entry, whose FileName is the name.
    struct Slot {
        size_t hash = 0;
        size_t entry = kEmpty;
    };
    static constexpr size_t kEmpty = static_cast<size_t>(-1);

    // An index for `capacity` entries at least, and for every entry of the list.
    void RebuildIndex(size_t capacity = 0) const;
    // The slot of the entry with that name, or the empty slot where it belongs.
    size_t FindSlot(std::string_view name, size_t hash) const;
    // Indexes entry `index` unless an earlier entry has its name.
    void IndexEntry(size_t index, size_t hash) const;

    std::vector<ListingEntry> m_entries;
    mutable std::vector<Slot> m_slots;
    mutable size_t m_indexed = 0;
    mutable bool m_indexValid = false;
};
