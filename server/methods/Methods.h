#pragma once
// The methods and providers of the classic ProgID.
#include "server/Registry.h"

namespace server {

class BackendImpl;

// ProgramLogin and the classic methods.
void registerClassicMethods(BackendImpl& backend, Registry& registry);
void registerProviders(BackendImpl& backend, Registry& registry);

} // namespace server
