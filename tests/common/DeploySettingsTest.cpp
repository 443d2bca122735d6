#include "common/DeploySettings.h"
#include "common/RinnovoError.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_FALSE(settings.UpdateServerFtps);
    EXPECT_EQ(settings.ReleaseMaxAgeDays, 0);
    EXPECT_EQ(settings.TransferRetries, 3);
    EXPECT_EQ(settings.TransferRetryWaits, (std::vector<int>{5, 15, 45}));
    EXPECT_EQ(settings.KeepPreviousReleases, 1);
    EXPECT_TRUE(settings.Missing().empty());

    dir.Write("rinnovo.ini", std::string(kComplete) + "TransferRetries=0\nTransferRetryWaits= 2, 0 ,3600\n",
              0600);
    DeploySettings retries = DeploySettings::Load(dir.File("rinnovo.ini"));
    EXPECT_EQ(retries.TransferRetries, 0);
    EXPECT_EQ(retries.TransferRetryWaits, (std::vector<int>{2, 0, 3600}));

    for (const auto& [text, tls] :
         {std::pair{"1", true}, std::pair{"true", true}, std::pair{"0", false}, std::pair{"FALSE", false}}) {
        dir.Write("rinnovo.ini",
                  std::string(kComplete) + "UpdateServerFtps=" + text + "\nReleaseMaxAgeDays=90\n", 0600);
        DeploySettings loaded = DeploySettings::Load(dir.File("rinnovo.ini"));
        EXPECT_EQ(loaded.UpdateServerFtps, tls) << text;
        EXPECT_EQ(loaded.ReleaseMaxAgeDays, 90);
    }

    for (const auto& [text, port] : {std::pair{"3051", 3051}, std::pair{"0", 0}}) {
        dir.Write("rinnovo.ini", std::string(kComplete) + "LocalDatabasePort=" + text + "\n", 0600);
        EXPECT_EQ(DeploySettings::Load(dir.File("rinnovo.ini")).LocalDatabasePort, port) << text;
    }
    for (const auto& [text, kept] : {std::pair{"0", 0}, std::pair{"3", 3}}) {
        dir.Write("rinnovo.ini", std::string(kComplete) + "KeepPreviousReleases=" + text + "\n", 0600);
        EXPECT_EQ(DeploySettings::Load(dir.File("rinnovo.ini")).KeepPreviousReleases, kept) << text;
    }
    EXPECT_EQ(settings.Require("MailDomain"), "x.test");
}

