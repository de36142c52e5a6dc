/*
 * Carries gRPC calls to the methods, providers and file folders registered under a ProgID, or to a
 * relay set for it. Each call runs inside serve, which builds a context from the request's
 * metadata, turns exceptions into statuses and hands one line to the log. The body takes the
 * tickets it needs, offers the call to the relay, and goes on to the local registry when the relay
 * gives no answer. What is kept between calls of one connection lives in ConnectionStates, bounded
 * by age and by a cap on connections without a login. Streams also run under a watch that ends
 * them when the client stalls.
 */
#include "server/service/AppService.h"
#include "remote/ConnectionId.h"
#include "remote/FileStream.h"
#include "remote/Marshal.h"
#include "remote/WireNames.h"
#include "rtl/Exceptions.h"
#include "transfer/ServerTransfer.h"
#include <QDateTime>
#include <QElapsedTimer>
#include <cstdio>

namespace server {

namespace wire = zalmor::remote::v1;
using remote::fromWireText;
using remote::kConnectionKey;
using remote::kSessionKey;
using remote::toWireText;

namespace {

// The value is a slice without an ending zero, so its length goes along. A missing key reads as an
// empty string, which the callers take as not sent.
QString metadata(const grpc::ServerContext* context, const char* key)
{
    const auto& md = context->client_metadata();
    auto it = md.find(key);
    if (it == md.end())
        return {};
    return QString::fromUtf8(it->second.data(), qsizetype(it->second.size()));
}

grpc::StatusCode toStatusCode(CallError::Code code)
{
    // Without a default, the compiler can warn when a new code has no case here. The return after
    // the switch covers a value outside the enum.
    switch (code) {
    case CallError::Unauthenticated: return grpc::StatusCode::UNAUTHENTICATED;
    case CallError::NotFound: return grpc::StatusCode::NOT_FOUND;
    case CallError::InvalidArgument: return grpc::StatusCode::INVALID_ARGUMENT;
    case CallError::PermissionDenied: return grpc::StatusCode::PERMISSION_DENIED;
    case CallError::Internal: return grpc::StatusCode::INTERNAL;
    }
    return grpc::StatusCode::INTERNAL;
}

grpc::Status status(grpc::StatusCode code, const QString& message)
{
    return grpc::Status(code, toWireText(message));
}

// Runs fn, turning every error into its status.
template <typename Fn> grpc::Status guarded(Fn&& fn)
{
    // CallError comes first because it carries a code of its own; every other exception ends as
    // INTERNAL. The last catch takes what does not derive from std::exception, so nothing thrown
    // by a body leaves the handler.
    try {
        return fn();
    } catch (const CallError& e) {
        return status(toStatusCode(e.code()), e.message());
    } catch (const rtl::Exception& e) {
        return status(grpc::StatusCode::INTERNAL, e.message());
    } catch (const std::exception& e) {
        return status(grpc::StatusCode::INTERNAL, QString::fromUtf8(e.what()));
    } catch (...) {
        return status(grpc::StatusCode::INTERNAL, QStringLiteral("Error interno del servidor de aplicaciones"));
    }
}

} // namespace

// Pruning at once makes lower limits take effect now, instead of at the next periodic sweep.
void ConnectionStates::setLimits(const Limits& limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
    pruneLocked(std::chrono::steady_clock::now());
}

std::shared_ptr<ConnectionState> ConnectionStates::get(const QString& connectionId)
{
    // A call without an id gets a state that is not stored, so nothing it leaves there is seen by
    // the next call.
    if (connectionId.isEmpty())
        return std::make_shared<ConnectionState>();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    // A sweep visits every entry, so it runs on one call in 256 instead of each. It comes before
    // the lookup: a connection idle for too long loses its old state here and gets a fresh one
    // below, even though it has just called.
    if (++m_sincePrune >= 256) {
        m_sincePrune = 0;
        pruneLocked(now);
    }
    auto it = m_entries.find(connectionId);
    if (it == m_entries.end()) {
        // Room is made before the insert. With a cap of 100 and 100 connections not logged in, the
        // oldest goes and the new one brings the count back to 100. A call still holding the
        // dropped state keeps it alive through its shared_ptr.
        if (m_anonymous >= m_limits.maxAnonymous)
            dropOldestAnonymousLocked();
        it = m_entries.insert(connectionId, Entry{std::make_shared<ConnectionState>(), now, false});
        ++m_anonymous;
    }
    it->lastUse = now;
    return it->state;
}

// The loggedIn test keeps m_anonymous from being lowered twice, since serve calls this after each
// call that has a session. An entry already removed or pruned is not created again.
void ConnectionStates::markLoggedIn(const QString& connectionId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(connectionId);
    if (it != m_entries.end() && !it->loggedIn) {
        it->loggedIn = true;
        --m_anonymous;
    }
}

void ConnectionStates::remove(const QString& connectionId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(connectionId);
    if (it == m_entries.end())
        return;
    // m_anonymous must equal the number of entries not logged in, so each path that erases such an
    // entry lowers it as well.
    if (!it->loggedIn)
        --m_anonymous;
    m_entries.erase(it);
}

int ConnectionStates::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

void ConnectionStates::pruneLocked(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry goes only when its idle time is above the limit, not when equal to it.
        // Logged-in connections are measured by maxIdle and the others by anonymousIdle.
        if (now - it->lastUse > (it->loggedIn ? m_limits.maxIdle : m_limits.anonymousIdle)) {
            if (!it->loggedIn)
                --m_anonymous;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // After the old entries, the cap is applied. The loop ends only if m_anonymous is the true
    // count and the cap is not negative: dropOldestAnonymousLocked lowers nothing when it finds no
    // entry to drop.
    while (m_anonymous > m_limits.maxAnonymous)
        dropOldestAnonymousLocked();
}

// Walks the whole map for the smallest lastUse among entries not logged in; logged-in ones are
// never chosen. The caller must hold m_mutex, and its iterators to the dropped entry are no longer
// valid afterwards.
void ConnectionStates::dropOldestAnonymousLocked()
{
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (!it->loggedIn && (oldest == m_entries.end() || it->lastUse < oldest->lastUse))
            oldest = it;
    if (oldest == m_entries.end())
        return;
    m_entries.erase(oldest);
    --m_anonymous;
}

AppService::AppService(std::shared_ptr<const Registry> registry, SessionResolver resolver)
    : m_registry(std::move(registry)), m_resolver(std::move(resolver))
{
}

void AppService::setRelay(const QString& progId, Relay relay)
{
    std::lock_guard lock(m_mutex);
    // Stored in lower case, as relayFor looks it up, so a ProgID finds its relay whatever its
    // case. A second call for the same ProgID replaces the first relay.
    m_relays.insert(progId.toLower(), std::move(relay));
}

// Returns a copy, so the relay runs without m_mutex held, and a setRelay made meanwhile does not
// touch a call already using the old one.
std::optional<AppService::Relay> AppService::relayFor(const QString& progId) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_relays.constFind(progId.toLower());
    if (it == m_relays.constEnd())
        return std::nullopt;
    return *it;
}

void AppService::setCallLimits(const CallLimits& limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

CallLimits AppService::callLimits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

// Counts the call under several names at once and gives nothing when the counter refuses. A call
// with a session counts under three names; one without counts under four, two of them shared by or
// kept for anonymous callers. The callers keep the ticket in a local variable until the stream is
// over.
std::optional<CallCounter::Ticket> AppService::admitStream(const CallContext& ctx)
{
    const CallLimits l = callLimits();
    // The process's own code (the in-process channel) answers only to the global limits.
    const bool own = isInProcessPeer(ctx.peer);
    const QString peer = peerAddress(ctx.peer);
    if (ctx.session)
        return m_calls.take({{QStringLiteral("streams"), l.streams},
                             {QStringLiteral("peer:") + peer, own ? -1 : l.streamsPerPeer},
                             {QStringLiteral("session:%1").arg(ctx.session->sessionId), l.streamsPerSession}});
    return m_calls.take({{QStringLiteral("streams"), l.streams},
                         {QStringLiteral("peer:") + peer, own ? -1 : l.streamsPerPeer},
                         {QStringLiteral("anonymous"), l.anonymousStreams},
                         {QStringLiteral("anonymous:") + peer, own ? -1 : l.anonymousStreamsPerPeer}});
}

// Counted apart from the streams: a relayed stream holds this ticket and the one from admitStream
// together, while a relayed Invoke or Open holds this one alone.
std::optional<CallCounter::Ticket> AppService::admitRelayed(const CallContext& ctx)
{
    const CallLimits l = callLimits();
    return m_calls.take(
        {{QStringLiteral("relayed"), l.relayed},
         {QStringLiteral("relayed:") + peerAddress(ctx.peer), isInProcessPeer(ctx.peer) ? -1 : l.relayedPerPeer}});
}

namespace {

grpc::Status tooManyStreams()
{
    return status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                  QStringLiteral("El servidor de aplicaciones tiene ya abiertas todas las transferencias que admite "
                                 "para esta sesión o esta dirección; inténtelo de nuevo en unos segundos"));
}

grpc::Status tooManyRelayed()
{
    return status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                  QStringLiteral("El puente tiene ya en curso todas las llamadas que admite desde esta dirección; "
                                 "inténtelo de nuevo en unos segundos"));
}

grpc::Status stalled(std::chrono::milliseconds quiet)
{
    // Divided as a double so that parts of a second show: 1500 ms reads as 1.5.
    return status(grpc::StatusCode::DEADLINE_EXCEEDED,
                  QStringLiteral("La transferencia estuvo detenida más de %1 s y el servidor la terminó")
                      .arg(double(quiet.count()) / 1000.0));
}

} // namespace

