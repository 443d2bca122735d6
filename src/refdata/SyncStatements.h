#pragma once

#include <string>
#include <string_view>
#include <vector>

// The texts of the statements the dataset synchronisation generates, each a list of lines;
// a parameter is ":" and the name of the field it carries.

// Names separated by "," or ";" and blanks; empty pieces dropped.
std::vector<std::string> SplitFieldNames(std::string_view text);

// Letters, digits, "_" and "$", a letter first: a name that can go into a statement as it is.
bool IsPlainSqlIdentifier(std::string_view name);

// "  KEY = :KEY", with " AND" after every line but the last.
std::vector<std::string> KeyLines(const std::vector<std::string>& keys);

std::vector<std::string> DeleteLines(const std::string& tableName, const std::vector<std::string>& keys);
std::vector<std::string> LookupLines(const std::string& tableName, const std::vector<std::string>& keys);
std::vector<std::string> InsertLines(const std::string& tableName, const std::vector<std::string>& written);
std::vector<std::string> UpdateLines(const std::string& tableName, const std::vector<std::string>& set,
                                     const std::vector<std::string>& keys);
