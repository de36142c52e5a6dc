/*
 * Carries a client's method calls, provider queries and file transfers to the application server
 * over one gRPC channel. A public call first makes sure the connection is open; those that may be
 * repeated then go through withOneRepeat to a single attempt, which sends the connection id,
 * session token and company as metadata. Failures come out as EOleException with a Spanish text.
 * The channel, its stubs and the owning thread are replaced together, while the id and token
 * outlive a reconnection, so the session goes on. An open connection belongs to the thread that
 * opened it.
 */
#include "remote/DCOMConnection.h"
#include "remote/ConnectionId.h"
#include "remote/FileStream.h"
#include "remote/Marshal.h"
#include "remote/WireReader.h"
#include "remote/WireNames.h"
#include "remote/itzor.grpc.pb.h"
#include <QLocale>
#include <QRegularExpression>
#include <chrono>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

namespace remote {

namespace {

// The generic stubs take a method by its full path, so these must match the service's package,
// name and method exactly.
const char kOpenMethod[] = "/zalmor.remote.v1.AppServer/Open";
const char kInvokeMethod[] = "/zalmor.remote.v1.AppServer/Invoke";

QString sinConexion(const QString& servidor, const QString& motivo)
{
    return QStringLiteral("No se pudo conectar con el servidor de aplicaciones «%1»: %2").arg(servidor, motivo);
}

// The reason, in Spanish, of a failure the transport reports in its own English words;
// empty for a text that is not the transport's (the server's own words).
QString motivoTransporte(const QString& texto)
{
    // The first match wins, so precise causes stand before vague ones: "failed to connect to all
    // addresses; last error: connection refused" gives the refusal, not the general failure. A new
    // entry must be in lower case, as the text is lowered before the search, and go above any
    // shorter pattern it contains.
    static const std::pair<const char*, const char*> motivos[] = {
        {"connection refused", "la máquina rechazó la conexión (¿está el servidor en marcha en ese puerto?)"},
        {"dns resolution failed", "no se encontró la máquina"},
        {"name or service not known", "no se encontró la máquina"},
        {"no route to host", "no hay ruta de red hasta la máquina"},
        {"network is unreachable", "la red no está disponible"},
        {"handshake", "no se pudo establecer la conexión segura (TLS)"},
        {"ssl", "no se pudo establecer la conexión segura (TLS)"},
        {"certificate", "no se pudo establecer la conexión segura (TLS)"},
        {"timeout", "la máquina no respondió a tiempo"},
        {"timed out", "la máquina no respondió a tiempo"},
        {"deadline", "la máquina no respondió a tiempo"},
        {"socket closed", "la conexión se cerró"},
        {"connection reset", "la conexión se cerró"},
        {"broken pipe", "la conexión se cerró"},
        {"goaway", "la conexión se cerró"},
        {"stream removed", "la conexión se cerró"},
        {"endpoint closing", "la conexión se cerró"},
        {"cancelled", "la conexión se cerró"},
        {"failed to connect", "no se pudo establecer la conexión"},
        {"connections to all backends failing", "no se pudo establecer la conexión"},
        {"empty address list", "no se encontró la máquina"},
        // The transport's other words name an address or itself.
        {"ipv4:", "no se pudo establecer la conexión"},
        {"ipv6:", "no se pudo establecer la conexión"},
        {"unix:", "no se pudo establecer la conexión"},
        {"transport", "no se pudo establecer la conexión"},
        {"refused", "no se pudo establecer la conexión"},
        {"stream", "la conexión se cerró"},
    };
    const QString t = texto.toLower();
    // An empty text counts as a lost connection, which leaves the empty result to mean one thing:
    // words that match no pattern and so are taken as the server's.
    if (t.isEmpty())
        return QStringLiteral("la conexión se cerró");
    for (const auto& [patron, motivo] : motivos)
        if (t.contains(QLatin1String(patron)))
            return QString::fromUtf8(motivo);
    return QString();
}

// A unary call whose reply stays in its serialized bytes, for a reader of our own.
template <typename Stub, typename Request>
grpc::Status rawUnaryCall(Stub& stub, grpc::ClientContext& ctx, const char* method, const Request& request,
                          grpc::ByteBuffer& bytes)
{
    grpc::Status st;
    // The generic stub has only the asynchronous form, so a queue of this call's own turns it into
    // a blocking one: Next waits until Finish has filled the status and the bytes.
    grpc::CompletionQueue cq;
    auto call = stub.PrepareUnaryCall(&ctx, method, request, &cq);
    call->StartCall();
    // The last argument is the tag, an address that marks the event. Nothing reads it back, as one
    // event is expected.
    call->Finish(&bytes, &st, &bytes);
    void* tag = nullptr;
    bool ok = false;
    cq.Next(&tag, &ok);
    // gRPC requires a queue to be shut down and drained before it is destroyed.
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    return st;
}

// Copies the value out, so it outlives the context that owns the metadata. A missing key and an
// empty value both give an empty text, and callers treat them alike.
QString findMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& md, const char* key)
{
    auto it = md.find(key);
    if (it == md.end())
        return {};
    return QString::fromUtf8(it->second.data(), qsizetype(it->second.size()));
}

} // namespace

