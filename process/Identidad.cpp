/*
 * Reads the server's identity from the settings file and copies it into the global variables. The
 * first call to IdentidadServidor fixes the values for as long as the module stays loaded, so a
 * later edit of the file goes unnoticed until then.
 */
#include "process/Identidad.h"
#include "host/Ugnproce.h"
#include "remote/WireNames.h"
#include "rtl/IniFile.h"
#include "rtl/Paths.h"

const TIdentidadServidor& IdentidadServidor()
{
    static const TIdentidadServidor id = [] {
        const rtl::TIniFile ini(rtl::TextosIniPath());
        const QString seccion = QStringLiteral("CNmItzor");
        auto leer = [&](const char* clave, const char* omision) {
            return ini.ReadString(seccion, QString::fromLatin1(clave), QString::fromLatin1(omision)).toStdU16String();
        };
        // Positional: the order must follow the structure's fields.
        return TIdentidadServidor{leer("ServerGUID", "{5E2B7C14-8A3D-4F61-9B0E-C47D21A6F853}"),
                                  leer("ServerGUIDNet", "{A91F3D6C-2B48-4E7A-8C15-6D0E93B4F27A}"),
                                  remote::kBridgeProgId.toStdU16String(), leer("PublicKeyToken", "3f8a61c2d94e07b5")};
    }();
    return id;
}

void FijarIdentidadServidor()
{
    const TIdentidadServidor& id = IdentidadServidor();
    gStServerGUID = QString::fromStdU16String(id.guid);
    // Taken straight from its constant; like the bridge's name, it cannot be changed through the
    // settings file.
    gStServerName = remote::kClassicProgId;
    gStServerGUIDNet = QString::fromStdU16String(id.guidNet);
    gStServerNameNet = QString::fromStdU16String(id.nameNet);
    gStPublicKeyToken = QString::fromStdU16String(id.token);
}
