#include "programs/Services.h"

#include "common/RinnovoError.h"
#include "platform/ServiceError.h"
#include "programs/ServiceRestartRecord.h"
#include "programs/ServiceTable.h"

#include <string>

using platform::ServiceState;
using platform::TServiceInfo;

namespace {

// For one pass: while a service is waited for, the view keeps serving its events (the window
// repaints, the console hears Ctrl-C).
class ServedWaits {
public:
    ServedWaits(platform::TServiceManager& manager, ViewPort& view) : m_manager(manager) {
        m_manager.SetWaitPump([&view] { view.Pump(); });
    }
    ~ServedWaits() { m_manager.SetWaitPump(nullptr); }
    ServedWaits(const ServedWaits&) = delete;
    ServedWaits& operator=(const ServedWaits&) = delete;

private:
    platform::TServiceManager& m_manager;
};

} // namespace

std::unique_ptr<platform::TServiceManager> CreateServiceManager(platform::IClock& clock) {
    auto manager = std::make_unique<platform::TServiceManager>(clock);
    try {
        manager->SetActive(true);
    } catch (const platform::ServiceError&) {
        // Kept in ActivationError() for the run's log.
    }
    return manager;
}

ServiceRows ServiceRowsOfRun(platform::TServiceManager& manager) {
    ServiceRows rows;
    for (size_t row = 0; row < ServiceTable.size(); ++row) {
        TServiceInfo* service = manager.ServiceByName(ServiceTable[row].ServiceName);
        if (!service)
            continue;
        if (service->State() == ServiceState::Running) {
            rows.stop.set(row);
            rows.start.set(row);
        } else if (service->StartType() == platform::ServiceStartType::Automatic) {
            rows.start.set(row);
        }
    }
    return rows;
}

void StopServices(const ServicesContext& context) {
    platform::TServiceManager& manager = context.serviceManager;
    if (!manager.Active()) {
        context.log.LogMessage("Gestore dei servizi di sistema non raggiungibile (" +
                               manager.ActivationError() +
                               "): i servizi di Velmar non vengono fermati né riavviati");
        return;
    }
    GlobalState& state = context.state;
    ServiceRows rows = ServiceRowsOfRun(manager);
    state.StoppedServices |= rows.stop;
    state.ServicesToStart |= rows.start;
    // Written before the first stop: a run that dies from here on has said what it owes.
    if (state.StoppedServices.any())
        WriteServiceRestartRecord(state, state.ServicesToStart);

    ViewPort& view = context.view;
    ServedWaits served(manager, view);
    view.SetLabel("lbOp", "Operazioni preliminari: interruzione dei servizi...");
    for (size_t row = 0; row < ServiceTable.size(); ++row) {
        // The operator stopped the run: nothing more is stopped, and what was is started again.
        if (state.RunStopped)
            break;
        if (!state.StoppedServices.test(row))
            continue;
        const std::string displayName = ServiceTable[row].DisplayName;
        try {
            TServiceInfo* service = manager.ServiceByName(ServiceTable[row].ServiceName);
            if (!service || service->State() == ServiceState::Stopped)
                continue;
            view.SetLabel("lbSQLnote", displayName);
            view.Pump();
            service->StopService(true);
            state.Record.ServicesStopped.push_back(ServiceTable[row].ServiceName);
            context.log.LogMessage("Fermato il servizio \"" + displayName + "\"...");
        } catch (const platform::ServiceError& error) {
            context.log.LogMessage("Errore <" + std::string(error.what()) + ">");
        }
    }
    view.SetLabel("lbSQLnote", "");
    view.SetLabel("lbOp", "");
}

