#include "remote/DCOMConnection.h"
#include "remote/Marshal.h"
#include "remote/WireNames.h"
#include "remote/itzor.grpc.pb.h"
#include <QUuid>
#include <chrono>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

namespace remote {

namespace {

const char kOpenMethod[] = "/zalmor.remote.v1.AppServer/Open";
const char kInvokeMethod[] = "/zalmor.remote.v1.AppServer/Invoke";

// A unary call whose reply stays in its serialized bytes, for a reader of our own.
template <typename Stub, typename Request>
grpc::Status rawUnaryCall(Stub& stub, grpc::ClientContext& ctx, const char* method, const Request& request,
                          grpc::ByteBuffer& bytes)
{
    grpc::Status st;
    grpc::CompletionQueue cq;
    auto call = stub.PrepareUnaryCall(&ctx, method, request, &cq);
    call->StartCall();
    call->Finish(&bytes, &st, &bytes);
    void* tag = nullptr;
    bool ok = false;
    cq.Next(&tag, &ok);
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    return st;
}

QString findMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& md, const char* key)
{
    auto it = md.find(key);
    if (it == md.end())
        return {};
    return QString::fromUtf8(it->second.data(), qsizetype(it->second.size()));
}

} // namespace

struct TDCOMConnection::Impl
{
    // Open's reply is read from its bytes a row at a time rather than parsed whole.
    std::unique_ptr<grpc::TemplatedGenericStub<wire::OpenRequest, grpc::ByteBuffer>> openStub;
    // Invoke's too: a file's bytes go straight from the reply into their byte array.
    std::unique_ptr<grpc::TemplatedGenericStub<wire::InvokeRequest, grpc::ByteBuffer>> invokeStub;
};

rtl::Variant TAppServer::Invoke(const QString& method, QList<rtl::Variant>& args)
{
    return m_connection->invoke(method, args);
}

TDCOMConnection::TDCOMConnection(QObject* owner) : QObject(owner) {}

TDCOMConnection::~TDCOMConnection()
{
    closeChannel();
}

void TDCOMConnection::setComputerName(const QString& name)
{
    if (name != m_computerName && Connected())
        Close();
    m_computerName = name;
}

void TDCOMConnection::setServerGUID(const QString& guid)
{
    if (guid != m_serverGuid && Connected())
        Close();
    m_serverGuid = guid;
}

void TDCOMConnection::setServerName(const QString& progId)
{
    if (progId != m_serverName && Connected())
        Close();
    m_serverName = progId;
}

void TDCOMConnection::setConnected(bool connected)
{
    if (connected)
        Open();
    else
        Close();
}

void TDCOMConnection::checkThread() const
{
    if (m_channel && std::this_thread::get_id() != m_thread)
        throw EOleException(
            QStringLiteral("La conexión con el servidor de aplicaciones se abrió en otro hilo: "
                           "solo puede usarse en el hilo que la abrió"),
            grpc::StatusCode::FAILED_PRECONDITION);
}

void TDCOMConnection::Open()
{
    if (Connected()) {
        checkThread();
        return;
    }
    if (m_serverName.trimmed().isEmpty())
        throw EOleException(
            QStringLiteral("Falta el nombre del servidor de aplicaciones (ProgID) de la conexión"),
            grpc::StatusCode::INVALID_ARGUMENT);

    std::shared_ptr<grpc::Channel> channel = createChannel(m_computerName, m_tls);
    if (!isLocalComputerName(m_computerName)) {
        // Wait for the first connection, but stop at the first refusal rather than
        // retrying until the timeout.
        const auto deadline =
            std::chrono::system_clock::now() + std::chrono::milliseconds(m_connectTimeoutMs);
        for (;;) {
            const grpc_connectivity_state state = channel->GetState(true);
            if (state == GRPC_CHANNEL_READY)
                break;
            if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN ||
                !channel->WaitForStateChange(state, deadline))
                throw EOleException(QStringLiteral("No se pudo conectar con el servidor de aplicaciones «%1»")
                                        .arg(m_computerName),
                                    grpc::StatusCode::UNAVAILABLE);
        }
    }
    m_impl = std::make_unique<Impl>();
    m_impl->openStub = std::make_unique<grpc::TemplatedGenericStub<wire::OpenRequest, grpc::ByteBuffer>>(channel);
    m_impl->invokeStub = std::make_unique<grpc::TemplatedGenericStub<wire::InvokeRequest, grpc::ByteBuffer>>(channel);
    m_channel = std::move(channel);
    m_thread = std::this_thread::get_id();
    m_connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_sessionToken.clear();
}

void TDCOMConnection::Close()
{
    checkThread();
    closeChannel();
}

void TDCOMConnection::closeChannel()
{
    m_impl.reset();
    m_channel.reset();
    m_sessionToken.clear();
    m_connectionId.clear();
}

