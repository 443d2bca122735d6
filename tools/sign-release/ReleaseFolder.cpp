/*
 * Builds a release manifest from a folder: it reads the levels from "Release.txt", then walks the
 * tree and records path, size and digest of the files it keeps. Each entry is first tested by
 * LeftOut, which drops it silently; linked folders and special files are dropped with a warning,
 * and a file that cannot be hashed stops the work with an exception. SignRelease prints the
 * warnings and signs the result.
 */
#include "ReleaseFolder.h"

#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "platform/Sha256.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Names with a leading dot are left out at any depth, the four fixed names only at the top:
// "docs/.tmp" is dropped, "docs/Release.keys" is kept.
bool LeftOut(const fs::path& relative) {
    std::string name = relative.filename().string();
    if (!name.empty() && name[0] == '.')
        return true;
    if (relative.has_parent_path())
        return false;
    return name == "_busy.inf" || name == "Release.manifest" || name == "Release.manifest.sig" ||
           name == "Release.keys";
}

} // namespace

// Warnings are appended; what the caller already has in the list stays.
ReleaseManifest ManifestOfFolder(const std::string& folder, int64_t madeAt,
                                 std::vector<std::string>& warnings) {
    ReleaseManifest manifest;
    manifest.MadeAt = madeAt;
    std::vector<std::string> release;
    if (!ReadTextLines((fs::path(folder) / "Release.txt").string(), release))
        throw RinnovoError("Il file \"Release.txt\" manca nella cartella \"" + folder + "\"");
    if (!ReleaseFileLevels(release, manifest.DbLevel, manifest.NotesLevel))
        warnings.push_back("\"Release.txt\" ha " + std::to_string(release.size()) +
                           " righe anziché 2: il programma di aggiornamento non ne legge i livelli, il "
                           "manifesto riporta 0 e 0");

    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    // With an error code the constructor does not throw but yields the end iterator; without this
    // check an unreadable folder would pass for an empty one.
    if (error)
        throw RinnovoError("Impossibile leggere la cartella \"" + folder + "\": " + error.message());
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            throw RinnovoError("Impossibile leggere la cartella \"" + folder + "\": " + error.message());
        // Worked out from the text of the paths alone, so a link keeps its own name:
        // "/r/Velmar/SQL/a.sql" under "/r/Velmar" gives "SQL/a.sql".
        fs::path relative = walk->path().lexically_relative(folder);
        if (LeftOut(relative)) {
            // Without this the walk would go down into a dot folder and take files such as
            // ".tmp/a.txt", whose own name has no dot.
            if (walk->is_directory(error))
                walk.disable_recursion_pending();
            continue;
        }
        std::string path = relative.generic_string();
        // is_directory follows links, so this must come before the plain folder test below, which
        // would skip a linked folder without a warning.
        if (walk->is_symlink(error) && walk->is_directory(error)) {
            warnings.push_back("cartella collegata \"" + path +
                               "\" non seguita: i suoi file non sono nel manifesto");
            continue;
        }
        if (walk->is_directory(error))
            continue;
        // This test follows links too: a link to a file passes, a link whose target is gone ends
        // up here.
        if (!walk->is_regular_file(error)) {
            warnings.push_back("\"" + path + "\" non è un file normale: non è nel manifesto");
            continue;
        }
        ReleaseFile file;
        file.Path = path;
        platform::Sha256Digest digest;
        std::string problem;
        if (!platform::Sha256OfFile(walk->path().string(), digest, file.Size, problem))
            throw RinnovoError(problem);
        file.Sha256 = platform::HexDigest(digest);
        // Searched before the file is added, or it would find itself. "SQL/A.sql" and "sql/a.sql"
        // collide here.
        if (const ReleaseFile* other = manifest.FindFile(path))
            throw RinnovoError(
                "I file \"" + other->Path + "\" e \"" + path +
                "\" differiscono solo per maiuscole e minuscole: il programma di aggiornamento "
                "non li distingue");
        manifest.AddFile(std::move(file));
    }
    return manifest;
}
