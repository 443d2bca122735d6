// The chain of signing keys the update server publishes, read before any of its signatures is
// checked: any text either reads or raises the program's own error; a chain that reads holds
// together (each rotation from the key the one before led to, no key twice, each later than the
// one before) and is written back byte for byte as it came.
#include "FuzzSupport.h"
#include "common/ReleaseKeys.h"
#include "common/RinnovoError.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReleaseKeys keys;
    try {
        keys = ParseReleaseKeys(text);
    } catch (const RinnovoError&) {
        return 0;
    }
    Expect(!keys.Rotations.empty(), "una catena letta ha almeno una rotazione");
    std::set<std::string> seen = {keys.Rotations.front().FromKey};
    for (size_t i = 0; i < keys.Rotations.size(); ++i) {
        const KeyRotation& rotation = keys.Rotations[i];
        if (i > 0) {
            Expect(rotation.FromKey == keys.Rotations[i - 1].NextKey,
                   "ogni rotazione parte dalla chiave precedente");
            Expect(rotation.From > keys.Rotations[i - 1].From, "ogni rotazione è successiva alla precedente");
        }
        Expect(seen.insert(rotation.NextKey).second, "nessuna chiave torna");
    }
    Expect(WriteReleaseKeys(keys) == text,
           [&] { return "la catena " + Shown(text) + " si riscrive uguale"; });
    return 0;
}
