#pragma once

#include "common/LoggedOnUser.h"
#include "common/NameValueList.h"
#include "database/OpenDatabase.h"
#include "platform/UdpClient.h"

#include <cstdint>
#include <string>
#include <vector>

// Before the notes are collected every database to update must be reachable, run on a server
// recent enough for the scripts (on-disk structure 11.2, Firebird 2.5, or later) and not be in
// use: the users still connected are listed, and their programs can be asked over UDP to close.

// The whole pass: gives the lowest notes level among the databases read (the published notes
// level when none was) and leaves in UpdateAliases only the databases not given up on. Raises
// for a server that is too old and when the operator stops the update in the users dialog.
// The ports the suite's programs listen on for close requests.
struct CloseRequestPorts {
    uint16_t velmar = 1001;      // VELMAR.EXE
    uint16_t velmarAgent = 1002; // VELMARAGENT.EXE
};

int32_t RunReadinessPass(const DatabaseContext& database, platform::IUdpClient& udp,
                         const CloseRequestPorts& ports = {});

// The users list: one entry per live connection, named by LoggedOnUserKey, whose value is the row
// as comma text of Name=Value pairs (DATABASENAME and the query's columns; SYUL_TIMESTAMP in the
// computer's short date and long time).
void QueryLoggedOnUsers(const DatabaseContext& context, const std::string& alias, NameValueList& users);

// A connection's entry in the users list: the server numbers connections per database, so two
// databases can each have a connection 6, and both are listed.
std::string LoggedOnUserKey(const std::string& alias, const std::string& attachmentId);

// The users list as the dialog shows it, in the list's order.
std::vector<LoggedOnUser> LoggedOnUsersOf(const NameValueList& users);

// Sends `text` to every listed program that listens for close requests (VELMAR.EXE and
// VELMARAGENT.EXE, compared in upper case), at its computer; failures are ignored.
void SendCloseRequest(const std::vector<LoggedOnUser>& users, const std::string& text,
                      platform::IUdpClient& udp, const CloseRequestPorts& ports = {});

// On-disk structure 11.2 (Firebird 2.5) or later: recent enough for the scripts.
bool OdsRecentEnough(int32_t major, int32_t minor);

// The port a program listens on for close requests, 0 for none.
uint16_t CloseRequestPort(const std::string& application, const CloseRequestPorts& ports = {});