// The stubs share one channel and are replaced as a set on a reconnection. A repeated call must
// therefore reach them through m_impl at each attempt and keep no reference from the first.
struct TDCOMConnection::Impl
{
    // Open's reply is read from its bytes a row at a time rather than parsed whole.
    std::unique_ptr<grpc::TemplatedGenericStub<wire::OpenRequest, grpc::ByteBuffer>> openStub;
    // Invoke's too: a file's bytes go straight from the reply into their byte array.
    std::unique_ptr<grpc::TemplatedGenericStub<wire::InvokeRequest, grpc::ByteBuffer>> invokeStub;
    // The file calls, chunk by chunk.
    std::unique_ptr<wire::AppServer::Stub> fileStub;
};

// The arguments go both ways: after a successful call the list holds what the server sent back,
// and after a failed one it is as it was.
rtl::Variant TAppServer::Invoke(const QString& method, QList<rtl::Variant>& args)
{
    return m_connection->invoke(method, args);
}

TDCOMConnection::TDCOMConnection(QObject* owner) : QObject(owner) {}

// Goes round Close, whose thread check can throw: an exception leaving a destructor would end the
// program.
TDCOMConnection::~TDCOMConnection()
{
    closeChannel();
}

// A different name ends the open session, while the same name leaves it alone. Close comes before
// the assignment, so when it throws on the wrong thread the old name stays with the connection it
// belongs to.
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

// The ProgID travels in the requests themselves, so a session started under one is not carried
// over to another.
void TDCOMConnection::setServerName(const QString& progId)
{
    if (progId != m_serverName && Connected())
        Close();
    m_serverName = progId;
}

// Setting true on an open connection opens nothing new; it still checks the calling thread.
void TDCOMConnection::setConnected(bool connected)
{
    if (connected)
        Open();
    else
        Close();
}

// Passes on any thread while there is no channel. A closed connection can thus be opened from a
// different thread, which then becomes its owner.
void TDCOMConnection::checkThread() const
{
    if (m_channel && std::this_thread::get_id() != m_thread)
        throw EOleException(QStringLiteral("La conexión con el servidor de aplicaciones se abrió en otro hilo: "
                                           "solo puede usarse en el hilo que la abrió"),
                            grpc::StatusCode::FAILED_PRECONDITION);
}

void TDCOMConnection::Open()
{
    if (Connected()) {
        checkThread();
        return;
    }
    // Checked before the network is touched, so a missing ProgID is reported at once and not after
    // a connection wait.
    if (m_serverName.trimmed().isEmpty())
        throw EOleException(QStringLiteral("Falta el nombre del servidor de aplicaciones (ProgID) de la conexión"),
                            grpc::StatusCode::INVALID_ARGUMENT);

    // The step that can fail for outside reasons comes first: when it throws, no channel has been
    // stored and the connection is still closed.
    useChannel(connectChannel());
    // An id lasts from one Open to the next and the token starts empty, so a new Open means a new
    // login. A reconnection inside withOneRepeat skips these lines and so keeps both.
    m_connectionId = newConnectionId();
    m_sessionToken.clear();
    // The server may be another one now, so streamed queries are tried again.
    m_wholeOnly = false;
}

// Changes no member, so a failed attempt leaves the current channel, id and token as they were.
// withOneRepeat counts on this when it looks for a fresh connection.
std::shared_ptr<grpc::Channel> TDCOMConnection::connectChannel()
{
    std::shared_ptr<grpc::Channel> channel = createChannel(m_computerName, m_tls);
    if (!isLocalComputerName(m_computerName)) {
        // Wait for the first connection, but stop at the first refusal rather than
        // retrying until the timeout.
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(m_connectTimeoutMs);
        for (;;) {
            // The true asks an idle channel to start connecting. Without it the channel could stay
            // idle until the deadline, as no call has been made on it yet.
            const grpc_connectivity_state state = channel->GetState(true);
            if (state == GRPC_CHANNEL_READY)
                break;
            // A TLS server refuses a clear-text client, and a client whose CA did not sign
            // its certificate, in words that only say the connection failed.
            const bool failed = state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN;
            // The TLS question is put after a failure, so a good connection does not pay for it.
            // Its 3 seconds are not part of the connect timeout and may come on top. With TLS
            // files given, the certificate is blamed, naming the host without its port: "srv:5000"
            // gives «srv». Without them, the user is told to supply a CA.
            if (failed && serverAsksForTls(m_computerName, 3000))
                throw EOleException(
                    sinConexion(m_computerName,
                                m_tls.withEnvironment().enabled()
                                    ? QStringLiteral("no se pudo establecer la conexión segura (TLS): el certificado "
                                                     "del servidor no está firmado por la autoridad dada, o no es "
                                                     "para el nombre «%1»")
                                          .arg(m_computerName.left(m_computerName.lastIndexOf(QLatin1Char(':'))))
                                    : QStringLiteral("el servidor pide una conexión segura (TLS). Dé el certificado "
                                                     "de la autoridad que firmó el suyo: itzor --tls-ca ARCHIVO, "
                                                     "el Certificado CA del inicio de sesión de zalmor-host o "
                                                     "la variable ZALMOR_TLS_CA")),
                    grpc::StatusCode::UNAVAILABLE);
            if (failed)
                throw EOleException(
                    sinConexion(m_computerName, m_computerName.trimmed().startsWith(QLatin1String("unix:"))
                                                    ? QStringLiteral("nadie atiende en ese socket")
                                                    : QStringLiteral("la máquina no existe o no acepta conexiones "
                                                                     "en ese puerto")),
                    grpc::StatusCode::UNAVAILABLE);
            // Returns false when the deadline passes with the state unchanged; otherwise the loop
            // looks at the new state. The time is shown in the Spanish manner: 2500 ms reads
            // "2,5".
            if (!channel->WaitForStateChange(state, deadline))
                throw EOleException(
                    sinConexion(m_computerName,
                                QStringLiteral("no respondió en %1 segundos")
                                    .arg(QLocale(QLocale::Spanish).toString(m_connectTimeoutMs / 1000.0))),
                    grpc::StatusCode::UNAVAILABLE);
        }
    }
    return channel;
}

