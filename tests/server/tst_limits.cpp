// Strangers cannot hold the server's threads: stalled streams are counted and ended by
// the server, relayed calls are counted per peer, and meanwhile a real user logs in and
// runs a query.
#include "tests/common/ServerTestEnv.h"
#include "remote/ConnectionId.h"
#include "remote/Marshal.h"
#include <QTcpServer>
#include <QtTest>
#include <grpcpp/grpcpp.h>

using namespace servertest;
namespace wire = zalmor::remote::v1;

namespace {

const QString kUser = QStringLiteral("ana");
const QString kPass = QStringLiteral("Clave-Ana1");

std::string newConnectionId()
{
    return remote::newConnectionId().toStdString();
}

void* tagOf(size_t i)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(i));
}

// A user's login over a connection of its own, then a provider read: what must keep
// working whatever strangers hold. Empty when it works, else what failed.
QString realUserFails(const QString& address)
{
    try {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(address);
        c->setServerName(server::kClassicProgId);
        c->Open();
        QString error;
        if (login(*c, kUser, kPass, 1, nullptr, &error) != 0)
            return QStringLiteral("login refused: ") + error;
        if (c->OpenProvider(QStringLiteral("DtsPGnEmpre"), QString(), {}).rows.isEmpty())
            return QStringLiteral("no companies");
        return {};
    } catch (const rtl::Exception& e) {
        return e.message();
    }
}

// Waits until `count` of the tags marked final have come; false when they have not all
// come by the deadline.
bool drain(grpc::CompletionQueue& cq, const std::vector<bool>& final, int count, std::chrono::seconds within)
{
    const auto deadline = std::chrono::system_clock::now() + within;
    int done = 0;
    void* tag = nullptr;
    bool ok = false;
    while (done < count) {
        if (cq.AsyncNext(&tag, &ok, deadline) != grpc::CompletionQueue::GOT_EVENT)
            return false;
        if (final[size_t(reinterpret_cast<intptr_t>(tag))])
            ++done;
    }
    return true;
}

void shutDown(grpc::CompletionQueue& cq)
{
    cq.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq.Next(&tag, &ok)) {
    }
}

// One call of a test's own completion queue.
template <typename Reply, typename Stream> struct AsyncCall
{
    grpc::ClientContext ctx;
    Reply reply;
    grpc::Status status;
    std::unique_ptr<Stream> stream;
};

struct Server
{
    QTemporaryDir dir;
    std::shared_ptr<server::Backend> backend;
    std::unique_ptr<server::ServerHost> host;

    explicit Server(server::ServerOptions o)
    {
        backend = server::Backend::open("sqlite:" + dir.filePath("host.db"), dir.filePath("salida"));
        backend->initSchema();
        backend->seedDemo();
        backend->addUser(kUser, kPass, {1}, false, "A");
        host = server::ServerHost::forBackend(backend);
        o.listen = QStringLiteral("127.0.0.1:0");
        host->start(o);
    }
    std::unique_ptr<wire::AppServer::Stub> stub() const
    {
        return wire::AppServer::NewStub(
            grpc::CreateChannel(host->listenAddress().toStdString(), grpc::InsecureChannelCredentials()));
    }
};

} // namespace

class TstLimits : public QObject
{
    Q_OBJECT
private slots:
    void stalledStreamsHoldNoThreads_data();
    void stalledStreamsHoldNoThreads();
    void relayedCallsCountedPerPeer();
};

void TstLimits::stalledStreamsHoldNoThreads_data()
{
    QTest::addColumn<bool>("loggedIn");
    // Strangers that open a stream and never send its first chunk.
    QTest::newRow("anonymous, nothing sent") << false;
    // A user's own connection that sends the first chunk and then stalls.
    QTest::newRow("session, stalled mid-way") << true;
}

