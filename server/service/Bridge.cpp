/*
 * Relays the calls made under kBridgeProgId to another application server, or back to this one,
 * acting as gRPC server towards the caller and as gRPC client towards the target. A connection
 * first names its target with Set_Appserver, which is answered here and leaves a channel and a
 * stub in that connection's state; until then its other calls end in FAILED_PRECONDITION. After
 * that, a call goes out through the stored stub with its ProgID replaced by kClassicProgId and a
 * fixed set of metadata keys copied across. The handlers share one Bridge object, and
 * installBridge hands them to the service as a Relay.
 */
#include "server/service/Bridge.h"
#include "remote/Channel.h"
#include "remote/FileStream.h"
#include "remote/Marshal.h"
#include "remote/OleException.h"
#include "remote/WireNames.h"
#include "server/service/ServerHost.h"
#include <grpcpp/grpcpp.h>
#include <tuple>

namespace server {

namespace wire = zalmor::remote::v1;
using remote::kConnectionKey;
using remote::kSessionKey;

namespace {

// Lives in the "bridge" slot of a ConnectionState, and is read and written under that state's
// mutex. The slot is dereferenced without a check, so the code counts on it yielding an object
// even before Set_Appserver has run.
struct BridgeTarget
{
    // Trimmed name from Set_Appserver, used afterwards only in error texts.
    QString machine;
    bool inProcess = false; // this server itself: nothing to connect to
    std::shared_ptr<grpc::Channel> channel;
    // Null until a Set_Appserver succeeds; the handlers take null to mean that no target has been
    // chosen.
    std::unique_ptr<wire::AppServer::Stub> stub;
};

grpc::Status failure(grpc::StatusCode code, const QString& text)
{
    return grpc::Status(code, text.toStdString());
}

// Only these four keys cross the bridge; any other header of the caller is dropped. It has to run
// before the client call starts, because gRPC sends the ClientContext metadata at that moment.
void copyRequestMetadata(const grpc::ServerContext* from, grpc::ClientContext& to)
{
    for (const char* key : {kSessionKey, kConnectionKey, remote::kCompanyKey, remote::kFileSizeKey}) {
        // A key may occur several times, and each value is copied. The values are not
        // null-terminated, hence the explicit size.
        auto range = from->client_metadata().equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            to.AddMetadata(key, std::string(it->second.data(), it->second.size()));
    }
}

// Valid only once the target's initial metadata has arrived: after a unary call returns, or after
// WaitForInitialMetadata on a stream. It must also come before the first write to the caller,
// since headers cannot be added later.
void copyReplyMetadata(const grpc::ClientContext& from, grpc::ServerContext* to)
{
    for (const char* key : {kSessionKey, remote::kFileSizeKey}) {
        auto range = from.GetServerInitialMetadata().equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            to->AddInitialMetadata(key, std::string(it->second.data(), it->second.size()));
    }
}

// Trailing metadata exists only after Finish on the client side, and has to be added before the
// handler returns, as it travels with the final status.
void copyTrailingMetadata(const grpc::ClientContext& from, grpc::ServerContext* to)
{
    auto range = from.GetServerTrailingMetadata().equal_range(remote::kFileStatusKey);
    for (auto it = range.first; it != range.second; ++it)
        to->AddTrailingMetadata(remote::kFileStatusKey, std::string(it->second.data(), it->second.size()));
}

// One text whatever kept the bridge from its target (not allowed here, refused, silent,
// unknown name), so the bridge tells a caller nothing about other machines' ports.
QString unreachable(const QString& machine)
{
    return QStringLiteral("El puente no pudo dirigirse al servidor de aplicaciones «%1»").arg(machine);
}

// Each handler returns a status, never nothing, so the registry is not asked about a call that
// reaches the bridge. The object holds only a reference to the host, which must outlive it;
// whatever belongs to one connection sits in its ConnectionState.
class Bridge
{
public:
    explicit Bridge(ServerHost& host) : m_host(host) {}

    std::optional<grpc::Status> invoke(grpc::ServerContext* context, const wire::InvokeRequest& request,
                                       wire::InvokeReply* reply, CallContext& ctx)
    {
        // The shared pointer keeps the state alive for the whole call even if ConnectionStates
        // drops the entry meanwhile. With an empty connection id the state is not kept, so a
        // target set that way is gone by the next call.
        auto state = m_host.service().connections().get(ctx.connectionId);
        const QString method = QString::fromStdString(request.method());
        // Matched in any letter case, so "set_appserver" is also answered here instead of being
        // sent to the target.
        if (method.compare(QLatin1String("Set_Appserver"), Qt::CaseInsensitive) == 0)
            return setAppserver(*state, request, reply);
        return forward(context, request, reply, *state, &wire::AppServer::Stub::Invoke);
    }