// Builds the full set of stubs before touching a member, so an exception on the way leaves the
// previous set in use. It leaves the id and token alone, since both Open and withOneRepeat come
// through here and want different things of them.
void TDCOMConnection::useChannel(std::shared_ptr<grpc::Channel> channel)
{
    auto impl = std::make_unique<Impl>();
    impl->openStub = std::make_unique<grpc::TemplatedGenericStub<wire::OpenRequest, grpc::ByteBuffer>>(channel);
    impl->invokeStub = std::make_unique<grpc::TemplatedGenericStub<wire::InvokeRequest, grpc::ByteBuffer>>(channel);
    impl->fileStub = wire::AppServer::NewStub(channel);
    m_impl = std::move(impl);
    // Moved last, because the stubs above each took their own share of the channel.
    m_channel = std::move(channel);
    // From here on checkThread measures callers against this thread.
    m_thread = std::this_thread::get_id();
}

// On the wrong thread this throws before anything is released, and the connection stays open.
void TDCOMConnection::Close()
{
    checkThread();
    closeChannel();
}

// Tells the server nothing: it drops the local side and forgets the session. Calling it on a
// closed connection does no harm, so the destructor need not ask first.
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

// Makes opening implicit: a call on a closed connection opens it, with a new id and no token. Code
// that calls after Close therefore gets a new session that has not logged in.
void TDCOMConnection::ensureOpen()
{
    if (Connected())
        checkThread();
    else
        Open();
}

namespace {

// Prepares the metadata and deadline of one call.
void prepareContext(grpc::ClientContext& ctx, const QString& connectionId, const QString& token, qint32 company,
                    int timeoutMs)
{
    // A ClientContext serves one call, so each attempt makes its own and passes it through here
    // again.
    ctx.AddMetadata(kConnectionKey, connectionId.toStdString());
    // A company of zero or less means none was chosen, and the key is left out.
    if (company > 0)
        ctx.AddMetadata(remote::kCompanyKey, std::to_string(company));
    // Empty until a reply has brought a token, so the login itself goes without one.
    if (!token.isEmpty())
        ctx.AddMetadata(kSessionKey, token.toStdString());
    // Zero or less leaves the call without a limit. The deadline covers the whole call: a file
    // transfer must finish within it, however many chunks it takes.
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
    // Known transport words are replaced by a Spanish reason. Other words are the server's: under
    // UNAVAILABLE they follow the "could not connect" prefix, under CANCELLED they stand alone.
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
        // Nothing here cancels a call: a cancelled one lost its connection. A text of the
        // server's own (the bridge's, say) is its reason; the transport's is not for users.
        if (const QString motivo = motivoTransporte(serverText); !motivo.isEmpty())
            message = sinConexion(where, motivo);
        else if (st.error_code() == grpc::StatusCode::UNAVAILABLE)
            message = sinConexion(where, serverText);
        else
            message = serverText;
        break;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        message = QStringLiteral("El servidor de aplicaciones «%1» no respondió en el tiempo configurado").arg(where);
        break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: {
        // The transport's own text when a message is over the server's limit.
        static const QRegularExpression tooLarge(QStringLiteral("larger than max \\((\\d+) vs\\. (\\d+)\\)"));
        // The sizes come in the order actual, limit: "larger than max (5000000 vs. 4194304)"
        // reports a limit of 4194304 and a message of 5000000 bytes, hence captured 2 before 1.
        // Other exhaustion texts keep the server's words.
        const QRegularExpressionMatch m = tooLarge.match(serverText);
        if (m.hasMatch())
            message = QStringLiteral("El servidor de aplicaciones «%1» no acepta mensajes de más de %2 bytes "
                                     "(este tenía %3)")
                          .arg(where, m.captured(2), m.captured(1));
        else
            message =
                serverText.isEmpty()
                    ? QStringLiteral("El servidor de aplicaciones «%1» no tiene recursos para la llamada").arg(where)
                    : serverText;
        break;
    }
    default:
        message = serverText.isEmpty() ? QStringLiteral("Error del servidor de aplicaciones «%1» (código %2)")
                                             .arg(where)
                                             .arg(int(st.error_code()))
                                       : serverText;
        break;
    }
    // The status code goes along with the text, so that a caller can tell kinds of failure apart
    // without reading Spanish.
    throw EOleException(message, st.error_code());
}

