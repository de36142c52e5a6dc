#include "server/EmbeddedServer.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "server/Backend.h"
#include <mutex>

namespace server {

std::unique_ptr<ServerHost> ServerHost::forBackend(std::shared_ptr<Backend> backend)
{
    auto registry = std::make_shared<Registry>();
    backend->registerAll(*registry);
    auto host = std::make_unique<ServerHost>(registry, [b = backend.get()](const QString& token) {
        return b->resolveSession(token);
    });
    host->m_keepAlive = backend;
    return host;
}

namespace {

std::mutex g_embeddedMutex;
ServerHost* g_embedded = nullptr; // lives until the process ends

} // namespace

void installEmbeddedServer()
{
    std::lock_guard lock(g_embeddedMutex);
    if (g_embedded)
        return;
    const QString home = rtl::ZalmorHome();
    if (!rtl::ForceDirectories(home))
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta «%1» del servidor local").arg(home));
    const QString outputRoot = rtl::JoinPath(home, QStringLiteral("servidor"));
    std::shared_ptr<Backend> backend =
        Backend::open(QStringLiteral("sqlite:") + rtl::JoinPath(home, QStringLiteral("zalmor.db")), outputRoot);
    backend->initSchema();
    std::unique_ptr<ServerHost> host = ServerHost::forBackend(backend);
    host->start();
    host->installAsInProcess();
    // Never destroyed: connections of the process may use it until the very end, and
    // gRPC's own shutdown at exit must not race with it.
    g_embedded = host.release();
}

} // namespace server