TEST(DeploySettings, MissingSettingsAreNamed) {
    TempDir dir;
    dir.Write("rinnovo.ini", "[Deploy]\nProductCode=AB\nDatabaseUser=\n", 0600);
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
        std::string content;
        unsigned mode;
        const char* expected;
    } cases[] = {
        {kComplete, 0644, "leggibile da altri utenti"},
        {kComplete, 0640, "leggibile da altri utenti"},
        // Permissions come first: a readable file is refused before its lines are looked at.
        {"[Deploy]\nProductCode=AB\nFtpPassword topsecret99\n", 0644, "leggibile da altri utenti"},
        {"[Deploy]\nProductCode=AB\nFtpPassword topsecret99\n", 0600,
         "contiene una riga non valida (riga 3, \"FtpPassword\")."},
        {"[Deploy]\nftppassword\ttopsecret99\n", 0600, "(riga 2, \"FtpPassword\")."},
        {"[Deploy]\nProductCode=AB\ntopsecret99\n", 0600, "contiene una riga non valida (riga 3)."},
        {"[Deploy]\ntopsecret99 FtpPassword\n", 0600, "contiene una riga non valida (riga 2)."},
        {"[Deploy]\nProductCode=../../etc\n", 0600, "solo lettere, cifre"},
        {"[Deploy]\nUpdateServerFtpPort=99999\n", 0600, "non è una porta valida"},
        {"[Deploy]\nUpdateServerHttpsPort=44x\n", 0600, "non è una porta valida"},
        {"[Deploy]\nUpdateServerFtpPort=0\n", 0600, "non è una porta valida"},
        {"[Deploy]\nLocalDatabasePort=-1\n", 0600, "non è una porta valida"},
        {"[Deploy]\nUpdateServerFtps=si\n", 0600, "\"UpdateServerFtps\" nel file"},
        {"[Deploy]\nReleaseMaxAgeDays=-5\n", 0600, "non è un numero di giorni valido"},
        {"[Deploy]\nReleaseMaxAgeDays=36501\n", 0600, "non è un numero di giorni valido"},
        {"[Deploy]\nKeepPreviousReleases=-1\n", 0600, "non è un numero di versioni valido"},
        {"[Deploy]\nKeepPreviousReleases=100\n", 0600, "non è un numero di versioni valido"},
        {"[Deploy]\nUpdateServerFtps topsecret99\n", 0600, "(riga 2, \"UpdateServerFtps\")."},
        {"[Deploy]\nTransferRetries=11\n", 0600, "non è un numero di tentativi valido"},
        {"[Deploy]\nTransferRetries=-1\n", 0600, "non è un numero di tentativi valido"},
        {"[Deploy]\nTransferRetryWaits=5,,45\n", 0600, "non è un elenco di secondi valido"},
        {"[Deploy]\nTransferRetryWaits=5;15\n", 0600, "non è un elenco di secondi valido"},
        {"[Deploy]\nTransferRetryWaits=3601\n", 0600, "non è un elenco di secondi valido"},
    };
    for (const Case& c : cases) {
        dir.Write("bad.ini", c.content, c.mode);
        std::string message = MessageOf(dir.File("bad.ini"));
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        for (const char* secret : {"s3cret", "masterkey", "topsecret99"})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    EXPECT_NE(MessageOf(dir.File("missing.ini")).find("non trovato"), std::string::npos);
}

// The updater runs as root and believes the file's server, keys and CA: a file another user
// could have changed is refused, and so is one in a folder another user could change.
TEST(DeploySettings, RefusesAFileOrFolderAnotherUserCouldChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    const uid_t nobody = 65534;
    struct Case {
        unsigned fileMode;
        uid_t fileOwner;
        unsigned folderMode;
        uid_t folderOwner;
        const char* expected; // empty: accepted
    } cases[] = {
        {0600, 0, 0755, 0, ""},
        {0400, 0, 0700, 0, ""},
        {0622, 0, 0755, 0, "può essere modificato da altri utenti"},
        {0620, 0, 0755, 0, "può essere modificato da altri utenti"},
        {0600, nobody, 0755, 0, "appartiene a un altro utente (uid 65534)"},
        {0600, 0, 0777, 0, "La cartella"},
        {0600, 0, 01777, 0, "La cartella"},
        {0600, 0, 0775, 0, "La cartella"},
        {0600, 0, 0755, nobody, "La cartella"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string folder = dir.File("nolvo");
        std::string file = folder + "/rinnovo.ini";
        dir.Write("nolvo/rinnovo.ini", kComplete, c.fileMode);
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, 0), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::string message = MessageOf(file);
        std::string context =
            "file " + std::to_string(c.fileMode) + " folder " + std::to_string(c.folderMode);
        if (*c.expected == '\0') {
            EXPECT_EQ(message, "") << context;
            continue;
        }
        EXPECT_NE(message.find(c.expected), std::string::npos) << context << ": " << message;
        EXPECT_NE(message.find("\"" + file + "\""), std::string::npos) << message;
        EXPECT_TRUE(message.find("chmod go-w") != std::string::npos ||
                    message.find("chown root") != std::string::npos)
            << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }

    // A link from a sound folder to a file in a folder anyone may write is no better.
    TempDir dir;
    dir.Write("shared/rinnovo.ini", kComplete, 0600);
    chmod(dir.File("shared").c_str(), 01777);
    std::filesystem::create_directories(dir.File("etc"));
    std::filesystem::create_symlink(dir.File("shared/rinnovo.ini"), dir.File("etc/rinnovo.ini"));
    EXPECT_NE(MessageOf(dir.File("etc/rinnovo.ini")).find("La cartella \"" + dir.File("shared") + "\""),
              std::string::npos)
        << MessageOf(dir.File("etc/rinnovo.ini"));
}

