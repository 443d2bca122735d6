#include "database/UpdateLibrary.h"

#include "common/RinnovoError.h"
#include "common/TextFiles.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileIo.h"
#include "platform/SealedCopy.h"
#include "platform/SignatureCheck.h"
#include "platform/firebird/ClientLibrary.h"
#include "rinnovo/UpdateDB.h"
#include "server/ReleaseVerification.h"
#include "server/ServerLayout.h"

#include <exception>
#include <string_view>

namespace {

// Only a file of the program folder itself: a script names no other place to load code from.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// Downloaded code runs only when the maker signed it: through the release's signed manifest
// when it lists the library, else through the library's own signature beside it. The bytes are
// the ones read once, which are the ones then loaded.
bool IsSigned(const DatabaseContext& context, const std::string& library, const std::string& path,
              std::string_view bytes, std::string& reason) {
    const std::optional<ReleaseManifest>& manifest = context.wizardState.VerifiedRelease;
    if (manifest && manifest->FindFile(library)) {
        ReleaseFileCheck check(*manifest, ServerUpdatePath(library));
        check.Add(bytes.data(), bytes.size());
        return check.Passes(reason);
    }
    std::string signature;
    try {
        if (!ReadFileBytes(path + ".sig", signature)) {
            reason = "firma \"" + path + ".sig\" mancante";
            return false;
        }
    } catch (const std::exception& error) {
        reason = error.what();
        return false;
    }
    return platform::VerifyBytesSignature(bytes, "del file \"" + path + "\"", signature,
                                          ReleaseSigningKey(context.wizardState), reason);
}

} // namespace

std::string RunUpdateLibrary(const DatabaseContext& context, const std::string& library) {
    const std::string path = context.state.ProgramFolder + library;
    std::string notFound = "Libreria di aggiornamento \"" + path + "\" non trovata.";
    if (!IsPlainFileName(library) || !platform::FileExists(path))
        return notFound;

    // Read once into sealed memory: what the signature is checked on is what the loader loads,
    // however the file in the program folder changes meanwhile.
    std::string reason;
    std::unique_ptr<platform::SealedCopy> image = platform::SealedCopy::Read(path, reason);
    if (!image) {
        if (context.state.DebugMode)
            context.log.LogMessage("DEBUG: " + reason);
        return notFound;
    }
    if (!IsSigned(context, library, path, image->Bytes(), reason)) {
        if (context.state.DebugMode)
            context.log.LogMessage("DEBUG: " + reason);
        return "Libreria di aggiornamento \"" + path + "\" non firmata.";
    }
    std::unique_ptr<platform::DynamicLibrary> loaded =
        platform::DynamicLibrary::Load(std::move(image), reason);
    if (!loaded) {
        if (context.state.DebugMode)
            context.log.LogMessage("DEBUG: " + reason);
        return notFound;
    }

    auto entry = reinterpret_cast<RinnovoUpdateDBFunction>(loaded->Symbol(RINNOVO_UPDATEDB_ENTRY));
    if (!entry)
        throw RinnovoError("UpdateDB non trovata");
    platform::firebird::Transaction* transaction = context.dbVelmar.ActiveTransaction();
    if (!transaction)
        throw RinnovoError("Nessuna transazione attiva per la libreria di aggiornamento");
    platform::firebird::Attachment& attachment = context.dbVelmar.Current();

    char message[RINNOVO_UPDATEDB_MESSAGE_CAPACITY + 1] = {};
    int succeeded = entry(platform::firebird::Master(), attachment.Raw(), transaction->Raw(),
                          attachment.Dialect(), message, RINNOVO_UPDATEDB_MESSAGE_CAPACITY);
    message[RINNOVO_UPDATEDB_MESSAGE_CAPACITY] = '\0';
    if (succeeded)
        return {};
    // A failure must never read as success, even when the library gives no reason.
    return message[0] ? std::string(message) : std::string("(errore sconosciuto)");
}
