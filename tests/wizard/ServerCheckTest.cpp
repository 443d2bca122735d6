/*
 * Drives the server check, through its button, its direct start and its single steps, against a
 * sandbox update server, and judges it by the page reached, the log, the questions asked and the
 * FTP commands the server recorded. Failures come from faults set on the sandbox, from files
 * changed in its folder or from changed settings. Cases of one test share the fixture's state, so
 * what one case changes must be put back or allowed for in the next. Steps called on their own
 * need their connection, and where files are used their folder or verified release, prepared
 * first.
 */
#include "common/RinnovoError.h"
#include "wizard/ServerFixture.h"

#include <algorithm>
#include <fstream>

namespace {

// Gives the text of the exception a step throws, or an empty string when it returns normally, so
// comparing with a message also proves that the step threw. Something thrown that is not a
// std::exception passes through to the test.
std::string ErrorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Compares whole strings: an FTP command has to match together with its argument.
bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

} // namespace

TEST_F(ServerFixture, AvantiChecksTheServerAndReachesTheNotesPage) {
    // Sorted, these are ALFA, Beta, velmar; the questions checked below come in the reverse order,
    // velmar, Beta, ALFA.
    state.ConfiguredAliases = "velmar,ALFA,Beta";
    // None of the three databases exists: each is given up on when it cannot be opened.
    view.answers[Question::DatabaseUnavailable] = {false, false, false};
    serverCheck->BtnDownloadClick();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg);
    EXPECT_TRUE(view.windowEnabled);
    EXPECT_TRUE(view.dialogResults.empty()) << "the backup memorandum was shown";
    EXPECT_EQ(wizardState.ProgramCatalog.size(), 11u);
    // VELMAR.EXE and VelmarDB.dll need group 1, Contab.EXE sub-group 4: all installed; the
    // report needs group 2, which is not, and the updater is not on this server.
    ListingList& candidates = wizardState.RemoteProgramFiles;
    EXPECT_GE(candidates.IndexOfName("VELMAR.EXE"), 0);
    EXPECT_GE(candidates.IndexOfName("CONTAB.EXE"), 0);
    EXPECT_EQ(candidates.IndexOfName("FATTURE.RPT"), -1);
    EXPECT_NE(LogText().find(
                  "Programma [NolvoUpdate.EXE] presente nel file di directory, ma non trovato sul server!"),
              std::string::npos);
    // The databases are examined in sorted order, from the last to the first, and given up on.
    ASSERT_EQ(view.questionsAsked.size(), 3u);
    EXPECT_NE(view.questionsAsked[0].find("\"velmar\""), std::string::npos);
    EXPECT_NE(view.questionsAsked[1].find("\"Beta\""), std::string::npos);
    EXPECT_NE(view.questionsAsked[2].find("\"ALFA\""), std::string::npos);
    EXPECT_TRUE(wizardState.UpdateAliases.empty());
    EXPECT_EQ(view.progressMax["pbConnServ"], 3);

    std::vector<std::string> verbs = FtpVerbs();
    // Index of the first use of a command. One that was never sent gets the size of the list, so a
    // missing SIZE makes the order check below fail.
    auto at = [&](const std::string& verb) {
        return std::find(verbs.begin(), verbs.end(), verb) - verbs.begin();
    };
    // Written as i + 1 < size because each step looks at the next command too; size() - 1 would
    // wrap round to a huge number on an empty list.
    for (size_t i = 0; i + 1 < verbs.size(); ++i) {
        if (verbs[i] == "CWD /Updates/Velmar") {
            EXPECT_EQ(verbs[i + 1], "PWD") << "every folder change is read back";
        }
    }
    EXPECT_LT(at("SIZE /Updates/Velmar/UpdProg.txt"), at("RETR /Updates/Velmar/UpdProg.txt"));
    EXPECT_TRUE(Contains(verbs, "CWD /_zip"));
}

