#pragma once

#include "common/Registry.h"
#include "common/ReleaseKeys.h"

#include <string>
#include <vector>

// Which key the release must be signed with here. The deployment setting UpdateSigningKey is the
// first key an installation trusts; the maker moves every installation on to a new key by
// publishing the rotation in "Release.keys", signed by the old key. The newest key a run verified
// is kept in the machine's settings beside the last installed release, only once that run went
// through, and from then on the chain is followed from it: a key the chain left behind is retired.

// The values of the machine's "Settings" key that keep the trusted key: the key, the time of the
// rotation that brought it, and the deployment key the chain that led to it started from (a
// deployment file given another key starts again from that key).
extern const char kTrustedKeyValue[];      // "VerifiedRelease.SigningKey"
extern const char kTrustedKeySinceValue[]; // "VerifiedRelease.SigningKeySince", as the chain writes it
extern const char kTrustedKeyRootValue[];  // "VerifiedRelease.SigningKeyRoot"

// A key as an installation trusts it.
struct TrustedKey {
    std::string PublicKey; // base64 of the 32 bytes
    int64_t Since = 0;     // the time of the rotation that brought it; 0 for the deployment's own key
};

// The key this installation trusts now: the one kept by a run that went through, when it was
// reached from `deploymentKey`; else `deploymentKey` itself.
TrustedKey ReadTrustedKey(const Registry& registry, const std::string& deploymentKey);
// Keeps `key` as the trusted one, reached from `deploymentKey`; nothing when it is trusted already.
void RecordTrustedKey(const Registry& registry, const std::string& deploymentKey, const TrustedKey& key);

// Where the chain led from the trusted key.
struct FollowedKeys {
    TrustedKey Current;                   // the key the release must be signed with
    std::vector<KeyRotation> Followed;    // the rotations taken, in order; none when it stays
    std::vector<std::string> RetiredKeys; // the keys of the chain before Current
};

// Follows `chain` from `trusted`. Raises RinnovoError, with the reason in the operator's words,
// when a rotation is not signed by the key it replaces, when the chain does not hold the trusted
// key at all, or when the rotation away from the trusted key is not later than the one that
// brought it. Nothing is kept here.
FollowedKeys FollowKeyChain(const ReleaseKeys& chain, const TrustedKey& trusted);

// The deployment setting's key as it is compared: without the blanks around it.
std::string TrimmedKey(const std::string& key);
