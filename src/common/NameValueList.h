#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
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
    void RebuildIndex() const;

    std::vector<std::string> m_lines;
    mutable std::unordered_map<std::string, size_t> m_index;
    mutable bool m_indexValid = false;
};
