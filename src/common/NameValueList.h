#pragma once

#include <string>
#include <string_view>
#include <vector>

// A list of "name=value" lines. Names match without regard to case; the value is everything
// after the first "="; a line without "=" has no name. Assigning an empty value removes the
// entry. Look-ups go through an index of the first line of each name, so large listings
// are searched in constant time.
class NameValueList {
public:
    NameValueList() = default;
    explicit NameValueList(std::vector<std::string> lines);

    size_t Count() const { return m_lines.size(); }
    const std::string& Line(size_t index) const { return m_lines[index]; }
    const std::vector<std::string>& Lines() const { return m_lines; }

    std::string NameAt(size_t index) const;
    std::string ValueAt(size_t index) const;

    // Index of the first line with that name, -1 when there is none.
    int IndexOfName(std::string_view name) const;
    // The value of the first line with that name, empty when there is none.
    std::string Value(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);

    void Add(std::string line);
    void Delete(size_t index);
    void Clear();

private:
    // The index is a table of slots with open addressing, at most half full; a slot holds the
    // folded hash of a name and the position of its first line. Slots refer to lines, so the
    // names are not stored twice.
    struct Slot {
        size_t hash = 0;
        size_t line = kEmpty;
    };
    static constexpr size_t kEmpty = static_cast<size_t>(-1);

    void RebuildIndex() const;
    std::string_view NameView(size_t index) const;
    // The slot of the line with that name, or the empty slot where it belongs.
    size_t FindSlot(std::string_view name, size_t hash) const;
    // Indexes line `index` unless an earlier line has its name.
    void IndexLine(size_t index) const;

    std::vector<std::string> m_lines;
    mutable std::vector<Slot> m_slots;
    mutable size_t m_indexed = 0;
    mutable bool m_indexValid = false;
};