void AppService::setLogSink(LogSink sink)
{
    std::lock_guard lock(m_mutex);
    m_logSink = std::move(sink);
}

// Gathers what the metadata says of the caller without refusing anybody. A missing session just
// leaves ctx.session empty, and it is up to each method to ask for one.
CallContext AppService::makeContext(grpc::ServerContext* context, const QString& progId)
{
    CallContext ctx;
    ctx.progId = progId;
    ctx.peer = QString::fromStdString(context->peer());
    ctx.connectionId = metadata(context, kConnectionKey);
    // An id a stranger could guess binds nothing: treated as none.
    if (!remote::isStrongConnectionId(ctx.connectionId))
        ctx.connectionId.clear();
    ctx.connection = m_connections.get(ctx.connectionId);
    if (const QString company = metadata(context, remote::kCompanyKey); !company.isEmpty()) {
        bool ok = false;
        const int n = company.toInt(&ok);
        // A company that was sent but cannot be used becomes -1, which keeps it apart from one not
        // sent, where the field stays as it was. So "12" gives 12, while "0", "abc" and "40000"
        // all give -1.
        ctx.requestedCompany = ok && n > 0 && n <= 32767 ? n : -1;
    }
    ctx.maxMessageBytes = m_maxMessageBytes;
    const QString token = metadata(context, kSessionKey);
    if (!token.isEmpty() && m_resolver) {
        // A database failure here must not end the call, since some methods need no session. Only
        // rtl::Exception is held back; anything else goes up to guarded.
        try {
            ctx.session = m_resolver(token, ctx.connectionId);
        } catch (const rtl::Exception& e) {
            // Told by each method in its own way: in-band where it has a result code. The
            // database's own text goes to the log.
            ctx.sessionUnreadable = QStringLiteral(
                "No se pudo comprobar la sesión: la base de datos del servidor de aplicaciones no respondió; "
                "inténtelo de nuevo en unos momentos");
            ctx.logNote = QStringLiteral("(%1)").arg(e.message());
        }
    }
    return ctx;
}

