/*
 * Reads the server identity from the settings file, checks the form of each value, puts a default
 * in place of a bad one and copies the outcome into the host's session globals. The first call of
 * IdentidadServidor builds one shared object; FijarIdentidadServidor goes through it, and the
 * run's worker later takes its own copy of the globals. An edit to the settings file therefore has
 * no effect on a process that has already read it.
 */
#include "process/Identidad.h"
#include "host/Ugnproce.h"
#include "remote/WireNames.h"
#include "rtl/Guid.h"
#include "rtl/IniFile.h"
#include "rtl/Paths.h"
#include <QRegularExpression>
#include <cstdio>

namespace {

bool esGuid(const QString& v)
{
    // The registry reads class ids without regard to letter case.
    return rtl::IsGuidString(v.toUpper());
}

bool esToken(const QString& v)
{
    // Upper-case digits do not match: "3F8A61C2D94E07B5" gives way to the default, while a class
    // id passes in either case.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{16}$"));
    return re.match(v).hasMatch();
}

} // namespace

const TIdentidadServidor& IdentidadServidor()
{
    // The local static is filled on the first call, and other threads calling meanwhile wait for
    // it, so a warning is printed once at most.
    static const TIdentidadServidor id = [] {
        const rtl::TIniFile ini(rtl::TextosIniPath());
        const QString seccion = QStringLiteral("CNmItzor");
        // A value of the wrong form would reach the host and the worker as it is: the
        // default serves instead, and the user is told once, here.
        auto leer = [&](const char* clave, const char* omision, bool (*valido)(const QString&), const char* forma) {
            const QString omisionTexto = QString::fromLatin1(omision);
            const QString valor = ini.ReadString(seccion, QString::fromLatin1(clave), omisionTexto);
            // The value goes out as it was read; the upper-casing in esGuid serves the check
            // alone.
            if (valido(valor))
                return valor.toStdU16String();
            std::fprintf(
                stderr, "%s\n",
                QStringLiteral("CNmItzor: la clave %1 de la sección [CNmItzor] de %2 no tiene la forma de %3; se "
                               "usa el valor por omisión %4")
                    .arg(QString::fromLatin1(clave), ini.FileName(), QString::fromUtf8(forma), omisionTexto)
                    .toLocal8Bit()
                    .constData());
            std::fflush(stderr);
            return omisionTexto.toStdU16String();
        };
        const char* guid = "un GUID de registro ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})";
        return TIdentidadServidor{
            leer("ServerGUID", "{5E2B7C14-8A3D-4F61-9B0E-C47D21A6F853}", esGuid, guid),
            leer("ServerGUIDNet", "{A91F3D6C-2B48-4E7A-8C15-6D0E93B4F27A}", esGuid, guid),
            remote::kBridgeProgId.toStdU16String(),
            leer("PublicKeyToken", "3f8a61c2d94e07b5", esToken, "16 cifras hexadecimales en minúscula")};
    }();
    return id;
}

void FijarIdentidadServidor()
{
    const TIdentidadServidor& id = IdentidadServidor();
    gStServerGUID = QString::fromStdU16String(id.guid);
    // The classic ProgID is a constant and has no field in TIdentidadServidor, so it comes
    // straight from remote.
    gStServerName = remote::kClassicProgId;
    gStServerGUIDNet = QString::fromStdU16String(id.guidNet);
    gStServerNameNet = QString::fromStdU16String(id.nameNet);
    gStPublicKeyToken = QString::fromStdU16String(id.token);
}