TEST(DeploySettings, TheTrustedCaFileIsHeldToTheSameRule) {
    TempDir dir;
    dir.Write("ca/ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
    std::string settings = std::string(kComplete) + "TrustedCaFile=" + dir.File("ca/ca.pem") + "\n";
    dir.Write("rinnovo.ini", settings, 0600);
    EXPECT_EQ(DeploySettings::Load(dir.File("rinnovo.ini")).TrustedCaFile, dir.File("ca/ca.pem"));

    chmod(dir.File("ca/ca.pem").c_str(), 0666);
    std::string message = MessageOf(dir.File("rinnovo.ini"));
    EXPECT_NE(message.find("Il certificato \"" + dir.File("ca/ca.pem") + "\" indicato da TrustedCaFile"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("chmod go-w"), std::string::npos) << message;

    chmod(dir.File("ca/ca.pem").c_str(), 0644);
    chmod(dir.File("ca").c_str(), 0777);
    EXPECT_NE(MessageOf(dir.File("rinnovo.ini")).find("La cartella \"" + dir.File("ca") + "\""),
              std::string::npos);

    dir.Write("rinnovo.ini", std::string(kComplete) + "TrustedCaFile=" + dir.File("none.pem") + "\n", 0600);
    EXPECT_NE(MessageOf(dir.File("rinnovo.ini")).find("non esiste"), std::string::npos);
}

TEST(DeploySettings, EnvironmentMovesTheFile) {
    {
        ScopedEnv moved("RINNOVO_DEPLOY_FILE", "/srv/sandbox/rinnovo.ini");
        EXPECT_EQ(DeploySettings::DefaultPath(), "/srv/sandbox/rinnovo.ini");
    }
    unsetenv("RINNOVO_DEPLOY_FILE");
    EXPECT_EQ(DeploySettings::DefaultPath(), "/etc/nolvo/rinnovo.ini");
}

// The sample the package installs as /etc/nolvo/rinnovo.ini: each setting has its own line after a
// comment that explains it, and a copy left untouched is read as it stands, with the defaults, and
// names exactly the settings an installation still has to fill in.
TEST(DeploySettings, TheShippedSampleExplainsEverySettingAndNamesWhatIsToFillIn) {
    std::ifstream sample(SAMPLE_DEPLOY_FILE, std::ios::binary);
    ASSERT_TRUE(sample) << SAMPLE_DEPLOY_FILE;
    const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    TempDir dir;
    dir.Write("rinnovo.ini", text, 0600);
    DeploySettings settings = DeploySettings::Load(dir.File("rinnovo.ini"));

    const std::set<std::string> toFillIn = {"UpdateServerHost",  "FtpUser",           "FtpPassword",
                                            "ProductCode",       "BackOfficeAddress", "EventsMailAddress",
                                            "ErrorsMailAddress", "MailDomain",        "DatabasePassword",
                                            "ServerRootPath",    "UpdateSigningKey"};
    const std::vector<std::string> missing = settings.Missing();
    EXPECT_EQ(std::set<std::string>(missing.begin(), missing.end()), toFillIn);
    EXPECT_EQ(settings.DatabaseUser, "SYSDBA");
    EXPECT_EQ(settings.UpdateServerFtpPort, 21);
    EXPECT_EQ(settings.UpdateServerHttpsPort, 443);
    EXPECT_EQ(settings.LocalDatabasePort, 3050);
    EXPECT_EQ(settings.TrustedCaFile, "");

    std::set<std::string> explained(toFillIn);
    explained.insert({"DatabaseUser", "UpdateServerFtpPort", "UpdateServerHttpsPort", "LocalDatabasePort",
                      "TrustedCaFile"});
    for (const std::string& name : explained) {
        const size_t line = text.find("\n" + name + "=");
        ASSERT_NE(line, std::string::npos) << name;
        const size_t previous = text.rfind('\n', line - 1);
        EXPECT_EQ(text[previous + 1], ';') << name << " has no comment above it";
    }
}
