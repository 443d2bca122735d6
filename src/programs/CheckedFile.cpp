/*
 * Reads a program file once, checks those bytes against the release manifest and writes the same
 * bytes to a private copy, which the object owns and deletes. A change to the original after the
 * read therefore reaches neither the check nor the copy.
 */
#include "programs/CheckedFile.h"

#include "platform/SealedCopy.h"
#include "server/ReleaseVerification.h"

#include <cstdio>

std::unique_ptr<CheckedFile> CheckedFile::Make(const GlobalState& state, const WizardState& wizardState,
                                               const std::string& name, ManifestListing listing,
                                               std::string& error) {
    std::string folder = state.ProgramFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string path = folder + name;
    if (state.TempFolder.empty()) {
        error = "Cartella privata della sessione non disponibile per il file \"" + path + "\"";
        return nullptr;
    }
    std::unique_ptr<platform::SealedCopy> bytes = platform::SealedCopy::Read(path, error);
    if (!bytes)
        return nullptr;
    const std::optional<ReleaseManifest>& manifest = wizardState.VerifiedRelease;
    // A manifest that was verified and does not list a file of the installation leaves it as the
    // installation put it; without a verified manifest the check below refuses.
    bool unlistedAllowed = listing == ManifestListing::WhenListed && manifest && !manifest->FindFile(name);
    // A mismatch raises instead of filling the error text; null is returned for a missing session
    // folder, a failed read or a failed write.
    if (!unlistedAllowed)
        VerifyFetchedBytes(wizardState, "/Updates/Velmar/" + name, bytes->Bytes());
    // Mode 0700 lets the owner alone run the copy. Its device and inode go into the view beside
    // its path, identifying the file that was written.
    platform::SealedCopy::WrittenFile image = bytes->WriteNewFile(state.TempFolder, name, 0700, error);
    if (image.path.empty())
        return nullptr;
    return std::unique_ptr<CheckedFile>(new CheckedFile({path, image.path, image.device, image.inode}));
}

CheckedFile::~CheckedFile() {
    std::remove(m_view.image.c_str());
}