namespace {

// Starts the rows given whose cached state is Stopped; gives the rows that did not start. With
// `afterADeadRun`, a stop still under way is waited for first: the run that died stopped the
// service, and passed over it would stay stopped and be owed no more. The run's own end leaves
// alone a service whose stop it saw hang.
std::bitset<16> StartRows(const ServicesContext& context, const std::bitset<16>& rows, bool afterADeadRun) {
    platform::TServiceManager& manager = context.serviceManager;
    ViewPort& view = context.view;
    std::bitset<16> failed;
    ServedWaits served(manager, view);
    for (size_t row = 0; row < ServiceTable.size(); ++row) {
        if (!rows.test(row))
            continue;
        const std::string displayName = ServiceTable[row].DisplayName;
        try {
            TServiceInfo* service = manager.ServiceByName(ServiceTable[row].ServiceName);
            // One the run stopped and that has gone from the list stays stopped: say so.
            if (!service && context.state.StoppedServices.test(row)) {
                context.log.LogMessage("Errore <Il servizio \"" + displayName +
                                       "\" non risulta più installato: non è stato riavviato>");
                continue;
            }
            if (afterADeadRun && service && service->State() == ServiceState::StopPending)
                service->WaitForState(ServiceState::Stopped);
            if (!service || service->State() != ServiceState::Stopped)
                continue;
            view.SetLabel("lbSQLnote", displayName);
            view.Pump();
            service->StartService(true);
            context.state.Record.ServicesStarted.push_back(ServiceTable[row].ServiceName);
            context.log.LogMessage("Avviato il servizio \"" + displayName + "\"...");
        } catch (const platform::ServiceError& error) {
            failed.set(row);
            context.log.LogMessage("Errore <" + std::string(error.what()) + ">");
        }
    }
    return failed;
}

// The record keeps what is still owed; a record that cannot be written is told in the log, and
// the next start finds the one before.
void KeepRestartRecord(const ServicesContext& context, const std::bitset<16>& owed) {
    try {
        WriteServiceRestartRecord(context.state, owed);
    } catch (const RinnovoError& error) {
        context.log.LogMessage(error.what());
    }
}

} // namespace

void RestartServices(const ServicesContext& context) {
    platform::TServiceManager& manager = context.serviceManager;
    if (!manager.Active())
        return;
    GlobalState& state = context.state;
    try {
        context.view.SetLabel("lbOp", "Operazioni finali: riavvio dei servizi...");
        std::bitset<16> failed = StartRows(context, state.ServicesToStart, false);
        if (state.StoppedServices.any())
            KeepRestartRecord(context, failed & state.StoppedServices);
    } catch (const std::exception& error) {
        // The log itself may be what failed; the record then stays for the next start.
        try {
            context.log.LogMessage("Errore <" + std::string(error.what()) + ">");
        } catch (const std::exception&) {
        }
    }
}

void RestartServicesLeftStopped(const ServicesContext& context) {
    GlobalState& state = context.state;
    try {
        std::bitset<16> owed = ReadServiceRestartRecord(state);
        if (owed.none())
            return;
        std::string names;
        for (size_t row = 0; row < ServiceTable.size(); ++row)
            if (owed.test(row))
                names += std::string(names.empty() ? "" : ", ") + "\"" + ServiceTable[row].DisplayName + "\"";
        context.log.LogMessage("Un aggiornamento precedente non è terminato e ha lasciato fermi i servizi " +
                               names + ": vengono riavviati");
        std::bitset<16> failed = owed;
        if (context.serviceManager.Active())
            failed = StartRows(context, owed, true);
        else
            context.log.LogMessage("Gestore dei servizi di sistema non raggiungibile (" +
                                   context.serviceManager.ActivationError() +
                                   "): i servizi verranno riavviati al termine del prossimo aggiornamento");
        // What did not start is owed by the next run as if it had stopped it itself.
        state.StoppedServices |= failed;
        state.ServicesToStart |= failed;
        KeepRestartRecord(context, failed);
    } catch (const std::exception& error) {
        // As above: the log itself may be what failed; the record then stays for the next start.
        try {
            context.log.LogMessage("Errore <" + std::string(error.what()) + ">");
        } catch (const std::exception&) {
        }
    }
}
