#include "common/DeploySettings.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const char kComplete[] = "[Deploy]\n"
                         "UpdateServerHost = updates.example.test\n"
                         "FtpUser=ftpuser\nFtpPassword=s3cret=x\nProductCode=AB-12\n"
                         "BackOfficeAddress=https://bo.example.test:8443\nEventsMailAddress=e@x.test\n"
                         "ErrorsMailAddress=r@x.test\nMailDomain=x.test\nServerRootPath=/srv/upd\n"
                         "DatabasePassword=masterkey\nUpdateSigningKey=AAAA\nUpdateServerFtpPort=2121\n";

std::string MessageOf(const std::string& path) {
    try {
        DeploySettings::Load(path);
    } catch (const RinnovoError& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(DeploySettings, LoadsEverySettingWithDefaults) {
    TempDir dir;
    dir.Write("rinnovo.ini", kComplete, 0600);
    DeploySettings settings = DeploySettings::Load(dir.File("rinnovo.ini"));
    EXPECT_EQ(settings.UpdateServerHost, "updates.example.test");
    EXPECT_EQ(settings.FtpPassword, "s3cret=x");
    EXPECT_EQ(settings.ProductCode, "AB-12");
    EXPECT_EQ(settings.DatabaseUser, "SYSDBA");
    EXPECT_EQ(settings.UpdateServerFtpPort, 2121);
    EXPECT_EQ(settings.UpdateServerHttpsPort, 443);
    EXPECT_EQ(settings.LocalDatabasePort, 3050);
    EXPECT_TRUE(settings.Missing().empty());

    for (const auto& [text, port] : {std::pair{"3051", 3051}, std::pair{"0", 0}}) {
        dir.Write("rinnovo.ini", std::string(kComplete) + "LocalDatabasePort=" + text + "\n", 0600);
        EXPECT_EQ(DeploySettings::Load(dir.File("rinnovo.ini")).LocalDatabasePort, port) << text;
    }
    EXPECT_EQ(settings.Require("MailDomain"), "x.test");
}

TEST(DeploySettings, MissingSettingsAreNamed) {
    TempDir dir;
    dir.Write("rinnovo.ini", "[Deploy]\nProductCode=AB\nDatabaseUser=\n", 0644);
    DeploySettings settings = DeploySettings::Load(dir.File("rinnovo.ini"));
    EXPECT_EQ(settings.DatabaseUser, "SYSDBA");
    std::vector<std::string> missing = settings.Missing();
    EXPECT_NE(std::find(missing.begin(), missing.end(), "UpdateServerHost"), missing.end());
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "ProductCode"), missing.end());
    try {
        settings.Require("UpdateServerHost");
        FAIL();
    } catch (const RinnovoError& error) {
        EXPECT_NE(std::string(error.what()).find("\"UpdateServerHost\" mancante"), std::string::npos);
    }
}

TEST(DeploySettings, RefusesBadFilesWithAClearMessageAndNoSecret) {
    TempDir dir;
    struct Case {
        const char* content;
        unsigned mode;
        const char* expected;
    } cases[] = {
        {kComplete, 0644, "leggibile da altri utenti"},
        {kComplete, 0640, "leggibile da altri utenti"},
        {"[Deploy]\nProductCode=AB\njust some words\n", 0600, "riga 3"},
        {"[Deploy]\nProductCode=../../etc\n", 0600, "solo lettere, cifre"},
        {"[Deploy]\nUpdateServerFtpPort=99999\n", 0600, "non è una porta valida"},
        {"[Deploy]\nUpdateServerHttpsPort=44x\n", 0600, "non è una porta valida"},
        {"[Deploy]\nUpdateServerFtpPort=0\n", 0600, "non è una porta valida"},
        {"[Deploy]\nLocalDatabasePort=-1\n", 0600, "non è una porta valida"},
    };
    for (const Case& c : cases) {
        dir.Write("bad.ini", c.content, c.mode);
        std::string message = MessageOf(dir.File("bad.ini"));
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos);
        EXPECT_EQ(message.find("masterkey"), std::string::npos);
    }
    EXPECT_NE(MessageOf(dir.File("missing.ini")).find("non trovato"), std::string::npos);
}

TEST(DeploySettings, EnvironmentMovesTheFile) {
    {
        ScopedEnv moved("RINNOVO_DEPLOY_FILE", "/srv/sandbox/rinnovo.ini");
        EXPECT_EQ(DeploySettings::DefaultPath(), "/srv/sandbox/rinnovo.ini");
    }
    unsetenv("RINNOVO_DEPLOY_FILE");
    EXPECT_EQ(DeploySettings::DefaultPath(), "/etc/nolvo/rinnovo.ini");
}
