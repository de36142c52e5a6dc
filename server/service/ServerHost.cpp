#include "remote/Channel.h"
#include "rtl/Exceptions.h"
#include "server/service/Periodic.h"
#include "server/service/ServerHost.h"
#include <QFile>
#include <QHostAddress>
#include <algorithm>
#include <atomic>
#include <future>
#include <grpc/grpc.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>
#include <malloc.h>
#include <mutex>
#include <string_view>
#include <thread>

namespace server {

namespace {

std::string readPem(const QString& path, const QString& what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(QStringLiteral("No se pudo leer el %1 «%2»: %3").arg(what, path, f.errorString()));
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

// Splits "host:port" ("[::1]:port" for IPv6); false when malformed.
bool splitHostPort(const QString& address, QString* host, int* port)
{
    // The last colon separates the port, so "[::1]:8080" gives "[::1]" and 8080, and the brackets
    // are then dropped. A missing colon or an empty host (":8080") is malformed. Past this check
    // both outputs are written even when the result is false.
    const int colon = int(address.lastIndexOf(QLatin1Char(':')));
    if (colon <= 0)
        return false;
    bool ok = false;
    *port = address.mid(colon + 1).toInt(&ok);
    *host = address.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    return ok && *port >= 0 && *port <= 65535 && !host->isEmpty() && !host->contains(QLatin1Char(' '));
}

// A request the generated parser cannot read (malformed bytes, or variants nested deeper
// than its limit of 100 levels) would leave as INTERNAL with no text; it is the caller's
// fault, so it is told as such, in Spanish.
class UnreadableRequest final : public grpc::experimental::Interceptor
{
public:
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override
    {
        using grpc::experimental::InterceptionHookPoints;
        // After a receive, a null message means that parsing produced nothing. The flag keeps this
        // until the status goes out, which is a later hook of the same call.
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
            !methods->GetRecvMessage())
            m_unread = true;
        // Only INTERNAL is rewritten, and only if the request was unread or the status has no
        // text. An INTERNAL that a handler raised with its own message after a readable request
        // goes out unchanged.
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
            const grpc::Status st = methods->GetSendStatus();
            if (st.error_code() == grpc::StatusCode::INTERNAL && (m_unread || st.error_message().empty()))
                methods->ModifySendStatus(grpc::Status(
                    grpc::StatusCode::INVALID_ARGUMENT,
                    QStringLiteral("La solicitud no se pudo leer: sus bytes están mal formados o anida variantes a más "
                                   "de %1 niveles")
                        .arg(kMaxNesting)
                        .toStdString()));
        }
        // Needed on every path: gRPC holds the call's batch until the interceptor proceeds.
        methods->Proceed();
    }
    static constexpr int kMaxNesting = 100; // protobuf's recursion limit

private:
    bool m_unread = false;
};

class UnreadableRequestFactory final : public grpc::experimental::ServerInterceptorFactoryInterface
{
public:
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo*) override
    {
        // gRPC takes ownership. A new object for each call keeps m_unread from leaking between
        // calls.
        return new UnreadableRequest;
    }
};

