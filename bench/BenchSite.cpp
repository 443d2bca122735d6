// The scale of a site. First the database run (UpdateDatabases, wired as the wizard wires it, against
// the sandbox update server and the back-office stub) over 10 and 100 embedded databases of 20
// levels each: the measuring pass, the scripts' listing and fetch, every level on an attachment of
// its own with its row, the notes level. Its time must grow with databases x levels and its peak
// memory stay flat. Then the program step over a program folder of 1,000 and 10,000 files, a
// tenth of which differ from the server's: the listing decoded and matched against the catalogue,
// every file compared with its local copy, the differing ones fetched in one archive; its time
// must grow linearly too. Each run is a child process of its own, so its peak memory is its own,
// and the bench's process stays small (the checks that open databases run in children too).
// Checked: every database recorded every level and made every level's change, and every file of
// the program folder holds the served bytes, with exactly the differing ones fetched.
//
// bench_site [--quick] [--json <file>]
#include "BenchReport.h"
#include "BenchSupport.h"
#include "BenchWizard.h"
#include "common/TextFiles.h"
#include "database/Levels.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/Process.h"
#include "platform/firebird/Attachment.h"
#include "platform/firebird/Statement.h"
#include "programs/FetchFiles.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "support/BackOfficeStub.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"
#include "wizard/DatabaseRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string AliasName(int database) {
    char name[16];
    std::snprintf(name, sizeof name, "DB%03d", database);
    return name;
}

// The wizard over the installation in `folder` (its program folder "Velmar", the settings beside
// it) and the sandbox, with the release verified, as the server check leaves it before any fetch.
std::unique_ptr<BenchWizard> StartWizard(const UpdateServerSandbox& sandbox, const std::string& folder,
                                         const std::string& backOffice = "http://127.0.0.1:9") {
    auto session =
        std::make_unique<BenchWizard>(sandbox, BenchInstallation{folder, folder + "/Velmar", backOffice});
    session->VerifyServerRelease();
    return session;
}

// The database run over every alias, in the child.
bool RunDatabases(const UpdateServerSandbox& sandbox, const std::string& folder,
                  const std::string& backOffice, int databases, int levels) {
    try {
        std::unique_ptr<BenchWizard> session = StartWizard(sandbox, folder, backOffice);
        session->State().PublishedDbLevel = levels + 1;
        session->State().PublishedNotesLevel = 1;
        WizardState& wizardState = session->WizardData();
        for (int database = 1; database <= databases; ++database)
            wizardState.UpdateAliases.push_back(AliasName(database));
        bool done = UpdateDatabases(session->DatabaseRun());
        const ScriptedView& view = session->View();
        for (const std::string& text : view.messages)
            std::fprintf(stderr, "message: %s\n", text.c_str());
        return done && view.messages.empty() && view.errors.empty() &&
               wizardState.UpdateAliases.size() == static_cast<size_t>(databases);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "database run failed: %s\n", error.what());
        return false;
    }
}

// Every level recorded, every level's change made, the notes level recorded: "21 21 20 1" for the
// 20 levels after the first.
bool AllAtLevel(const std::vector<std::string>& paths, int levels) {
    const int lastFilled = levels - levels % 2;
    const std::string expected = std::to_string(levels + 1) + " " + std::to_string(levels + 1) + " " +
                                 std::to_string(lastFilled) + " 1";
    try {
        for (const std::string& path : paths) {
            auto attachment = platform::firebird::Attachment::Attach({path, "SYSDBA", "", 3});
            platform::firebird::Statement statement(
                *attachment,
                {"SELECT (SELECT COUNT(*) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB') || ' ' || "
                 "(SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB') || ' ' || "
                 "(SELECT MAX(CAMPO_" +
                 std::to_string(lastFilled - 1) +
                 ") FROM ADIT_ANAGRAFE_DITTA) || ' ' || "
                 "(SELECT COUNT(*) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'TXT') FROM RDB$DATABASE"});
            std::string found = statement.Open().Fields(0).AsText();
            if (found != expected) {
                std::fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", path.c_str(), found.c_str(),
                             expected.c_str());
                return false;
            }
        }
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "levels not read: %s\n", error.what());
        return false;
    }
}

// A database like the suite's at level 1, recorded today, writing synchronously as production
// databases do; built once in a child and copied for every database of every round.
bool BuildTemplate(const std::string& path) {
    try {
        BuildTestDatabase(path, "SYSDBA", "", {.dbLevel = 1});
        return platform::RunAndWait("gfix", "-write sync \"" + path + "\"");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "template database not built: %s\n", error.what());
        return false;
    }
}

