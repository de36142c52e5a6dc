#pragma once
// The server's Generic: the file-transfer requests of a client, each answered inside
// the caller's own folder of the output root.
#include "server/Registry.h"
#include <QString>
#include <functional>

namespace server {

// Registers Generic(request, response) on the classic ProgID, and its folder for the
// file calls. `userFolder` gives the caller's folder (created on demand); it may raise
// rtl::Exception, which is answered in-band with status 1 like every refused request.
void registerGeneric(Registry& registry, std::function<QString(const CallContext&)> userFolder);

} // namespace server
