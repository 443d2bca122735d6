/*
 * Checks the text form of a chain of signing keys, in which each rotation hands over from one key
 * to the next at a given time. Helpers make signed links with test signers, WriteReleaseKeys turns
 * them into text, and ParseReleaseKeys reads that back or throws RinnovoError. The throw is turned
 * into a string, so that one table can hold the refused texts with their messages.
 */
#include "common/ReleaseKeys.h"
#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "support/Signer.h"

#include <gtest/gtest.h>

namespace {

// An accepted text gives the empty string, so "" means no error.
std::string ErrorOf(const std::string& text) {
    try {
        ParseReleaseKeys(text);
    } catch (const RinnovoError& error) {
        return error.what();
    }
    return {};
}

int64_t Time(const char* text) {
    int64_t seconds = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(ParseUtcTime(text, seconds)) << text;
    return seconds;
}

KeyRotation Rotation(const Signer& from, const Signer& next, const char* since) {
    // The signature is empty at first: the statement to sign holds the two keys and the time, so
    // it can be built before there is a signature.
    KeyRotation rotation{from.PublicKey(), next.PublicKey(), Time(since), {}};
    std::string signature = from.Sign(RotationStatement(rotation));
    // Drops the last character of what Sign returns, since the signature stands last on its line
    // in the chain and the writer ends the line itself.
    rotation.Signature = signature.substr(0, signature.size() - 1);
    return rotation;
}

} // namespace

TEST(ReleaseKeys, AChainReadsBackAsWrittenAndSignsAStatementOfItsOwn) {
    Signer first, second, third;
    ReleaseKeys keys;
    keys.Rotations = {Rotation(first, second, "2026-01-10T08:00:00Z"),
                      Rotation(second, third, "2026-06-01T00:00:00Z")};
    const std::string text = WriteReleaseKeys(keys);
    EXPECT_EQ(text, "Rinnovo-Release-Keys 1\nrotation " + first.PublicKey() + " " + second.PublicKey() +
                        " 2026-01-10T08:00:00Z " + keys.Rotations[0].Signature + "\nrotation " +
                        second.PublicKey() + " " + third.PublicKey() + " 2026-06-01T00:00:00Z " +
                        keys.Rotations[1].Signature + "\nend 2\n");
    ReleaseKeys read = ParseReleaseKeys(text);
    ASSERT_EQ(read.Rotations.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.Rotations[i].FromKey, keys.Rotations[i].FromKey);
        EXPECT_EQ(read.Rotations[i].NextKey, keys.Rotations[i].NextKey);
        EXPECT_EQ(read.Rotations[i].From, keys.Rotations[i].From);
        EXPECT_EQ(read.Rotations[i].Signature, keys.Rotations[i].Signature);
    }
    // What the old key signs is no manifest and no program: a text of its own.
    EXPECT_EQ(RotationStatement(keys.Rotations[0]), "Rinnovo-Release-Key-Rotation 1 " + first.PublicKey() +
                                                        " " + second.PublicKey() + " 2026-01-10T08:00:00Z\n");
}

// Whatever is not exactly a chain the maker's tool writes is refused, naming the line; a chain that
// does not hold together too, before any signature is looked at.
TEST(ReleaseKeys, AnythingButAWholeChainIsRefused) {
    Signer a, b, c, d;
    const KeyRotation ab = Rotation(a, b, "2026-01-10T08:00:00Z");
    const KeyRotation bc = Rotation(b, c, "2026-02-10T08:00:00Z");
    // The optional time replaces the date's text and nothing else, so a malformed date can stand
    // in an otherwise well-formed line.
    auto line = [](const KeyRotation& r, const std::string& since = {}) {
        return "rotation " + r.FromKey + " " + r.NextKey + " " +
               (since.empty() ? UtcTimeText(r.From) : since) + " " + r.Signature + "\n";
    };
    const std::string head = "Rinnovo-Release-Keys 1\n";
    // The last character before "=" carries two bits no byte uses: another one there spells the
    // same key otherwise.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string nonCanonical = ab.FromKey;
    // A 32-byte key is 43 base64 characters and one "=", so index 42 is the last that carries
    // data. Flipping the lowest bit of its place in the alphabet swaps neighbours such as "A" and
    // "B" and stays within 0 to 63.
    nonCanonical[42] = alphabet[alphabet.find(nonCanonical[42]) ^ 1];
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", "Catena delle chiavi di firma non valida: il testo è vuoto"},
        {"another file", "Rinnovo-Release-Manifest 1\n", "riga 1: non è una catena delle chiavi di firma"},
        {"another version", "Rinnovo-Release-Keys 2\n" + line(ab) + "end 1\n",
         "riga 1: versione del formato \"2\" non supportata"},
        {"cut", head + line(ab), "manca la riga finale \"end\""},
        {"cut in a line", head + line(ab).substr(0, 50), "riga 2: riga senza fine riga"},
        {"a wrong count", head + line(ab) + "end 2\n", "riga 3: la riga finale non indica il numero"},
        {"text after the end", head + line(ab) + "end 1\n\n", "riga 4: testo dopo la riga finale"},
        {"no rotation", head + "end 0\n", "la catena non elenca alcuna rotazione"},
        {"a line of another kind", head + "key " + ab.FromKey + "\nend 1\n",
         "riga 2: attesa la riga \"rotation"},
        {"two blanks", head + "rotation  " + line(ab).substr(9) + "end 1\n", "riga 2: attesa la riga"},
        {"CR LF", head + line(ab).substr(0, line(ab).size() - 1) + "\r\nend 1\n", "riga 2: firma non valida"},
        {"a short key",
         head + "rotation AAAA " + ab.NextKey + " 2026-01-10T08:00:00Z " + ab.Signature + "\nend 1\n",
         "riga 2: chiave non valida"},
        {"a key spelt otherwise",
         head + "rotation " + nonCanonical + " " + ab.NextKey + " 2026-01-10T08:00:00Z " + ab.Signature +
             "\nend 1\n",
         "riga 2: chiave non valida"},
        {"a local time", head + line(ab, "2026-01-10 08:00:00") + "end 1\n", "riga 2: attesa la riga"},
        {"an impossible date", head + line(ab, "2026-02-30T08:00:00Z") + "end 1\n",
         "riga 2: data non valida"},
        {"a broken link", head + line(ab) + line(Rotation(c, d, "2026-03-10T08:00:00Z")) + "end 2\n",
         "riga 3: catena interrotta"},
        {"a loop", head + line(ab) + line(Rotation(b, a, "2026-03-10T08:00:00Z")) + "end 2\n",
         "riga 3: la catena torna alla chiave"},
        {"a rotation onto its own key", head + line(Rotation(a, a, "2026-03-10T08:00:00Z")) + "end 1\n",
         "riga 2: la catena torna alla chiave"},
        {"an older rotation after a newer one",
         head + line(bc) + line(Rotation(c, d, "2026-02-01T00:00:00Z")) + "end 2\n",
         "riga 3: la rotazione del 2026-02-01T00:00:00Z non è successiva"},
        {"two at the same time", head + line(ab) + line(Rotation(b, c, "2026-01-10T08:00:00Z")) + "end 2\n",
         "non è successiva"},
    };
    for (const Case& c : cases) {
        // An accepted text gives "", which contains none of the expected texts, so it fails the
        // check too.
        std::string error = ErrorOf(c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
    // The same building blocks make a good chain, so the refusals above come from what each case
    // changes.
    EXPECT_EQ(ErrorOf(head + line(ab) + line(bc) + "end 2\n"), "");
}
