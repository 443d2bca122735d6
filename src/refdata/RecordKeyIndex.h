#pragma once

#include "refdata/FieldValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The records of a table by the values of some of their fields, so that a keyed search finds its
// record in constant time instead of walking the table: the first record of each combination of
// values is indexed. Values match as they compare equal (same kind and value; a text with its
// letter case; a NaN matches nothing). The index describes the records it was built from: the
// table drops it whenever a record changes.
class RecordKeyIndex {
public:
    using RecordAt = std::function<const TRecordValues&(size_t)>;

    // Indexes `count` records on the fields `fields` (positions in a record).
    void Build(std::vector<int> fields, size_t count, const RecordAt& recordAt);
    bool Built() const { return m_built; }
    const std::vector<int>& Fields() const { return m_fields; }
    void Drop();
    // The position of the first record whose indexed fields hold `values` (in the order of the
    // fields), -1 when there is none.
    int Find(const std::vector<FieldValue>& values, const RecordAt& recordAt) const;

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t record = kEmpty;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    bool Matches(const TRecordValues& record, const std::vector<FieldValue>& values) const;

    std::vector<int> m_fields;
    std::vector<Slot> m_slots;
    bool m_built = false;
};