// Counts the calls under way other than the health service's, which a drain waits for.
class CallsUnderWay final : public grpc::experimental::Interceptor
{
public:
    explicit CallsUnderWay(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) { ++*m_count; }
    ~CallsUnderWay() override { --*m_count; }
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

class CallsUnderWayFactory final : public grpc::experimental::ServerInterceptorFactoryInterface
{
public:
    explicit CallsUnderWayFactory(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override
    {
        if (std::string_view(info->method()).starts_with("/grpc.health.v1.Health/"))
            return nullptr;
        return new CallsUnderWay(m_count);
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

} // namespace

bool isLoopbackAddress(const QString& listen)
{
    if (listen.startsWith(QLatin1String("unix:")))
        return true;
    QString host;
    int port = 0;
    // A malformed address counts as reachable from outside, the stricter answer.
    if (!splitHostPort(listen, &host, &port))
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // setAddress() reads numeric addresses only and resolves no names, so any host name other than
    // localhost gives false.
    return address.setAddress(host) && address.isLoopback();
}

ServerHost::ServerHost(std::shared_ptr<const Registry> registry, AppService::SessionResolver resolver)
    : m_service(std::make_unique<AppService>(std::move(registry), std::move(resolver)))
{
}

ServerHost::~ServerHost()
{
    // The installed provider captures this object, so it has to go before the object does.
    if (m_installed)
        remote::setInProcessChannelProvider({});
    stop();
}

namespace {

bool wantsTls(const ServerOptions& options)
{
    return !options.tlsCertFile.isEmpty() || !options.tlsKeyFile.isEmpty();
}

// Everything start() refuses before it opens anything.
void checkOptions(const ServerOptions& options, const QString& listen)
{
    const bool tls = wantsTls(options);
    if (tls && (options.tlsCertFile.isEmpty() || options.tlsKeyFile.isEmpty()))
        throw rtl::EGeneralError(QStringLiteral("Para TLS se necesitan el certificado y su clave privada"));
    if (options.maxMessageMiB < 2 || options.maxMessageMiB > 2047)
        throw rtl::EGeneralError(
            QStringLiteral("El límite de un mensaje debe estar entre 2 y 2047 MiB (%1)").arg(options.maxMessageMiB));
    if (options.maxThreads < 4)
        throw rtl::EGeneralError(QStringLiteral("El servidor necesita al menos 4 hilos (%1)").arg(options.maxThreads));
    if (listen.isEmpty())
        return;
    if (listen.startsWith(QLatin1String("unix:"))) {
        if (listen.size() <= 5)
            throw rtl::EGeneralError(QStringLiteral("Falta la ruta del socket en «%1»").arg(listen));
        if (tls)
            throw rtl::EGeneralError(QStringLiteral("TLS solo se usa en un puerto TCP, no en «%1»").arg(listen));
        return;
    }
    QString host;
    int port = 0;
    if (!splitHostPort(listen, &host, &port))
        throw rtl::EGeneralError(
            QStringLiteral("Dirección de escucha no válida «%1»: se espera máquina:puerto o unix:RUTA").arg(listen));
    if (!tls && !options.insecure && !isLoopbackAddress(listen))
        throw rtl::EGeneralError(
            QStringLiteral("No se escucha en «%1» sin TLS: esa dirección es accesible desde otras máquinas. "
                           "Indique --tls-cert y --tls-key, o --insecure si de verdad lo quiere así")
                .arg(listen));
}

// TLS with the operator's files, or plain text where checkOptions allowed it.
std::shared_ptr<grpc::ServerCredentials> credentialsFor(const ServerOptions& options)
{
    if (!wantsTls(options))
        return grpc::InsecureServerCredentials();
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    ssl.pem_key_cert_pairs.push_back({readPem(options.tlsKeyFile, QStringLiteral("archivo de clave privada")),
                                      readPem(options.tlsCertFile, QStringLiteral("certificado"))});
    return grpc::SslServerCredentials(ssl);
}

// The address clients use once the port is known: "host:PORT" ("[v6]:PORT"), the unix
// socket as given, or empty for in process only.
QString addressFor(const QString& listen, int selectedPort)
{
    if (listen.isEmpty() || listen.startsWith(QLatin1String("unix:")))
        return listen;
    QString host;
    int port = 0;
    splitHostPort(listen, &host, &port);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(selectedPort);
}

} // namespace

void ServerHost::start(const ServerOptions& options)
{
    if (m_server)
        throw rtl::EGeneralError(QStringLiteral("El servidor de aplicaciones ya está en marcha"));
    const QString listen = options.listen.trimmed();
    m_options = options;
    checkOptions(options, listen);
    const qint64 maxMessage = qint64(options.maxMessageMiB) * 1024 * 1024;

    // The pool's threads read every stream in slices of their own malloc arenas, and
    // glibc keeps what an arena frees for that arena alone: with an arena a thread, each
    // file transfer left the server some 20 MB larger. Four arenas hold that to a few MB,
    // at no cost in time the benches can see.
    static std::once_flag arenas;
    std::call_once(arenas, [] { ::mallopt(M_ARENA_MAX, 4); });
    // The standard health service, which balancers ask; its answer is set by probeHealth().
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    // A second server on a port in use must fail, not share the port with the first.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.SetMaxReceiveMessageSize(int(maxMessage));
    builder.SetMaxSendMessageSize(-1);
    grpc::ResourceQuota quota("znmitzor-server");
    quota.Resize(size_t(std::max<qint64>(qint64(options.transportMemoryMiB) * 1024 * 1024, 8 * maxMessage)));
    quota.SetMaxThreads(options.maxThreads);
    builder.SetResourceQuota(quota);
    builder.RegisterService(m_service.get());
    // The same window as the clients': an upload faster than the disk waits on the wire.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 16 * 1024 * 1024);
    m_service->setMaxMessageBytes(maxMessage);
    m_service->setCallLimits(options.callLimits ? *options.callLimits : CallLimits::forThreads(options.maxThreads));
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
    interceptors.push_back(std::make_unique<UnreadableRequestFactory>());
    interceptors.push_back(std::make_unique<CallsUnderWayFactory>(m_callsUnderWay));
    builder.experimental().SetInterceptorCreators(std::move(interceptors));

    int selectedPort = 0;
    if (!listen.isEmpty())
        builder.AddListeningPort(listen.toStdString(), credentialsFor(options), &selectedPort);
    m_server = builder.BuildAndStart();
    if (!m_server || (!listen.isEmpty() && selectedPort == 0)) {
        m_server.reset();
        throw rtl::EGeneralError(
            QStringLiteral("No se pudo escuchar en «%1»: la dirección no es válida o ya está en uso").arg(listen));
    }
    m_address = addressFor(listen, selectedPort);
    m_port = listen.startsWith(QLatin1String("unix:")) ? 0 : selectedPort;
    {
        std::lock_guard lock(m_healthMutex);
        m_draining = false;
        m_serving = true;
        m_healthProblem.clear();
    }
    // In process only (inside a client) nobody asks.
    if (m_healthProbe && !listen.isEmpty()) {
        probeHealth();
        m_healthTask = std::make_unique<Periodic>(options.healthInterval, [this] { probeHealth(); });
    }
    if (m_runCheck && options.runCheckInterval.count() > 0)
        m_runCheckTask = std::make_unique<Periodic>(options.runCheckInterval, m_runCheck);
}

void ServerHost::probeHealth()
{
    const QString problem = m_healthProbe();
    std::lock_guard lock(m_healthMutex);
    if (m_draining || !m_server || problem == m_healthProblem)
        return;
    m_healthProblem = problem;
    m_serving = problem.isEmpty();
    m_server->GetHealthCheckService()->SetServingStatus(m_serving);
    m_service->note(m_serving ? QStringLiteral("El servidor atiende de nuevo")
                              : QStringLiteral("El servidor no atiende: %1").arg(problem));
}

bool ServerHost::serving() const
{
    std::lock_guard lock(m_healthMutex);
    return m_server && m_serving && !m_draining;
}

void ServerHost::stop()
{
    m_healthTask.reset();
    m_runCheckTask.reset();
    if (!m_server)
        return;
    // Calls in flight get a moment to finish, then are cancelled.
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    m_server->Wait();
    m_server.reset();
}

bool ServerHost::drain(std::chrono::milliseconds timeout)
{
    m_healthTask.reset();
    m_runCheckTask.reset();
    if (!m_server)
        return true;
    {
        std::lock_guard lock(m_healthMutex);
        m_draining = true;
        m_server->GetHealthCheckService()->SetServingStatus(false);
    }
    // Shutdown sends clients the goaway (their next calls open a new connection, through
    // the balancer to another server) and closes the port; at the deadline it cancels the
    // calls still open, yet waits for their handlers, which a procesar under way ignores:
    // hence a thread of its own, and a wait of our own.
    grpc::Server* server = m_server.get();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::atomic<bool> begun{false};
    std::packaged_task<void()> shutdown([server, timeout, &begun] {
        begun = true;
        server->Shutdown(std::chrono::system_clock::now() + timeout);
        server->Wait();
    });
    std::future<void> done = shutdown.get_future();
    std::thread thread(std::move(shutdown));
    while (*m_callsUnderWay > 0 && std::chrono::steady_clock::now() < deadline &&
           done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    }
    // What is left are the health service's watches, which never end on their own.
    while (!begun)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the shutdown under way
    grpc_server_cancel_all_calls(server->c_server());
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        // The server object stays for the handlers still running until the process ends.
        thread.detach();
        (void)m_server.release();
        return false;
    }
    thread.join();
    m_server.reset();
    return true;
}

// Null when the server is not running.
std::shared_ptr<grpc::Channel> ServerHost::inProcessChannel()
{
    if (!m_server)
        return nullptr;
    grpc::ChannelArguments args;
    remote::setTransportArguments(args);
    return m_server->InProcessChannel(args);
}

void ServerHost::installAsInProcess()
{
    // The channel is made at each request, not captured here, so the provider may be installed
    // before start() and follows a later restart.
    remote::setInProcessChannelProvider([this] { return inProcessChannel(); });
    m_installed = true;
}

} // namespace server
