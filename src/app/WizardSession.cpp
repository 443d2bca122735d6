/*
 * Builds the wizard and what it leans on in dependency order: run folder, state, masks, log,
 * problem reporter, then the wizard itself. Log, reporter and wizard all work with the caller's
 * view, so DropWizard must run before that view goes.
 */
#include "app/WizardSession.h"

#include "common/RinnovoError.h"
#include "database/DatabaseConnection.h"
#include "platform/FtpClient.h"
#include "platform/ServiceManager.h"
#include "platform/UdpClient.h"
#include "programs/Services.h"

#include <utility>

WizardPieces ProductPieces() {
    return {
        [](platform::IClock& clock) { return CreateServiceManager(clock); },
        [] { return std::make_unique<platform::FtpClient>(); },
        [](const platform::PageTrust& trust) { return std::make_unique<platform::PageLoader>(trust); },
        [] { return std::make_unique<DatabaseConnection>(); },
        []() -> std::unique_ptr<platform::IUdpClient> { return std::make_unique<platform::UdpClient>(); },
    };
}

// `registry` is not listed: its initialiser in the class binds it to the member `store`, which
// must therefore stay declared before it.
WizardSession::WizardSession(platform::SettingsStore store, platform::IClock& clock, RegionalFormats formats,
                             std::string deployFile)
    : store(std::move(store)), clock(clock), formats(std::move(formats)), deployFile(std::move(deployFile)) {}

WizardSession::~WizardSession() {
    DropWizard();
}

// The reporter goes first, since its lambda holds the view by reference and writes through m_log.
void WizardSession::DropWizard() {
    registry.SetProblemReporter({});
    m_wizard.reset();
    m_log.reset();
}

Wizard& WizardSession::MakeWizard(ViewPort& view, std::string executablePath,
                                  std::vector<std::string> parameters) {
    DropWizard();
    // A second call keeps the folder already made, so TempFolder stays the same path.
    if (m_runFolder.Path().empty()) {
        std::string folderError;
        if (!m_runFolder.Create(folderError))
            throw RinnovoError(folderError);
    }
    state.TempFolder = m_runFolder.Path();
    nolvoReg = TNolvoReg::Read(registry);
    m_log = std::make_unique<UpdateLog>(state, view, clock, formats);
    // The program folder is looked at when a problem comes, not here, so reports move to the log
    // once it is known; a RinnovoError from the log falls through to the view.
    registry.SetProblemReporter([this, &view](const std::string& problem) {
        try {
            if (!state.ProgramFolder.empty()) {
                m_log->LogMessage(problem);
                return;
            }
        } catch (const RinnovoError&) {
        }
        view.ShowError(problem);
    });
    m_wizard = std::make_unique<Wizard>(Wizard::Context{state, nolvoReg, registry, view, *m_log, clock,
                                                        formats, std::move(executablePath), deployFile,
                                                        std::move(parameters), pieces});
    return *m_wizard;
}