TEST_F(ServerFixture, TheBusyMarkerStopsTheCheckUnlessForcedOrInDebugMode) {
    sandbox.SetFaults({{"busy", "Aggiornamento del server in corso\r\nRiprovare alle 14"}});
    // Each line of the marker is given back with its own line end: the two lines make two, though
    // the second has none in the file. The empty marker below has no lines, and only the heading
    // is left.
    EXPECT_EQ(ErrorOf([&] { serverCheck->BtnDownloadClick(); }),
              "Non è possibile proseguire:\r\nAggiornamento del server in corso\r\nRiprovare alle 14\r\n");
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNolvoUpdate);

    sandbox.SetFaults({{"busy", ""}});
    EXPECT_EQ(ErrorOf([&] { serverCheck->BtnDownloadClick(); }), "Non è possibile proseguire:\r\n")
        << "an empty marker is busy too";

    auto markerFetches = [&] {
        std::vector<std::string> verbs = FtpVerbs();
        return std::count(verbs.begin(), verbs.end(), "RETR /Updates/Velmar/_busy.inf");
    };
    // The checks above have already fetched the marker, so the count is compared with its value
    // here and not with zero.
    long before = markerFetches();
    state.ForcedUpdate = true;
    std::string text;
    EXPECT_FALSE(serverCheck->CheckServerBusy(text));
    EXPECT_EQ(markerFetches(), before) << "forced: the marker is not even fetched";
    // Switched off again so that debug mode alone has to explain the next result; the busy fault
    // is still set on the server.
    state.ForcedUpdate = false;
    state.DebugMode = true;
    EXPECT_FALSE(serverCheck->CheckServerBusy(text)) << "debug mode ignores the marker";
}

TEST_F(ServerFixture, TheReleaseFileGivesThePublishedLevels) {
    struct Case {
        const char* content;
        int32_t db, notes;
        // Whether the levels are taken from the file; when they are not, the log must tell of the
        // wrong number of lines.
        bool read;
    } cases[] = {
        {"Velmar 2026\r\n245:17\r\n", 245, 17, true},
        {"Velmar 2026\r\n245\r\n", 245, 0, true},
        {"Velmar 2026\r\nabc:17\r\n", 0, 17, true},
        {"Velmar 2026\r\n300:20\r\n\r\n", 0, 17, false}, // a third, empty line: levels kept
    };
    // The order counts: the last case expects 0 and 17, which are the levels the third one left,
    // and not the 300 and 20 of its own file. It is also the only case that expects the notice in
    // the log, so it cannot disturb the others.
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the whole content is on
        // disk before the server is asked for it.
        std::ofstream(sandbox.LocalPath("/Updates/Velmar/Release.txt"), std::ios::binary) << c.content;
        ftp.DoConnectFTP();
        VerifyServerRelease(); // the server signed each release file anew
        ASSERT_TRUE(serverCheck->CollegaServizioNolvo()) << "the check passes in every case";
        EXPECT_EQ(state.PublishedDbLevel, c.db) << c.content;
        EXPECT_EQ(state.PublishedNotesLevel, c.notes) << c.content;
        // Checks both directions at once: the notice is there when the levels were not read, and
        // absent when they were.
        EXPECT_EQ(LogText().find("linee anziché 2") != std::string::npos, !c.read) << c.content;
    }
}

TEST_F(ServerFixture, AMissingReleaseFileOrExchangeFolderEndsTheProgram) {
    std::filesystem::remove(sandbox.LocalPath("/Updates/Velmar/Release.txt"));
    // The scripted view throws ProcessEnded in place of ending the process, so nothing after that
    // point runs and the view can be examined as it was left.
    EXPECT_THROW(serverCheck->StartWebUpdate(), ScriptedView::ProcessEnded);
    EXPECT_EQ(view.messages.back(), "Errore: \"Impossibile scaricare il file \"Release.txt\"\"");
    EXPECT_TRUE(view.windowEnabled);
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpInizia) << "a check that did not pass leaves the first page";
}

TEST_F(ServerFixture, ARefusedBackupEndsTheProgramWithoutConnecting) {
    // Cancel is the only answer prepared, so the backup is refused.
    view.dialogResults = {DialogResult::Cancel};
    EXPECT_THROW(serverCheck->BtnDownloadClick(), ScriptedView::ProcessEnded);
    EXPECT_FALSE(ftp.IsConnected());
    // Being disconnected at the end would also be true after a session that was opened and closed,
    // so the server's record is checked as well.
    EXPECT_FALSE(Contains(FtpVerbs(), "RETR /Updates/Velmar/Release.txt"));
}