void TstLimits::stalledStreamsHoldNoThreads()
{
    QFETCH(bool, loggedIn);
    server::ServerOptions o; // 256 threads, as a production server has
    server::CallLimits limits = server::CallLimits::forThreads(o.maxThreads);
    limits.firstChunk = std::chrono::seconds(2);
    limits.idle = std::chrono::seconds(2);
    o.callLimits = limits;
    Server s(o);
    auto stub = s.stub();
    const std::string connection = newConnectionId();
    const std::string token = loggedIn ? rawLogin(*stub, connection, kUser, kPass, 1) : std::string();
    QCOMPARE(token.empty(), !loggedIn);

    const size_t kStreams = 300;
    using Call = AsyncCall<wire::FileReply, grpc::ClientAsyncWriter<wire::FileChunk>>;
    std::vector<std::unique_ptr<Call>> calls;
    // Tags: 3i started, 3i+1 first chunk written, 3i+2 finished.
    std::vector<bool> started, finished;
    grpc::CompletionQueue cq;
    wire::FileChunk first;
    first.set_prog_id(server::kClassicProgId.toStdString());
    first.set_path("detenido.bin");
    first.set_data("abc");
    for (size_t i = 0; i < kStreams; ++i) {
        auto c = std::make_unique<Call>();
        c->ctx.AddMetadata(remote::kConnectionKey, loggedIn ? connection : newConnectionId());
        if (loggedIn)
            c->ctx.AddMetadata(remote::kSessionKey, token);
        c->stream = stub->AsyncWriteFile(&c->ctx, &c->reply, &cq, tagOf(3 * i));
        calls.push_back(std::move(c));
        started.insert(started.end(), {true, false, false});
        finished.insert(finished.end(), {false, false, true});
    }
    if (!drain(cq, started, int(kStreams), std::chrono::seconds(20))) {
        for (auto& c : calls)
            c->ctx.TryCancel();
        shutDown(cq);
        QFAIL("the streams did not start");
    }
    for (size_t i = 0; i < kStreams; ++i) {
        if (loggedIn)
            calls[i]->stream->Write(first, tagOf(3 * i + 1));
        calls[i]->stream->Finish(&calls[i]->status, tagOf(3 * i + 2));
    }
    // Let the streams reach the server, then work while the admitted ones are still held.
    QTest::qWait(300);
    const QString failure = realUserFails(s.host->listenAddress());

    // The server ends every stream itself: at once beyond the limits, the rest once stalled.
    const bool ended = drain(cq, finished, int(kStreams), std::chrono::seconds(20));
    if (!ended)
        for (auto& c : calls)
            c->ctx.TryCancel();
    shutDown(cq);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(ended, "stalled streams were left holding the server");
    int refused = 0;
    for (auto& c : calls) {
        if (c->status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) {
            ++refused;
            QVERIFY2(QString::fromStdString(c->status.error_message()).contains(QStringLiteral("inténtelo de nuevo")),
                     c->status.error_message().c_str());
        } else {
            QVERIFY2(!c->status.ok(), "a stalled stream was taken as a whole file");
        }
    }
    const int admitted = loggedIn ? limits.streamsPerSession : limits.anonymousStreamsPerPeer;
    QCOMPARE(refused, int(kStreams) - admitted);
    QCOMPARE(QDir(s.dir.filePath("salida")).entryList({"detenido.bin"}, QDir::Files), QStringList());
}

void TstLimits::relayedCallsCountedPerPeer()
{
    // A listed target that takes connections and never answers: each relayed call waits
    // the whole connect timeout on a thread.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    server::ServerOptions o;
    o.maxThreads = 32;
    o.bridgeTargets = {target};
    o.bridgeConnectTimeout = std::chrono::seconds(3);
    Server s(o);
    const server::CallLimits limits = server::CallLimits::forThreads(o.maxThreads);
    auto stub = s.stub();
    const std::string connection = newConnectionId();
    {
        grpc::ClientContext ctx;
        ctx.AddMetadata(remote::kConnectionKey, connection);
        wire::InvokeRequest req;
        req.set_prog_id(server::kBridgeProgId.toStdString());
        req.set_method("Set_Appserver");
        remote::toWire(QList<rtl::Variant>{rtl::Variant(QStringLiteral("SOAP")), rtl::Variant(target)},
                       req.mutable_args());
        wire::InvokeReply reply;
        const grpc::Status st = stub->Invoke(&ctx, req, &reply);
        QVERIFY2(st.ok(), st.error_message().c_str());
    }

    const size_t kCalls = 40;
    using Call = AsyncCall<wire::InvokeReply, grpc::ClientAsyncResponseReader<wire::InvokeReply>>;
    std::vector<std::unique_ptr<Call>> calls;
    grpc::CompletionQueue cq;
    wire::InvokeRequest req;
    req.set_prog_id(server::kBridgeProgId.toStdString());
    req.set_method("buscarfechaservidor");
    for (size_t i = 0; i < kCalls; ++i) {
        auto c = std::make_unique<Call>();
        c->ctx.AddMetadata(remote::kConnectionKey, connection);
        c->stream = stub->AsyncInvoke(&c->ctx, req, &cq);
        c->stream->Finish(&c->reply, &c->status, tagOf(i));
        calls.push_back(std::move(c));
    }
    QTest::qWait(300);
    const QString failure = realUserFails(s.host->listenAddress());

    const bool ended = drain(cq, std::vector<bool>(kCalls, true), int(kCalls), std::chrono::seconds(20));
    if (!ended)
        for (auto& c : calls)
            c->ctx.TryCancel();
    shutDown(cq);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(ended);
    int refused = 0;
    for (auto& c : calls) {
        if (c->status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
            ++refused;
        else
            QCOMPARE(c->status.error_code(), grpc::StatusCode::UNAVAILABLE);
    }
    QCOMPARE(refused, int(kCalls) - limits.relayedPerPeer);
}

QTEST_GUILESS_MAIN(TstLimits)
#include "tst_limits.moc"
