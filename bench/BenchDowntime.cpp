// The suite's downtime in an update run over a slow line. The whole run as the operator starts
// it (the wizard made as main makes it, "Avanti >", "Avanti >", "INIZIA") against the sandbox
// update server, its transfers held to 10 Mbit/s, with one more program file of 4 and 16 MiB in
// the release, three databases brought from levels 2 and 4 to 5, and the suite's services on
// systemd's manager played on a private bus. The program files are fetched, tested and held to
// the manifest while the suite runs, so the downtime (from the first service stopped to the last
// started) must not grow with the archive: it is measured against the work that needs the suite
// stopped, from the services stopped to the databases done (the locked-files check, the kept
// release, the renames and the database step). Checked: every file holds the served bytes, every
// database reached level 5, and the services stopped run again.
//
// bench_downtime [--quick] [--json <file>]
#include "BenchReport.h"
#include "BenchSupport.h"
#include "support/UpdateInstallation.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kTenMegabitsPerSecond = 10'000'000 / 8;

const char kStopping[] = "Operazioni preliminari: interruzione dei servizi...";
const char kDatabasesStart[] = "Avvio dell'aggiornamento dei database...";
const char kDisconnecting[] = "Disconnessione dal server...";

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string Level(const TestDatabase& database) {
    auto attachment = database.Attach();
    return QueryText(*attachment,
                     "SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = 'DB' AND SYUP_PK < 900000");
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

struct Round {
    double downtime = 0; // the first service stopped to the last started
    double stopped = 0;  // the services stopped to the databases done
    double fetch = 0;    // the program files' fetch, while the suite ran
};

// One run on a new installation; false, with the reason reported, when it did not do its work.
bool RunOnce(BenchReport& report, uint64_t extraBytes, Round& round) {
    UpdateInstallation installation(TORCHIO_EXE);
    std::ofstream(installation.Served("UpdProg.txt"), std::ios::binary | std::ios::app)
        << "14:Archivi:20240301120000:ZARCHIVI.DAT:.:1.0.0\r\n";
    WriteNoise(installation.Served("ZARCHIVI.DAT"), extraBytes);
    installation.sandbox.SetFaults({{"transfer_rate", kTenMegabitsPerSecond}});

    ScriptedView& view = installation.view;
    Wizard* wizard = installation.MakeWizard();
    view.dialogResults.push_front(DialogResult::Ok); // the backup memorandum
    if (wizard->FormCreate() != Wizard::StartOutcome::Running || !view.errors.empty())
        return report.Check(false, "the wizard started: " + installation.LogText());
    wizard->BtnDownloadClick();
    wizard->btnNoteAggNextClick();
    if (view.CurrentPage() != WizardPage::nbpAggOpzionali)
        return report.Check(false, "the optional updates page reached: " + installation.LogText());

    std::map<std::string, Clock::time_point> firstSet;
    Clock::time_point stopsDone{};
    view.onLabel = [&](const std::string& name, const std::string& text) {
        if (name != "lbOp")
            return;
        Clock::time_point now = Clock::now();
        firstSet.emplace(text, now);
        // The stop ends by clearing the label it set.
        if (text.empty() && firstSet.count(kStopping) && stopsDone == Clock::time_point{})
            stopsDone = now;
    };
    const Clock::time_point start = Clock::now();
    wizard->btnAggOpzionaliNextClick();
    const Clock::time_point end = Clock::now(); // the services were started again just before
    view.onLabel = nullptr;
    wizard->FormDestroy();

    bool ok = report.Check(view.errors.empty(), "the run ended without an error: " +
                                                    (view.errors.empty() ? "" : view.errors.front()));
    for (const char* name : {"VELMAR.EXE", "Contab.EXE", "ZARCHIVI.DAT"})
        ok = report.Check(SameBytes(installation.Program(name), installation.Served(name)),
                          std::string(name) + " holds the served bytes") &&
             ok;
    for (const TestDatabase* database : {&installation.alfa, &installation.beta, &installation.gamma})
        ok = report.Check(Level(*database) == "5", "every database at level 5") && ok;
    std::vector<std::string> jobs = installation.systemd.JobLog();
    ok = report.Check(Contains(jobs, "StopUnit srvVelmarQuimboServer.service replace") &&
                          Contains(jobs, "StartUnit srvVelmarQuimboServer.service replace"),
                      "the service stopped was started again") &&
         ok;
    for (const char* label : {kStopping, kDatabasesStart, kDisconnecting})
        ok = report.Check(firstSet.count(label) > 0, std::string("the run showed \"") + label + "\"") && ok;
    ok = report.Check(stopsDone != Clock::time_point{}, "the services' stop ended") && ok;
    if (!ok)
        return false;
    round.downtime = Seconds(end - firstSet[kStopping]);
    round.stopped = Seconds(firstSet[kDisconnecting] - stopsDone);
    round.fetch = Seconds(firstSet[kStopping] - start);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    BenchReport report("bench_downtime", argc, argv);
    const std::vector<int> sizes = report.Pick(std::vector<int>{1, 2}, std::vector<int>{4, 16});
    std::vector<std::vector<double>> downtime(sizes.size()), stopped(sizes.size()), fetch(sizes.size());
    try {
        for (int turn = 0; turn < report.Rounds(3); ++turn)
            for (size_t size = 0; size < sizes.size(); ++size) {
                Round round;
                if (!RunOnce(report, static_cast<uint64_t>(sizes[size]) * 1024 * 1024, round))
                    return report.Finish();
                downtime[size].push_back(round.downtime);
                stopped[size].push_back(round.stopped);
                fetch[size].push_back(round.fetch);
            }
    } catch (const std::exception& error) {
        report.Fail(std::string("the run could not be made: ") + error.what());
        return report.Finish();
    }
    for (size_t size = 0; size < sizes.size(); ++size) {
        report.Add({"update run at 10 Mbit/s: the suite's downtime",
                    static_cast<double>(sizes[size]),
                    "MiB",
                    "s",
                    downtime[size],
                    stopped[size],
                    "the work that needs the suite stopped: the services stopped to the databases done (the "
                    "locked-files check, the renames, the levels)",
                    {Goal::RatioAtMost(1.2)}});
        report.Add({"update run at 10 Mbit/s: the program files' fetch, with the suite running",
                    static_cast<double>(sizes[size]), "MiB", "s", fetch[size]});
    }
    return report.Finish();
}
