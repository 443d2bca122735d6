/*
 * Exercises typed reads and writes of settings kept in two registry-style text files, and the
 * group masks read from them. A call goes through Registry to the SettingsStore over the temporary
 * files. The tests write through Registry or put the file text there directly, then check values,
 * file text and the problems reported. The first argument of a read or write picks the store: true
 * means the user's.
 */
#include "common/Registry.h"
#include "common/NolvoReg.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

struct RegistryFixture : ::testing::Test {
    TempDir dir;
    platform::SettingsStore store{dir.File("user.reg"), dir.File("system.reg")};
    std::vector<std::string> problems;
    // Members are built in the order of their declaration: dir gives the store its paths, and the
    // store must exist before registry is made from it.
    Registry registry{store, [this](const std::string& problem) { problems.push_back(problem); }};

    void WriteUserStore(const std::string& values) {
        dir.Write("user.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n" + values);
    }
};

} // namespace

TEST_F(RegistryFixture, ValuesKeepTheirTypesAcrossWriteAndRead) {
    registry.RegWriteString(false, "Settings", "AliasesToUpdate", "ALFA,BETA");
    registry.RegWriteBool(true, "", "Rinnovo.FTPPassiveMode", false);
    registry.RegWriteInteger(true, "Settings", "InstalledGroups", -2);
    EXPECT_EQ(registry.RegReadString(false, "Settings", "AliasesToUpdate", "x"), "ALFA,BETA");
    EXPECT_FALSE(registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", true));
    EXPECT_EQ(registry.RegReadInteger(true, "Settings", "InstalledGroups", 0), -2);
    // -2 held in 32 bits reads as a mask with every bit set but the lowest.
    EXPECT_EQ(registry.ReadGroupMask("InstalledGroups"), 0xFFFFFFFEu);
    EXPECT_NE(dir.Read("user.reg").find("\"Rinnovo.FTPPassiveMode\"=dword:00000000"), std::string::npos);
    EXPECT_TRUE(problems.empty());
}

TEST_F(RegistryFixture, MissingValuesGiveTheDefaultWrongTypesAsTheRegistryDoes) {
    WriteUserStore("\"Text\"=\"5\"\n\"Number\"=dword:00000005\n");
    EXPECT_EQ(registry.RegReadString(true, "", "Missing", "def"), "def");
    EXPECT_TRUE(registry.RegReadBool(true, "", "Text", true)) << "a text read as boolean gives the default";
    EXPECT_EQ(registry.RegReadInteger(true, "", "Text", 9), 9);
    // Wrong types are not treated alike: a text read as boolean or integer gives the default, but
    // a number read as text throws.
    EXPECT_THROW(registry.RegReadString(true, "", "Number", ""), RinnovoError);
}

TEST_F(RegistryFixture, AStoreThatCannotBeOpenedGivesEmptyNotTheDefaultAndIsReported) {
    dir.Write("user.reg", "garbage\n");
    EXPECT_EQ(registry.RegReadString(true, "", "KnownDatabases", "def"), "");
    EXPECT_FALSE(registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", true));
    EXPECT_EQ(registry.RegReadInteger(true, "Settings", "InstalledGroups", 7), 0);
    registry.RegWriteBool(true, "", "Rinnovo.FTPPassiveMode", true);
    EXPECT_EQ(dir.Read("user.reg"), "garbage\n") << "a write never replaces a store it could not read";
    // Three reads and one write, reported once each.
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_NE(problems[0].find("user.reg"), std::string::npos) << problems[0];
}

TEST_F(RegistryFixture, GroupMasksComeFromTheUsersSettingsKey) {
    dir.Write("user.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\\Settings]\n"
                          "\"InstalledGroups\"=dword:00000005\n\"InstalledPrvGroups\"=dword:80000000\n");
    TNolvoReg masks = TNolvoReg::Read(registry);
    EXPECT_EQ(masks.InstalledGroups, 5u);
    // This value is not in the key, and a missing mask reads as no groups.
    EXPECT_EQ(masks.InstalledSubGroups, 0u);
    EXPECT_EQ(masks.InstalledPrvGroups, 0x80000000u);
}
