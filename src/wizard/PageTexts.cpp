/*
 * Maps each wizard page to its fixed Italian title and description through two independent
 * switches, with no state kept between calls. A new page needs a case in both.
 */
#include "wizard/PageTexts.h"

namespace {

// The caption of the notes page's "Annulla" button (Button2), named in that page's text.
const char kButton2Caption[] = "Annulla";

} // namespace

std::string PageTitle(WizardPage page) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a page missing here.
    switch (page) {
    case WizardPage::nbpInizia:
        return "Benvenuti!";
    case WizardPage::nbpNolvoUpdate:
        return "Verifica della versione di Rinnovo";
    case WizardPage::nbpConnessione:
        return "Connessione";
    case WizardPage::nbpNoteAgg:
        return "Aggiornamenti disponibili";
    case WizardPage::nbpAggOpzionali:
        return "Aggiornamenti opzionali";
    case WizardPage::nbpElaborazione:
        return "Recupero degli aggiornamenti";
    case WizardPage::nbpRisultati:
        return "Aggiornamento terminato!";
    }
    // Reached only by a value without a case above; the title is then empty rather than undefined.
    return {};
}

std::string PageDescription(WizardPage page) {
    switch (page) {
    case WizardPage::nbpInizia:
        return "Benvenuti in Rinnovo. Rinnovo procederà come segue:";
    case WizardPage::nbpNolvoUpdate:
        return "Sto cercando una nuova versione di Rinnovo. Se presente, verrà scaricata e avviata.";
    case WizardPage::nbpConnessione:
        return "Rinnovo si sta connettendo al servizio NOLVO per gli aggiornamenti. Attendere qualche "
               "istante.";
    case WizardPage::nbpNoteAgg:
        // The std::string is needed for the + that follows: a literal and a char array cannot be
        // added to each other.
        return std::string("Segue l'elenco degli aggiornamenti disponibili. Facendo click su \"") +
               kButton2Caption +
               "\" gli aggiornamenti NON verranno installati. Una volta installati gli aggiornamenti, "
               "l'elenco "
               "seguente rimane disponibile nella finestra \"Informazioni su\" di Velmar.";
    case WizardPage::nbpAggOpzionali:
        return "Indicare quale aggiornamento opzionale si desidera ricercare in aggiunta all'aggiornamento "
               "automatico";
    case WizardPage::nbpElaborazione:
        // Adjacent literals are joined with nothing between them, so each piece must carry its own
        // blank at the end, as "NOLVO" pages' texts do here.
        return "Durante l'elaborazione nessun posto di lavoro deve essere collegato a Velmar. L'interruzione "
               "di "
               "questa fase impedirà l'esecuzione di Velmar.";
    case WizardPage::nbpRisultati:
        return "Qui di seguito vengono elencate le operazioni effettuate. In caso di anomalie si prega di "
               "contattare "
               "immediatamente il supporto tecnico Nolvo.";
    }
    return {};
}
