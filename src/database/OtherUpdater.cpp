/*
 * Asks the server which programs are attached to the open database and refuses to go on when one
 * of them is another updater. RefuseOtherUpdater describes this process, hands that to the search
 * and turns what comes back into a logged exception. The connection must already be open on the
 * alias's database, and it stays open after the refusal: closing it is the caller's part.
 */
#include "database/OtherUpdater.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "platform/HostInfo.h"
#include "platform/TextTrim.h"
#include "platform/firebird/ResultSet.h"
#include "platform/firebird/Statement.h"

namespace {

std::string FileNameOf(const std::string& path) {
    size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

bool IsUpdaterProgram(const std::string& program) {
    std::string name = FileNameOf(std::string(platform::Trim(program, platform::kSpaces)));
    return SameText(name, "NolvoUpdate.EXE") || SameText(name, "~NolvoUpdate.EXE");
}

AttachedProcess ThisProcess() {
    return {platform::HostName(), {}, platform::CurrentProcessId()};
}

std::optional<AttachedProcess> FindOtherUpdater(DatabaseConnection& connection, const AttachedProcess& self) {
    // CURRENT_CONNECTION leaves out just this attachment; another one of this same process still
    // comes back and is dropped by the comparison below.
    platform::firebird::Statement query(
        connection.Current(),
        {"SELECT MON$REMOTE_PROCESS, MON$REMOTE_PID, MON$REMOTE_HOST, MON$REMOTE_ADDRESS",
         "FROM MON$ATTACHMENTS",
         "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS IS NOT NULL"});
    for (platform::firebird::ResultSet rows = query.Open(); !rows.Eof(); rows.Next()) {
        AttachedProcess process;
        process.program = std::string(platform::Trim(rows.Fields(0).AsText(), platform::kSpaces));
        if (!IsUpdaterProgram(process.program))
            continue;
        process.pid = rows.Fields(1).IsNull() ? 0 : rows.Fields(1).AsInt64();
        process.host = std::string(platform::Trim(rows.Fields(2).AsText(), platform::kSpaces));
        // Without a name the address stands in, for the comparison as for the message.
        if (process.host.empty())
            process.host = std::string(platform::Trim(rows.Fields(3).AsText(), platform::kSpaces));
        // Both must match: process 4120 on another computer is another updater, even when this one
        // is 4120 too.
        if (process.pid == self.pid && SameText(process.host, self.host))
            continue;
        return process;
    }
    return std::nullopt;
}

void RefuseOtherUpdater(const DatabaseContext& context, const std::string& alias) {
    std::optional<AttachedProcess> other = FindOtherUpdater(context.dbVelmar, ThisProcess());
    if (!other)
        return;
    std::string text = "Un altro Rinnovo sta aggiornando il database \"" + alias + "\" (PC " +
                       (other->host.empty() ? std::string("sconosciuto") : other->host) + ", processo " +
                       std::to_string(other->pid) + "): riprovare quando ha terminato.";
    context.log.LogMessage(text);
    throw RinnovoError(text);
}
