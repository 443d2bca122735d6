#include "platform/SettingsStore.h"
#include "platform/RegFile.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SettingsRoot;
using platform::SettingsStore;
using platform::SettingsValue;

namespace {

SettingsValue Text(const std::string& text) {
    SettingsValue value;
    value.text = text;
    return value;
}

SettingsValue Dword(uint32_t number) {
    SettingsValue value;
    value.kind = SettingsValue::Kind::Dword;
    value.dword = number;
    return value;
}

} // namespace

TEST(SettingsStore, ReadsTheRegistryExportFormat) {
    TempDir dir;
    dir.Write("user.reg", "REGEDIT4\r\n\r\n"
                          "; written by the suite\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n"
                          "\"Rinnovo.FTPPassiveMode\"=dword:00000000\r\n"
                          "\"KnownDatabases\"=\"ALFA,\\\"BETA 2\\\",C:\\\\dati\"\r\n"
                          "\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                          "\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\\Settings]\r\n"
                          "\"InstalledGroups\"=dword:0000000a\r\n");
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::optional<SettingsValue> value;
    std::string error;

    ASSERT_TRUE(
        store.Read(SettingsRoot::CurrentUser, "software\\nolvo\\velmar\\", "knowndatabases", value, error));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, "ALFA,\"BETA 2\",C:\\dati");

    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar\\Settings", "InstalledGroups",
                           value, error));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->kind, SettingsValue::Kind::Dword);
    EXPECT_EQ(value->dword, 10u);

    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "Blob", value, error));
    EXPECT_EQ(value->kind, SettingsValue::Kind::Other);

    ASSERT_TRUE(store.Read(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar", "Anything", value, error));
    EXPECT_FALSE(value) << "a missing store opens as empty";
}

TEST(SettingsStore, WritesKeepOtherValuesTypesAndUnknownKinds) {
    TempDir dir;
    dir.Write("system.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Keep\"=hex(2):41,00\n");
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings",
                            "AliasesToUpdate", Text("X \"quoted\" \\ back"), error));
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings", "Count",
                            Dword(7), error));
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "SOFTWARE\\NOLVO\\VELMAR\\SETTINGS",
                            "aliasestoupdate", Text("Y"), error));

    std::string text = dir.Read("system.reg");
    EXPECT_NE(text.find("\"Keep\"=hex(2):41,00"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Count\"=dword:00000007"), std::string::npos) << text;
    EXPECT_EQ(text.find("quoted"), std::string::npos) << "the value was replaced, not added twice";

    std::optional<SettingsValue> value;
    ASSERT_TRUE(store.Read(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings", "AliasesToUpdate",
                           value, error));
    EXPECT_EQ(value->text, "Y");
}

TEST(SettingsStore, TextWithQuotesAndBackslashesRoundTrips) {
    TempDir dir;
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    const std::string tricky = "C:\\Velmar\\ \"a\" città";
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "T", Text(tricky), error));
    std::optional<SettingsValue> value;
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "T", value, error));
    EXPECT_EQ(value->text, tricky);
}

TEST(SettingsStore, AStoreThatDoesNotParseIsReportedAndNeverOverwritten) {
    const char* broken[] = {
        "not a registry file\n",
        "REGEDIT4\n\"Orphan\"=\"value\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n\"A\"=dword:xyz\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n\"A\"=\"unterminated\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\n",
    };
    for (const char* content : broken) {
        TempDir dir;
        dir.Write("user.reg", content);
        SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
        std::optional<SettingsValue> value;
        std::string error;
        EXPECT_FALSE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", value, error))
            << content;
        EXPECT_NE(error.find("non è valido"), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(
            store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", Text("new"), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(dir.Read("user.reg"), content) << "a refused write leaves the store as it was";
    }
}

TEST(SettingsStore, AFailedWriteLeavesTheOldStoreWhole) {
    TempDir dir;
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", Text("old"), error));
    std::string before = dir.Read("user.reg");
    // In a child whose files may not grow past 100 bytes, the write of a long value fails half-way.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        _exit(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A",
                          Text(std::string(500, 'x')), childError)
                  ? 1
                  : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
    EXPECT_EQ(dir.Read("user.reg"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2)
        << "no temporary file is left";
}

TEST(SettingsStore, UnreadableStoreFailsToOpen) {
    TempDir dir;
    dir.Write("user.reg/inside", ""); // a folder where the file should be
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::optional<SettingsValue> value;
    std::string error;
    EXPECT_FALSE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", value, error));
    EXPECT_NE(error.find("Impossibile leggere"), std::string::npos) << error;
}

TEST(SettingsStore, EnvironmentMovesBothStores) {
    ScopedEnv moved("NOLVO_REGISTRY_DIR", "/srv/reg");
    SettingsStore store = SettingsStore::FromEnvironment();
    EXPECT_EQ(store.FileOf(SettingsRoot::CurrentUser), "/srv/reg/user.reg");
    EXPECT_EQ(store.FileOf(SettingsRoot::LocalMachine), "/srv/reg/system.reg");
}
