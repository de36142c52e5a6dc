#pragma once
// The methods that generate the accounting interface file and report its progress.
#include "server/Registry.h"
#include <QStringList>

namespace server {

class BackendImpl;

// procesar(DataIn, DataOut, error text) and Progreso(key, statistics, text).
void registerProcesar(BackendImpl& backend, Registry& registry);

// What a server process that stopped in the middle of runs left behind, put right at the
// next start: temporary files under the output root that no live writer holds are
// removed, and every run it left unfinished gets the step "Interrumpido" in its
// registry row and an entry in the error log under its key. One line per thing done.
QStringList recoverInterruptedRuns(BackendImpl& backend);

} // namespace server
