// The settings stores: a store that parses is written out and parsed back the same; writes
// through the settings store either are refused with the store left as it was, or read back as
// written, next to every value the store held before.
#include "FuzzSupport.h"
#include "platform/FileIo.h"
#include "platform/RegFile.h"
#include "platform/SettingsStore.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <tuple>

using platform::RegFile;
using platform::SettingsRoot;
using platform::SettingsStore;
using platform::SettingsValue;

namespace {

// All four fields are compared whatever the kind, so a number must also read back with the same
// text and raw data as the value written, not just the same dword.
bool SameValue(const SettingsValue& a, const SettingsValue& b) {
    return a.kind == b.kind && a.text == b.text && a.dword == b.dword && a.rawData == b.rawData;
}

// Order counts: keys and values are matched by position, so a serializer that only reordered them
// would fail here. The size checks come first and keep the indexing into b within bounds.
bool SameStore(const RegFile& a, const RegFile& b) {
    if (a.keys.size() != b.keys.size())
        return false;
    for (size_t k = 0; k < a.keys.size(); ++k) {
        if (a.keys[k].path != b.keys[k].path || a.keys[k].values.size() != b.keys[k].values.size())
            return false;
        for (size_t v = 0; v < a.keys[k].values.size(); ++v)
            if (a.keys[k].values[v].name != b.keys[k].values[v].name ||
                !SameValue(a.keys[k].values[v].value, b.keys[k].values[v].value))
                return false;
    }
    return true;
}

// Names compare without regard to ASCII case and to trailing backslashes.
std::string Normal(std::string name) {
    // A name made only of backslashes ends up empty.
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    // Bytes outside a to z stay as they are, so accented letters that differ in case remain
    // different names.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

const char* RootName(SettingsRoot root) {
    return root == SettingsRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Keeps the spelling as given, because the final check must ask the store with it; the normalized
// form serves only as the map key.
struct Slot {
    SettingsRoot root;
    std::string key;  // as given to Read and Write, below the root
    std::string name; // as given
};
using SlotId = std::tuple<SettingsRoot, std::string, std::string>;

// The root is joined before normalizing, so an empty key loses the joining backslash and becomes
// the root itself. For the current user, key "Soft\" and name "Ab" give "HKEY_CURRENT_USER\SOFT"
// and "AB".
SlotId IdOf(const Slot& slot) {
    return {slot.root, Normal(std::string(RootName(slot.root)) + "\\" + slot.key), Normal(slot.name)};
}

// Hands the parsed store and the outcome back to the caller, which builds its expectations from
// them. Text that does not parse is held only to the form of its error.
void CheckParseAndSerialize(const std::string& text, RegFile& parsed, bool& parses) {
    std::string error;
    parses = RegFile::Parse(text, parsed, error);
    if (!parses) {
        Expect(error.rfind("riga ", 0) == 0,
               [&] { return "un file che non si legge è detto con la sua riga: " + error; });
        return;
    }
    std::string written = parsed.Serialize();
    RegFile again;
    Expect(RegFile::Parse(written, again, error),
           [&] { return "il file riscritto " + Shown(written) + " si legge: " + error; });
    Expect(SameStore(parsed, again),
           [&] { return "il file riscritto da " + Shown(text) + " ha gli stessi valori"; });
    // Compared with the first rewriting and not with the input, whose layout may differ from what
    // Serialize produces.
    Expect(again.Serialize() == written, "il file riscritto si riscrive uguale");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one folder serves all the inputs of the process; the Clear at the end keeps one
    // input's files from reaching the next.
    static ScratchFolder folder;
    FuzzedDataProvider input(data, size);
    std::string existing = input.ConsumeRandomLengthString(1024);
    RegFile parsed;
    bool parses = false;
    CheckParseAndSerialize(existing, parsed, parses);

    std::string userFile = folder.Path() + "/user.reg";
    std::string error;
    // Written even when the text did not parse, so that the writes below also meet an unreadable
    // store. The system file is not seeded: it holds only what the store itself writes there.
    Expect(platform::WriteFileAtomically(userFile, existing, 0644, error),
           [&] { return "store scritto: " + error; });
    SettingsStore store(userFile, folder.Path() + "/system.reg");

    // What the store must give back: the values written, and before them those of the file.
    std::map<SlotId, std::pair<Slot, SettingsValue>> expected;
    // An unreadable file contributes no expected values.
    if (parses) {
        for (const platform::RegFileKey& key : parsed.keys) {
            std::string path = Normal(key.path);
            std::string below;
            if (path == "HKEY_CURRENT_USER")
                below.clear();
            else if (path.rfind("HKEY_CURRENT_USER\\", 0) == 0)
                below = key.path.substr(std::string("HKEY_CURRENT_USER\\").size());
            else
                continue;
            // The first key and the first value of a name are the ones read.
            if (parsed.FindKey(key.path) != &key)
                continue;
            // emplace leaves an existing entry alone, so of two values named "a" and "A" the first
            // one stays expected.
            for (const platform::RegFileValue& value : key.values) {
                Slot slot{SettingsRoot::CurrentUser, below, value.name};
                expected.emplace(IdOf(slot), std::make_pair(slot, value.value));
            }
        }
    }

    int writes = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < writes; ++i) {
        // Braces evaluate their items from left to right, so root, key and name are drawn from the
        // input in a fixed order and a saved input replays the same way.
        Slot slot{input.ConsumeBool() ? SettingsRoot::CurrentUser : SettingsRoot::LocalMachine,
                  input.ConsumeRandomLengthString(24), input.ConsumeRandomLengthString(16)};
        SettingsValue value;
        // Only the field belonging to the drawn kind is set; the others keep their defaults, which
        // SameValue compares too.
        if (input.ConsumeBool()) {
            value.kind = SettingsValue::Kind::Dword;
            value.dword = input.ConsumeIntegral<uint32_t>();
        } else {
            value.text = input.ConsumeRandomLengthString(32);
        }
        bool written = store.Write(slot.root, slot.key, slot.name, value, error);
        if (slot.root == SettingsRoot::CurrentUser && !parses)
            Expect(!written, "un store che non si legge non viene riscritto");
        // Unlike the emplace above, a later write replaces both the value and the spelling used to
        // read it back.
        if (written)
            expected.insert_or_assign(IdOf(slot), std::make_pair(slot, value));
        else
            Expect(!error.empty(), "una scrittura rifiutata dice perché");
    }

    // Runs after the last write, so a write that disturbed a neighbouring value or an earlier
    // write is noticed. With an unreadable user file no user slot is expected here, since its
    // writes had to be refused.
    for (const auto& written : expected) {
        const Slot& slot = written.second.first;
        const SettingsValue& value = written.second.second;
        std::optional<SettingsValue> read;
        Expect(store.Read(slot.root, slot.key, slot.name, read, error),
               [&] { return "il store si legge: " + error; });
        // A value that is absent fails as well: the read must succeed and also find something.
        Expect(read && SameValue(*read, value), [&] {
            return "il valore " + Shown(slot.name) + " della chiave " + Shown(slot.key) +
                   " si rilegge come scritto";
        });
    }
    folder.Clear();
    return 0;
}
