/*
 * Exercises a settings store that keeps one text file in registry-export format for each of two
 * roots, current user and local machine. A test typically lays out files in a fresh temporary
 * folder, calls Write or Read, then compares the value read back or the bytes left on disk. Both
 * methods return false with a message on failure, whereas an absent value is a successful Read
 * that yields an empty optional. CheckWriteReadsBack is shared by the hand-picked and the random
 * stores: it records the old values, writes one and compares the rest again. The last tests cover
 * what surrounds a write: links planted at the lock, folders others may change, and several
 * processes writing at once.
 */
#include "platform/SettingsStore.h"
#include "platform/RegFile.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SettingsRoot;
using platform::SettingsStore;
using platform::SettingsValue;

namespace {

// Sets no kind, so it relies on a new SettingsValue already being of the text kind.
SettingsValue Text(const std::string& text) {
    SettingsValue value;
    value.text = text;
    return value;
}

SettingsValue Dword(uint32_t number) {
    SettingsValue value;
    value.kind = SettingsValue::Kind::Dword;
    value.dword = number;
    return value;
}

} // namespace

TEST(SettingsStore, ReadsTheRegistryExportFormat) {
    TempDir dir;
    // Two layers of escaping meet here. In the file the text stands as "ALFA,\"BETA 2\",C:\\dati"
    // and the reader has to undo that layer as well. The Blob value spans two lines through its
    // trailing backslash, so the parser must join them before it looks for the next key.
    dir.Write("user.reg", "REGEDIT4\r\n\r\n"
                          "; written by the suite\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n"
                          "\"Rinnovo.FTPPassiveMode\"=dword:00000000\r\n"
                          "\"KnownDatabases\"=\"ALFA,\\\"BETA 2\\\",C:\\\\dati\"\r\n"
                          "\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                          "\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\\Settings]\r\n"
                          "\"InstalledGroups\"=dword:0000000a\r\n");
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::optional<SettingsValue> value;
    std::string error;

    // The key is given in lower case with a backslash at its end, and the name in lower case too:
    // lookups must ignore both differences from the file.
    ASSERT_TRUE(
        store.Read(SettingsRoot::CurrentUser, "software\\nolvo\\velmar\\", "knowndatabases", value, error));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, "ALFA,\"BETA 2\",C:\\dati");

    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar\\Settings", "InstalledGroups",
                           value, error));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->kind, SettingsValue::Kind::Dword);
    // The digits of a dword are hexadecimal: 0000000a reads as 10.
    EXPECT_EQ(value->dword, 10u);

    // A hex value is neither text nor dword, yet reading it succeeds and reports the kind Other
    // instead of failing.
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "Blob", value, error));
    EXPECT_EQ(value->kind, SettingsValue::Kind::Other);

    // The optional still holds Blob from the call before, so Read has to clear it when it finds
    // nothing.
    ASSERT_TRUE(store.Read(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar", "Anything", value, error));
    EXPECT_FALSE(value) << "a missing store opens as empty";
}

TEST(SettingsStore, WritesKeepOtherValuesTypesAndUnknownKinds) {
    TempDir dir;
    // This root starts with a key and a value type the later writes do not touch, which shows that
    // rewriting the file carries foreign entries along.
    dir.Write("system.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Keep\"=hex(2):41,00\n");
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings",
                            "AliasesToUpdate", Text("X \"quoted\" \\ back"), error));
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings", "Count",
                            Dword(7), error));
    // Same key and name as the first write, in another case. It has to replace that entry rather
    // than add a second one.
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "SOFTWARE\\NOLVO\\VELMAR\\SETTINGS",
                            "aliasestoupdate", Text("Y"), error));

    std::string text = dir.Read("system.reg");
    // The raw file is checked because Read would not show a duplicate entry or a changed spelling
    // of the hex data. "quoted" occurs only in the first text, so its absence proves the old entry
    // is gone, and 7 must be padded to eight digits.
    EXPECT_NE(text.find("\"Keep\"=hex(2):41,00"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Count\"=dword:00000007"), std::string::npos) << text;
    EXPECT_EQ(text.find("quoted"), std::string::npos) << "the value was replaced, not added twice";

    std::optional<SettingsValue> value;
    ASSERT_TRUE(store.Read(SettingsRoot::LocalMachine, "Software\\Nolvo\\Velmar\\Settings", "AliasesToUpdate",
                           value, error));
    EXPECT_EQ(value->text, "Y");
}