[[noreturn]] void raiseShortFile(qint64 received, qint64 expected)
{
    throw EOleException(
        QStringLiteral("La transferencia del archivo terminó incompleta: %1 de %2 bytes").arg(received).arg(expected),
        grpc::StatusCode::DATA_LOSS);
}

// Tells repeatable what is being called, since a provider query and a download have no method name
// to judge by.
enum class CallKind { Invoke, Open, ReadFile };

// The calls that only read, and so are made once more when their connection was lost
// before any reply: the same answer from any server, since the sessions, the registry
// and the files live in the database and the shared output folder. Only on the classic
// ProgID: a bridge's target is known to the server that was told it alone. Never
// procesar, EjecutarSQL, an upload or a delete, nor any method not named here: its
// server may have done it before it went away. ProgramLogin is here: a repeat that
// follows a login done but not answered leaves one more session whose token nobody got
// (it lapses unused), and at worst counts a wrong password twice.
bool repeatable(const QString& progId, CallKind kind, const QString& method = QString(),
                const QList<rtl::Variant>& args = {})
{
    if (progId.trimmed().compare(kClassicProgId, Qt::CaseInsensitive) != 0)
        return false;
    // The method and arguments matter for Invoke alone, which is why they have defaults.
    if (kind != CallKind::Invoke)
        return true; // a provider only reads, and so does a download
    // Adding a name here lets the server run that method twice for one call, so it must bear that.
    // The comparison ignores case.
    static const char* const readers[] = {"ProgramLogin", "Progreso", "buscarfechaservidor", "DiviPol"};
    for (const char* name : readers)
        if (method.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    // Generic names its operation first in its request.
    if (method.compare(QLatin1String("Generic"), Qt::CaseInsensitive) != 0 || args.isEmpty() || !args[0].isArray() ||
        args[0].arrayCount() == 0 || !args[0].at(0).isString())
        return false;
    // Operation names are compared with their case, unlike method names. A first argument of
    // ["GetFile", ...] may be repeated; an empty array, or one whose first element is not a
    // string, was already turned down above.
    const QString operation = args[0].at(0).toString();
    return operation == QLatin1String("GetFile") || operation == QLatin1String("GetFileList");
}

} // namespace

// Runs the call, and once more on a new channel if the first attempt lost its connection. The
// untouched function is asked at the moment of failure, not before, because what has been handed
// to the caller by then decides whether starting over is possible.
template <typename Call, typename Untouched>
auto TDCOMConnection::withOneRepeat(bool repeat, Untouched untouched, Call call) -> decltype(call())
{
    // The server inside this process does not move.
    if (!repeat || isLocalComputerName(m_computerName))
        return call();
    try {
        return call();
    } catch (const EOleException& e) {
        // A refusal by the server, or an error of another kind, goes straight to the caller:
        // asking again would bring the same answer.
        if (!e.connectionLost() || !untouched())
            throw;
        // A new connection, waited for as Open waits and no longer. When none answers,
        // the call fails as it did, in its own words.
        std::shared_ptr<grpc::Channel> fresh;
        try {
            fresh = connectChannel();
        } catch (const EOleException&) {
            // Throws the first failure and not the one just caught, which would speak of
            // reconnecting and hide what happened to the call.
            throw e;
        }
        // The id and token stay, so the second attempt presents the same session to whichever
        // server answers.
        useChannel(std::move(fresh));
    }
    // Outside the try, so a second failure is final: there are two attempts at most.
    return call();
}

// Nothing reaches the caller before an attempt has succeeded, so the untouched answer is a plain
// true and the second attempt sends the same arguments.
rtl::Variant TDCOMConnection::invoke(const QString& method, QList<rtl::Variant>& args)
{
    ensureOpen();
    return withOneRepeat(
        repeatable(m_serverName, CallKind::Invoke, method, args), [] { return true; },
        [&] { return invokeOnce(method, args); });
}

