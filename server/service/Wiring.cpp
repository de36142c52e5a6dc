#include "server/service/Wiring.h"
#include "rtl/Exceptions.h"
#include "rtl/AtomicFile.h"
#include "server/auth/BackendImpl.h"
#include "server/methods/GenericMethod.h"
#include "server/methods/Methods.h"
#include "server/run/Procesar.h"
#include "server/run/Recovery.h"
#include "server/service/Bridge.h"
#include "server/service/ServerHost.h"
#include <QDir>
#include <QSqlQuery>

namespace server {

void registerAll(Backend& backend, Registry& registry)
{
    // Backend::open makes the one implementation there is.
    auto& impl = static_cast<BackendImpl&>(backend);
    registerClassicMethods(impl, registry);
    registerProviders(impl, registry);
    registerProcesar(impl, registry);
}

namespace {

// A file written and thrown away (never put in place), so the root is left as it was.
void checkOutputRoot(const QString& outputRoot)
{
    const QString root = QDir(outputRoot).absolutePath();
    if (!QDir().mkpath(root))
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta de salida del servidor «%1»").arg(root));
    try {
        rtl::AtomicFile probe = rtl::AtomicFile::open(QDir(root).filePath(QStringLiteral(".prueba-de-escritura")));
        probe.write("x", 1);
    } catch (const rtl::Exception& e) {
        throw rtl::EInOutError(
            QStringLiteral("La carpeta de salida del servidor «%1» no se puede escribir: %2").arg(root, e.message()));
    }
}

// What keeps the server from working now: its database does not answer, or its output
// root cannot be written. Empty when neither.
QString healthProblem(Backend& backend)
{
    try {
        QSqlQuery q = backend.database().query();
        Database::exec(q, QStringLiteral("SELECT 1"));
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    try {
        checkOutputRoot(backend.outputRoot());
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

QStringList startUp(Backend& backend)
{
    // A root the server cannot write would only show at the first run, as a failed
    // file: said now, once, with the system's reason.
    checkOutputRoot(backend.outputRoot());
    return recoverInterruptedRuns(static_cast<BackendImpl&>(backend));
}

std::unique_ptr<ServerHost> ServerHost::forBackend(std::shared_ptr<Backend> backend)
{
    const QStringList notes = startUp(*backend);
    auto registry = std::make_shared<Registry>();
    registerAll(*backend, *registry);
    registerGeneric(*registry,
                    [b = backend.get()](const CallContext& ctx) { return b->userFolder(ctx.session->user); });
    auto host = std::make_unique<ServerHost>(registry,
                                             [b = backend.get()](const QString& token, const QString& connection) {
                                                 return b->resolveSession(token, connection);
                                             });
    host->m_keepAlive = backend;
    host->setHealthProbe([b = backend.get()] { return healthProblem(*b); });
    host->setRunCheck([b = backend.get(), h = host.get(), failed = QString()]() mutable {
        try {
            for (const QString& line : recoverAbandonedRuns(static_cast<BackendImpl&>(*b)))
                h->service().note(line);
            failed.clear();
        } catch (const rtl::Exception& e) {
            // Said once, not every round while the database is away.
            if (e.message() != failed)
                h->service().note(QStringLiteral("No se pudo buscar procesos interrumpidos: %1").arg(e.message()));
            failed = e.message();
        }
    });
    installBridge(*host);
    for (const QString& line : notes)
        host->service().note(line);
    return host;
}

} // namespace server