TEST_F(ServerFixture, DownloadFileChecksTheAnnouncedSize) {
    ftp.DoConnectFTP();
    // The downloads below give bare file names, so the session has to be in the release folder
    // first.
    ASSERT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
    EXPECT_TRUE(ftp.DownloadFile("Release.txt", state.ProgramFolder + "Release.txt"));
    EXPECT_FALSE(view.abortEnabled) << "Interrompi is enabled only while the download runs";

    EXPECT_FALSE(ftp.DownloadFile("Nessuno.txt", state.ProgramFolder + "Nessuno.txt"));
    sandbox.SetFaults({{"missing", {"VELMAR.EXE"}}});
    EXPECT_FALSE(ftp.DownloadFile("VELMAR.EXE", state.ProgramFolder + "VELMAR.EXE"));
    EXPECT_NE(LogText().find("File \"VELMAR.EXE\" non trovato sul server"), std::string::npos);

    // Emptying the list of missing files leaves the refused SIZE as the one cause of this failure.
    sandbox.SetFaults({{"missing", nlohmann::json::array()}, {"size_refused", {"*"}}});
    EXPECT_FALSE(ftp.DownloadFile("VELMAR.EXE", state.ProgramFolder + "VELMAR.EXE"));
    // -1 stands for a size that is not known, which an empty file's 0 could not express.
    EXPECT_EQ(wizardState.RemoteFileSize, -1);
    EXPECT_FALSE(std::filesystem::exists(state.ProgramFolder + "VELMAR.EXE")) << "no size, no retrieve";
}

TEST_F(ServerFixture, ChangeDirOnHostIsExactAndAMissingFolderIsNoError) {
    ftp.DoConnectFTP();
    EXPECT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
    EXPECT_FALSE(ftp.ChangeDirOnHost("/Updates/NonEsiste"));
    EXPECT_NE(LogText().find("Non esiste la directory \"/Updates/NonEsiste\" sul server."),
              std::string::npos);
    EXPECT_TRUE(ftp.IsConnected()) << "a refused CWD keeps the connection";
    // A further change of folder proves that the session still works after the refusal, beyond
    // what the connected flag says.
    EXPECT_TRUE(ftp.ChangeDirOnHost("/_zip"));
}

// The operator reads why in the results box, in Italian; curl's or the server's own words follow
// in parentheses for support.
TEST_F(ServerFixture, AFailedConnectionShowsTheResultsPageWithTheReason) {
    int closedPort = 0;
    {
        // This second server ends with the block, which leaves a port number where nothing listens
        // any more: connecting there is refused at once.
        UpdateServerSandbox gone;
        closedPort = gone.FtpPort();
    }
    // A reference, so the port and password set in the loop reach the settings the connection
    // uses.
    DeploySettings& deploy = wizardState.Deploy;
    struct Case {
        int port;
        std::string password;
        std::string reason;
    } cases[] = {
        {sandbox.FtpPort(), "wrong",
         "Accesso al server 127.0.0.1:" + std::to_string(sandbox.FtpPort()) +
             " rifiutato: nome utente o password non validi (530 "},
        {closedPort, sandbox.Password(),
         "Connessione rifiutata dal server 127.0.0.1:" + std::to_string(closedPort) + " (curl: "},
    };
    for (const Case& c : cases) {
        deploy.UpdateServerFtpPort = c.port;
        deploy.FtpPassword = c.password;
        // The flag and the page are put back for each case; otherwise the second would pass on
        // what the first left behind.
        state.ConnectionFailed = false;
        view.ShowPage(WizardPage::nbpInizia);
        ftp.DoConnectFTP();
        EXPECT_TRUE(state.ConnectionFailed);
        EXPECT_EQ(view.CurrentPage(), WizardPage::nbpRisultati);
        // The expected reasons stop just after the opening parenthesis and the code or the word
        // curl, because the words that follow belong to the server or to libcurl.
        EXPECT_NE(LogText().find(c.reason), std::string::npos) << LogText();
        EXPECT_EQ(LogText().find("wrong"), std::string::npos) << "the password is never logged";
    }
    EXPECT_NE(dir.Read("Velmar/Rinnovo.log").find(cases[1].reason), std::string::npos)
        << "the log file keeps it too";
}

TEST_F(ServerFixture, TheCheckPassesInActiveModeToo) {
    view.checked["cbPassiveMode"] = false;
    serverCheck->BtnDownloadClick();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg);
    std::vector<std::string> verbs = FtpVerbs();
    // libcurl tries EPRT first and falls back to PORT, so either one shows active mode.
    EXPECT_TRUE(std::any_of(verbs.begin(), verbs.end(), [](const std::string& verb) {
        return verb.rfind("EPRT", 0) == 0 || verb.rfind("PORT", 0) == 0;
    })) << "the server connects back for the data";
    // A single EPSV or PASV would mean that one of the sessions ignored the unticked box.
    EXPECT_FALSE(std::any_of(verbs.begin(), verbs.end(), [](const std::string& verb) {
        return verb.rfind("EPSV", 0) == 0 || verb.rfind("PASV", 0) == 0;
    }));
}