rtl::Variant TDCOMConnection::invokeOnce(const QString& method, QList<rtl::Variant>& args)
{
    wire::InvokeRequest request;
    request.set_prog_id(toWireText(m_serverName));
    request.set_method(toWireText(method));
    toWire(args, request.mutable_args());

    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_company, m_callTimeoutMs);
    // The reply is read into locals, which keeps the caller's list intact until every check has
    // passed.
    QList<rtl::Variant> after;
    rtl::Variant result;
    {
        grpc::ByteBuffer bytes;
        // The metadata read further down is complete because this returns after the call has
        // finished.
        const grpc::Status st = rawUnaryCall(*m_impl->invokeStub, ctx, kInvokeMethod, request, bytes);
        if (!st.ok())
            raiseStatus(st, m_computerName);
        bool parsed = false;
        // An error in the reply's values is turned into EOleException, the type callers of this
        // class already expect, and marked as the server's fault.
        try {
            grpc::ProtoBufferReader reader(&bytes);
            parsed = readInvokeReply(&reader, qint64(bytes.Length()), result, after);
        } catch (const rtl::Exception& e) {
            throw EOleException(e.message(), grpc::StatusCode::INTERNAL);
        }
        // What the typed call answers for a reply it cannot parse.
        if (!parsed)
            raiseStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"),
                        m_computerName);
    }
    // The caller finds its output arguments by position, so a list of another length is refused: 3
    // sent and 2 returned raises, with args untouched.
    if (after.size() != args.size())
        throw EOleException(QStringLiteral("El servidor de aplicaciones devolvió %1 argumentos de %2 en «%3»")
                                .arg(after.size())
                                .arg(args.size())
                                .arg(method),
                            grpc::StatusCode::INTERNAL);
    // A token may come with any successful reply; the login's is the one that matters.
    QString token = findMetadata(ctx.GetServerInitialMetadata(), kSessionKey);
    // The token may sit at either end of the reply; the initial metadata has precedence. A reply
    // without one leaves the current token in force.
    if (token.isEmpty())
        token = findMetadata(ctx.GetServerTrailingMetadata(), kSessionKey);
    if (!token.isEmpty())
        m_sessionToken = token;
    args = std::move(after);
    return result;
}

// Hands the file over as it arrives: first its size, then its chunks in order. The restart
// function may be empty, and then a transfer that has begun is not repeated.
FileCallResult TDCOMConnection::ReadFile(const QString& path, const std::function<void(qint64 size)>& size,
                                         const std::function<void(std::string& data)>& sink,
                                         const std::function<void()>& restart)
{
    ensureOpen();
    // Shared by both attempts through a reference. It turns true when the caller has been told the
    // size or given data.
    bool started = false;
    return withOneRepeat(
        repeatable(m_serverName, CallKind::ReadFile), [&] { return !started || bool(restart); },
        [&] {
            // True here means a second attempt after a partial first. The transfer begins again at
            // byte 0, so the caller must drop what it has: 3 MB of 10 received are sent again.
            if (started) {
                restart();
                started = false;
            }
            return readFileOnce(path, size, sink, started);
        });
}

FileCallResult TDCOMConnection::readFileOnce(const QString& path, const std::function<void(qint64 size)>& size,
                                             const std::function<void(std::string& data)>& sink, bool& started)
{
    wire::FileRequest request;
    request.set_prog_id(toWireText(m_serverName));
    request.set_path(toWireText(path));
    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_company, m_callTimeoutMs);
    std::unique_ptr<grpc::ClientReader<wire::FileChunk>> reader = m_impl->fileStub->ReadFile(&ctx, request);

    // Below zero means no usable size has been announced, a state in which no data is accepted.
    qint64 expected = -1;
    qint64 received = 0;
    try {
        // The size travels ahead of the chunks, so waiting for it lets the caller prepare before
        // the first data.
        reader->WaitForInitialMetadata();
        const QString announced = findMetadata(ctx.GetServerInitialMetadata(), kFileSizeKey);
        if (!announced.isEmpty()) {
            bool ok = false;
            expected = announced.toLongLong(&ok);
            // A size that is not a number, or is negative, counts as not announced.
            if (!ok || expected < 0) {
                expected = -1;
            } else {
                // Set before the callback runs, so an exception thrown inside it finds the caller
                // already marked as touched.
                started = true;
                size(expected);
            }
        }
        wire::FileChunk chunk;
        while (reader->Read(&chunk)) {
            received += qint64(chunk.data().size());
            // Checked before the sink, which therefore gets no byte beyond the announced size.
            // With 100 announced and two chunks of 60, the second raises at 120 and the sink has
            // had 60.
            if (expected < 0 || received > expected)
                raiseShortFile(received, expected);
            started = true;
            // The sink may change or empty the string, as the next Read fills the chunk anew.
            sink(*chunk.mutable_data());
        }
    } catch (...) {
        // Cancelled first, because Finish could otherwise wait on a server still sending chunks
        // that nobody reads. Finish is still needed to end the stream before the reader goes away.
        ctx.TryCancel();
        reader->Finish();
        throw;
    }
    const grpc::Status st = reader->Finish();
    if (!st.ok()) {
        // A status in the trailing metadata means the server dealt with the request and refused
        // it. That is returned as a result for the caller to look at; a failure without it is
        // raised.
        const QString handlerStatus = findMetadata(ctx.GetServerTrailingMetadata(), kFileStatusKey);
        if (!handlerStatus.isEmpty()) {
            const qint32 status = handlerStatus.toInt();
            // A status of 0, or one that is not a number, becomes 1, so a failed call does not
            // come back with status 0.
            return {status != 0 ? status : 1, fromWireText(st.error_message())};
        }
        raiseStatus(st, m_computerName);
    }
    // A stream that ended well may still be short. An empty file passes with 0 announced and 0
    // received, while a missing size fails here, as -1 differs from 0.
    if (received != expected)
        raiseShortFile(received, expected);
    return {};
}

