#pragma once

#include "common/LoggedOnUser.h"
#include "common/NolvoReg.h"
#include "common/Registry.h"
#include "database/OpenDatabase.h"
#include "database/OtherUpdater.h"
#include "programs/FetchFiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SelfUpdate;
namespace platform {
class TServiceManager;
}

// "--plan": what an update would do here and now, found out by reading the update server (its
// busy marker, the catalogue, the program folder's listing, the release file, the notes and the
// scripts folders) and every database to update (levels, server version, users still connected,
// other updaters), with nothing changed anywhere: no lock file, no file of the program folder, no
// level, no setting, no service, no mail, no file on the server (no list stored, no archive asked
// for: single files are read with RETR). The files read from the server go to the run's private
// folder. The self-update is not made; the plan says whether the server offers a newer updater.

// A program file a run would fetch, and why.
struct PlannedFile {
    std::string path;
    std::string reason;
};

// What a run would find and do in one database.
struct PlannedDatabase {
    std::string alias;
    bool available = false;
    bool serverTooOld = false; // before Firebird 2.5: the run stops
    int32_t level = 0;
    int32_t notesLevel = 0;
    int32_t daysSinceLevel = 0;
    std::vector<std::string> scripts;        // the scripts it would receive, in order
    std::vector<std::string> missingScripts; // those of them the server does not have
    std::vector<LoggedOnUser> users;
    std::optional<AttachedProcess> otherUpdater;
};

struct UpdatePlan {
    // The signed release, when one was verified: its time and the share of installations it is
    // for. `rolloutHeld` says that this installation's stage has not come yet (a run would change
    // nothing); the plan then holds nothing else.
    bool releaseVerified = false;
    int64_t releaseMadeAt = 0;
    int32_t releaseRollout = 100;
    std::string rolloutHeld;
    std::string busyText; // the server's busy marker, empty when there is none
    // The time of the newer updater the server offers; empty when the one here is current.
    std::string newUpdater;
    // Why a run would refuse that updater (its signature, its manifest line); empty when it holds.
    std::string newUpdaterRefused;
    int32_t publishedDbLevel = 0;
    int32_t publishedNotesLevel = 0;
    std::vector<PlannedFile> files;
    std::vector<std::string> refusedFiles; // files that could not be replaced, with the reason
    std::vector<std::string> lockedFiles;  // program files other processes hold open
    std::vector<PlannedDatabase> databases;
    int notesShown = 0;          // the notes of the notes page printed before the plan
    bool municipalities = false; // the optional updates the run would make
    bool dictionary = false;
    // The archives of optional updates asked for that neither the server nor this folder has.
    std::vector<std::string> missingArchives;
    std::vector<std::string> servicesToStop; // display names
    std::vector<std::string> servicesToStart;
    std::string servicesUnreachable; // why systemd could not be asked, empty when it could
    // The services a run that never reached its end left stopped: a start of the wizard starts them.
    std::vector<std::string> servicesLeftStopped;
    bool maintenanceInstall = false;
    bool moduleStore = false;
};

class UpdatePlanner {
public:
    struct Context {
        const FetchContext& fetch;
        const DatabaseContext& database;
        const TNolvoReg& masks;
        platform::TServiceManager& services;
        const Registry& registry; // the last release this machine installed, for the signed manifest
        SelfUpdate& selfUpdate;   // the check of a new updater's signature
    };

    explicit UpdatePlanner(Context context) : m_context(context) {}

    // Reads everything a plan needs; the notes page and its important communications are shown
    // as a run shows them. Raises when the server cannot be read.
    UpdatePlan Make();

private:
    void ReadServerFiles(UpdatePlan& plan);
    void PlanUpdater(UpdatePlan& plan);
    void ReadDatabases(UpdatePlan& plan);
    void ReadNotes(UpdatePlan& plan);
    void PlanFiles(UpdatePlan& plan);
    void PlanScripts(UpdatePlan& plan);
    void PlanServices(UpdatePlan& plan);

    Context m_context;
    int32_t m_lowestNotesLevel = 0;
};

// The plan as the operator reads it, line by line.
std::vector<std::string> PlanText(const UpdatePlan& plan);

// True when a run would change something here: a new updater it would install, a program file
// to fetch, a database (that could be read) behind the published level or notes level.
bool UpdateWaits(const UpdatePlan& plan);