TEST(SettingsStore, TextWithQuotesAndBackslashesRoundTrips) {
    TempDir dir;
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    // Mixes the two characters the format escapes with a letter outside ASCII. Neither store file
    // exists yet, so this write also has to create one.
    const std::string tricky = "C:\\Velmar\\ \"a\" città";
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "T", Text(tricky), error));
    std::optional<SettingsValue> value;
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "T", value, error));
    EXPECT_EQ(value->text, tricky);
}

TEST(SettingsStore, AStoreThatDoesNotParseIsReportedAndNeverOverwritten) {
    // One defect each: no header, a NUL inside a value, a value before any key, a dword that is
    // not hexadecimal, a missing closing quote and a missing closing bracket. The NUL is added as
    // a std::string of length 1 because a literal converted to std::string would end there.
    const std::string broken[] = {
        "not a registry file\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n\"A\"=\"DEMO1" + std::string(1, '\0') +
            "DEMO2\"\n",
        "REGEDIT4\n\"Orphan\"=\"value\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n\"A\"=dword:xyz\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\n\"A\"=\"unterminated\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar\n",
    };
    for (const std::string& content : broken) {
        TempDir dir;
        dir.Write("user.reg", content);
        SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
        std::optional<SettingsValue> value;
        std::string error;
        EXPECT_FALSE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", value, error))
            << content;
        EXPECT_NE(error.find("non è valido"), std::string::npos) << error;
        // Cleared so that the check after Write proves Write set a message itself, not that Read's
        // was left over.
        error.clear();
        EXPECT_FALSE(
            store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", Text("new"), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(dir.Read("user.reg"), content) << "a refused write leaves the store as it was";
    }
}

TEST(SettingsStore, AFailedWriteLeavesTheOldStoreWhole) {
    TempDir dir;
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", Text("old"), error));
    std::string before = dir.Read("user.reg");
    // In a child whose files may not grow past 100 bytes, the write of a long value fails half-way.
    pid_t child = fork();
    if (child == 0) {
        // Passing the size limit raises SIGXFSZ, which by default kills the process. Ignored, it
        // turns into an ordinary write error that Write can report.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child alone, since the limit also applies to the files of the process that
        // sets it and the parent still has to run. The 500 characters of the new value cannot fit
        // in 100 bytes.
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        // The exit code is turned round: 0 means that Write returned false, as wanted. _exit
        // leaves without running destructors or exit handlers, so the child does not tear down
        // objects it shares by copy with the parent.
        _exit(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A",
                          Text(std::string(500, 'x')), childError)
                  ? 1
                  : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
    EXPECT_EQ(dir.Read("user.reg"), before);
    // The one entry allowed is user.reg itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "neither a temporary file nor the lock is left";
}

// A file that is missing reads as an empty store, but a path that exists and cannot be read must
// be an error. Treating it as empty would hide settings that may be there.
TEST(SettingsStore, UnreadableStoreFailsToOpen) {
    TempDir dir;
    dir.Write("user.reg/inside", ""); // a folder where the file should be
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::optional<SettingsValue> value;
    std::string error;
    EXPECT_FALSE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "A", value, error));
    EXPECT_NE(error.find("Impossibile leggere"), std::string::npos) << error;
}

TEST(SettingsStore, EnvironmentMovesBothStores) {
    // Must be set before FromEnvironment runs. Only the composed paths are compared, so the test
    // needs no such folder.
    ScopedEnv moved("NOLVO_REGISTRY_DIR", "/srv/reg");
    SettingsStore store = SettingsStore::FromEnvironment();
    EXPECT_EQ(store.FileOf(SettingsRoot::CurrentUser), "/srv/reg/user.reg");
    EXPECT_EQ(store.FileOf(SettingsRoot::LocalMachine), "/srv/reg/system.reg");
}

