#pragma once
// The methods that generate the accounting interface file and report its progress.
#include "server/Registry.h"
#include <QStringList>

namespace server {

class BackendImpl;

// procesar(DataIn, DataOut, error text) and Progreso(key, statistics, text).
void registerProcesar(BackendImpl& backend, Registry& registry);

} // namespace server
