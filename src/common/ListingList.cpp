/*
 * Keeps file entries in a vector, in stored order, beside a hash table of their positions.
 * Look-ups build the table when it is not valid, so even const calls may write to it. Set updates
 * the table as it goes, while removals only mark it invalid and leave the work to the next
 * look-up.
 */
#include "common/ListingList.h"

#include "common/TextCase.h"

#include <algorithm>

namespace {

uint32_t NameHash(std::string_view name) {
    return static_cast<uint32_t>(FoldedHash(name));
}

} // namespace

std::string ListingList::NameAt(size_t index) const {
    return UpperCase(m_entries[index].FileName);
}

// Linear probing: the walk ends only at a match or an empty slot, so the table must never be empty
// or full. The stored hash is compared first, which spares most text comparisons.
size_t ListingList::FindSlot(std::string_view name, uint32_t hash) const {
    size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.entry == kEmpty || (slot.hash == hash && SameText(m_entries[slot.entry].FileName, name)))
            return at;
    }
}

void ListingList::IndexEntry(size_t index, uint32_t hash) const {
    Slot& slot = m_slots[FindSlot(m_entries[index].FileName, hash)];
    if (slot.entry != kEmpty)
        return;
    slot = {hash, static_cast<uint32_t>(index)};
    ++m_indexed;
}

void ListingList::RebuildIndex(size_t capacity) const {
    size_t size = 16;
    // The size stays a power of two because the probe uses size - 1 as a mask. For 100 entries the
    // loop needs at least 202 slots and stops at 256.
    while (size < 2 * (std::max(capacity, m_entries.size()) + 1))
        size *= 2;
    // A valid index moves its slots, whose hashes are known; otherwise every name is hashed.
    std::vector<Slot> old;
    if (m_indexValid)
        old.swap(m_slots);
    m_slots.assign(size, Slot());
    size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.entry == kEmpty)
            continue;
        // Names in a valid index are already unique, so moving a slot needs just the next free
        // place, with no name compared.
        size_t at = slot.hash & mask;
        while (m_slots[at].entry != kEmpty)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
    if (m_indexValid)
        return;
    m_indexed = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        IndexEntry(i, NameHash(m_entries[i].FileName));
    m_indexValid = true;
}

int ListingList::IndexOfName(std::string_view name) const {
    if (!m_indexValid)
        RebuildIndex();
    uint32_t entry = m_slots[FindSlot(name, NameHash(name))].entry;
    return entry == kEmpty ? -1 : static_cast<int>(entry);
}

void ListingList::Prefetch(std::string_view name) const {
    if (!m_indexValid)
        RebuildIndex();
    __builtin_prefetch(&m_slots[NameHash(name) & (m_slots.size() - 1)]);
}

const ListingEntry* ListingList::Find(std::string_view name) const {
    int index = IndexOfName(name);
    return index < 0 ? nullptr : &m_entries[static_cast<size_t>(index)];
}

void ListingList::Reserve(size_t count) {
    m_entries.reserve(count);
    // An invalid index is rebuilt here too, at the reserved size, so that Set does not first build
    // a small one.
    if (!m_indexValid || 2 * (count + 1) > m_slots.size())
        RebuildIndex(count);
}

void ListingList::Set(ListingEntry entry) {
    if (!m_indexValid)
        RebuildIndex();
    uint32_t hash = NameHash(entry.FileName);
    size_t at = FindSlot(entry.FileName, hash);
    // Equal names fold to the same hash, so the slot stays right when the entry is replaced.
    if (m_slots[at].entry != kEmpty) {
        // The same name in upper case: the entry stays filed where it was.
        m_entries[m_slots[at].entry] = std::move(entry);
        return;
    }
    m_entries.push_back(std::move(entry));
    // With 16 slots the ninth name triggers growth, to 32. The rebuild moves only the old slots,
    // so the new entry still has to be given its place and counted below.
    if (2 * (m_indexed + 1) > m_slots.size()) {
        RebuildIndex(m_entries.size());
        at = FindSlot(m_entries.back().FileName, hash);
    }
    m_slots[at] = {hash, static_cast<uint32_t>(m_entries.size() - 1)};
    ++m_indexed;
}

void ListingList::Remove(std::string_view name) {
    int index = IndexOfName(name);
    if (index < 0)
        return;
    // Every later entry moves down by one, which makes the stored positions wrong.
    m_entries.erase(m_entries.begin() + index);
    m_indexValid = false;
}

void ListingList::Clear() {
    m_entries.clear();
    m_slots.clear();
    m_indexValid = false;
}
