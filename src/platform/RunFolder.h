#pragma once

#include <string>

// The private folder of one run of the wizard, for what it writes outside the program folder
// (the notes page): made under $TMPDIR (or /tmp) with an unpredictable name and mode 0700, so
// no other user can read it or plant, link or replace a file in it. A $TMPDIR that another
// user could change (theirs, or writable by others without the sticky bit) could have the
// folder swapped mid-run, so /tmp is taken instead. The folder is held by descriptor from the
// start and removed through it, so that what goes is the folder made, never one put in its
// place. It goes, with everything in it, on Remove() or with the object.
namespace platform {

class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes the folder; false, with an Italian `error`, when it cannot be made.
    bool Create(std::string& error);
    // The folder with a trailing "/", free of links; empty before Create and after Remove.
    const std::string& Path() const { return m_path; }
    // Removes the folder and everything in it, never following a link out of it.
    void Remove();

private:
    std::string m_path;
    std::string m_name; // the folder's name in its parent
    int m_parent = -1;  // the folder that holds it
    int m_folder = -1;  // the folder itself
};

} // namespace platform
