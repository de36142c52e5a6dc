/*
 * Packs the session globals into a login request and sends it to the server's ProgramLogin,
 * turning a nonzero result into an exception.
 */
#include "host/Sesion.h"
#include "host/Ugnproce.h"
#include "remote/DCOMConnection.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"

namespace host {

rtl::Variant LoginRequest()
{
    // The elements are positional. THostSession::IniciarSesion builds the same nine in the same
    // order, so change both together.
    return rtl::Variant(QList<rtl::Variant>{
        rtl::Variant(gStAliasCnx), rtl::Variant(gStCodiUsua), rtl::Variant(gStPassUsua), rtl::Variant(gStTipoUsuario),
        rtl::Variant(rtl::StrToInt(gStCodiEmpr)), rtl::Variant(gStNombProg), rtl::Variant(gStDirIP),
        rtl::Variant(gStProtocolo), rtl::Variant(QStringLiteral("N"))});
}

rtl::Variant IniciarSesion(remote::TDCOMConnection& connection, const rtl::Variant& request)
{
    rtl::Variant answer{QList<rtl::Variant>{}};
    QString error;
    const rtl::Variant result = connection.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, error);
    // Any nonzero result drops the answer.
    if (result.toInt32() != 0)
        throw rtl::EGeneralError(QStringLiteral("Error al iniciar sesión: ") + error);
    return answer;
}

} // namespace host