// Pulls the file from the source a chunk at a time. It stays out of withOneRepeat, since the
// server may have written part or all of the file before the connection was lost.
FileCallResult TDCOMConnection::WriteFile(const QString& path, qint64 size,
                                          const std::function<qint64(char* buffer, qint64 capacity)>& source)
{
    ensureOpen();
    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_company, m_callTimeoutMs);
    ctx.AddMetadata(kFileSizeKey, std::to_string(size));
    wire::FileReply reply;
    bool first = true;
    bool ended = false;
    const grpc::Status st = sendFileChunks(
        *m_impl->fileStub, ctx,
        [&](wire::FileChunk& chunk) {
            // The source said 0 last time and is not asked again.
            if (ended)
                return false;
            std::string* data = chunk.mutable_data();
            // Grown to a full chunk so the source writes straight into the message, then cut to
            // what it delivered.
            data->resize(size_t(kFileChunkBytes));
            const qint64 n = source(data->data(), kFileChunkBytes);
            // A count outside the buffer cannot be a real read, and resizing to it would send
            // bytes the source did not write.
            if (n < 0 || n > kFileChunkBytes)
                throw EOleException(QStringLiteral("Lectura no válida del archivo a enviar"),
                                    grpc::StatusCode::INTERNAL);
            data->resize(size_t(n));
            if (first) {
                // The first chunk names the file, even when it carries no data.
                chunk.set_prog_id(toWireText(m_serverName));
                chunk.set_path(toWireText(path));
                // The first chunk goes out whatever its length and does not mark the end. For an
                // empty file the source is thus asked a second time and must answer 0 again.
                first = false;
                return true;
            }
            // The names need to travel once; clearing them keeps a chunk object used again from
            // repeating them.
            chunk.clear_prog_id();
            chunk.clear_path();
            // Zero alone ends the file. A read shorter than the buffer is sent as it is and the
            // source is asked for more.
            ended = n == 0;
            return !ended;
        },
        reply);
    if (!st.ok())
        raiseStatus(st, m_computerName);
    // The server's own verdict on the file is returned as a result, as ReadFile does; the raise
    // above is for calls that did not complete.
    return {reply.status(), fromWireText(reply.error())};
}