TEST_F(ServerFixture, TheDirectStartAfterASelfUpdateGoesStraightToTheNotes) {
    // Set before BuildPieces, so that the pieces built there see the parameter.
    secondParameter = "FTPDIRECT";
    BuildPieces();
    serverCheck->DirectStart();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg);
    EXPECT_TRUE(view.dialogResults.empty()) << "the backup was confirmed first";
    EXPECT_EQ(LogText().find("Ricerca nuova versione"), std::string::npos) << "no second self-update check";
    EXPECT_FALSE(Contains(FtpVerbs(), "RETR /Updates/Velmar/_busy.inf")) << "no busy check";

    view.dialogResults = {DialogResult::Cancel};
    // A refusal after the button ends the process by an exception; here DirectStart returns
    // normally and only asks the view to close.
    serverCheck->DirectStart();
    EXPECT_EQ(view.closeRequests, 1) << "a refused backup closes the window";
}

// A release that is not the one the maker signed stops the check before any of it is used: the
// catalogue is not read, the release file's levels are not taken, no program is fetched.
TEST_F(ServerFixture, AReleaseThatIsNotTheSignedOneStopsTheCheckBeforeItIsUsed) {
    const std::string manifest = sandbox.LocalPath("/Updates/Velmar/Release.manifest");
    const std::string kept = dir.File("Release.manifest.kept");
    // The first case deletes the manifest, so a copy outside the server's folder is needed to
    // restore it after each case.
    std::filesystem::copy_file(manifest, kept);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string expected;
    } cases[] = {
        {"no manifest", [&] { std::filesystem::remove(manifest); },
         "Aggiornamento rifiutato: il server non offre il manifesto firmato del rilascio "
         "(\"/Updates/Velmar/Release.manifest\")"},
        {"a tampered catalogue",
         [&] {
             // The manifest keeps the hash of the right catalogue, so the altered one no longer
             // matches it.
             sandbox.SetFaults({{"tamper", {"UpdProg.txt"}}});
         },
         "Il file \"/Updates/Velmar/UpdProg.txt\" scaricato dal server non corrisponde al manifesto firmato "
         "del "
         "rilascio (impronta SHA-256 diversa): non viene usato"},
        {"an older release",
         [&] {
             // The current release is verified and recorded as installed before the server goes
             // back to an older manifest. Without that record there would be nothing for the
             // offered release to be older than.
             VerifyServerRelease();
             RecordVerifiedRelease(wizardState, registry);
             sandbox.SetFaults({{"old_manifest", nlohmann::json::object()}});
         },
         "Il server offre una versione precedente a quella già installata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // Commands recorded so far, by earlier cases and by the verification in the last one, are
        // left out of the search below, which starts at this index.
        size_t mark = FtpVerbs().size();
        EXPECT_EQ(ErrorOf([&] { serverCheck->BtnDownloadClick(); }), c.expected);
        EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNolvoUpdate);
        EXPECT_TRUE(wizardState.ProgramCatalog.empty());
        EXPECT_EQ(wizardState.RemoteProgramFiles.Count(), 0u);
        std::vector<std::string> verbs = FtpVerbs();
        EXPECT_FALSE(std::any_of(verbs.begin() + mark, verbs.end(), [](const std::string& verb) {
            return verb == "LIST /Updates/Velmar/" || verb.rfind("STOR", 0) == 0;
        })) << "nothing is listed or packed";

        // The same fault is met again by the other way in, the direct start, which must stop with
        // the same text.
        secondParameter = "FTPDIRECT";
        BuildPieces();
        // The check started by the button has used up its answer to the backup question, so
        // another Ok is needed to get as far as the release.
        view.dialogResults = {DialogResult::Ok};
        EXPECT_EQ(ErrorOf([&] { serverCheck->DirectStart(); }), c.expected) << "after a self-update too";
        EXPECT_TRUE(wizardState.ProgramCatalog.empty());
        // From here to the end of the loop everything the case changed is put back: the parameter
        // and the pieces built with it, the answer to the backup question, the faults and the
        // manifest.
        secondParameter.clear();
        BuildPieces();
        view.dialogResults = {DialogResult::Ok};
        sandbox.ClearFaults();
        // Overwriting must be allowed: only the first case removed the manifest, and copy_file
        // fails by default when the target exists.
        std::filesystem::copy_file(kept, manifest, std::filesystem::copy_options::overwrite_existing);
    }

    // The release file comes later, in the check that ends the program when it fails.
    sandbox.SetFaults({{"tamper", {"Release.txt"}}});
    // A value the sandbox's release file does not give, so that levels taken by mistake would
    // show.
    state.PublishedDbLevel = -7;
    EXPECT_THROW(serverCheck->BtnDownloadClick(), ScriptedView::ProcessEnded);
    EXPECT_EQ(view.messages.back(),
              "Errore: \"Il file \"/Updates/Velmar/Release.txt\" scaricato dal server non "
              "corrisponde al manifesto firmato del rilascio (impronta SHA-256 diversa): non "
              "viene usato\"");
    EXPECT_EQ(state.PublishedDbLevel, -7) << "its levels are not taken";
}

