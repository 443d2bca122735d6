/*
 * Checks the backup reminder: its texts and picture, and which answers let the update go on. The
 * answers are a table of actions, each run by ExecWhile on an open dialog and compared with the
 * result code. Only confirming the backup may give Accepted, whether by click or by Enter.
 */
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"

#include "gui/DialogTesting.h"

namespace {

TEST(TF_Rinnovo_DisclaimerSalvataggio, ShowsTheMemorandumTexts) {
    TF_Rinnovo_DisclaimerSalvataggio dialog;
    ExpectTexts(
        dialog, "Memorandum per il backup dei dati",
        {
            {"lbBackupImportante",
             "Effettuare regolarmente il backup dei Vostri dati è importante. Il salvataggio dei Vostri dati "
             "Vi mette al riparo da qualsiasi problema di tipo tecnico (hardware o software) che può avere "
             "il "
             "Vostro sistema."},
            {"lbDomandaBackup", "Hai effettuato il backup del/i database di Velmar?", true},
            {"lbGuasti",
             "I Vostri dati si possono rovinare a seguito di guasti hardware, come la rottura del disco "
             "fisso "
             "o a seguito di spegnimenti improvvisi del sistema. Nolvo s.r.l. non è responsabile in alcun "
             "modo dei dati, che sono di Vostra proprietà."},
            {"lbComandiBackup",
             "Nolvo mette a disposizione alcuni semplici comandi per effettuare rapidamente il backup dei "
             "Vostri dati su supporti USB esterni o su CD riscrivibili. Per sapere come utilizzarli, "
             "contatta il supporto tecnico."},
            {"lbDanniDatabase", "Eventuali danni al database possono comparire solo dopo alcuni giorni di "
                                "utilizzo, oppure durante un aggiornamento di Velmar."},
            {"lbAnalisiInLinea",
             "Se pensate che il Vostro database Velmar possa aver subito dei danni, contattate il supporto "
             "tecnico per una analisi in linea dei dati.",
             true},
            {"btnOk", "Si, ho effettuato il backup dei dati"},
            {"btnAnnulla", "Non ho effettuato il backup"},
        });
    // Enter goes to the default button when no other button has the focus, so this property
    // decides what a plain Enter means.
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOk")->isDefault());
    // A picture that fails to load leaves a null pixmap and an empty space, with no error of its
    // own.
    EXPECT_FALSE(Child<QLabel>(dialog, "imgHeader")->pixmap().isNull());
}

// Only the confirmation is Accepted: the caller goes on to connect only then.
TEST(TF_Rinnovo_DisclaimerSalvataggio, OnlyTheConfirmationIsAccepted) {
    // The text in each entry only labels a failure through SCOPED_TRACE; the action and the
    // expected code are what is tested.
    const Answer answers[] = {
        {"confirmation button", [](QDialog& d) { Click(d, "btnOk"); }, QDialog::Accepted},
        {"Enter on the first focus", [](QDialog& d) { PressEnter(d); }, QDialog::Accepted},
        {"no-backup button", [](QDialog& d) { Click(d, "btnAnnulla"); }, QDialog::Rejected},
        {"Enter on the no-backup button",
         [](QDialog& d) {
             // With the focus on the refusing button, Enter must press that one and not the
             // default btnOk, or a user going by keyboard would confirm a backup that was never
             // made.
             Child<QPushButton>(d, "btnAnnulla")->setFocus();
             PressEnter(d);
         },
         QDialog::Rejected},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.how);
        // Built anew in each round, so the focus moved by one answer cannot affect another.
        TF_Rinnovo_DisclaimerSalvataggio dialog;
        EXPECT_EQ(ExecWhile(dialog, [&] { answer.give(dialog); }), answer.result);
    }
}

} // namespace