namespace {

// Names one value of a store so it can be read again after the write. The root is left out of the
// key because Read takes it as a separate argument.
struct Slot {
    std::string key; // below HKEY_CURRENT_USER
    std::string name;
};

// Two absent values are equal, an absent and a present one are not. The kind is compared first and
// then just the field belonging to it, so Text("1") differs from Dword(1) and leftovers in the
// other fields do not count.
bool SameValue(const std::optional<SettingsValue>& a, const std::optional<SettingsValue>& b) {
    if (!a || !b)
        return !a && !b;
    if (a->kind != b->kind)
        return false;
    return a->kind == SettingsValue::Kind::Text    ? a->text == b->text
           : a->kind == SettingsValue::Kind::Dword ? a->dword == b->dword
                                                   : a->rawData == b->rawData;
}

// Brackets around the content make an empty text or blanks at its ends visible in a failure
// message.
std::string Shown(const std::optional<SettingsValue>& value) {
    if (!value)
        return "<none>";
    switch (value->kind) {
    case SettingsValue::Kind::Text:
        return "text [" + value->text + "]";
    case SettingsValue::Kind::Dword:
        return "dword " + std::to_string(value->dword);
    case SettingsValue::Kind::Other:
        return "data [" + value->rawData + "]";
    }
    return {};
}

// Puts a backslash before each quote and backslash, so the name q"q becomes "q\"q". Line breaks
// and NULs pass through unchanged, so a caller building a file line has to keep them out.
std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes `value` into a current-user store holding `before` and checks that the store reads
// back what was written and every other value as it was; a write is refused only for a name
// or text the file cannot hold (a line break or NUL), and a refused write changes nothing.
void CheckWriteReadsBack(const std::string& before, const std::string& key, const std::string& name,
                         const SettingsValue& value, const std::string& context) {
    // The ASSERT macros below leave just this function, not the test that called it. A caller that
    // loops goes on to its next case unless it looks at HasFailure itself.
    TempDir dir;
    dir.Write("user.reg", before);
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::string error;
    platform::RegFile parsed;
    // The parser is asked directly whether the starting text is valid. That answer is the
    // prediction for Write further down, so a caller may pass broken stores without marking them
    // as such.
    bool parses = platform::RegFile::Parse(before, parsed, error);
    // Keys gathered before a failed parse stopped must not become slots, because the loop asserts
    // that Read succeeds for each slot.
    if (!parses)
        parsed.keys.clear();
    std::vector<Slot> slots;
    std::vector<std::optional<SettingsValue>> earlier;
    for (const platform::RegFileKey& fileKey : parsed.keys)
        for (const platform::RegFileValue& entry : fileKey.values) {
            // Read takes keys below the root, so HKEY_CURRENT_USER\Other becomes Other. The path
            // must start with that root: a shorter one would make substr throw.
            slots.push_back({fileKey.path.substr(std::string("HKEY_CURRENT_USER\\").size()), entry.name});
            // An empty optional is added first and Read fills it in place, which keeps earlier[i]
            // lined up with slots[i]. Recording what Read returns, not the parsed entry, also
            // gives a fair baseline when a file names the same value twice.
            earlier.emplace_back();
            ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, slots.back().key, slots.back().name,
                                   earlier.back(), error))
                << context;
        }

    // The length 2 is needed, as a plain literal would end at the NUL and search for the line
    // break alone. A carriage return is not in the set, so text holding one must be written and
    // come back intact.
    bool holdable = value.text.find_first_of(std::string("\n\0", 2)) == std::string::npos &&
                    name.find_first_of(std::string("\n\0", 2)) == std::string::npos;
    bool written = store.Write(SettingsRoot::CurrentUser, key, name, value, error);
    // Checked in both directions: a refusal of something the file can hold fails just as an
    // accepted write that should have been refused.
    ASSERT_EQ(written, parses && holdable) << context << "\n" << error;
    if (!written) {
        EXPECT_FALSE(error.empty()) << context;
        EXPECT_EQ(dir.Read("user.reg"), before) << context;
        return;
    }
    std::optional<SettingsValue> read;
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, key, name, read, error)) << context << "\n" << error;
    EXPECT_TRUE(SameValue(read, value))
        << context << "\nwrote " << Shown(value) << ", read " << Shown(read) << "\n"
        << dir.Read("user.reg");
    for (size_t i = 0; i < slots.size(); ++i) {
        // Skips the value just written, under any spelling SameRegName takes as equal, since its
        // old content is meant to be gone.
        if (platform::SameRegName(slots[i].key, key) && platform::SameRegName(slots[i].name, name))
            continue;
        ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, slots[i].key, slots[i].name, read, error))
            << context;
        EXPECT_TRUE(SameValue(read, earlier[i])) << context << "\nvalue " << slots[i].name << " was "
                                                 << Shown(earlier[i]) << ", is " << Shown(read) << "\n"
                                                 << dir.Read("user.reg");
    }
}

