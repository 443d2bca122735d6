#pragma once

#include <string>

// The private folder of one run of the wizard, for what it writes outside the program folder
// (the notes page): made under $TMPDIR (or /tmp) with an unpredictable name and mode 0700, so
// no other user can read it or plant, link or replace a file in it. It goes, with everything in
// it, on Remove() or with the object.
namespace platform {

class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes the folder; false, with an Italian `error`, when it cannot be made.
    bool Create(std::string& error);
    // The folder with a trailing "/"; empty before Create and after Remove.
    const std::string& Path() const { return m_path; }
    // Removes the folder and everything in it, never following a link out of it.
    void Remove();

private:
    std::string m_path;
};

} // namespace platform
