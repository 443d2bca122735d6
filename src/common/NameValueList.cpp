#include "common/NameValueList.h"

#include "common/TextCase.h"

NameValueList::NameValueList(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

std::string NameValueList::NameAt(size_t index) const {
    size_t equals = m_lines[index].find('=');
    return equals == std::string::npos ? std::string() : m_lines[index].substr(0, equals);
}

std::string NameValueList::ValueAt(size_t index) const {
    size_t equals = m_lines[index].find('=');
    return equals == std::string::npos ? std::string() : m_lines[index].substr(equals + 1);
}

void NameValueList::RebuildIndex() const {
    m_index.clear();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        size_t equals = m_lines[i].find('=');
        if (equals != std::string::npos)
            m_index.emplace(FoldCase(std::string_view(m_lines[i]).substr(0, equals)), i);
    }
    m_indexValid = true;
}

int NameValueList::IndexOfName(std::string_view name) const {
    if (!m_indexValid)
        RebuildIndex();
    auto found = m_index.find(FoldCase(name));
    return found == m_index.end() ? -1 : static_cast<int>(found->second);
}

std::string NameValueList::Value(std::string_view name) const {
    int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueAt(index);
}

void NameValueList::SetValue(std::string_view name, std::string_view value) {
    int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    if (index >= 0)
        m_lines[index] = line;
    else
        Add(line);
}

void NameValueList::Add(std::string line) {
    size_t equals = line.find('=');
    if (m_indexValid && equals != std::string::npos)
        m_index.emplace(FoldCase(std::string_view(line).substr(0, equals)), m_lines.size());
    m_lines.push_back(std::move(line));
}

void NameValueList::Delete(size_t index) {
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    m_indexValid = false;
}

void NameValueList::Clear() {
    m_lines.clear();
    m_index.clear();
    m_indexValid = true;
}
