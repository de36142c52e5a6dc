#pragma once
// Running the application server: ServerHost serves a Registry on a listen address
// and/or in process.
#include "server/service/AppService.h"
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace grpc {
class Channel;
class Server;
} // namespace grpc

namespace server {

class Backend;
class Periodic;

struct ServerOptions
{
    // "host:port" (port 0: the system picks one), "unix:PATH", or empty for in process only.
    QString listen;
    // PEM files; both or neither. With them the TCP port speaks TLS.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Allows a plain-text port on a non-loopback address.
    bool insecure = false;
    // The largest message the server takes, in MiB (2 to 2047): a bigger one is refused
    // before it is read whole (files travel in 1 MiB chunks through ReadFile and WriteFile).
    int maxMessageMiB = 64;
    // What the transport may use at most: its buffers, in MiB (at least 8 messages'
    // worth), and its threads (calls beyond them are refused as RESOURCE_EXHAUSTED).
    int transportMemoryMiB = 512;
    int maxThreads = 256;
    // Streams and relayed calls at once, and how long a stream may stall; by default
    // CallLimits::forThreads(maxThreads), which keeps a quarter of the threads for unary calls.
    std::optional<CallLimits> callLimits{};
    // Where the bridge ProgID may relay besides this server itself ("" or "local"): the
    // "host:port" targets the operator lists, or anywhere (the bridge inside a client,
    // which may reach whatever that client could).
    QStringList bridgeTargets{};
    bool bridgeAnyTarget = false;
    // How long a relayed call waits for its target to connect.
    std::chrono::milliseconds bridgeConnectTimeout = std::chrono::seconds(10);
    // How often the health probe (setHealthProbe) is asked again.
    std::chrono::milliseconds healthInterval = std::chrono::seconds(2);
    // How often the look for runs whose server stopped (setRunCheck) comes round again;
    // zero: only at start.
    std::chrono::milliseconds runCheckInterval = std::chrono::seconds(30);
};

class ServerHost
{
public:
    ServerHost(std::shared_ptr<const Registry> registry, AppService::SessionResolver resolver);
    // The classic ProgID of a backend (registerAll) with its sessions, after startUp()
    // (which may raise: an output root that cannot be written); both in Wiring.h.
    static std::unique_ptr<ServerHost> forBackend(std::shared_ptr<Backend> backend);
    ~ServerHost();

    // Starts serving. Raises rtl::Exception with a Spanish text when the address is
    // malformed, a non-loopback address has no TLS and no insecure, the TLS files cannot
    // be read, or the port cannot be opened.
    void start(const ServerOptions& options = {});
    void stop();
    bool running() const { return bool(m_server); }
    // The stop of a server behind a balancer: the health service says NOT_SERVING, no new
    // call is taken (clients open their next calls elsewhere), and the calls under way get
    // until `timeout` to end. False when some had not ended by then (a moment later): they
    // are left running, and the caller ends the process.
    bool drain(std::chrono::milliseconds timeout);

    // What the standard health service (grpc.health.v1.Health) answers: SERVING while the
    // probe finds nothing wrong (an empty text), NOT_SERVING with its reason otherwise,
    // and while draining. Asked at start and every
    // healthInterval, on a thread of its own; each change is noted in the log. Without a probe: SERVING while started.
    using HealthProbe = std::function<QString()>;
    void setHealthProbe(HealthProbe probe) { m_healthProbe = std::move(probe); }
    // A task of the server's own, every runCheckInterval while it serves (on a thread of
    // its own): the look for runs left unfinished by servers that stopped.
    void setRunCheck(std::function<void()> check) { m_runCheck = std::move(check); }
    bool serving() const;

    // The address clients use: "127.0.0.1:PORT" with the chosen port, or "unix:PATH".
    QString listenAddress() const { return m_address; }
    int port() const { return m_port; }
    // A new in-process channel to this server (message sizes unlimited).
    std::shared_ptr<grpc::Channel> inProcessChannel();
    // Makes connections to "local" in this process reach this server, until it is
    // destroyed.
    void installAsInProcess();

    AppService& service() { return *m_service; }
    // The options of the last start.
    const ServerOptions& options() const { return m_options; }

private:
    void probeHealth();

    ServerOptions m_options;
    std::shared_ptr<void> m_keepAlive; // what the registry's functions need (the backend)
    std::unique_ptr<AppService> m_service;
    std::unique_ptr<grpc::Server> m_server;
    QString m_address;
    int m_port = 0;
    bool m_installed = false;
    HealthProbe m_healthProbe;
    mutable std::mutex m_healthMutex;
    bool m_serving = false; // under m_healthMutex, as draining
    bool m_draining = false;
    QString m_healthProblem;
    std::unique_ptr<Periodic> m_healthTask;
    std::function<void()> m_runCheck;
    std::unique_ptr<Periodic> m_runCheckTask;
    std::shared_ptr<std::atomic<int>> m_callsUnderWay = std::make_shared<std::atomic<int>>(0);
};

// True for addresses only this machine can reach (127.x.x.x, ::1, localhost, unix:).
bool isLoopbackAddress(const QString& listen);

} // namespace server