// Both ends have to agree: the server is started with --ftps and the deployment settings turn FTPS
// on for the client.
struct TlsServerFixture : ServerFixture {
    // Static because the result is needed to construct the base, before this object's own part
    // exists.
    static UpdateServerSandbox::Options TlsOnly() {
        UpdateServerSandbox::Options options;
        options.extraOptions = {"--ftps"};
        return options;
    }
    TlsServerFixture() : ServerFixture(TlsOnly()) { wizardState.Deploy.UpdateServerFtps = true; }
};

// Over TLS the sessions are passive, also with "Modalità passiva" unticked: this platform's
// libcurl cannot protect a data connection the server opens.
TEST_F(TlsServerFixture, TheCheckRunsOverTlsWithAServerThatTakesNothingElse) {
    view.checked["cbPassiveMode"] = false;
    serverCheck->BtnDownloadClick();
    EXPECT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg) << LogText();
    EXPECT_TRUE(wizardState.VerifiedRelease);
    std::vector<std::string> verbs = FtpVerbs();
    EXPECT_GE(std::count(verbs.begin(), verbs.end(), "AUTH TLS"), 3) << "every connection of the check";
    // AUTH TLS protects only the control connection; PROT P asks for the same on the data
    // connections, so both are counted.
    EXPECT_GE(std::count(verbs.begin(), verbs.end(), "PROT P"), 3);
    EXPECT_TRUE(Contains(verbs, "RETR /Updates/Velmar/Release.manifest"));
    EXPECT_FALSE(std::any_of(verbs.begin(), verbs.end(), [](const std::string& verb) {
        return verb.rfind("EPRT", 0) == 0 || verb.rfind("PORT", 0) == 0;
    }));
    const std::string notice = "Connessione protetta (FTP su TLS): si usa la modalità passiva";
    std::string logged = LogText();
    ASSERT_NE(logged.find(notice), std::string::npos) << logged;
    // The first and the last place found are the same only when the text occurs once.
    EXPECT_EQ(logged.find(notice), logged.rfind(notice)) << "said once";

    // Only the client's side is switched off; the server still insists on TLS, so the refusal must
    // come from it.
    wizardState.Deploy.UpdateServerFtps = false;
    ftp.DoConnectFTP();
    EXPECT_FALSE(ftp.IsConnected()) << "this server refuses a session in the clear";
    EXPECT_NE(LogText().find("SSL/TLS required on the control channel"), std::string::npos) << LogText();
}

// A server that refuses every protected data connection (522): the run's log says why, in
// Italian, with the server's words.
TEST_F(TlsServerFixture, ARefusedDataConnectionIsExplainedInTheRunsLog) {
    ftp.DoConnectFTP();
    ASSERT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
    // Set after the login and the change of folder, so that the control session is already up and
    // the data connection is what fails.
    sandbox.SetFaults({{"tls_reuse", "refused"}});
    EXPECT_FALSE(ftp.DownloadFile("Release.txt", state.ProgramFolder + "Release.txt"));
    std::string logged = LogText();
    EXPECT_NE(logged.find("Trasferimento del file \"Release.txt\" non riuscito: Il server FTP " +
                          sandbox.Host() + ":" + std::to_string(sandbox.FtpPort()) +
                          " ha rifiutato la connessione dati protetta (FTP su TLS): il server richiede il "
                          "riuso della sessione TLS della connessione di controllo su ogni connessione dati, "
                          "e questa non l'ha ripresa (522 SSL connection failed: session reuse required)"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(ftp.IsConnected()) << "the session goes on";
}
