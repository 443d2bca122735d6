/*
 * Keeps an open-addressing hash table that leads from a combination of field values to the first
 * record holding it. Build hashes the chosen fields of each record and stores the hash with the
 * record's position; Find hashes the wanted values the same way and follows the same probe path.
 * The slots hold no values, so both read the records back through the caller's `recordAt`, and the
 * records must not have changed since Build.
 */
#include "refdata/RecordKeyIndex.h"

#include <cstring>
#include <string_view>

namespace {

uint64_t Mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    // Multiplication carries bits only upwards; the shift brings high ones back down, because the
    // slot is chosen from the low bits (hash & mask).
    return hash ^ (hash >> 31);
}

// Equal values hash alike: 0.0 and -0.0 compare equal, so both hash as 0.0.
uint64_t ValueHash(const FieldValue& value) {
    // The kind goes in first, so integer 1 and double 1.0 get different hashes, just as they
    // compare unequal.
    uint64_t hash = Mix(0x9E3779B97F4A7C15ull, value.index());
    if (const auto* flag = std::get_if<bool>(&value))
        return Mix(hash, *flag ? 1 : 0);
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return Mix(hash, static_cast<uint64_t>(*integer));
    if (const auto* number = std::get_if<double>(&value)) {
        double normal = *number == 0 ? 0.0 : *number;
        uint64_t bits = 0;
        std::memcpy(&bits, &normal, sizeof bits);
        return Mix(hash, bits);
    }
    if (const auto* text = std::get_if<std::string>(&value))
        return Mix(hash, std::hash<std::string_view>()(*text));
    return hash;
}

template <typename ValueAt> uint64_t KeyHash(size_t count, ValueAt valueAt) {
    uint64_t hash = 0;
    for (size_t k = 0; k < count; ++k)
        hash = Mix(hash, ValueHash(valueAt(k)));
    return hash;
}

} // namespace

void RecordKeyIndex::Drop() {
    m_built = false;
    m_slots.clear();
}

bool RecordKeyIndex::Matches(const TRecordValues& record, const std::vector<FieldValue>& values) const {
    for (size_t k = 0; k < m_fields.size(); ++k)
        if (!(record[static_cast<size_t>(m_fields[k])] == values[k]))
            return false;
    return true;
}

void RecordKeyIndex::Build(std::vector<int> fields, size_t count, const RecordAt& recordAt) {
    m_fields = std::move(fields);
    // The size is a power of two, so that `& mask` can replace a modulo, and at least half the
    // slots stay empty, which ends each probe: 8 records need 18 slots and get 32.
    size_t size = 16;
    while (size < 2 * (count + 1))
        size *= 2;
    m_slots.assign(size, Slot());
    size_t mask = size - 1;
    std::vector<FieldValue> values(m_fields.size());
    for (size_t r = 0; r < count; ++r) {
        const TRecordValues& record = recordAt(r);
        for (size_t k = 0; k < m_fields.size(); ++k)
            values[k] = record[static_cast<size_t>(m_fields[k])];
        uint64_t hash = KeyHash(values.size(), [&](size_t k) -> const FieldValue& { return values[k]; });
        size_t at = hash & mask;
        // A later record with the values of an earlier one is never the first: it is left out.
        bool earlier = false;
        for (; m_slots[at].record != kEmpty; at = (at + 1) & mask)
            if (m_slots[at].hash == hash && Matches(recordAt(m_slots[at].record), values)) {
                earlier = true;
                break;
            }
        if (!earlier)
            m_slots[at] = {hash, static_cast<uint32_t>(r)};
    }
    m_built = true;
}

// Needs a built index, since Drop leaves no slots to probe. The first empty slot on the path
// proves that the values are absent.
int RecordKeyIndex::Find(const std::vector<FieldValue>& values, const RecordAt& recordAt) const {
    uint64_t hash = KeyHash(values.size(), [&](size_t k) -> const FieldValue& { return values[k]; });
    size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask; m_slots[at].record != kEmpty; at = (at + 1) & mask)
        if (m_slots[at].hash == hash && Matches(recordAt(m_slots[at].record), values))
            return static_cast<int>(m_slots[at].record);
    return -1;
}
