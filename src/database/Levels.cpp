/*
 * Turns level numbers into file names and back, picks listing files by level, and reads or records
 * the levels a database holds. The database functions share the connection's one Q_UpdateDB
 * statement, so each reader closes its result set before opening a database and after each query.
 * RecordNotesLevel builds on ReadNotesLevel and is the one that closes the connection afterwards.
 */
#include "database/Levels.h"

#include "common/DateTime.h"
#include "common/Numbers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// Every read of a level leaves out the rows from 900000 up.
std::string LevelQuery(const char* kind) {
    // MAX without grouping gives one row even when nothing matches, so the readers take the field
    // without testing for the end.
    return std::string("SELECT MAX(SYUP_PK) FROM SYUP_UPDATES WHERE SYUP_TIPO = '") + kind +
           "' AND SYUP_PK < 900000";
}

} // namespace

std::string LevelFileName(int32_t level) {
    // Room for the longest value, "-2147483648", and its terminator; 42 gives "000042".
    char text[16];
    std::snprintf(text, sizeof text, "%06d", level);
    return text;
}

int32_t FileNameLevel(std::string_view fileName) {
    int32_t level = 0;
    // Without a "." the whole name is tried as the number; "000123.sql" gives 123.
    return ReadInt32(fileName.substr(0, fileName.find('.')), level) ? level : 0;
}

void SelectByLevel(ListingList& listing, int32_t lowest, int32_t published, const std::string& folder) {
    listing.DeleteIf([&](size_t, ListingEntry& entry) {
        int32_t level = FileNameLevel(entry.FileName);
        // With lowest 10 and published 12, levels 11 and 12 stay. A name without a number counts
        // as 0, so it goes whenever lowest is 0 or more.
        if (level <= lowest || level > published)
            return true;
        entry.Folder = folder;
        return false;
    });
}

bool ReadNotesLevel(const DatabaseContext& context, const std::string& alias, int32_t& level) {
    UpdateStatement& query = context.dbVelmar.Q_UpdateDB();
    query.Close();
    if (!OpenDatabase(context, alias))
        return false;
    query.SetLines({LevelQuery("TXT")});
    std::string text = query.Open().Fields(0).AsText();
    query.Close();
    level = 0;
    if (text.empty())
        return true;
    try {
        size_t used = 0;
        long long value = std::stoll(text, &used);
        // stoll stops at the first character that is no digit: "12a" uses 2 of 3 characters and is
        // refused here. Its own exceptions end in the same handler, and the function still returns
        // true because the database did open.
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
            throw std::invalid_argument("'" + text + "' non è un valore intero valido");
        level = static_cast<int32_t>(value);
    } catch (const std::exception& error) {
        context.view.ShowMessage(std::string("Errore:\r\n") + error.what() +
                                 "\r\nERRORE in verifica livello di note nel database \"" + alias + "\"");
        level = 0;
    }
    return true;
}

bool ReadDbLevel(const DatabaseContext& context, const platform::IClock& clock, const std::string& alias,
                 int32_t& level, int32_t& largestGap) {
    UpdateStatement& query = context.dbVelmar.Q_UpdateDB();
    query.Close();
    if (!OpenDatabase(context, alias))
        return false;
    query.SetLines({LevelQuery("DB")});
    level = query.Open().Fields(0).AsInt32();
    query.Close();
    // No filter on the kind: the date of whichever row holds that number.
    query.SetLines({"SELECT SYUP_DATA FROM SYUP_UPDATES WHERE SYUP_PK = " + std::to_string(level)});
    platform::firebird::ResultSet& rows = query.Open();
    // Without a row the date is 0, so the gap becomes today's whole date value.
    TDateTime recorded = rows.Eof() ? 0 : rows.Fields(0).AsDateTime();
    query.Close();
    // The absolute value makes a date ahead of the clock count as a gap too; 2.9 days count as 2.
    double days = std::fabs(LocalDateTime(clock.Now()) - recorded);
    int32_t lastDbUpdateDays = static_cast<int32_t>(std::floor(days));
    if (lastDbUpdateDays > largestGap)
        largestGap = lastDbUpdateDays;
    return true;
}

void RecordNotesLevel(const DatabaseContext& context, const std::string& alias) {
    // ReadNotesLevel opens the database itself; an open before it would only show a failing
    // database's message box twice.
    int32_t level = 0;
    const int32_t published = context.state.PublishedNotesLevel;
    // Only the published level is inserted, not those between: a database at 7 with 9 published
    // gets the one row 9.
    if (ReadNotesLevel(context, alias, level) && level < published)
        context.dbVelmar.ExecuteDirectly("INSERT INTO SYUP_UPDATES (SYUP_TIPO,SYUP_PK) VALUES ('TXT', " +
                                         std::to_string(published) + ")");
    context.dbVelmar.Close();
}
