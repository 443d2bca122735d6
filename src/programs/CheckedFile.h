#pragma once

#include "common/GlobalState.h"
#include "common/WizardState.h"
#include "platform/Process.h"

#include <memory>
#include <string>

// What root runs from the program folder, and what it hands to the programs it runs, is exactly
// what was checked: the file is read once (a regular file, never through a link), its bytes are
// held to the file's line of the signed manifest, and a private file of the run's folder written
// from those bytes is what is used, shown to the program at the file's own path
// (platform::FileView), so that its path, its folder and its arguments stay as they were.
enum class ManifestListing {
    Required,   // a file of the release: one the manifest does not list is refused
    WhenListed, // a file that comes with the suite's installation: held to its line when it has one
};

class CheckedFile {
public:
    // `name` is a file of the program folder, published as "/Updates/Velmar/<name>". Without a
    // signing key nothing is held to a manifest, and the copy is what is used all the same.
    // Raises RinnovoError naming the file when its bytes are not the signed ones, or when
    // verification is required and no manifest was verified; null, with an Italian `error`, when
    // the file cannot be read or its copy cannot be written.
    static std::unique_ptr<CheckedFile> Make(const GlobalState& state, const WizardState& wizardState,
                                             const std::string& name, ManifestListing listing,
                                             std::string& error);

    // The private copy goes; a program started from it keeps what it runs.
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // The file's path in the program folder.
    const std::string& Path() const { return m_view.path; }
    // The file's path, showing the private copy.
    const platform::FileView& View() const { return m_view; }

private:
    explicit CheckedFile(platform::FileView view) : m_view(std::move(view)) {}

    platform::FileView m_view;
};