namespace {

// Names from the wire, made safe for one log line: no control characters, bounded length.
QString logText(const QString& text)
{
    QString s = text.left(120);
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    // The dash fills the place of an empty name, so the values after it do not move up in the
    // line.
    return s.isEmpty() ? QStringLiteral("-") : s;
}

} // namespace

void AppService::log(const QString& kind, const CallContext& ctx, const QString& name, const QString& outcome,
                     qint64 ms, bool failed, qint64 replyBytes) const
{
    const LogLevel level = m_logLevel;
    // At the Quiet level only failed calls are written; the test comes first so that the others
    // cost no formatting.
    if (level == LogLevel::Quiet && !failed)
        return;
    const QString user = logText(ctx.session ? ctx.session->user.trimmed() : ctx.logUser.trimmed());
    const QString result = ctx.logNote.isEmpty() ? outcome : outcome + QLatin1Char(' ') + ctx.logNote;
    QString line = QStringLiteral("%1 %2 %3 %4 usuario=%5 %6 %7 ms desde=%8")
                       .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), kind, logText(ctx.progId),
                            logText(name), user, result)
                       .arg(ms)
                       .arg(logText(ctx.peer));
    // replyBytes is -1 for calls without a single reply message, and these get no size.
    if (level == LogLevel::Detail && replyBytes >= 0)
        line += QStringLiteral(" respuesta=%1 bytes").arg(replyBytes);
    note(line);
}

void AppService::note(const QString& line) const
{
    // The sink is copied under the lock and called outside it, so a slow sink does not hold up
    // other calls, and one that calls back into the service does not deadlock on m_mutex.
    LogSink sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_logSink;
    }
    if (sink) {
        sink(line);
    } else {
        // The line and its break go out in one fwrite, so lines from several threads do not mix.
        const QByteArray b = (line + QLatin1Char('\n')).toUtf8();
        std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    }
}

// Tells an unknown ProgID from a known one that lacks the member. what and name matter only in the
// second case, so fileFolder may pass them empty once it knows that the ProgID is missing.
QString AppService::notFound(const QString& progId, const QString& what, const QString& name) const
{
    if (!m_registry->hasProgId(progId))
        return QStringLiteral("El servidor de aplicaciones «%1» no existe").arg(progId);
    return QStringLiteral("El servidor de aplicaciones «%1» no tiene el %2 «%3»").arg(progId, what, name);
}