void MeasureDatabases(BenchReport& report, const BackOfficeStub& backOffice) {
    const int levels = report.Pick(4, 20);
    const std::vector<int> sizes = report.Pick(std::vector<int>{2, 4}, std::vector<int>{10, 100});
    TempDir seedDir;
    seedDir.Write("seed/Updates/Velmar/Release.txt", "Bench\r\n" + std::to_string(levels + 1) + ":1\r\n");
    seedDir.Write("seed/Updates/Velmar/UpdProg.txt", "");
    // The levels after the databases' first: level L runs the benches' statement L - 1.
    for (int level = 2; level <= levels + 1; ++level)
        seedDir.Write("seed/Updates/Velmar/SQL/" + LevelFileName(level) + ".SQL",
                      "/* Livello " + std::to_string(level) + " */\r\n" + LevelStatement(level - 1) + "\r\n");
    UpdateServerSandbox::Options options;
    options.seed = seedDir.File("seed");
    UpdateServerSandbox sandbox(options);
    const std::string templatePath = seedDir.File("template.fdb");
    if (!report.Check(InChild([&] { return BuildTemplate(templatePath); }).ok,
                      "the template database was built"))
        return;

    // The sizes take turns within each round, so that a busy spell of the machine falls on both.
    std::vector<std::vector<double>> seconds(sizes.size()), peaks(sizes.size());
    for (int round = 0; round < report.Rounds(3); ++round)
        for (size_t size = 0; size < sizes.size(); ++size) {
            const int databases = sizes[size];
            const std::string label = std::to_string(databases) + " databases";
            TempDir dir;
            std::filesystem::create_directories(dir.File("Velmar/SQL"));
            std::filesystem::create_directories(dir.File("tmp"));
            std::string aliases;
            std::vector<std::string> paths;
            for (int database = 1; database <= databases; ++database) {
                paths.push_back(dir.File(AliasName(database) + ".fdb"));
                std::filesystem::copy_file(templatePath, paths.back());
                aliases +=
                    "[" + AliasName(database) + "]\r\nDatabase=" + paths.back() + "\r\nSQLDIALECT=3\r\n";
            }
            dir.Write("Velmar/VelmarAliases.ini", aliases);
            Measure run = InChild(
                [&] { return RunDatabases(sandbox, dir.Path(), backOffice.Address(), databases, levels); });
            if (report.Check(run.ok, label + ": the database run reached its end") &&
                report.Check(InChild([&] { return AllAtLevel(paths, levels); }).ok,
                             label + ": every database at level " + std::to_string(levels + 1) +
                                 " with its rows")) {
                seconds[size].push_back(run.seconds);
                peaks[size].push_back(static_cast<double>(run.peakKiB));
            }
        }
    const std::string figure = "database run, " + std::to_string(levels) + " levels each";
    for (size_t size = 0; size < sizes.size() && !seconds[size].empty(); ++size) {
        std::vector<Goal> linear, flat;
        if (size > 0) {
            linear.push_back(Goal::GrowthAtMost(1.1 * sizes[size] / sizes.front()));
            flat.push_back(Goal::GrowthAtMost(1.1));
        }
        const double databases = sizes[size];
        report.Add({figure, databases, "databases", "s", seconds[size], {}, {}, linear});
        report.Add({"database run: peak memory", databases, "databases", "KiB", peaks[size], {}, {}, flat});
    }
}

// The program files of the server: different sizes, bytes of their own.
std::string ProgramName(int file) {
    char name[24];
    std::snprintf(name, sizeof name, "PROG%05d.%s", file, file % 3 == 0 ? "EXE" : "DLL");
    return name;
}