namespace {

// Shared by the whole and the streamed query, so both ask the same thing. Parameters are appended,
// so the request must come in empty.
void fillOpenRequest(wire::OpenRequest& request, const QString& progId, const QString& provider,
                     const QString& commandText, const QList<data::ProviderParam>& params)
{
    request.set_prog_id(toWireText(progId));
    request.set_provider(toWireText(provider));
    request.set_command_text(toWireText(commandText));
    for (const data::ProviderParam& p : params)
        toWire(p, request.add_params());
}

// What the typed call answers for a reply it cannot parse.
// A value out of the range of its kind is the server's fault.
template <typename F> auto readingReply(F read) -> decltype(read())
{
    try {
        return read();
    } catch (const rtl::Exception& e) {
        throw EOleException(e.message(), grpc::StatusCode::INTERNAL);
    }
}

// Keeps back the error a sink raises until the part of the reply it came in has been
// read, so that a part that fails itself says so; it then comes out as the sink's own.
class HeldErrors : public data::IProviderRowSink
{
public:
    explicit HeldErrors(data::IProviderRowSink& sink) : m_sink(sink) {}
    void Fields(const QList<data::ProviderField>& fields) override
    {
        // Forgets a held error too: in a reply whose fields follow its rows, the first pass may
        // fail in the sink for want of fields, and the second pass must start clean.
        m_error = nullptr; // the rows start over
        pass([&] { m_sink.Fields(fields); });
    }
    void Row(const data::ProviderValue* values, qsizetype count) override
    {
        pass([&] { m_sink.Row(values, count); });
    }
    void rethrow() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    template <typename F> void pass(F f)
    {
        // Once the sink has failed it gets no more rows, while the reader goes on through the rest
        // of the part.
        if (m_error)
            return;
        try {
            f();
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    // Held by reference, so the caller's sink must outlive this object.
    data::IProviderRowSink& m_sink;
    std::exception_ptr m_error;
};

// The rows of a stream's chunk: its fields came before, in its first chunk.
class ChunkRows : public data::IProviderRowSink
{
public:
    explicit ChunkRows(data::IProviderRowSink& sink) : m_sink(sink) {}
    bool sawFields = false; // the rows' bytes named a field: they hold rows only
    // Once set it stays set. An empty list does not count, as it names no field.
    void Fields(const QList<data::ProviderField>& fields) override { sawFields = sawFields || !fields.isEmpty(); }
    void Row(const data::ProviderValue* values, qsizetype count) override
    {
        // Rows that follow a named field are dropped; the caller then sees sawFields and rejects
        // the chunk.
        if (!sawFields)
            m_sink.Row(values, count);
    }

private:
    data::IProviderRowSink& m_sink;
};

[[noreturn]] void raiseUnparsed(const QString& computerName)
{
    raiseStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"), computerName);
}

// The fields a stream's first chunk names.
QList<data::ProviderField> chunkFields(const wire::OpenChunk& c)
{
    QList<data::ProviderField> f;
    f.reserve(c.fields_size());
    for (const wire::Field& w : c.fields())
        f.append({fromWireText(w.name()), fromWireText(w.data_type()), w.size()});
    return f;
}

} // namespace

// Leaves the reply unparsed, so that each caller can choose how to read it and, if needed, read it
// twice. No caller sees the bytes before the call succeeds, so a repeat is free to start over.
void TDCOMConnection::openWholeBytes(const QString& provider, const QString& commandText,
                                     const QList<data::ProviderParam>& params, grpc::ByteBuffer& bytes)
{
    wire::OpenRequest request;
    fillOpenRequest(request, m_serverName, provider, commandText, params);
    withOneRepeat(
        repeatable(m_serverName, CallKind::Open), [] { return true; },
        [&] {
            grpc::ClientContext ctx;
            prepareContext(ctx, m_connectionId, m_sessionToken, m_company, m_callTimeoutMs);
            // Empties whatever a failed first attempt left behind.
            bytes.Clear();
            const grpc::Status st = rawUnaryCall(*m_impl->openStub, ctx, kOpenMethod, request, bytes);
            if (!st.ok())
                raiseStatus(st, m_computerName);
        });
}

data::ProviderResult TDCOMConnection::openWhole(const QString& provider, const QString& commandText,
                                                const QList<data::ProviderParam>& params)
{
    grpc::ByteBuffer bytes;
    openWholeBytes(provider, commandText, params, bytes);
    data::ProviderResult result;
    // Reads from the buffer in place, so the bytes must live until parsing ends.
    grpc::ProtoBufferReader reader(&bytes);
    if (!readingReply([&] { return readOpenReply(&reader, qint64(bytes.Length()), result); }))
        raiseUnparsed(m_computerName);
    return result;
}

// Returns true when the chunks were delivered, and false when the server has no streamed query, in
// which case nothing was handed over and the caller must use the whole form. Other failures are
// raised.
bool TDCOMConnection::openStream(const QString& provider, const QString& commandText,
                                 const QList<data::ProviderParam>& params, bool existsOnly,
                                 const std::function<void(const wire::OpenChunk& chunk)>& chunk)
{
    // Saves a round trip once this server is known to lack the method.
    if (m_wholeOnly)
        return false;
    wire::OpenStreamRequest request;
    fillOpenRequest(*request.mutable_open(), m_serverName, provider, commandText, params);
    request.set_exists_only(existsOnly);
    // Rows already handed over cannot be taken back: only a stream that gave none is
    // made again.
    bool any = false;
    return withOneRepeat(
        repeatable(m_serverName, CallKind::Open), [&] { return !any; },
        [&] { return openStreamOnce(request, chunk, any); });
}

bool TDCOMConnection::openStreamOnce(const wire::OpenStreamRequest& request,
                                     const std::function<void(const wire::OpenChunk& chunk)>& chunk, bool& any)
{
    grpc::ClientContext ctx;
    prepareContext(ctx, m_connectionId, m_sessionToken, m_company, m_callTimeoutMs);
    std::unique_ptr<grpc::ClientReader<wire::OpenChunk>> reader = m_impl->fileStub->OpenStream(&ctx, request);
    try {
        wire::OpenChunk c;
        while (reader->Read(&c)) {
            // Fields come first and once.
            if (any != (c.fields_size() == 0))
                raiseUnparsed(m_computerName);
            // Set before the callback, so a chunk the caller failed on also counts as handed over
            // and prevents a repeat.
            any = true;
            chunk(c);
        }
    } catch (...) {
        ctx.TryCancel();
        reader->Finish();
        throw;
    }
    const grpc::Status st = reader->Finish();
    // The same code after a chunk has arrived is an ordinary failure, since the method evidently
    // exists.
    if (st.error_code() == grpc::StatusCode::UNIMPLEMENTED && !any) {
        // A server of before the chunks: Open from now on.
        m_wholeOnly = true;
        return false;
    }
    if (!st.ok())
        raiseStatus(st, m_computerName);
    // A stream that ends well without a chunk has not even named its fields, so it is no valid
    // reply.
    if (!any)
        raiseUnparsed(m_computerName);
    return true;
}

// Delivers the fields first and then the rows in batches of the server's choosing. An exception
// from either callback stops the stream and reaches the caller. With the whole form there is a
// single batch, which may be empty; a streamed query skips empty ones.
void TDCOMConnection::OpenProviderStream(const QString& provider, const QString& commandText,
                                         const QList<data::ProviderParam>& params,
                                         const std::function<void(const QList<data::ProviderField>& fields)>& fields,
                                         const std::function<void(QList<QList<rtl::Variant>>& rows)>& rows)
{
    ensureOpen();
    const bool streamed = openStream(provider, commandText, params, false, [&](const wire::OpenChunk& c) {
        if (c.fields_size() > 0)
            fields(chunkFields(c));
        const std::string& bytes = c.rows();
        // The rows are a serialized reply of their own inside the chunk, so the reader for whole
        // replies serves here as well. It reads the chunk's bytes in place, within this callback.
        google::protobuf::io::ArrayInputStream in(bytes.data(), int(bytes.size()));
        data::ProviderResult part;
        bool parsed = false;
        try {
            parsed = readOpenReply(&in, qint64(bytes.size()), part);
        } catch (const rtl::Exception& e) {
            throw EOleException(e.message(), grpc::StatusCode::INTERNAL);
        }
        // The rows' bytes hold rows only.
        if (!parsed || !part.fields.isEmpty())
            raiseUnparsed(m_computerName);
        if (!part.rows.isEmpty())
            rows(part.rows);
    });
    if (streamed)
        return;
    // Reached before any callback has run, so the caller sees fields and rows once.
    data::ProviderResult whole = openWhole(provider, commandText, params);
    fields(whole.fields);
    rows(whole.rows);
}

data::ProviderResult TDCOMConnection::OpenProvider(const QString& provider, const QString& commandText,
                                                   const QList<data::ProviderParam>& params)
{
    data::ProviderResult result;
    OpenProviderStream(
        provider, commandText, params, [&](const QList<data::ProviderField>& fields) { result.fields = fields; },
        [&](QList<QList<rtl::Variant>>& rows) {
            // The first batch is moved in, which spares a copy when there is just one; later
            // batches are appended in the order they come.
            if (result.rows.isEmpty())
                result.rows = std::move(rows);
            else
                result.rows.append(rows);
        });
    return result;
}

// Feeds rows to the sink without gathering them in a result, except when a whole reply names its
// fields after rows. An error from the sink is raised after the part it came in has been read.
void TDCOMConnection::OpenProviderRows(const QString& provider, const QString& commandText,
                                       const QList<data::ProviderParam>& params, data::IProviderRowSink& sink)
{
    ensureOpen();
    HeldErrors held(sink);
    const bool streamed = openStream(provider, commandText, params, false, [&](const wire::OpenChunk& c) {
        if (c.fields_size() > 0)
            held.Fields(chunkFields(c));
        const std::string& bytes = c.rows();
        google::protobuf::io::ArrayInputStream in(bytes.data(), int(bytes.size()));
        // A new one for each chunk, so sawFields speaks of this chunk alone. The real fields go to
        // held directly, from the chunk's own list.
        ChunkRows rows(held);
        const OpenRowsOutcome read = readingReply([&] { return readOpenReply(&in, qint64(bytes.size()), rows); });
        // A whole reply may have fields after rows and is read again below; in a chunk that order
        // is refused, like any named field.
        if (read != OpenRowsOutcome::Read || rows.sawFields)
            raiseUnparsed(m_computerName);
        held.rethrow(); // and the stream stops
    });
    if (!streamed) {
        grpc::ByteBuffer bytes;
        openWholeBytes(provider, commandText, params, bytes);
        grpc::ProtoBufferReader reader(&bytes);
        const OpenRowsOutcome read = readingReply([&] { return readOpenReply(&reader, qint64(bytes.Length()), held); });
        if (read == OpenRowsOutcome::Refused)
            raiseUnparsed(m_computerName);
        if (read == OpenRowsOutcome::FieldsAfterRows) {
            // Read whole, then handed over again from the first row.
            data::ProviderResult whole;
            // A second reader starts from the first byte, which is why the buffer is kept until
            // here.
            grpc::ProtoBufferReader again(&bytes);
            if (!readingReply([&] { return readOpenReply(&again, qint64(bytes.Length()), whole); }))
                raiseUnparsed(m_computerName);
            // Starts the sink over with the right fields; rows from the first pass are superseded.
            held.Fields(whole.fields);
            data::DeliverRows(whole.rows, held);
        }
    }
    // Matters for the whole form, where the sink's error has been waiting for the parse to end. In
    // a stream it was already raised at its chunk.
    held.rethrow();
}

// Asks the server for existence alone, through the flag passed as true. When several chunks come,
// the last one's answer counts.
bool TDCOMConnection::ProviderHasRows(const QString& provider, const QString& commandText,
                                      const QList<data::ProviderParam>& params)
{
    ensureOpen();
    bool hasRows = false;
    if (openStream(provider, commandText, params, true, [&](const wire::OpenChunk& c) { hasRows = c.has_rows(); }))
        return hasRows;
    // Without the streamed form the full result is fetched just to see whether it has a row, so
    // the cost grows with the query.
    return !openWhole(provider, commandText, params).rows.isEmpty();
}

} // namespace remote