// What every call shares: its context, the guard, an empty reply on failure and the
// log line. body answers the status and may name the outcome for the log.
template <typename Reply, typename Body>
grpc::Status AppService::serve(const QString& kind, grpc::ServerContext* context, const QString& progId,
                               const QString& name, Reply* reply, Body body)
{
    QElapsedTimer timer;
    timer.start();
    // Declared outside the guard so that the log line still has the session, user and outcome when
    // the body throws.
    CallContext ctx;
    QString outcome;
    grpc::Status st = guarded([&]() -> grpc::Status {
        ctx = makeContext(context, progId);
        return body(ctx, outcome);
    });
    // A body may fail after filling part of the reply, for instance with some rows already merged;
    // none of that goes out with an error.
    if (!st.ok() && reply)
        reply->Clear();
    // Done after the body because Invoke may set ctx.session during a call that hands out a new
    // session token. From here on the connection has the longer idle limit and is no longer
    // dropped by the cap.
    if (ctx.session && !ctx.connectionId.isEmpty())
        m_connections.markLoggedIn(ctx.connectionId);
    if (outcome.isEmpty())
        outcome = statusCodeName(st.error_code());
    // Still empty when makeContext threw before returning. In WriteFile the body has filled it
    // from the first chunk, and that value is kept.
    if (ctx.progId.isEmpty())
        ctx.progId = progId;
    // A method's own failure comes back as a result other than 0.
    const bool failed = !st.ok() || (outcome.startsWith(QLatin1String("OK resultado=")) &&
                                     outcome.section(QLatin1Char(' '), 1, 1) != QLatin1String("resultado=0"));
    log(kind, ctx, name, outcome, timer.elapsed(), failed, reply ? qint64(reply->ByteSizeLong()) : -1);
    return st;
}

grpc::Status AppService::Invoke(grpc::ServerContext* context, const wire::InvokeRequest* request,
                                wire::InvokeReply* reply)
{
    const QString progId = fromWireText(request->prog_id());
    const QString method = fromWireText(request->method());
    return serve(QStringLiteral("Invoke"), context, progId, method, reply,
                 [&](CallContext& ctx, QString& outcome) -> grpc::Status {
                     if (auto relay = relayFor(progId); relay && relay->invoke) {
                         // The ticket lives in this block. When the relay returns nothing, it is
                         // given back before the local method runs, so local work does not use up
                         // the relay's places.
                         auto ticket = admitRelayed(ctx);
                         if (!ticket)
                             return tooManyRelayed();
                         if (auto relayed = relay->invoke(context, *request, reply, ctx))
                             return *relayed;
                     }
                     const Registry::Method* m = m_registry->method(progId, method);
                     if (!m)
                         return status(grpc::StatusCode::NOT_FOUND, notFound(progId, QStringLiteral("método"), method));
                     // The check depends on the method: one that does not need a login runs with
                     // no session, and may itself hand out a token through newSessionToken.
                     if (m->needsLogin)
                         requireSession(ctx);

                     QList<rtl::Variant> args;
                     // Caught here because guarded would report arguments that cannot be read as
                     // INTERNAL, though the fault is in the request.
                     try {
                         args = remote::fromWire(request->args());
                     } catch (const rtl::Exception& e) {
                         return status(grpc::StatusCode::INVALID_ARGUMENT, e.message());
                     }
                     const rtl::Variant result = m->fn(ctx, args);
                     remote::toWire(result, reply->mutable_result());
                     // Written after the call and from the same list, so changes the method makes
                     // to its arguments travel back to the client.
                     remote::toWire(args, reply->mutable_args());
                     if (!ctx.newSessionToken.isEmpty()) {
                         // The token goes in the initial metadata, which must be complete before
                         // the reply leaves; the reply message itself has no part in it.
                         context->AddInitialMetadata(kSessionKey, ctx.newSessionToken.toStdString());
                         if (!ctx.session && m_resolver)
                             ctx.session = m_resolver(ctx.newSessionToken, ctx.connectionId); // for the log line
                     }
                     // serve reads this form to decide whether the call failed: "OK resultado=0"
                     // passes as a success, while "OK resultado=3" is logged even at the Quiet
                     // level. Results of other types leave outcome empty, and the status name
                     // takes its place.
                     if (result.type() == rtl::VarType::I2 || result.type() == rtl::VarType::I4)
                         outcome = QStringLiteral("OK resultado=%1").arg(result.rawInt());
                     return grpc::Status::OK;
                 });
}

