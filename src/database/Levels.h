#pragma once

#include "common/ListingList.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "database/OpenDatabase.h"
#include "platform/Clock.h"

#include <cstdint>
#include <string>
#include <string_view>

// The levels a database records in SYUP_UPDATES: 'DB' for the scripts it received, 'TXT' for the
// update notes its users were shown. The level of a kind is its highest SYUP_PK below 900000
// (rows from there up belong to no level); no row is level 0.

// A level as a file name: six digits, zero-padded; a longer number as it is.
std::string LevelFileName(int32_t level);

// The level a script or note file is named after: the integer before the first "."; 0 when
// that is no number.
int32_t FileNameLevel(std::string_view fileName);

// Keeps the files of a listing list whose level lies above `lowest` up to `published`, each
// pointed at the local `folder` it is fetched into.
void SelectByLevel(ListingList& listing, int32_t lowest, int32_t published, const std::string& folder);

// Opens the alias's database and reads its notes level; false when the database cannot be
// opened. A level that is no number is reported and read as 0. The connection stays open.
bool ReadNotesLevel(const DatabaseContext& context, const std::string& alias, int32_t& level);

// Opens the alias's database and reads its database level and the days since that level was
// recorded; `largestGap` is raised to those days when they are more. False when the database
// cannot be opened. The connection stays open.
bool ReadDbLevel(const DatabaseContext& context, const platform::IClock& clock, const std::string& alias,
                 int32_t& level, int32_t& largestGap);

// Records the published notes level in the alias's database when it is behind it, then closes
// the connection.
void RecordNotesLevel(const DatabaseContext& context, const std::string& alias);
