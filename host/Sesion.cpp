/*
 * Packs the session's values into the array that ProgramLogin expects and makes that call on a
 * given connection, turning a refusal into an exception.
 */
#include "host/Sesion.h"
#include "host/Ugnproce.h"
#include "remote/DCOMConnection.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"

namespace host {

// The server reads the values by position, so their order must not change. A company of "12"
// travels as the integer 12; a text that fails to convert throws here, before any call is made.
rtl::Variant LoginRequest(const QString& alias, const QString& user, const QString& password, const QString& userType,
                          const QString& company, const QString& program, const QString& address,
                          const QString& protocol)
{
    return rtl::Variant(QList<rtl::Variant>{rtl::Variant(alias), rtl::Variant(user), rtl::Variant(password),
                                            rtl::Variant(userType), rtl::Variant(rtl::StrToInt(company)),
                                            rtl::Variant(program), rtl::Variant(address), rtl::Variant(protocol),
                                            rtl::Variant(QStringLiteral("N"))});
}

rtl::Variant LoginRequest()
{
    return LoginRequest(gStAliasCnx, gStCodiUsua, gStPassUsua, gStTipoUsuario, gStCodiEmpr, gStNombProg, gStDirIP,
                        gStProtocolo);
}

// For callers that don't need the server's notice: the text is dropped after a successful login.
rtl::Variant IniciarSesion(remote::TDCOMConnection& connection, const rtl::Variant& request)
{
    QString text;
    return IniciarSesion(connection, request, text);
}

rtl::Variant IniciarSesion(remote::TDCOMConnection& connection, const rtl::Variant& request, QString& text)
{
    // Starts as an empty array for the call to fill in.
    rtl::Variant answer{QList<rtl::Variant>{}};
    const rtl::Variant result = connection.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, text);
    // Any nonzero result is a refusal; the answer is then discarded and the server's text goes
    // into the exception.
    if (result.toInt32() != 0)
        throw rtl::EGeneralError(QStringLiteral("Error al iniciar sesión: ") + text);
    return answer;
}

} // namespace host