std::string ProgramBytes(int file) {
    std::string bytes(1024 + static_cast<size_t>(file % 4096), '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(file);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// The program step in the child: the catalogue, the listing matched against it, every candidate
// compared with its local copy and the differing ones fetched.
bool RunPrograms(const UpdateServerSandbox& sandbox, const std::string& folder, size_t expectedFetched) {
    try {
        std::unique_ptr<BenchWizard> session = StartWizard(sandbox, folder);
        GlobalState& state = session->State();
        WizardState& wizardState = session->WizardData();
        const std::string catalogue = state.TempFolder + "UpdProg.txt";
        if (!session->Ftp().DownloadFile("UpdProg.txt", catalogue) ||
            !LoadTextFile(catalogue, wizardState.ProgramCatalog))
            throw std::runtime_error("catalogue not read");
        const FetchContext& fetch = session->Fetch();
        RemoteDirectoryContext listing{fetch.state, fetch.view,  fetch.log,
                                       fetch.ftp,   fetch.clock, fetch.formats};
        if (!DecodeRemoteDirectory(listing, wizardState.ProgramCatalog, TNolvoReg{1, 0, 0},
                                   wizardState.RemoteProgramFiles))
            throw std::runtime_error("listing stopped");
        std::vector<std::string> fetched;
        FetchFiles(fetch, "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr, fetched,
                   wizardState.RemoteProgramFiles);
        if (fetched.size() != expectedFetched)
            std::fprintf(stderr, "%zu files fetched, %zu expected\n", fetched.size(), expectedFetched);
        return fetched.size() == expectedFetched;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "program step failed: %s\n", error.what());
        return false;
    }
}

// The local copy of a file that differs from the server's: one byte short.
void WriteDiffering(const std::string& path, int file) {
    std::string bytes = ProgramBytes(file);
    bytes.pop_back();
    std::ofstream(path, std::ios::binary) << bytes;
}

// A program folder of `files` files on the sandbox server and on the disk, the same but every tenth,
// which differs.
struct ProgramSite {
    explicit ProgramSite(int files) : files(files) {
        std::string catalogue;
        for (int file = 0; file < files; ++file) {
            dir.Write("seed/Updates/Velmar/" + ProgramName(file), ProgramBytes(file));
            catalogue +=
                std::to_string(file + 1) + ":Programma:20240315083000:" + ProgramName(file) + ":.:\r\n";
        }
        dir.Write("seed/Updates/Velmar/UpdProg.txt", catalogue);
        dir.Write("seed/Updates/Velmar/Release.txt", "Bench\r\n0:0\r\n");
        UpdateServerSandbox::Options options;
        options.seed = dir.File("seed");
        sandbox = std::make_unique<UpdateServerSandbox>(options);
        std::filesystem::create_directories(dir.File("site/tmp"));
        std::filesystem::create_directories(dir.File("site/Velmar"));
        // The others are as the server's, and as old.
        for (int file = 0; file < files; ++file) {
            if (file % 10 == 0) {
                differing.push_back(file);
                continue;
            }
            std::filesystem::copy_file(Served(file), Local(file));
            std::filesystem::last_write_time(Local(file), std::filesystem::last_write_time(Served(file)));
        }
    }
    std::string Served(int file) const { return sandbox->LocalPath("/Updates/Velmar/" + ProgramName(file)); }
    std::string Local(int file) const { return dir.File("site/Velmar/" + ProgramName(file)); }

    int files;
    TempDir dir;
    std::unique_ptr<UpdateServerSandbox> sandbox;
    std::vector<int> differing;
};

void MeasurePrograms(BenchReport& report) {
    const std::vector<int> sizes = report.Pick(std::vector<int>{100, 400}, std::vector<int>{1000, 10000});
    std::vector<std::unique_ptr<ProgramSite>> sites;
    sites.reserve(sizes.size());
    for (int files : sizes)
        sites.push_back(std::make_unique<ProgramSite>(files));
    // The sizes take turns within each round.
    std::vector<std::vector<double>> seconds(sizes.size()), peaks(sizes.size());
    for (int round = 0; round < report.Rounds(3); ++round)
        for (size_t size = 0; size < sizes.size(); ++size) {
            const ProgramSite& site = *sites[size];
            const std::string label = std::to_string(site.files) + " files";
            for (int file : site.differing)
                WriteDiffering(site.Local(file), file);
            Measure run = InChild(
                [&] { return RunPrograms(*site.sandbox, site.dir.File("site"), site.differing.size()); });
            bool alike = true;
            for (int file = 0; file < site.files && alike; ++file)
                alike = SameBytes(site.Local(file), site.Served(file));
            if (report.Check(run.ok, label + ": the differing tenth was fetched, and only it") &&
                report.Check(alike, label + ": every file of the program folder holds the served bytes")) {
                seconds[size].push_back(run.seconds);
                peaks[size].push_back(static_cast<double>(run.peakKiB));
            }
        }
    for (size_t size = 0; size < sizes.size() && !seconds[size].empty(); ++size) {
        std::vector<Goal> linear;
        if (size > 0)
            linear.push_back(Goal::GrowthAtMost(1.1 * sizes[size] / sizes.front()));
        const double files = sizes[size];
        report.Add(
            {"program folder compared, a tenth fetched", files, "files", "s", seconds[size], {}, {}, linear});
        report.Add({"program step: peak memory", files, "files", "KiB", peaks[size]});
    }
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_site", argc, argv);
    try {
        BackOfficeStub backOffice;
        MeasureDatabases(report, backOffice);
        MeasurePrograms(report);
    } catch (const std::exception& error) {
        report.Fail(error.what());
    }
    return report.Finish();
}