// Finds the provider, asks for a session and reads the parameters in the order sent. On nullptr,
// refusal holds the status to return; a missing session is raised by requireSession instead and
// reaches guarded. The pointer belongs to the registry.
const Registry::Provider* AppService::provider(const CallContext& ctx, const wire::OpenRequest& request,
                                               QList<data::ProviderParam>& params, grpc::Status& refusal) const
{
    const QString name = fromWireText(request.provider());
    const Registry::Provider* p = m_registry->provider(ctx.progId, name);
    if (!p) {
        refusal = status(grpc::StatusCode::NOT_FOUND, notFound(ctx.progId, QStringLiteral("proveedor"), name));
        return nullptr;
    }
    requireSession(ctx);
    try {
        for (const wire::Param& param : request.params())
            params.append(remote::fromWire(param));
    } catch (const rtl::Exception& e) {
        refusal = status(grpc::StatusCode::INVALID_ARGUMENT, e.message());
        return nullptr;
    }
    return p;
}

namespace {

// Open's reply gathered into its one message, a chunk's worth of rows at a time.
class WholeReply final : public ProviderReply
{
public:
    explicit WholeReply(wire::OpenReply& reply) : m_reply(reply) {}

protected:
    void flush(std::string& rows, bool) override
    {
        // The fields are written once, on the first flush, when the provider has had the chance to
        // name them.
        if (!m_fieldsSet) {
            remote::toWire(fields(), m_reply.mutable_fields());
            m_fieldsSet = true;
        }
        // Field 2 of the message, as the rows' bytes are written.
        if (!m_reply.MergeFromString(rows))
            throw rtl::Exception(QStringLiteral("Error interno del servidor de aplicaciones: filas mal formadas"));
    }

private:
    wire::OpenReply& m_reply;
    bool m_fieldsSet = false;
};

// OpenStream's reply: the fields with the first chunk, then a chunk whenever the rows
// waiting fill one. A chunk that the client does not take within `idle` ends the call;
// the time the provider spends between chunks (a database sorting a month) is not the
// client's.
class StreamReply final : public ProviderReply
{
public:
    // Derives from no exception class, so a provider's handlers for rtl::Exception or
    // std::exception let it pass, and it unwinds the provider up to OpenStream.
    struct Stopped
    {
    };
    // Only a reference to write is kept. The caller must pass a std::function that outlives the
    // reply; a bare lambda would become a temporary, gone after the constructor.
    StreamReply(bool existsOnly, const std::function<bool(const wire::OpenChunk&)>& write)
        : ProviderReply(existsOnly), m_write(write)
    {
    }

protected:
    void flush(std::string& rows, bool last) override
    {
        // With existsOnly nothing goes out before the last flush, which carries the answer.
        // Otherwise an empty flush is skipped unless it is the first: a query without rows still
        // sends one chunk with its fields, and a result that ends just as a chunk fills sends no
        // empty one after it.
        if (existsOnly() ? !last : (!m_first && rows.empty()))
            return;
        m_chunk.Clear();
        if (m_first)
            remote::toWire(fields(), m_chunk.mutable_fields());
        if (existsOnly())
            m_chunk.set_has_rows(rowCount() > 0);
        else
            m_chunk.mutable_rows()->swap(rows); // the buffer comes back for the next rows
        m_first = false;
        const bool sent = m_write(m_chunk);
        // The buffer is swapped back before the throw, so the caller has it again whether or not
        // the write went through. It comes back with the sent bytes still in it; this method does
        // not empty it.
        rows.swap(*m_chunk.mutable_rows());
        if (!sent)
            throw Stopped{};
    }

private:
    const std::function<bool(const wire::OpenChunk&)>& m_write;
    wire::OpenChunk m_chunk;
    bool m_first = true;
};

QString rowsOutcome(const ProviderReply& reply)
{
    if (reply.existsOnly())
        return QStringLiteral("OK existe=%1").arg(reply.rowCount() > 0 ? 1 : 0);
    return QStringLiteral("OK filas=%1").arg(reply.rowCount());
}

} // namespace

grpc::Status AppService::Open(grpc::ServerContext* context, const wire::OpenRequest* request, wire::OpenReply* reply)
{
    const QString progId = fromWireText(request->prog_id());
    return serve(QStringLiteral("Open"), context, progId, fromWireText(request->provider()), reply,
                 [&](CallContext& ctx, QString& outcome) -> grpc::Status {
                     if (auto relay = relayFor(progId); relay && relay->open) {
                         auto ticket = admitRelayed(ctx);
                         if (!ticket)
                             return tooManyRelayed();
                         if (auto relayed = relay->open(context, *request, reply, ctx))
                             return *relayed;
                     }
                     QList<data::ProviderParam> params;
                     grpc::Status refusal;
                     const Registry::Provider* p = provider(ctx, *request, params, refusal);
                     if (!p)
                         return refusal;
                     WholeReply whole(*reply);
                     p->fn(ctx, fromWireText(request->command_text()), params, whole);
                     // Must come before rowsOutcome and the return, since the reply is complete
                     // only once finish has run.
                     whole.finish();
                     outcome = rowsOutcome(whole);
                     return grpc::Status::OK;
                 });
}

