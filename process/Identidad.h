#pragma once
// The application server's identity that the run's worker connects with: the classic
// server's class id and ProgID, the bridge's class id and ProgID and its public key
// token. The class ids and the token are settings of the [CNmItzor] section of the
// settings file (rtl::TextosIniPath()), read once per process. A class id that is not a
// registry GUID, or a token that is not 16 lower-case hexadecimal digits, gives way to
// its default, with one line on standard error.
#include "process/ProcessExport.h"
#include <string>

struct PROCESS_EXPORT TIdentidadServidor
{
    // Kept as wide texts so the plug-in can hand out their addresses.
    std::u16string guid, guidNet, nameNet, token;
};

PROCESS_EXPORT const TIdentidadServidor& IdentidadServidor();

// gStServerGUID, gStServerName, gStServerGUIDNet, gStServerNameNet, gStPublicKeyToken.
PROCESS_EXPORT void FijarIdentidadServidor();