    std::optional<grpc::Status> open(grpc::ServerContext* context, const wire::OpenRequest& request,
                                     wire::OpenReply* reply, CallContext& ctx)
    {
        auto state = m_host.service().connections().get(ctx.connectionId);
        return forward(context, request, reply, *state, &wire::AppServer::Stub::Open);
    }

    // A provider's chunks from the target, each passed on as it comes.
    std::optional<grpc::Status> openStream(grpc::ServerContext* context, const wire::OpenStreamRequest& request,
                                           const std::function<bool(const wire::OpenChunk&)>& write, CallContext& ctx)
    {
        auto state = m_host.service().connections().get(ctx.connectionId);
        wire::AppServer::Stub* stub = target(*state);
        if (!stub)
            return failure(grpc::StatusCode::FAILED_PRECONDITION, notConfigured());
        const auto [channel, machine, inProcess] = targetChannel(*state);
        // Waits at most bridgeConnectTimeout for the connection, so a machine that does not answer
        // gives the bridge's own text after a bounded time.
        if (!inProcess &&
            !channel->WaitForConnected(std::chrono::system_clock::now() + m_host.options().bridgeConnectTimeout))
            return failure(grpc::StatusCode::UNAVAILABLE, unreachable(machine));
        // The caller's request is const, so the ProgID is changed in a copy. Here it sits inside
        // the nested open message.
        wire::OpenStreamRequest forwarded = request;
        forwarded.mutable_open()->set_prog_id(kClassicProgId.toStdString());
        grpc::ClientContext client;
        copyRequestMetadata(context, client);
        std::unique_ptr<grpc::ClientReader<wire::OpenChunk>> reader = stub->OpenStream(&client, forwarded);
        wire::OpenChunk chunk;
        while (reader->Read(&chunk)) {
            // False means the caller is gone. Cancelling makes the target stop sending; otherwise
            // Finish could wait behind chunks nobody reads.
            if (!write(chunk)) {
                client.TryCancel();
                break;
            }
        }
        const grpc::Status st = reader->Finish();
        // The target's UNAVAILABLE text is replaced by the common one; other statuses pass through
        // as they are.
        if (st.error_code() == grpc::StatusCode::UNAVAILABLE)
            return failure(grpc::StatusCode::UNAVAILABLE, unreachable(machine));
        return st;
    }

    // A file from the target, chunk by chunk as it comes.
    std::optional<grpc::Status> readFile(grpc::ServerContext* context, const wire::FileRequest& request,
                                         grpc::ServerWriter<wire::FileChunk>* writer, CallContext& ctx)
    {
        wire::AppServer::Stub* stub = target(*m_host.service().connections().get(ctx.connectionId));
        if (!stub)
            return failure(grpc::StatusCode::FAILED_PRECONDITION, notConfigured());
        wire::FileRequest forwarded = request;
        forwarded.set_prog_id(kClassicProgId.toStdString());
        grpc::ClientContext client;
        copyRequestMetadata(context, client);
        std::unique_ptr<grpc::ClientReader<wire::FileChunk>> reader = stub->ReadFile(&client, forwarded);
        // Blocks until the target's headers are in; they have to be read before the first chunk so
        // that the caller can get them first.
        reader->WaitForInitialMetadata();
        copyReplyMetadata(client, context);
        // Sends the copied headers at once, so the kFileSizeKey value reaches the caller ahead of
        // the data. No header can be added after this.
        writer->SendInitialMetadata();
        wire::FileChunk chunk;
        while (reader->Read(&chunk)) {
            // The callback may be empty, hence the test. It runs once for each chunk received from
            // the target, before that chunk is passed on.
            if (ctx.streamProgress)
                ctx.streamProgress();
            if (!writer->Write(chunk)) {
                client.TryCancel();
                break;
            }
        }
        const grpc::Status st = reader->Finish();
        // Must follow Finish, which is what makes the trailing metadata available.
        copyTrailingMetadata(client, context);
        return st;
    }

