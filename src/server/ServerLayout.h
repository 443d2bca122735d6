#pragma once

#include <string>

// Where the update server keeps what the wizard fetches, as the FTP session names its folders.
// The listings, the fetches, the checks against the signed manifest (whose paths are relative to
// the update folder) and the messages take the folders from here.

// The programs, the catalogue "UpdProg.txt", "Release.txt", the manifest and the update libraries.
inline constexpr char kServerUpdateFolder[] = "/Updates/Velmar";
// The numbered database scripts.
inline constexpr char kServerScriptsFolder[] = "/Updates/Velmar/SQL";
// The release notes, in Italian.
inline constexpr char kServerNotesFolder[] = "/Updates/Velmar/Modifiche/it";
// The archives the packing page leaves.
inline constexpr char kServerZipFolder[] = "/_zip";

// The local folder the notes are fetched into, named like theirs on the server.
inline constexpr char kNotesFolderName[] = "Modifiche";

// A file of the update folder as the server and the manifest's checks name it.
inline std::string ServerUpdatePath(const std::string& name) {
    return std::string(kServerUpdateFolder) + "/" + name;
}
