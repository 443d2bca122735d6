#include "database/LegacyAliasMigration.h"

#include "common/CommaText.h"
#include "database/ConnectionString.h"
#include "database/IniDocument.h"

#include <charconv>
#include <vector>

namespace {

// The legacy value as a decimal integer (blanks around it allowed), else the default.
int IntegerOr(const std::string& text, int defaultValue) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    if (first == std::string::npos)
        return defaultValue;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    int value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end ? value : defaultValue;
}

} // namespace

bool MigrateLegacyAlias(const AliasFolders& folders, LegacyAliasSource& source, const std::string& alias) {
    if (IsTemporaryAlias(alias))
        return true;
    std::optional<NameValueList> legacy = source.FindStoredAlias(alias);
    if (!legacy)
        return false;

    const std::string file = AliasFilePath(folders, alias);
    IniDocument ini;
    // An unreadable file raises here, before anything could overwrite it; a missing one is made.
    static_cast<void>(ini.Load(file));
    ConnectionStringParts parts = SplitConnectionString(legacy->Value("SERVER NAME"));
    ini.SetValue(alias, "Type", "INTRBASE");
    ini.SetValue(alias, "SERVER NAME", JoinConnectionString(parts.server, parts.port, parts.path));
    ini.SetValue(alias, "BLOB SIZE", std::to_string(IntegerOr(legacy->Value("BLOB SIZE"), 1024)));
    ini.SetValue(alias, "BLOBS TO CACHE", std::to_string(IntegerOr(legacy->Value("BLOBS TO CACHE"), 1024)));
    ini.SetValue(alias, "SQLDIALECT", std::to_string(IntegerOr(legacy->Value("SQLDIALECT"), 1)));
    ini.Save(file);
    return true;
}

void MigrateConfiguredAliases(const AliasFolders& folders, LegacyAliasSource& source,
                              const std::string& configuredAliases) {
    std::vector<std::string> aliases = SplitCommaText(configuredAliases);
    // Whether an alias was copied changes nothing at start: the alias file is read either way.
    for (auto alias = aliases.rbegin(); alias != aliases.rend(); ++alias)
        static_cast<void>(MigrateLegacyAlias(folders, source, *alias));
    static_cast<void>(MigrateLegacyAlias(folders, source, "NOLVOCOMMONDATA"));
}