    // A file to the target: the first chunk (already read) and the rest as they come.
    std::optional<grpc::Status> writeFile(grpc::ServerContext* context, const wire::FileChunk& first,
                                          grpc::ServerReader<wire::FileChunk>* reader, wire::FileReply* reply,
                                          CallContext& ctx)
    {
        wire::AppServer::Stub* stub = target(*m_host.service().connections().get(ctx.connectionId));
        if (!stub)
            return failure(grpc::StatusCode::FAILED_PRECONDITION, notConfigured());
        grpc::ClientContext client;
        copyRequestMetadata(context, client);
        // The service has already taken the first chunk off the reader, so the lambda below
        // replays it before reading on. With three chunks sent, its first call yields `first`, the
        // next two read chunks 2 and 3, and the fourth returns false.
        bool firstSent = false;
        grpc::Status st;
        try {
            st = remote::sendFileChunks(
                *stub, client,
                [&](wire::FileChunk& chunk) {
                    if (!firstSent) {
                        chunk = first;
                        // Only the first chunk has its ProgID rewritten; the later ones go on as
                        // received.
                        chunk.set_prog_id(kClassicProgId.toStdString());
                        firstSent = true;
                        return true;
                    }
                    // Read returns false both at a normal end and when the call was cancelled, so
                    // IsCancelled has to tell the two apart below.
                    if (reader->Read(&chunk)) {
                        if (ctx.streamProgress)
                            ctx.streamProgress();
                        return true;
                    }
                    // The target must not keep a file whose sender gave up before the end.
                    if (context->IsCancelled())
                        throw remote::EOleException(QStringLiteral("El cliente canceló el envío del archivo"),
                                                    grpc::StatusCode::CANCELLED);
                    return false;
                },
                *reply);
        } catch (const remote::EOleException& e) {
            // Turns the exception into the call's status with its own code, for example the
            // CANCELLED thrown above, so that it does not escape into gRPC.
            return failure(e.code(), e.message());
        }
        copyReplyMetadata(client, context);
        return st;
    }

private:
    static QString notConfigured()
    {
        return QStringLiteral("El puente no sabe a qué servidor de aplicaciones dirigirse: "
                              "llame primero a Set_Appserver con el protocolo y la máquina");
    }

    // The call, unchanged but for the classic ProgID, to the connection's target.
    template <typename Request, typename Reply>
    grpc::Status forward(grpc::ServerContext* context, const Request& request, Reply* reply, ConnectionState& state,
                         grpc::Status (wire::AppServer::Stub::*call)(grpc::ClientContext*, const Request&, Reply*))
    {
        wire::AppServer::Stub* stub = target(state);
        if (!stub)
            return failure(grpc::StatusCode::FAILED_PRECONDITION, notConfigured());
        const auto [channel, machine, inProcess] = targetChannel(state);
        if (!inProcess &&
            !channel->WaitForConnected(std::chrono::system_clock::now() + m_host.options().bridgeConnectTimeout))
            return failure(grpc::StatusCode::UNAVAILABLE, unreachable(machine));
        Request forwarded = request;
        forwarded.set_prog_id(kClassicProgId.toStdString());
        grpc::ClientContext client;
        copyRequestMetadata(context, client);
        // `call` is a pointer to a stub method, which lets Invoke and Open share this path. The
        // call blocks until the target has answered, so its headers can be read right after it.
        const grpc::Status st = (stub->*call)(&client, forwarded, reply);
        copyReplyMetadata(client, context);
        if (st.error_code() == grpc::StatusCode::UNAVAILABLE)
            return failure(grpc::StatusCode::UNAVAILABLE, unreachable(machine));
        // A session key in the headers of a successful answer is taken as a login. Marking it
        // keeps the state, and the target in it, until maxIdle instead of anonymousIdle: by
        // default 12 hours without use rather than 10 minutes. Otherwise a connection idle for 15
        // minutes could lose its target and be told to call Set_Appserver again.
        if (st.ok() && client.GetServerInitialMetadata().count(kSessionKey))
            m_host.service().connections().markLoggedIn(connectionId(context));
        return st;
    }

    // Gives an empty string when the caller sent no connection header.
    static QString connectionId(const grpc::ServerContext* context)
    {
        auto it = context->client_metadata().find(kConnectionKey);
        return it == context->client_metadata().end()
                   ? QString()
                   : QString::fromUtf8(it->second.data(), qsizetype(it->second.size()));
    }

    wire::AppServer::Stub* target(ConnectionState& state)
    {
        std::lock_guard lock(state.mutex);
        auto t = state.slot<BridgeTarget>("bridge");
        return t->stub.get();
    }

    // Copies the three values under one lock, so they belong to the same target, and the copied
    // pointer keeps the channel alive while the caller waits on it without the lock.
    std::tuple<std::shared_ptr<grpc::Channel>, QString, bool> targetChannel(ConnectionState& state)
    {
        std::lock_guard lock(state.mutex);
        auto t = state.slot<BridgeTarget>("bridge");
        return {t->channel, t->machine, t->inProcess};
    }