grpc::Status AppService::OpenStream(grpc::ServerContext* context, const wire::OpenStreamRequest* request,
                                    grpc::ServerWriter<wire::OpenChunk>* writer)
{
    const wire::OpenRequest& open = request->open();
    const QString progId = fromWireText(open.prog_id());
    // There is no single reply message, so the pointer is null and FileReply only gives the
    // template a type. serve then clears nothing and logs no size.
    return serve(QStringLiteral("OpenStream"), context, progId, fromWireText(open.provider()),
                 static_cast<wire::FileReply*>(nullptr), [&](CallContext& ctx, QString& outcome) -> grpc::Status {
                     auto ticket = admitStream(ctx);
                     if (!ticket)
                         return tooManyStreams();
                     // Each chunk must be taken within the idle time; a client that stops reading
                     // blocks Write, and the watch then ends the call.
                     const std::chrono::milliseconds idle = callLimits().idle;
                     // Kept outside the writer so that the code after the relay or the provider
                     // can tell a stalled client, reported as DEADLINE_EXCEEDED, from one that
                     // went away, reported as CANCELLED.
                     bool stalledWrite = false;
                     const std::function<bool(const wire::OpenChunk&)> write = [&](const wire::OpenChunk& chunk) {
                         // A new watch for each chunk, ended with the lambda, so only the time
                         // spent in Write counts. expired() has to be asked before the watch goes.
                         StreamWatch::Entry watch = m_watch.watch(context, idle);
                         const bool sent = writer->Write(chunk);
                         stalledWrite = watch.expired();
                         return sent && !stalledWrite;
                     };
                     if (auto relay = relayFor(progId); relay && relay->openStream) {
                         auto relayedTicket = admitRelayed(ctx);
                         if (!relayedTicket)
                             return tooManyRelayed();
                         // A stalled write takes precedence over the relay's own status, which
                         // would only show its consequence.
                         if (auto relayed = relay->openStream(context, *request, write, ctx))
                             return stalledWrite ? stalled(idle) : *relayed;
                     }
                     QList<data::ProviderParam> params;
                     grpc::Status refusal;
                     const Registry::Provider* p = provider(ctx, open, params, refusal);
                     if (!p)
                         return refusal;
                     StreamReply reply(request->exists_only(), write);
                     try {
                         p->fn(ctx, fromWireText(open.command_text()), params, reply);
                         reply.finish();
                     } catch (const StreamReply::Stopped&) {
                         return stalledWrite ? stalled(idle)
                                             : status(grpc::StatusCode::CANCELLED,
                                                      QStringLiteral("El cliente dejó de recibir las filas"));
                     }
                     outcome = rowsOutcome(reply);
                     return grpc::Status::OK;
                 });
}

// Has two ways to refuse, and callers must look at both. A returned status ends the call: unknown
// ProgID, or no transfer in parts. With nullopt, a text in refusal means that the folder could not
// be named, and each caller reports it in its own way.
std::optional<grpc::Status> AppService::fileFolder(const CallContext& ctx, QString& folder, QString& refusal) const
{
    const FileFolderFn* folderOf = m_registry->fileFolder(ctx.progId);
    if (!folderOf) {
        if (!m_registry->hasProgId(ctx.progId))
            return status(grpc::StatusCode::NOT_FOUND, notFound(ctx.progId, QString(), QString()));
        // A client then sends the file whole through Generic.
        return status(
            grpc::StatusCode::UNIMPLEMENTED,
            QStringLiteral("El servidor de aplicaciones «%1» no transfiere archivos por partes").arg(ctx.progId));
    }
    // Outside the try below, so an error about the session is not taken for a refusal of the
    // folder.
    requireSession(ctx);
    try {
        folder = (*folderOf)(ctx);
    } catch (const rtl::Exception& e) {
        refusal = e.message();
    }
    return std::nullopt;
}

