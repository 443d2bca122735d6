/*
 * Builds SQL statement texts as lists of lines, with commas between listed fields and AND between
 * key conditions. The delete, lookup and update builders all take their conditions from KeyLines,
 * so they pick records in the same way. Names go in as given, unquoted, so IsPlainSqlIdentifier
 * has to be asked before a builder is called.
 */
#include "refdata/SyncStatements.h"

namespace {

// Fixed ASCII ranges, so the answer does not depend on the locale and an accented letter does not
// count.
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Each name as "  " + the line of `form`, "," after every line but the last.
template <typename Form>
void AddListed(std::vector<std::string>& lines, const std::vector<std::string>& names, Form form) {
    for (size_t i = 0; i < names.size(); ++i)
        lines.push_back("  " + form(names[i]) + (i + 1 < names.size() ? "," : ""));
}

} // namespace

std::vector<std::string> SplitFieldNames(std::string_view text) {
    std::vector<std::string> names;
    std::string name;
    for (char c : text) {
        // In "A, B" the comma closes A, and the blank after it finds an empty name and adds
        // nothing.
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!name.empty())
                names.push_back(std::move(name));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // name.
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.push_back(std::move(name));
    return names;
}

bool IsPlainSqlIdentifier(std::string_view name) {
    if (name.empty() || !IsLetter(name.front()))
        return false;
    for (char c : name)
        if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '$')
            return false;
    return true;
}

std::vector<std::string> KeyLines(const std::vector<std::string>& keys) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < keys.size(); ++i)
        lines.push_back("  " + keys[i] + " = :" + keys[i] + (i + 1 < keys.size() ? " AND" : ""));
    return lines;
}

// The keys must hold at least one name, otherwise the text ends at WHERE.
std::vector<std::string> DeleteLines(const std::string& tableName, const std::vector<std::string>& keys) {
    std::vector<std::string> lines = {"DELETE FROM " + tableName, "WHERE"};
    for (std::string& line : KeyLines(keys))
        lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> LookupLines(const std::string& tableName, const std::vector<std::string>& keys) {
    std::vector<std::string> lines = {"SELECT * FROM " + tableName, "WHERE"};
    for (std::string& line : KeyLines(keys))
        lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> InsertLines(const std::string& tableName, const std::vector<std::string>& written) {
    std::vector<std::string> lines = {"INSERT INTO " + tableName + " ("};
    AddListed(lines, written, [](const std::string& name) { return name; });
    lines.push_back(") VALUES (");
    AddListed(lines, written, [](const std::string& name) { return ":" + name; });
    lines.push_back(")");
    return lines;
}

// Set A, B with key K gives "UPDATE T SET", "  A = :A,", "  B = :B", "WHERE", "  K = :K".
std::vector<std::string> UpdateLines(const std::string& tableName, const std::vector<std::string>& set,
                                     const std::vector<std::string>& keys) {
    std::vector<std::string> lines = {"UPDATE " + tableName + " SET"};
    AddListed(lines, set, [](const std::string& name) { return name + " = :" + name; });
    lines.push_back("WHERE");
    for (std::string& line : KeyLines(keys))
        lines.push_back(std::move(line));
    return lines;
}
