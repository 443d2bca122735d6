#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The forms a password leaks in: as it is, in base64, and in base64 after its user name and a
// colon, as an HTTP basic login carries it.
std::vector<std::string> SecretForms(const std::string& user, const std::string& password);

// Where any of the secrets shows: "where: secret" for each file of `files` and each named text
// of `texts` that holds one; empty when none does.
std::vector<std::string> FindSecrets(const std::vector<std::string>& secrets,
                                     const std::vector<std::string>& files,
                                     const std::vector<std::pair<std::string, std::string>>& texts);

// The entries of a folder, by name, and every file below those of them that are not in
// `before`: what was made there since `before` was taken.
std::set<std::string> FolderEntries(const std::string& folder);
std::vector<std::string> FilesMadeSince(const std::string& folder, const std::set<std::string>& before);
