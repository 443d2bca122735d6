/*
 * Checks an INI document from loading through reading and changing keys to saving. Names of
 * sections and keys match without regard to case, and the first section and the first key of a
 * name count. Changes touch only the lines they concern, so comments, odd lines and the encoding
 * of the file survive a save, though line ends become CRLF. Load answers false for a missing file,
 * while a failed Save raises.
 */
#include "database/IniDocument.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(IniDocument, ReadsTheFirstSectionAndKeyOfAName) {
    TempDir dir;
    dir.Write("a.ini", "Database=outside any section\n"
                       "; Database=commented\n"
                       "[ditta]\n"
                       "  database =  srv:/a.fdb  \n"
                       "DATABASE=second key\n"
                       "Empty=\n"
                       "[Other]\n"
                       "SQLDIALECT=3\n"
                       "[DITTA]\n"
                       "SQLDIALECT=1\n");
    IniDocument ini;
    ASSERT_TRUE(ini.Load(dir.File("a.ini")));
    // The lookup skips the line before the first section and the comment, trims the blanks around
    // key and value, and stops at the first "database" line.
    EXPECT_EQ(ini.Value("DITTA", "Database"), "srv:/a.fdb");
    EXPECT_EQ(ini.Value("DITTA", "Empty"), "");
    EXPECT_EQ(ini.Value("DITTA", "SQLDIALECT"), std::nullopt)
        << "neither the next section's keys nor a later section of the same name count";
    EXPECT_EQ(ini.Value("", "Database"), std::nullopt) << "lines before the first section belong to none";
    EXPECT_EQ(ini.Value("Missing", "Database"), std::nullopt);
}

// As the Windows INI functions read them: one pair of matching quotes around the whole value
// goes, whatever lies inside.
TEST(IniDocument, ValuesLoseOneEnclosingPairOfQuotes) {
    // Blanks around the value go before the quotes are looked at. A lone quote is no pair and
    // stays, and only the first and last characters are compared, so "a" "b" loses its outer
    // quotes and keeps the inner ones.
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"\"srv:/a.fdb\"", "srv:/a.fdb"},
        {"'srv:/a.fdb'", "srv:/a.fdb"},
        {"  \"spaced\"  ", "spaced"},
        {"\"\"twice\"\"", "\"twice\""},
        {"\"a\" \"b\"", "a\" \"b"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"mixed'", "\"mixed'"},
        {"half\"", "half\""},
        {"in \"the\" middle", "in \"the\" middle"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.Write("a.ini", std::string("[DITTA]\r\nDatabase=") + c.written + "\r\n");
        IniDocument ini;
        ASSERT_TRUE(ini.Load(dir.File("a.ini")));
        EXPECT_EQ(ini.Value("DITTA", "Database"), c.read) << c.written;
    }
}

TEST(IniDocument, SettingKeysKeepsEveryOtherLine) {
    TempDir dir;
    dir.Write("a.ini", "; alias della suite\n"
                       "[DITTA]\n"
                       "Server Name=old\n"
                       "odd line\n"
                       "\n"
                       "[ALTRA]\n"
                       "Database=x.fdb\n");
    IniDocument ini;
    ASSERT_TRUE(ini.Load(dir.File("a.ini")));
    // An existing key keeps its place and its spelling, "Server Name"; only the value changes.
    ini.SetValue("ditta", "SERVER NAME", "srv:/new.fdb");
    // A new key goes after the last line of its section that is not blank, so the blank line
    // before [ALTRA] still separates the two.
    ini.SetValue("ditta", "Type", "INTRBASE");
    // An unknown section is added at the end of the file, after a blank line.
    ini.SetValue("NUOVA", "Type", "INTRBASE");
    ini.Save(dir.File("a.ini"));
    EXPECT_EQ(dir.Read("a.ini"), "; alias della suite\r\n"
                                 "[DITTA]\r\n"
                                 "Server Name=srv:/new.fdb\r\n"
                                 "odd line\r\n"
                                 "Type=INTRBASE\r\n"
                                 "\r\n"
                                 "[ALTRA]\r\n"
                                 "Database=x.fdb\r\n"
                                 "\r\n"
                                 "[NUOVA]\r\n"
                                 "Type=INTRBASE\r\n");
}

TEST(IniDocument, KeepsTheFileEncoding) {
    TempDir dir;
    // Windows-1252: "à" is 0xE0; 0x81 is undefined there and must come back unchanged.
    dir.Write("cp.ini", "[DITTA]\r\nDatabase=C:\\Societ\xE0\\dati.fdb\r\nNote=\x81\r\n");
    dir.Write("utf8.ini", "\xEF\xBB\xBF[DITTA]\r\nDatabase=C:\\Societ\xC3\xA0\\dati.fdb\r\n");
    for (const char* name : {"cp.ini", "utf8.ini"}) {
        std::string before = dir.Read(name);
        IniDocument ini;
        ASSERT_TRUE(ini.Load(dir.File(name)));
        // Values come out as UTF-8 whatever the file holds: the single byte 0xE0 of the first file
        // reads as 0xC3 0xA0.
        EXPECT_EQ(ini.Value("DITTA", "Database"), "C:\\Societ\xC3\xA0\\dati.fdb") << name;
        ini.Save(dir.File(name));
        EXPECT_EQ(dir.Read(name), before) << name;
    }
}

TEST(IniDocument, MissingFileAndFailedWrite) {
    TempDir dir;
    IniDocument ini;
    EXPECT_FALSE(ini.Load(dir.File("none.ini")));
    // The document stays usable after a failed Load, which is how a new file comes about. Its
    // first section gets no blank line before it.
    ini.SetValue("DITTA", "Type", "INTRBASE");
    ini.Save(dir.File("new.ini"));
    EXPECT_EQ(dir.Read("new.ini"), "[DITTA]\r\nType=INTRBASE\r\n");
    EXPECT_THROW(ini.Save(dir.File("no/such/folder/a.ini")), RinnovoError);
}

} // namespace
