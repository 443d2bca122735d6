#pragma once

// The seven pages of the wizard, in the order of the notebook.
enum class WizardPage {
    nbpInizia,
    nbpNolvoUpdate,
    nbpConnessione,
    nbpNoteAgg,
    nbpAggOpzionali,
    nbpElaborazione,
    nbpRisultati,
};

inline constexpr int kWizardPageCount = 7;

inline const char* PageName(WizardPage page) {
    static const char* const names[kWizardPageCount] = {"nbpInizia",   "nbpNolvoUpdate",  "nbpConnessione",
                                                        "nbpNoteAgg",  "nbpAggOpzionali", "nbpElaborazione",
                                                        "nbpRisultati"};
    return names[static_cast<int>(page)];
}
