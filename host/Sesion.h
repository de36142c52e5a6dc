#pragma once
// Logging a connection in with the host's session: the login request built from the
// session globals, and ProgramLogin on a connection.
#include "host/HostExport.h"
#include "rtl/Variant.h"
#include <QString>

namespace remote {
class TDCOMConnection;
}

namespace host {

// The 9-element login request: alias, user, password, user type, company (a decimal
// text sent as a 32-bit integer; EConvertError when it is not decimal), program,
// address, protocol, "N".
ZHOST_EXPORT rtl::Variant LoginRequest(const QString& alias, const QString& user, const QString& password,
                                       const QString& userType, const QString& company, const QString& program,
                                       const QString& address, const QString& protocol);
// That request from the session globals: gStAliasCnx, gStCodiUsua, gStPassUsua,
// gStTipoUsuario, gStCodiEmpr, gStNombProg, gStDirIP, gStProtocolo.
ZHOST_EXPORT rtl::Variant LoginRequest();

// Calls ProgramLogin on the connection and answers the server's answer array (element
// 0 the new session id, element 1 the user type). A refusal raises EGeneralError with
// "Error al iniciar sesión: " and the server's text; a failed call raises the
// connection's error.
ZHOST_EXPORT rtl::Variant IniciarSesion(remote::TDCOMConnection& connection, const rtl::Variant& request);
// The same; `text` goes to the call as its text argument and holds what the server left
// there (a notice beside a login that succeeded, for the run to pass on).
ZHOST_EXPORT rtl::Variant IniciarSesion(remote::TDCOMConnection& connection, const rtl::Variant& request,
                                        QString& text);

} // namespace host
