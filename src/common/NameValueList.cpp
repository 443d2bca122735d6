/*
 * Stores whole "name=value" lines and cuts out names and values on demand. A hash table of line
 * positions, built at the first look-up that finds it invalid, leads to the first line of each
 * name. SetValue goes through that look-up and then replaces, deletes or adds a line; Add keeps a
 * valid table current, while Delete and Clear invalidate it.
 */
#include "common/NameValueList.h"

#include "common/TextCase.h"

NameValueList::NameValueList(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

std::string NameValueList::NameAt(size_t index) const {
    return std::string(NameView(index));
}

std::string NameValueList::ValueAt(size_t index) const {
    // Only the first "=" separates, so "a=b=c" has the value "b=c".
    size_t equals = m_lines[index].find('=');
    return equals == std::string::npos ? std::string() : m_lines[index].substr(equals + 1);
}

std::string_view NameValueList::NameView(size_t index) const {
    std::string_view line = m_lines[index];
    size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string_view() : line.substr(0, equals);
}

size_t NameValueList::FindSlot(std::string_view name, size_t hash) const {
    size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.line == kEmpty || (slot.hash == hash && SameText(NameView(slot.line), name)))
            return at;
    }
}

void NameValueList::IndexLine(size_t index) const {
    // NameView gives an empty name both for "=x" and for a line without "="; this test lets only
    // the first be found under the empty name.
    if (m_lines[index].find('=') == std::string::npos)
        return;
    std::string_view name = NameView(index);
    size_t hash = FoldedHash(name);
    Slot& slot = m_slots[FindSlot(name, hash)];
    if (slot.line != kEmpty)
        return;
    slot = {hash, index};
    ++m_indexed;
}

void NameValueList::RebuildIndex() const {
    size_t size = 16;
    // Sizing by all lines, indexed or not, keeps the table at most half full, so a probe always
    // meets an empty slot. Eight lines need 18 slots and get 32.
    while (size < 2 * (m_lines.size() + 1))
        size *= 2;
    m_slots.assign(size, Slot());
    m_indexed = 0;
    for (size_t i = 0; i < m_lines.size(); ++i)
        IndexLine(i);
    m_indexValid = true;
}

int NameValueList::IndexOfName(std::string_view name) const {
    if (!m_indexValid)
        RebuildIndex();
    size_t line = m_slots[FindSlot(name, FoldedHash(name))].line;
    return line == kEmpty ? -1 : static_cast<int>(line);
}

std::string NameValueList::Value(std::string_view name) const {
    int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueAt(index);
}

void NameValueList::SetValue(std::string_view name, std::string_view value) {
    int index = IndexOfName(name);
    // Only the first line of the name goes; if a duplicate follows, the next look-up finds that
    // one.
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    // The new line is complete before the list changes, so name and value may be views into the
    // line being replaced.
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append("=").append(value);
    // The name still folds to the same hash, so the index stays valid.
    if (index >= 0)
        m_lines[index] = std::move(line);
    else
        Add(std::move(line));
}

void NameValueList::Add(std::string line) {
    m_lines.push_back(std::move(line));
    if (!m_indexValid)
        return;
    // The line is already in the list, so a rebuild indexes it as well.
    if (2 * (m_indexed + 1) > m_slots.size())
        RebuildIndex();
    else
        IndexLine(m_lines.size() - 1);
}

void NameValueList::Delete(size_t index) {
    // Later lines shift down by one, so their indexed positions no longer hold.
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    m_indexValid = false;
}

void NameValueList::Clear() {
    m_lines.clear();
    m_slots.clear();
    m_indexValid = false;
}