const char kUserKey[] = "Software\\Nolvo\\Velmar";
// Ends inside the open key, so lines appended to it become values of that key.
const char kStoreHead[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Nolvo\\Velmar]\r\n";

} // namespace

TEST(SettingsStore, AFinalBackslashOfBinaryDataDoesNotTakeTheNextValue) {
    // The last line of the file continues nothing; the value written after it must stay a value.
    std::string before = std::string(kStoreHead) + "\"Blob\"=hex:01,02,\\";
    // The store ends in a backslash with no line after it. If the new entry were simply appended,
    // the parser would join it to Blob and the value would vanish into the binary data.
    CheckWriteReadsBack(before, "Software\\Nolvo\\Velmar", "AliasesToUpdate", Text("DEMO1,DEMO2"),
                        "dangling");

    TempDir dir;
    // The counterpart, where the backslash does continue onto a real line and Next starts after
    // it.
    dir.Write("user.reg", std::string(kStoreHead) + "\"Blob\"=hex:01,02,\\\r\n  03,04\r\n\"Next\"=\"x\"\r\n");
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    std::optional<SettingsValue> value;
    std::string error;
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "Blob", value, error));
    EXPECT_EQ(value->rawData, "hex:01,02,\\\r\n  03,04") << "binary data keep their text as read";
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, "Software\\Nolvo\\Velmar", "Next", Text("y"), error));
    // Changing Next must leave Blob's bytes, its line break, the order of the entries and the CRLF
    // endings as they were.
    EXPECT_NE(dir.Read("user.reg").find("\"Blob\"=hex:01,02,\\\r\n  03,04\r\n\"Next\"=\"y\"\r\n"),
              std::string::npos)
        << dir.Read("user.reg");
}

TEST(SettingsStore, TrickyValuesReadBackAsWritten) {
    // The second store ends in a dangling backslash without a line break, the third in one
    // followed by a line break. The fourth has a name that itself contains = and a backslash, a
    // default value under a bare @, and a last line without an ending.
    const std::string stores[] = {
        "",
        std::string(kStoreHead) + "\"Blob\"=hex:01,\\",
        std::string(kStoreHead) + "\"Blob\"=hex(2):41,00,\\\r\n  42,00,\\\r\n",
        std::string(kStoreHead) + "\"=hex:\\\\\"=\"a\\\\\"\r\n@=\"default\"\r\n\"A\"=dword:ffffffff",
    };
    // Texts that look like syntax once in the file: lone quotes and backslashes, a hex value, a
    // continuation line, a key header. The last two hold a line break and a NUL and must be
    // refused. The NUL one needs its length of 3, or it would shrink to "a".
    const std::string texts[] = {"",
                                 "\\",
                                 "a\\",
                                 "\"",
                                 "\\\"",
                                 "=hex:01,\\",
                                 "x\r",
                                 "\r",
                                 "\t",
                                 "città è",
                                 "  03,04",
                                 "[HKEY_CURRENT_USER\\X]",
                                 "\x01\x1f\x7f",
                                 "a\nb",
                                 std::string("a\0b", 3)};
    // The name "@" must stay apart from the bare @ that marks the unnamed default value, and the
    // name with a line break must be refused. Some names already exist in the fourth store, so
    // there the write replaces instead of adding.
    const std::string names[] = {"A", "@", "=hex:\\", "q\"q", "", "n\nm"};
    for (const std::string& before : stores)
        for (const std::string& text : texts)
            for (const std::string& name : names)
                CheckWriteReadsBack(before, kUserKey, name, Text(text),
                                    "text [" + text + "] as [" + name + "]");
}