namespace {

// A refusal of the handler, in-band: the status in the trailing metadata.
grpc::Status fileRefusal(grpc::ServerContext* context, qint32 handlerStatus, const QString& text)
{
    // Trailing metadata can still be added after chunks have gone out, so this also serves a read
    // that fails halfway through the file.
    context->AddTrailingMetadata(remote::kFileStatusKey, std::to_string(handlerStatus));
    return status(grpc::StatusCode::FAILED_PRECONDITION, text);
}

// Gives -1 when the size is missing, unreadable or negative, which turns the check in WriteFile
// off. A size of 0 is a real announcement and is checked.
qint64 announcedSize(const grpc::ServerContext* context)
{
    bool ok = false;
    const qint64 size = metadata(context, remote::kFileSizeKey).toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

} // namespace

grpc::Status AppService::ReadFile(grpc::ServerContext* context, const wire::FileRequest* request,
                                  grpc::ServerWriter<wire::FileChunk>* writer)
{
    const QString progId = fromWireText(request->prog_id());
    return serve(QStringLiteral("ReadFile"), context, progId, QString(), static_cast<wire::FileReply*>(nullptr),
                 [&](CallContext& ctx, QString& outcome) -> grpc::Status {
                     auto ticket = admitStream(ctx);
                     if (!ticket)
                         return tooManyStreams();
                     // A client that stops reading blocks Write: the watch ends it.
                     const std::chrono::milliseconds idle = callLimits().idle;
                     // One watch covers the whole call, unlike the one per chunk in OpenStream, so
                     // the time to find the folder and open the file counts until the next touch.
                     StreamWatch::Entry watch = m_watch.watch(context, idle);
                     // ctx belongs to serve and outlives this body, while watch and idle do not.
                     // Nothing may call streamProgress after the body has returned.
                     ctx.streamProgress = [&] { watch.touch(idle); };
                     if (auto relay = relayFor(progId); relay && relay->readFile) {
                         auto relayedTicket = admitRelayed(ctx);
                         if (!relayedTicket)
                             return tooManyRelayed();
                         if (auto relayed = relay->readFile(context, *request, writer, ctx))
                             return watch.expired() ? stalled(idle) : *relayed;
                     }
                     QString folder, error;
                     if (auto refused = fileFolder(ctx, folder, error))
                         return *refused;
                     if (!error.isEmpty())
                         return fileRefusal(context, 1, error);
                     transfer::FileSender sender;
                     if (const qint32 st = sender.open(fromWireText(request->path()), folder, error); st != 0)
                         return fileRefusal(context, st, error);

                     context->AddInitialMetadata(remote::kFileSizeKey, std::to_string(sender.size()));
                     // Sent before any chunk, so the client knows the size before the data
                     // arrives. Metadata added after this would no longer be part of it.
                     writer->SendInitialMetadata();
                     wire::FileChunk chunk;
                     // Points into chunk, so each round refills the same buffer instead of
                     // building a new message.
                     std::string* data = chunk.mutable_data();
                     for (;;) {
                         qint64 n = 0;
                         try {
                             n = sender.next(*data);
                         } catch (const rtl::Exception& e) {
                             // Some chunks may have reached the client already; it learns from the
                             // failed status that what it has is not the whole file.
                             return fileRefusal(context, 1, e.message());
                         }
                         if (n == 0)
                             break;
                         // Starts the idle time afresh after the disk read, so that a slow disk is
                         // not charged to the client.
                         watch.touch(idle);
                         if (!writer->Write(chunk))
                             return watch.expired() ? stalled(idle)
                                                    : status(grpc::StatusCode::CANCELLED,
                                                             QStringLiteral("El cliente dejó de recibir el archivo"));
                     }
                     outcome = QStringLiteral("OK bytes=%1").arg(sender.size());
                     return grpc::Status::OK;
                 });
}

grpc::Status AppService::WriteFile(grpc::ServerContext* context, grpc::ServerReader<wire::FileChunk>* reader,
                                   wire::FileReply* reply)
{
    // The session comes from the metadata, so a stream is counted (and a stranger's
    // refused) before any chunk is read; the ProgID and path come with the first chunk.
    return serve(
        QStringLiteral("WriteFile"), context, QString(), QString(), reply,
        [&](CallContext& ctx, QString& outcome) -> grpc::Status {
            auto ticket = admitStream(ctx);
            if (!ticket)
                return tooManyStreams();
            const CallLimits limits = callLimits();
            // The wait for the first chunk has a limit of its own, since the call already holds a
            // stream ticket before it has said what it wants.
            StreamWatch::Entry watch = m_watch.watch(context, limits.firstChunk);
            wire::FileChunk chunk;
            // Read fails both when the watch ended the call and when the client closed without
            // sending; expired() tells the two apart.
            if (!reader->Read(&chunk)) {
                if (watch.expired())
                    return stalled(limits.firstChunk);
                return status(grpc::StatusCode::INVALID_ARGUMENT,
                              QStringLiteral("WriteFile no recibió el primer fragmento, con el programa y la ruta"));
            }
            watch.touch(limits.idle);
            ctx.streamProgress = [&] { watch.touch(limits.idle); };
            ctx.progId = fromWireText(chunk.prog_id());
            if (auto relay = relayFor(ctx.progId); relay && relay->writeFile) {
                auto relayedTicket = admitRelayed(ctx);
                if (!relayedTicket)
                    return tooManyRelayed();
                // The first chunk is passed along with the reader because it has already been
                // taken from the stream and the relay could not read it again.
                if (auto relayed = relay->writeFile(context, chunk, reader, reply, ctx))
                    return watch.expired() ? stalled(limits.idle) : *relayed;
            }
            QString folder, error;
            if (auto refused = fileFolder(ctx, folder, error))
                return *refused;
            // Failures of the transfer itself travel inside the reply with a gRPC status of OK.
            // Any other status would make serve clear the reply, and the number and text would be
            // lost.
            auto answer = [&](qint32 st, const QString& text) {
                reply->set_status(st);
                reply->set_error(toWireText(text));
                outcome = QStringLiteral("OK resultado=%1").arg(st);
                return grpc::Status::OK;
            };
            if (!error.isEmpty())
                return answer(1, error);
            transfer::FileReceiver receiver;
            if (const qint32 st = receiver.open(fromWireText(chunk.path()), folder, error); st != 0)
                return answer(st, error);
            try {
                // The first chunk was read above and may hold data, so it is written before the
                // next Read. The path and ProgID are taken from that chunk alone.
                do {
                    receiver.write(*chunk.mutable_data());
                    watch.touch(limits.idle);
                } while (reader->Read(&chunk));
                // Read returns false alike for a finished upload, an expired watch and a cancelled
                // call. Both checks must stay ahead of commit, or a file cut short would be kept
                // as if it were whole.
                if (watch.expired())
                    return stalled(limits.idle);
                if (context->IsCancelled())
                    return status(grpc::StatusCode::CANCELLED,
                                  QStringLiteral("El cliente canceló el envío del archivo"));
                const qint64 expected = announcedSize(context);
                // Covers a stream that closes normally but too early: with 1000 bytes announced
                // and 600 written, the client gets result 1 and the file is not committed. Without
                // an announced size, the end of the stream is taken as the end of the file.
                if (expected >= 0 && receiver.written() != expected)
                    return answer(1, QStringLiteral("El archivo llegó incompleto (%1 de %2 bytes) y no se guardó")
                                         .arg(receiver.written())
                                         .arg(expected));
                receiver.commit();
            } catch (const rtl::Exception& e) {
                return answer(1, e.message());
            }
            // Called for what it puts in the reply; the outcome it sets is replaced just below by
            // the byte count, which tells the log more than a result of 0.
            answer(0, QString());
            outcome = QStringLiteral("OK bytes=%1").arg(receiver.written());
            return grpc::Status::OK;
        });
}

// Supplies the log's outcome for calls whose body named none, mostly failed ones. A code outside
// the list keeps its number, so 99 gives "ERROR 99".
QString statusCodeName(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::OK: return QStringLiteral("OK");
    case grpc::StatusCode::CANCELLED: return QStringLiteral("CANCELLED");
    case grpc::StatusCode::UNKNOWN: return QStringLiteral("UNKNOWN");
    case grpc::StatusCode::INVALID_ARGUMENT: return QStringLiteral("INVALID_ARGUMENT");
    case grpc::StatusCode::DEADLINE_EXCEEDED: return QStringLiteral("DEADLINE_EXCEEDED");
    case grpc::StatusCode::NOT_FOUND: return QStringLiteral("NOT_FOUND");
    case grpc::StatusCode::ALREADY_EXISTS: return QStringLiteral("ALREADY_EXISTS");
    case grpc::StatusCode::PERMISSION_DENIED: return QStringLiteral("PERMISSION_DENIED");
    case grpc::StatusCode::UNAUTHENTICATED: return QStringLiteral("UNAUTHENTICATED");
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return QStringLiteral("RESOURCE_EXHAUSTED");
    case grpc::StatusCode::FAILED_PRECONDITION: return QStringLiteral("FAILED_PRECONDITION");
    case grpc::StatusCode::ABORTED: return QStringLiteral("ABORTED");
    case grpc::StatusCode::OUT_OF_RANGE: return QStringLiteral("OUT_OF_RANGE");
    case grpc::StatusCode::UNIMPLEMENTED: return QStringLiteral("UNIMPLEMENTED");
    case grpc::StatusCode::INTERNAL: return QStringLiteral("INTERNAL");
    case grpc::StatusCode::UNAVAILABLE: return QStringLiteral("UNAVAILABLE");
    case grpc::StatusCode::DATA_LOSS: return QStringLiteral("DATA_LOSS");
    default: return QStringLiteral("ERROR %1").arg(int(code));
    }
}

} // namespace server
