/*
 * Checks the warning shown when a system has not been updated for a long time: its texts, which
 * answers count as consent, and the header line that carries a date. The header starts as a
 * template with a "%s" placeholder, SetHeaderText replaces the whole template, and SetHeaderDate
 * fills the placeholder in. The last test makes the header longer and expects the fixed size of
 * the dialog to follow.
 */
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"

#include "gui/DialogTesting.h"

namespace {

// The dialog is expected to show this text with "%s" still in it until a date is set, which is why
// the text check uses it unchanged.
const char* const HeaderTemplate =
    "Velmar, su questo sistema, non viene più aggiornato dal %s. L'aggiornamento Vi "
    "impegnerà molto tempo e metterà sotto stress il Vostro database.";

TEST(TF_Rinnovo_DisclaimerDaysGone, ShowsTheDisclaimerTexts) {
    TF_Rinnovo_DisclaimerDaysGone dialog;
    ExpectTexts(
        dialog, "Disclaimer per gli aggiornamenti",
        {
            {"lbTitolo", "Sistema non più aggiornato da tempo", true},
            {"lbHeader", HeaderTemplate},
            {"lbIntervalli", "Suggeriamo, per risparmiare tempo, di effettuare l'aggiornamento ad "
                             "intervalli regolari di tempo, ad esempio una volta al mese."},
            {"lbMigliorie",
             "Gli aggiornamenti che mettiamo a disposizione garantiscono che Velmar funzioni correttamente "
             "sui sistemi più recenti, includono le ultime correzioni dei bug trovati e gli aggiornamenti "
             "fiscali, oltre che le migliorie e i nuovi programmi sviluppati."},
            {"lbStressDatabase",
             "Questo aggiornamento, per la sua consistenza, metterà sotto stress il database server. É "
             "importante, a questo punto, aver effettuato un salvataggio. Non interrompere per alcun motivo "
             "la procedura di aggiornamento una volta avviata.",
             true},
            {"lbResponsabilita",
             "Nolvo declina ogni responsabilità per la perdita anche parziale dei Vostri dati in seguito "
             "all'aggiornamento.",
             true, true},
            {"btnOk", "Ho letto, continua con l'aggiornamento"},
            {"btnAnnulla", "Faccio un salvataggio prima dell'aggiornamento"},
        });
    // As the default button, btnOk also answers Enter, which the test of the answers relies on.
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOk")->isDefault());
    EXPECT_FALSE(Child<QLabel>(dialog, "imgHeader")->pixmap().isNull());
}

TEST(TF_Rinnovo_DisclaimerDaysGone, OnlyContinuingIsAccepted) {
    const Answer answers[] = {
        {"continue button", [](QDialog& d) { Click(d, "btnOk"); }, QDialog::Accepted},
        {"Enter on the first focus", [](QDialog& d) { PressEnter(d); }, QDialog::Accepted},
        {"backup-first button", [](QDialog& d) { Click(d, "btnAnnulla"); }, QDialog::Rejected},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.how);
        // A new dialog for each answer, so that no focus or result code is carried over from the
        // one before.
        TF_Rinnovo_DisclaimerDaysGone dialog;
        EXPECT_EQ(ExecWhile(dialog, [&] { answer.give(dialog); }), answer.result);
    }
}

TEST(TF_Rinnovo_DisclaimerDaysGone, TheDateTakesThePlaceOfTheFirstPlaceholderOnly) {
    TF_Rinnovo_DisclaimerDaysGone dialog;
    auto* header = Child<QLabel>(dialog, "lbHeader");
    dialog.SetHeaderDate(QStringLiteral("15/03/2023"));
    EXPECT_EQ(header->text().toStdString(),
              "Velmar, su questo sistema, non viene più aggiornato dal 15/03/2023. "
              "L'aggiornamento Vi impegnerà molto tempo e metterà sotto stress il "
              "Vostro database.");

    // Each case sets a text and then a date. In "%s%s" with "1/2/2023" the first placeholder
    // becomes the date and the second stays, giving "1/2/2023%s".
    struct Case {
        const char* text;
        const char* date;
        const char* expected;
    };
    const Case cases[] = {
        {"dal %s, non dal %s", "15/03/2023", "dal 15/03/2023, non dal %s"},
        {"%s%s", "1/2/2023", "1/2/2023%s"},
        // The date is inserted as it is, never read as a pattern itself.
        {"dal %s.", "%1 %s", "dal %1 %s."},
        {"senza segnaposto", "15/03/2023", "senza segnaposto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The header must be set again each time, because the previous date has already used up
        // its placeholder.
        dialog.SetHeaderText(QString::fromUtf8(c.text));
        dialog.SetHeaderDate(QString::fromUtf8(c.date));
        EXPECT_EQ(header->text().toStdString(), c.expected);
    }
}

// A header that needs more lines than the designed one still shows in full.
TEST(TF_Rinnovo_DisclaimerDaysGone, ALongerHeaderGrowsTheDialog) {
    TF_Rinnovo_DisclaimerDaysGone dialog;
    dialog.show();
    // Measured after show(), when the layout has given the dialog its designed size, so that the
    // later comparison is between two settled heights.
    const int designedHeight = dialog.height();
    // Eight copies of the template are certain to wrap onto more lines than one copy does.
    dialog.SetHeaderText(QString(HeaderTemplate).repeated(8));
    // Layout changes are posted as events, so the new height can be read only once they have been
    // handled.
    QApplication::processEvents();
    auto* header = Child<QLabel>(dialog, "lbHeader");
    EXPECT_GT(dialog.height(), designedHeight);
    EXPECT_GE(header->height(), header->heightForWidth(header->width()));
    // Growing must move both limits together, or the user could resize the dialog afterwards.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

} // namespace
