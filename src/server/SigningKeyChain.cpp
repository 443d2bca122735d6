/*
 * Works out which key a release must be signed with by walking signed key rotations from the key
 * trusted here. ReadTrustedKey takes the starting key from three settings values or falls back to
 * the deployment key. FollowKeyChain walks on from it and only returns what it found, and
 * RecordTrustedKey stores a key in the form the next ReadTrustedKey accepts.
 */
#include "server/SigningKeyChain.h"

#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "platform/SignatureCheck.h"

const char kTrustedKeyValue[] = "VerifiedRelease.SigningKey";
const char kTrustedKeySinceValue[] = "VerifiedRelease.SigningKeySince";
const char kTrustedKeyRootValue[] = "VerifiedRelease.SigningKeyRoot";

namespace {

const char kSettingsKey[] = "Settings";

std::string Short(const std::string& key) {
    return key.substr(0, 8) + "...";
}

} // namespace

std::string TrimmedKey(const std::string& key) {
    size_t first = key.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // For " ab " first is 1 and the last non-blank is at 2, so the length is 2 - 1 + 1 = 2.
    return key.substr(first, key.find_last_not_of(" \t\r\n") - first + 1);
}

TrustedKey ReadTrustedKey(const Registry& registry, const std::string& deploymentKey) {
    TrustedKey deployment{TrimmedKey(deploymentKey), 0};
    std::string root = registry.RegReadString(false, kSettingsKey, kTrustedKeyRootValue, "");
    std::string key = registry.RegReadString(false, kSettingsKey, kTrustedKeyValue, "");
    std::string since = registry.RegReadString(false, kSettingsKey, kTrustedKeySinceValue, "");
    // The kept key counts only when all three values are usable and the root equals the trimmed
    // deployment key; otherwise the deployment key returns with Since 0.
    TrustedKey kept{key, 0};
    if (root.empty() || root != deployment.PublicKey || key.empty() || !ParseUtcTime(since, kept.Since))
        return deployment;
    return kept;
}

void RecordTrustedKey(const Registry& registry, const std::string& deploymentKey, const TrustedKey& key) {
    TrustedKey now = ReadTrustedKey(registry, deploymentKey);
    if (key.PublicKey.empty() || (now.PublicKey == key.PublicKey && now.Since == key.Since))
        return;
    // The root last: a store that kept only part of the three still reads as the deployment key.
    registry.RegWriteString(false, kSettingsKey, kTrustedKeyValue, key.PublicKey);
    // Must stay in a form ParseUtcTime reads back, or ReadTrustedKey would ignore the kept key.
    registry.RegWriteString(false, kSettingsKey, kTrustedKeySinceValue, UtcTimeText(key.Since));
    registry.RegWriteString(false, kSettingsKey, kTrustedKeyRootValue, TrimmedKey(deploymentKey));
}

FollowedKeys FollowKeyChain(const ReleaseKeys& chain, const TrustedKey& trusted) {
    const std::vector<KeyRotation>& rotations = chain.Rotations;
    // Every rotation must be its old key's own, also those this installation is past: a chain
    // with one forged link is not the maker's.
    for (size_t i = 0; i < rotations.size(); ++i) {
        std::string problem;
        if (!platform::VerifyBytesSignature(RotationStatement(rotations[i]), "della rotazione",
                                            rotations[i].Signature, rotations[i].FromKey, problem))
            throw RinnovoError(
                "la rotazione della riga " + std::to_string(i + 2) +
                " della catena delle chiavi di firma non è firmata dalla chiave che sostituisce (" +
                Short(rotations[i].FromKey) + ")");
    }
    size_t start = rotations.size();
    // No break, so the last rotation away from the trusted key wins. If none leaves it, start
    // stays at rotations.size(), which is valid only when the trusted key is the chain's final
    // NextKey: nothing is then followed.
    for (size_t i = 0; i < rotations.size(); ++i)
        if (rotations[i].FromKey == trusted.PublicKey)
            start = i;
    if (start == rotations.size() && rotations.back().NextKey != trusted.PublicKey)
        throw RinnovoError("la catena delle chiavi di firma pubblicata dal server non comprende la chiave "
                           "di firma di questa installazione (" +
                           Short(trusted.PublicKey) + ")");

    FollowedKeys followed;
    followed.Current = trusted;
    // An equal time is refused too. A deployment key has Since 0, so any positive From passes.
    if (start < rotations.size() && rotations[start].From <= trusted.Since)
        throw RinnovoError("la rotazione della riga " + std::to_string(start + 2) + " (dal " +
                           UtcTimeText(rotations[start].From) +
                           ") non è successiva a quella che ha portato la chiave di firma di questa "
                           "installazione (dal " +
                           UtcTimeText(trusted.Since) + ")");
    for (size_t i = start; i < rotations.size(); ++i) {
        followed.Followed.push_back(rotations[i]);
        followed.Current = {rotations[i].NextKey, rotations[i].From};
    }
    // Retired keys are gathered from the chain's beginning, not from start: with A to B and B to C
    // and B trusted, Followed holds one rotation but RetiredKeys holds A and B.
    for (const KeyRotation& rotation : rotations) {
        followed.RetiredKeys.push_back(rotation.FromKey);
        if (rotation.NextKey == followed.Current.PublicKey)
            break;
    }
    return followed;
}
