#include "server/service/EmbeddedServer.h"
#include "remote/Channel.h"
#include "remote/OleException.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "server/auth/Backend.h"
#include <mutex>

namespace server {

namespace {

std::mutex g_embeddedMutex;
bool g_installed = false;
ServerHost* g_embedded = nullptr; // lives until the process ends
AppService::LogSink g_logSink;

// Opens the database and starts the server on the first local connection.
std::shared_ptr<grpc::Channel> embeddedChannel()
{
    std::lock_guard lock(g_embeddedMutex);
    if (!g_embedded) {
        const QString home = rtl::ZalmorHome();
        const QString file = rtl::JoinPath(home, QStringLiteral("zalmor.db"));
        try {
            if (!rtl::ForcePrivateDirectories(home))
                throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta «%1»").arg(home));
            std::shared_ptr<Backend> backend = Backend::open(QStringLiteral("sqlite:") + file,
                                                             rtl::JoinPath(home, QStringLiteral("servidor")));
            backend->initSchema();
            std::unique_ptr<ServerHost> host = ServerHost::forBackend(backend);
            if (g_logSink)
                host->service().setLogSink(g_logSink);
            // Inside a client the bridge may relay wherever the client itself could connect.
            ServerOptions options;
            options.bridgeAnyTarget = true;
            host->start(options);
            // Never destroyed: connections may use it until the very end of the process,
            // and gRPC's own shutdown at exit must not race with it.
            g_embedded = host.release();
        } catch (const rtl::Exception& e) {
            throw remote::EOleException(
                QStringLiteral("No se pudo iniciar el servidor de aplicaciones local sobre «%1»: %2")
                    .arg(file, e.message()),
                grpc::StatusCode::UNAVAILABLE);
        }
    }
    return g_embedded->inProcessChannel();
}

} // namespace

void installEmbeddedServer(AppService::LogSink logSink)
{
    std::lock_guard lock(g_embeddedMutex);
    if (g_installed)
        return;
    g_logSink = std::move(logSink);
    remote::setInProcessChannelProvider(embeddedChannel);
    g_installed = true;
}

} // namespace server