// Stores drawn by a fixed generator from the lines the parser treats specially, each written
// to once with a value drawn the same way.
TEST(SettingsStore, RandomStoresKeepEveryValueAcrossAWrite) {
    // A fixed seed makes each run draw the same stores, so a failing round can be repeated. Adding
    // or reordering calls to next changes all that follow.
    uint32_t state = 7;
    auto next = [&state](uint32_t bound) {
        // Unsigned arithmetic wraps at 32 bits, which the generator depends on. The low 8 bits are
        // dropped because they repeat quickly. From 7 the state becomes 1025555898, shifted
        // 4006077, so the first next(20) gives 17 and round 0 gets a header. Results stay below
        // 16777216 whatever the bound, and the bound must not be 0.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    // The NUL is joined separately because a literal would end at it. The two bytes of è are drawn
    // independently, so texts may hold half a UTF-8 character and must still come back byte for
    // byte.
    const std::string alphabet = std::string(1, '\0') + "\\\"=\r\n\t ,:[]@;ahex0129" + "\xc3\xa8";
    auto randomText = [&](size_t maxLength) {
        std::string text;
        // The length is drawn once, in the loop's first part, and ranges from 0 to maxLength
        // inclusive.
        for (size_t length = next(maxLength + 1); text.size() < length;)
            text += alphabet[next(alphabet.size())];
        return text;
    };
    const std::string keys[] = {kUserKey, std::string(kUserKey) + "\\Settings", "Other\\"};
    // "A" and "a" are one name to the store, so files can hold duplicates. The numbers 6 and 3
    // passed to next below must match the sizes of these arrays.
    const std::string names[] = {"A", "a", "Blob", "@", "=hex:\\", "q\"q"};
    auto fileLine = [&]() -> std::string {
        const std::string& picked = names[next(6)];
        // A bare @ is the default value's syntax; in quotes it would be an ordinary name.
        std::string name = picked == "@" ? "@" : QuotedName(picked);
        switch (next(10)) {
        case 0:
            return "[HKEY_CURRENT_USER\\" + keys[next(3)] + "]";
        case 1: {
            std::string text = randomText(6);
            // Line breaks and NULs become dots so the entry stays one valid line. Quotes and
            // backslashes are left to QuotedName.
            for (char& c : text)
                if (c == '\n' || c == '\0' || c == '\r')
                    c = '.';
            return name + "=" + QuotedName(text);
        }
        case 2:
            // Starting at 10000000 keeps the number at eight digits, and decimal digits are all
            // valid hexadecimal ones.
            return name + "=dword:" + std::to_string(10000000 + next(89999999));
        case 3:
            return name + "=hex:01,02";
        case 4:
            // Ends in a backslash, so whatever line is drawn next is taken as its continuation, be
            // it a key header, a value or nothing at all.
            return name + "=hex:0a,\\";
        case 5:
            // This line and the next case are drawn anywhere, not just after a backslash. If that
            // makes the store invalid, CheckWriteReadsBack expects a refusal.
            return "  03,04,\\";
        case 6:
            return "  05";
        case 7:
            return "";
        case 8:
            return "; " + name;
        default:
            return "@=\"default\"";
        }
    };
    for (int round = 0; round < 1500; ++round) {
        std::string before = next(20) == 0 ? "" : "REGEDIT4\r\n[HKEY_CURRENT_USER\\" + keys[next(3)] + "]";
        // The line break goes before each line, so the last one stays unterminated unless the draw
        // after the loop adds an ending. Both kinds of break may be mixed in one store.
        for (uint32_t lines = next(8); lines > 0; --lines)
            before += (next(2) ? "\r\n" : "\n") + fileLine();
        if (next(2))
            before += "\r\n";
        SettingsValue value = next(4) == 0 ? Dword(next(1u << 24)) : Text(randomText(8));
        std::string name = next(3) == 0 ? randomText(4) : names[next(6)];
        // The context carries the whole starting store, enough to rebuild a failing case by hand.
        CheckWriteReadsBack(before, keys[next(3)], name, value,
                            "round " + std::to_string(round) + "\n" + before);
        // Stops at the first bad round, which would otherwise be followed by hundreds of reports.
        if (HasFatalFailure() || HasFailure())
            break;
    }
}

// Root's HOME or XDG_CONFIG_HOME passed on from a user (sudo -E) puts the store in a folder the
// user may change: a link planted at the lock made root create any empty file. The lock's link
// is removed, never followed; a reader makes no lock and a writer leaves none.
TEST(SettingsStore, TheLockFollowsNoLinkAndNoRunLeavesOne) {
    TempDir dir;
    dir.Write("etc/shadow", "root:secret:19000::::::\n", 0640);
    std::filesystem::create_directories(dir.File("store"));
    // The target does not exist, so opening the lock through this link with permission to create
    // would make the file. The other link points to an existing file, whose content must survive.
    std::filesystem::create_symlink(dir.File("etc/created-by-root"), dir.File("store/user.reg.lock"));
    std::filesystem::create_symlink(dir.File("etc/shadow"), dir.File("store/system.reg.lock"));
    SettingsStore store(dir.File("store/user.reg"), dir.File("store/system.reg"));
    std::string error;
    ASSERT_TRUE(store.Write(SettingsRoot::CurrentUser, kUserKey, "A", Text("a"), error)) << error;
    ASSERT_TRUE(store.Write(SettingsRoot::LocalMachine, "Software\\Nolvo", "B", Dword(2), error)) << error;
    // symlink_status looks at the path itself without following a link, so even a dangling link
    // left there would be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("etc/created-by-root"))));
    EXPECT_EQ(dir.Read("etc/shadow"), "root:secret:19000::::::\n");
    std::optional<SettingsValue> value;
    ASSERT_TRUE(store.Read(SettingsRoot::LocalMachine, "Software\\Nolvo", "B", value, error)) << error;
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dword, 2u);
    ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, kUserKey, "Missing", value, error)) << error;

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("store")))
        names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before comparing. Just the
    // two stores may remain: the planted links are gone and no lock or temporary file has taken
    // their place.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"system.reg", "user.reg"}));
}

