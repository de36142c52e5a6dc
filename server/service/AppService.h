#pragma once
// The gRPC service of the application server over a Registry of methods and providers.
// For every call it builds the CallContext (ProgID, connection id, peer, the session of
// the x-itzor-session token), refuses what needs a login when there is none, maps
// errors to gRPC codes with their Spanish text and writes one log line (method, user,
// outcome, milliseconds; never arguments, passwords or tokens).
#include "remote/itzor.grpc.pb.h"
#include "server/service/CallLimits.h"
#include "server/Registry.h"
#include <QHash>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace server {

// Per-connection state by connection id. Anyone can make an id, so the state of
// connections that have never logged in is bounded: at most maxAnonymous of them (the
// oldest dropped first), each dropped after anonymousIdle without use. A connection that
// has logged in keeps its state until maxIdle without use.
class ConnectionStates
{
public:
    struct Limits
    {
        std::chrono::seconds maxIdle = std::chrono::hours(12);
        std::chrono::seconds anonymousIdle = std::chrono::minutes(10);
        int maxAnonymous = 1000;
    };
    ConnectionStates() = default;
    explicit ConnectionStates(const Limits& limits) : m_limits(limits) {}
    void setLimits(const Limits& limits);
    // The state of a connection id, created on first use; an empty id gets a state of
    // its own that is not kept.
    std::shared_ptr<ConnectionState> get(const QString& connectionId);
    // The connection has logged in: its state is kept as long as a session lasts.
    void markLoggedIn(const QString& connectionId);
    void remove(const QString& connectionId);
    int size() const;

private:
    struct Entry
    {
        std::shared_ptr<ConnectionState> state;
        std::chrono::steady_clock::time_point lastUse;
        bool loggedIn = false;
    };
    void pruneLocked(std::chrono::steady_clock::time_point now);
    void dropOldestAnonymousLocked();

    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    Limits m_limits;
    int m_anonymous = 0;
    int m_sincePrune = 0;
};

class AppService final : public zalmor::remote::v1::AppServer::Service
{
public:
    // The session of a token sent by a connection (its x-itzor-connection id).
    using SessionResolver =
        std::function<std::optional<SessionInfo>(const QString& token, const QString& connectionId)>;
    using LogSink = std::function<void(const QString& line)>;

    // A relay takes over the calls of one ProgID before the registry is asked (the
    // bridge). Returning nothing hands the call to the registry.
    struct Relay
    {
        std::function<std::optional<grpc::Status>(grpc::ServerContext*, const zalmor::remote::v1::InvokeRequest&,
                                                  zalmor::remote::v1::InvokeReply*, CallContext&)>
            invoke;
        std::function<std::optional<grpc::Status>(grpc::ServerContext*, const zalmor::remote::v1::OpenRequest&,
                                                  zalmor::remote::v1::OpenReply*, CallContext&)>
            open;
        // Hands each chunk to `write`, which answers false once the client is gone.
        std::function<std::optional<grpc::Status>(
            grpc::ServerContext*, const zalmor::remote::v1::OpenStreamRequest&,
            const std::function<bool(const zalmor::remote::v1::OpenChunk&)>& write, CallContext&)>
            openStream;
        std::function<std::optional<grpc::Status>(grpc::ServerContext*, const zalmor::remote::v1::FileRequest&,
                                                  grpc::ServerWriter<zalmor::remote::v1::FileChunk>*, CallContext&)>
            readFile;
        // Gets the first chunk, already read, and the rest of the stream.
        std::function<std::optional<grpc::Status>(grpc::ServerContext*, const zalmor::remote::v1::FileChunk& first,
                                                  grpc::ServerReader<zalmor::remote::v1::FileChunk>*,
                                                  zalmor::remote::v1::FileReply*, CallContext&)>
            writeFile;
    };

    AppService(std::shared_ptr<const Registry> registry, SessionResolver resolver);