    // A standalone server relays only to itself and to the targets its operator listed.
    bool allowed(const QString& machine) const
    {
        const ServerOptions& o = m_host.options();
        if (o.bridgeAnyTarget)
            return true;
        // Whole names are compared, ignoring case and blanks around the listed entry: " Server2 "
        // admits "SERVER2" but not "server21". An empty list admits no machine.
        for (const QString& t : o.bridgeTargets)
            if (t.trimmed().compare(machine, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

    // Checks the arguments and obtains the channel before touching the state, so a failed call
    // leaves an earlier target in place. A repeated successful call replaces it.
    grpc::Status setAppserver(ConnectionState& state, const wire::InvokeRequest& request, wire::InvokeReply* reply)
    {
        QList<rtl::Variant> args;
        try {
            args = remote::fromWire(request.args());
        } catch (const rtl::Exception& e) {
            return failure(grpc::StatusCode::INVALID_ARGUMENT, e.message());
        }
        // The size is tested first, which makes indexing the two arguments valid.
        if (args.size() != 2 || !args[0].isString() || !args[1].isString())
            return failure(grpc::StatusCode::INVALID_ARGUMENT,
                           QStringLiteral("Set_Appserver espera dos textos: el protocolo y la máquina"));
        const QString machine = args[1].toString().trimmed();
        std::shared_ptr<grpc::Channel> channel;
        // A name of this computer takes the in-process channel and skips the allowed list.
        if (remote::isLocalComputerName(machine)) {
            channel = m_host.inProcessChannel();
            if (!channel)
                return failure(grpc::StatusCode::UNAVAILABLE,
                               QStringLiteral("El servidor de aplicaciones local no está en marcha"));
        } else {
            if (!allowed(machine))
                return failure(grpc::StatusCode::PERMISSION_DENIED, unreachable(machine));
            try {
                channel = remote::createChannel(machine, remote::TlsSettings{}.withEnvironment());
            } catch (const rtl::Exception&) {
                // The exception's own text is dropped in favour of the common one, so the caller
                // learns no more than from any other failure to reach a machine.
                return failure(grpc::StatusCode::INVALID_ARGUMENT, unreachable(machine));
            }
        }
        {
            // All four fields change under one lock, so no reader sees the name of one target with
            // the channel of another.
            std::lock_guard lock(state.mutex);
            auto t = state.slot<BridgeTarget>("bridge");
            t->machine = machine;
            t->inProcess = remote::isLocalComputerName(machine);
            t->channel = channel;
            t->stub = wire::AppServer::NewStub(channel);
        }
        // Answers with an empty result and both arguments as they came: for " SRV2 " the state
        // stores "SRV2", but the caller gets " SRV2 " back.
        remote::toWire(rtl::Variant(), reply->mutable_result());
        remote::toWire(args, reply->mutable_args());
        return grpc::Status::OK;
    }

    ServerHost& m_host;
};

} // namespace

void installBridge(ServerHost& host)
{
    // Every lambda captures this pointer, so the Bridge lives as long as any copy of the relay,
    // including one a running call may hold.
    auto bridge = std::make_shared<Bridge>(host);
    AppService::Relay relay;
    relay.invoke = [bridge](grpc::ServerContext* c, const wire::InvokeRequest& r, wire::InvokeReply* out,
                            CallContext& ctx) { return bridge->invoke(c, r, out, ctx); };
    relay.open = [bridge](grpc::ServerContext* c, const wire::OpenRequest& r, wire::OpenReply* out, CallContext& ctx) {
        return bridge->open(c, r, out, ctx);
    };
    relay.openStream = [bridge](grpc::ServerContext* c, const wire::OpenStreamRequest& r,
                                const std::function<bool(const wire::OpenChunk&)>& write,
                                CallContext& ctx) { return bridge->openStream(c, r, write, ctx); };
    relay.readFile = [bridge](grpc::ServerContext* c, const wire::FileRequest& r,
                              grpc::ServerWriter<wire::FileChunk>* w,
                              CallContext& ctx) { return bridge->readFile(c, r, w, ctx); };
    relay.writeFile = [bridge](grpc::ServerContext* c, const wire::FileChunk& first,
                               grpc::ServerReader<wire::FileChunk>* r, wire::FileReply* out,
                               CallContext& ctx) { return bridge->writeFile(c, first, r, out, ctx); };
    host.service().setRelay(kBridgeProgId, relay);
}

} // namespace server
