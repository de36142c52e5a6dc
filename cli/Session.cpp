/*
 * Logs one command in: gathers the credentials, reads the password, sets the process identity and
 * opens the session, turning password and login failures into an ExitError with its exit code.
 */
#include "cli/Session.h"
#include "cli/ExitCodes.h"
#include "host/Guard.h"
#include "host/Ugnproce.h"
#include "process/Identidad.h"
#include "remote/OleException.h"
#include "rtl/Exceptions.h"

namespace cli {

void IniciarSesion(hostapp::THostSession& session, const Options& o)
{
    hostapp::Credenciales c;
    c.protocolo = o.protocol;
    const QString server = o.server.trimmed();
    // An empty server name stands for the embedded server, so "local" in any case becomes empty.
    c.servidor = server.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0 ? QString() : server;
    c.usuario = o.user;
    c.empresa = o.company;
    try {
        c.clave = ReadPassword(o.password, o.user.trimmed());
    } catch (const rtl::Exception& e) {
        throw ExitError(kUsage, e.message());
    }
    gStNombProg = QStringLiteral("ZNmItzor");
    // What the module's load sets: the identity the run's worker connects with.
    FijarIdentidadServidor();
    try {
        session.IniciarSesion(c);
    } catch (const remote::EOleException& e) {
        // These two statuses are reported as an unreachable server; other OLE errors count as a
        // refused login.
        if (e.code() == grpc::StatusCode::UNAVAILABLE || e.code() == grpc::StatusCode::DEADLINE_EXCEEDED)
            throw ExitError(kUnreachable, e.message());
        throw ExitError(kLoginRefused, e.message());
    } catch (...) {
        throw ExitError(kLoginRefused, host::ExceptionMessage(std::current_exception()));
    }
}

} // namespace cli