TAppServer& TDCOMConnection::AppServer()
{
    ensureOpen();
    return m_appServer;
}

void TDCOMConnection::ensureOpen()
{
    if (Connected())
        checkThread();
    else
        Open();
}

namespace {

// Prepares the metadata and deadline of one call.
void prepareContext(grpc::ClientContext& ctx, const QString& connectionId, const QString& token,
                    int timeoutMs)
{
    ctx.AddMetadata(kConnectionKey, connectionId.toStdString());
    if (!token.isEmpty())
        ctx.AddMetadata(kSessionKey, token.toStdString());
    if (timeoutMs > 0)
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
}

// The call failed: transport failures get our own Spanish text, everything the
// server answered keeps the server's text.
[[noreturn]] void raiseStatus(const grpc::Status& st, const QString& computerName)
{
    const QString serverText = fromWireText(st.error_message());
    const QString where = computerName.trimmed().isEmpty() ? QStringLiteral("local") : computerName;
    QString message;
    switch (st.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
        message = QStringLiteral("No se pudo comunicar con el servidor de aplicaciones «%1»").arg(where);
        if (!serverText.isEmpty())
            message += QStringLiteral(": ") + serverText;
        break;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        message = QStringLiteral("El servidor de aplicaciones «%1» no respondió en el tiempo configurado")
                      .arg(where);
        break;
    case grpc::StatusCode::CANCELLED:
        message = QStringLiteral("La llamada al servidor de aplicaciones «%1» fue cancelada").arg(where);
        break;
    default:
        message = serverText.isEmpty() ? QStringLiteral("Error del servidor de aplicaciones «%1» (código %2)")
                                             .arg(where)
                                             .arg(int(st.error_code()))
                                       : serverText;
        break;
    }
    throw EOleException(message, st.error_code());
}

} // namespace

rtl::Variant TDCOMConnection::invoke(const QString& method, QList<rtl::Variant>& args)
{
    ensureOpen();
    wire::InvokeRequest request;
    request.set_prog_id(toWireText(m_serverName));
    request.set_method(toWireText(method));
    toWire(args, request.mutable_args());

    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_callTimeoutMs);
    QList<rtl::Variant> after;
    rtl::Variant result;
    {
        grpc::ByteBuffer bytes;
        const grpc::Status st = rawUnaryCall(*m_impl->invokeStub, ctx, kInvokeMethod, request, bytes);
        if (!st.ok())
            raiseStatus(st, m_computerName);
        bool parsed = false;
        try {
            grpc::ProtoBufferReader reader(&bytes);
            parsed = readInvokeReply(&reader, result, after);
        } catch (const rtl::Exception& e) {
            throw EOleException(e.message(), grpc::StatusCode::INTERNAL);
        }
        // What the typed call answers for a reply it cannot parse.
        if (!parsed)
            raiseStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"),
                        m_computerName);
    }
    if (after.size() != args.size())
        throw EOleException(QStringLiteral("El servidor de aplicaciones devolvió %1 argumentos de %2 en «%3»")
                                .arg(after.size())
                                .arg(args.size())
                                .arg(method),
                            grpc::StatusCode::INTERNAL);
    // A token may come with any successful reply; the login's is the one that matters.
    QString token = findMetadata(ctx.GetServerInitialMetadata(), kSessionKey);
    if (token.isEmpty())
        token = findMetadata(ctx.GetServerTrailingMetadata(), kSessionKey);
    if (!token.isEmpty())
        m_sessionToken = token;
    args = std::move(after);
    return result;
}

data::ProviderResult TDCOMConnection::OpenProvider(const QString& provider, const QString& commandText,
                                                   const QList<data::ProviderParam>& params)
{
    ensureOpen();
    wire::OpenRequest request;
    request.set_prog_id(toWireText(m_serverName));
    request.set_provider(toWireText(provider));
    request.set_command_text(toWireText(commandText));
    for (const data::ProviderParam& p : params)
        toWire(p, request.add_params());

    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_callTimeoutMs);
    grpc::ByteBuffer bytes;
    const grpc::Status st = rawUnaryCall(*m_impl->openStub, ctx, kOpenMethod, request, bytes);
    if (!st.ok())
        raiseStatus(st, m_computerName);
    data::ProviderResult result;
    bool parsed = false;
    try {
        grpc::ProtoBufferReader reader(&bytes);
        parsed = readOpenReply(&reader, result);
    } catch (const rtl::Exception& e) {
        throw EOleException(e.message(), grpc::StatusCode::INTERNAL);
    }
    // What the typed call answers for a reply it cannot parse.
    if (!parsed)
        raiseStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"),
                    m_computerName);
    return result;
}

} // namespace remote
