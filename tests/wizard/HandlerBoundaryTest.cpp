/*
 * Passes throwing handlers to RunHandler with a ScriptedView and checks what each leaves behind: a
 * false return, one error on the view and the same text in the optional string. A handler that
 * returns normally gives true and leaves both untouched, while the ProcessEnded that the view
 * throws must come out to the caller.
 */
#include "wizard/HandlerBoundary.h"
#include "common/RinnovoError.h"
#include "platform/FtpClient.h"
#include "platform/firebird/Attachment.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

// Each family of errors the subsystems raise, raised for real where a subsystem can raise it.
TEST(HandlerBoundary, ShowsTheErrorOfEverySubsystemAndEndsOnlyTheHandler) {
    TempDir dir;
    struct Case {
        const char* family;
        std::function<void()> handler;
        std::string shown; // empty: the error's own text, whatever it is
    } cases[] = {
        {"the program's own", [] { throw RinnovoError("Impossibile collegarsi"); }, "Impossibile collegarsi"},
        {"the FTP client's", [] { platform::FtpClient().ChangeDir("/Updates/Velmar"); }, ""},
        {"the database's",
         [&] {
             // The folder is new and empty, so the attach fails for real and the error carries the
             // database library's own text.
             platform::firebird::Attachment::Attach({dir.File("missing.fdb"), "SYSDBA", "", 3, ""});
         },
         ""},
        {"memory", [] { throw std::bad_alloc(); }, "Memoria insufficiente per proseguire."},
        {"the library's", [] { std::string().at(1); }, ""},
        {"anything else", [] { throw 42; }, "Errore imprevisto."},
    };
    for (const Case& c : cases) {
        ScriptedView view;
        std::string shown;
        EXPECT_FALSE(RunHandler(view, c.handler, &shown)) << c.family;
        ASSERT_EQ(view.errors.size(), 1u) << c.family;
        EXPECT_EQ(view.errors[0], shown);
        EXPECT_FALSE(shown.empty()) << c.family;
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown);
        }
    }
    ScriptedView view;
    // Not empty, so that a success which cleared the string would show.
    std::string shown = "untouched";
    EXPECT_TRUE(RunHandler(
        view, [] {}, &shown));
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(shown, "untouched");
}

TEST(HandlerBoundary, TheDatabaseErrorSaysWhereItComesFrom) {
    TempDir dir;
    ScriptedView view;
    RunHandler(view, [&] {
        platform::firebird::Attachment::Attach({dir.File("missing.fdb"), "SYSDBA", "", 3, ""});
    });
    ASSERT_EQ(view.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(view.errors[0].rfind("Errore del database: ", 0), 0u) << view.errors[0];
    EXPECT_NE(view.errors[0].find("missing.fdb"), std::string::npos) << "the server's text is kept";
}

TEST(HandlerBoundary, AViewsEndOfTheProcessPassesThrough) {
    ScriptedView view;
    try {
        RunHandler(view, [&] { view.EndProcess(3); });
        // Reached only when RunHandler returned instead of letting ProcessEnded through.
        FAIL() << "the end of the process was swallowed";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.exitCode, 3);
    }
    EXPECT_TRUE(view.errors.empty());
}