    grpc::Status Invoke(grpc::ServerContext* context, const zalmor::remote::v1::InvokeRequest* request,
                        zalmor::remote::v1::InvokeReply* reply) override;
    grpc::Status Open(grpc::ServerContext* context, const zalmor::remote::v1::OpenRequest* request,
                      zalmor::remote::v1::OpenReply* reply) override;
    // Open's reply in chunks as the provider makes it, under Open's checks and texts;
    // counted among the streams.
    grpc::Status OpenStream(grpc::ServerContext* context, const zalmor::remote::v1::OpenStreamRequest* request,
                            grpc::ServerWriter<zalmor::remote::v1::OpenChunk>* writer) override;
    // The files of the registry's file folder, under the checks and texts of "GetFile"
    // and "PutFile" (refusals in-band, as remote/FileStream.h says).
    grpc::Status ReadFile(grpc::ServerContext* context, const zalmor::remote::v1::FileRequest* request,
                          grpc::ServerWriter<zalmor::remote::v1::FileChunk>* writer) override;
    grpc::Status WriteFile(grpc::ServerContext* context, grpc::ServerReader<zalmor::remote::v1::FileChunk>* reader,
                           zalmor::remote::v1::FileReply* reply) override;

    void setRelay(const QString& progId, Relay relay);
    // Default: one line to standard error.
    void setLogSink(LogSink sink);
    // Which calls get their line: only the failed ones, every one (the default), or every
    // one with the size of its answer too. Never a password, a token or a value.
    enum class LogLevel { Quiet, Normal, Detail };
    void setLogLevel(LogLevel level) { m_logLevel = level; }
    // A line of the server's own (not of a call) through the same sink.
    void note(const QString& line) const;
    // The largest message the server takes (-1 unbounded), for the methods that answer
    // about it in-band.
    void setMaxMessageBytes(qint64 bytes) { m_maxMessageBytes = bytes; }
    // How many streams and relayed calls may run at once, and how long a stream may stall.
    void setCallLimits(const CallLimits& limits);
    CallLimits callLimits() const;
    ConnectionStates& connections() { return m_connections; }
    const Registry& registry() const { return *m_registry; }

private:
    CallContext makeContext(grpc::ServerContext* context, const QString& progId);
    template <typename Reply, typename Body>
    grpc::Status serve(const QString& kind, grpc::ServerContext* context, const QString& progId, const QString& name,
                       Reply* reply, Body body);
    QString notFound(const QString& progId, const QString& what, const QString& name) const;
    // The caller's folder for a file call, or the status that refuses the call.
    std::optional<grpc::Status> fileFolder(const CallContext& ctx, QString& folder, QString& refusal) const;
    std::optional<Relay> relayFor(const QString& progId) const;
    // Open's checks before the provider runs: the provider, the login and the parameters.
    const Registry::Provider* provider(const CallContext& ctx, const zalmor::remote::v1::OpenRequest& request,
                                       QList<data::ProviderParam>& params, grpc::Status& refusal) const;
    // The stream's place among the streams at once, or nothing when its session, its peer
    // or (without a session) the anonymous streams are at their limit.
    std::optional<CallCounter::Ticket> admitStream(const CallContext& ctx);
    std::optional<CallCounter::Ticket> admitRelayed(const CallContext& ctx);
    void log(const QString& kind, const CallContext& ctx, const QString& name, const QString& outcome, qint64 ms,
             bool failed, qint64 replyBytes) const;

    std::shared_ptr<const Registry> m_registry;
    SessionResolver m_resolver;
    ConnectionStates m_connections;
    mutable std::mutex m_mutex; // relays and log sink
    QHash<QString, Relay> m_relays;
    LogSink m_logSink;
    std::atomic<LogLevel> m_logLevel{LogLevel::Normal};
    std::atomic<qint64> m_maxMessageBytes{-1};
    CallLimits m_limits; // under m_mutex
    CallCounter m_calls;
    StreamWatch m_watch;
};

// Name of a gRPC status code for logs ("OK", "UNAUTHENTICATED", ...).
QString statusCodeName(grpc::StatusCode code);

} // namespace server
