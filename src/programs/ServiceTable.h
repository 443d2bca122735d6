#pragma once

#include <array>
#include <cstddef>

// The suite's own services, fixed. The row number is the bit of the row in the two service sets
// of the global state (StoppedServices, ServicesToStart). On this platform the service of a row
// is the systemd unit "<ServiceName>.service".
struct ServiceTableRow {
    const char* ServiceName;
    const char* DisplayName; // used in messages
};

inline constexpr std::array<ServiceTableRow, 14> ServiceTable = {{
    {"srvVelmarOrdiviRx", "Raccolta conteggi macchine"},
    {"srvVelmarTarvelServer", "Tarvel Server"},
    {"srvVelmarDBService", "Richieste remote al database"},
    {"srvVelmarQuimboServer", "Quimbo Server"},
    {"srvVelmarPavoltSoloService", "Pubblicazione dati per Pavolt"},
    {"srvVelmarMaintenanceService", "Manutenzione database Velmar"},
    {"srvVelmarSelkoServer", "Selko Server"},
    {"srvMirundStatsService", "Mirund: pubblicazione fabbisogno"},
    {"srvCorvaneService", "Corvane server"},
    {"srvLestriService", "Mirund: pubblicazione itinerari"},
    {"srvBrenolAppService", "Selko: server per app esterna"},
    {"srvVelmarDravoServer", "Dravo: pacchi da sistemi esterni"},
    {"srvVelmarOrdiviTx", "Invio dati agli impianti"},
    {"srvFentaroServer", "Server REST per lettori remoti"},
}};

// The database maintenance service, which the database run installs when it is missing.
inline constexpr std::size_t MaintenanceServiceRow = 5;
