#pragma once

#include "common/ViewPort.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The answers an unattended run is given up front, one per question or dialog, written as
// command-line options ("--backup-confirmed", "--retry=no", "--retry=3"). They travel to the
// wizard in the environment variable RINNOVO_ANSWERS as comma text without the dashes, so
// they survive the mirror relaunch and the restart after a self-update.
class ConsoleAnswers {
public:
    // Raises RinnovoError naming an option this program does not know, or a bad value.
    static ConsoleAnswers Parse(const std::string& commaText);
    static ConsoleAnswers FromEnvironment();

    // Options of the form "--name[=value]" taken out of a command line; the rest stays.
    static std::vector<std::string> TakeOptions(std::vector<std::string>& parameters);
    // "--options-file=PATH" (the unattended update's drop-in file, /etc/nolvo/rinnovo-update.conf)
    // replaced by the options the file holds, one "--name[=value]" a line; blank lines and lines
    // that begin with "#" do not count. The file must be root's (or the running user's) and
    // writable by nobody else; --plan, --pending-file, --options-file and --help do not belong in
    // it. Raises RinnovoError naming the file, and the line when one is wrong; whether each option
    // is known is Parse's to say.
    static void ExpandOptionsFiles(std::vector<std::string>& options);
    static std::string ToEnvironmentText(const std::vector<std::string>& options);

    // "--plan": what a run would do is printed, nothing is changed.
    bool Plan() const { return Has("plan"); }
    // "--rollback": the program files of the kept previous release are put back.
    bool Rollback() const { return Has("rollback"); }
    // "--pending-file=PATH", with --plan only: where the plan's record goes; empty without.
    std::string PendingFile() const;
    // "--ignore-rollout": a release rolled out by stages is taken here at once.
    bool IgnoreRollout() const { return Has("ignore-rollout"); }
    bool BackupConfirmed() const { return Has("backup-confirmed"); }
    bool LongUpdateAccepted() const { return Has("accept-long-update"); }
    bool OptionalChosen(const std::string& checkBoxName) const;
    // The logged-on users dialog: "ignore", "abort", "retry", or empty when no choice was given;
    // the buttons that send the close requests are pressed first when asked.
    std::string LoggedUsersChoice() const {
        auto found = m_values.find("logged-users");
        return found == m_values.end() ? std::string() : found->second;
    }
    // One of the checks again that "retry" or "retry:N" allows; false once they are used up.
    bool TakeLoggedUsersRetry();
    bool SendCloseRequest() const { return Has("close-request"); }
    bool ForceClose() const { return Has("force-close"); }
    // The title's double click: the server's busy marker is ignored.
    bool IgnoreBusy() const { return Has("ignore-busy"); }
    // The passive-mode check box: --passive or --active, nothing when neither was given.
    std::optional<bool> PassiveMode() const;

    // The locked-files dialog: "ignore", "abort", "retry", or empty when no choice was given;
    // "retry" checks again once, "retry:N" up to N times.
    std::string LockedFilesChoice() const;
    int LockedFilesRetries() const;

    // The answer to a Yes/No question: empty when none was given. A number answers Yes that
    // many times, then No.
    std::optional<bool> Answer(Question question);

    static std::string OptionOf(Question question);
    // Every option this program knows, by name without the dashes.
    static std::vector<std::string> OptionNames();

private:
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }

    std::map<std::string, std::string> m_values;
    std::map<std::string, int> m_retriesLeft;
};
