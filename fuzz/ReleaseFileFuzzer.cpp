// The release file: any file reads without raising, a level that is not an integer counting as
// 0; the levels written read back as written.
#include "FuzzSupport.h"
#include "common/ReleaseManifest.h"
#include "common/TextFiles.h"
#include "platform/Cp1252Codec.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// An integer, maybe after blanks: the only text that gives a level other than 0.
bool IsInteger(const std::string& field) {
    size_t at = field.find_first_not_of(" \t\n\v\f\r");
    if (at != std::string::npos && (field[at] == '+' || field[at] == '-'))
        ++at;
    return at < field.size() && field.find_first_not_of("0123456789", at) == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As the wizard reads the file: Windows-1252 lines, the second holding the levels.
    std::vector<std::string> lines =
        SplitLines(platform::Cp1252ToUtf8(std::string(reinterpret_cast<const char*>(data), size)));
    int32_t dbLevel = 0, notesLevel = 0;
    if (ReleaseFileLevels(lines, dbLevel, notesLevel)) {
        std::string first = lines[1].substr(0, lines[1].find(':'));
        Expect(dbLevel == 0 || IsInteger(first),
               [&] { return "il livello " + Shown(first) + " è un numero"; });
    }

    FuzzedDataProvider input(data, size);
    int32_t db = input.ConsumeIntegral<int32_t>(), notes = input.ConsumeIntegral<int32_t>();
    std::string written = std::to_string(db) + ":" + std::to_string(notes);
    int32_t readDb = -1, readNotes = -1;
    ReleaseFileLevels({"Velmar", written}, readDb, readNotes);
    Expect(readDb == db && readNotes == notes, [&] { return "i livelli " + written + " si rileggono"; });
    return 0;
}