TEST(SettingsStore, AStoreInAFolderAnotherUserCouldChangeIsNotWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    // An empty folder stands for the temporary folder itself, above "home". The text in fix is the
    // command the error message has to suggest for that case.
    struct Case {
        const char* what;
        const char* folder; // the one made as given below "home"
        mode_t mode;
        uid_t owner;
        const char* fix;
    } cases[] = {
        {"the user's own", "home", 0755, 65534, "chown root"},
        {"open to all", "home", 0777, 0, "chmod go-w"},
        {"writable by its group", "home", 0775, 0, "chmod go-w"},
        {"under a folder others may write", "", 0777, 0, "chmod go-w"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.File("home/.config/nolvo"));
        // The store lies in home/.config/nolvo, at least two levels below the changed folder, so
        // Write has to examine the folders further up and not just the one holding the file.
        std::string changed = *c.folder ? dir.File(c.folder) : dir.Path();
        ASSERT_EQ(chown(changed.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(changed.c_str(), c.mode), 0);
        SettingsStore store(dir.File("home/.config/nolvo/user.reg"), dir.File("system.reg"));
        std::string error;
        EXPECT_FALSE(store.Write(SettingsRoot::CurrentUser, kUserKey, "A", Text("a"), error)) << c.what;
        EXPECT_NE(error.find("\"" + changed + "\""), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.fix), std::string::npos) << c.what << ": " << error;
        // The refusal must come before a lock or temporary file is created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("home/.config/nolvo"))) << c.what;
        chmod(changed.c_str(), 0700);
    }
}

// The lock goes with each write: writers that waited for it on a file already removed take it
// again on the one there now, so no write is lost.
TEST(SettingsStore, WritersAtOnceLoseNoValue) {
    TempDir dir;
    SettingsStore store(dir.File("user.reg"), dir.File("system.reg"));
    // 6 writers with 40 values each leave 240 differently named values. Each write must keep what
    // the others stored, so two that overlapped without the lock could drop one another's entry.
    const int writers = 6, writes = 40;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        pid_t child = fork();
        if (child == 0) {
            std::string error;
            for (int n = 0; n < writes; ++n)
                if (!store.Write(SettingsRoot::CurrentUser, kUserKey,
                                 "W" + std::to_string(writer) + "_" + std::to_string(n), Dword(n), error)) {
                    fprintf(stderr, "writer %d: %s\n", writer, error.c_str());
                    _exit(1);
                }
            // Without this exit the child would go on with the loop, fork writers of its own and
            // run the parent's checks.
            _exit(0);
        }
        children.push_back(child);
    }
    // All writers must have ended before the values are read, otherwise one not yet written would
    // look lost.
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int writer = 0; writer < writers; ++writer)
        for (int n = 0; n < writes; ++n) {
            std::optional<SettingsValue> value;
            std::string error, name = "W" + std::to_string(writer) + "_" + std::to_string(n);
            ASSERT_TRUE(store.Read(SettingsRoot::CurrentUser, kUserKey, name, value, error)) << error;
            EXPECT_TRUE(value && value->dword == static_cast<uint32_t>(n)) << name;
        }
    EXPECT_FALSE(std::filesystem::exists(dir.File("user.reg.lock")));
}
