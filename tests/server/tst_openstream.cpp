// OpenStream, the provider reply in chunks, through the real server over TCP on both
// databases: the rows Open answers, in chunks of about a MiB; the existence question;
// Open's refusals; the client's dataset, and its fall-back to Open on a server that has
// no chunks.
#include "tests/common/ServerTestEnv.h"
#include "data/ClientDataSet.h"
#include "remote/ConnectionId.h"
#include "server/ProviderReply.h"
#include "server/service/AppService.h"
#include <QtTest>
#include <grpcpp/grpcpp.h>
#include <mutex>

// Lets lists of parameters be a test column, through addColumn and QFETCH. The macro has to stand
// outside any namespace and before that use.
Q_DECLARE_METATYPE(QList<data::ProviderParam>)

using namespace servertest;
using rtl::Variant;
namespace wire = zalmor::remote::v1;

namespace {

const QString kUser = QStringLiteral("ana");
const QString kPass = QStringLiteral("Clave-Ana1");
// The number is also written out as 15000 in the log patterns of chunksHoldOpensReply and
// datasetOpensFromEitherServer, which must change with it.
constexpr int kBulkRows = 15000; // well over a chunk of rows

QList<data::ProviderParam> rangeParams(rtl::TDateTime from, rtl::TDateTime to)
{
    return {{QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), Variant::fromDate(from)},
            {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), Variant::fromDate(to)}};
}

// January 2024, where the bulk movements of company 7 are.
QList<data::ProviderParam> january()
{
    return rangeParams(rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31));
}

wire::OpenRequest request(const QString& provider, const QString& text, const QList<data::ProviderParam>& params,
                          const QString& progId = server::kClassicProgId)
{
    wire::OpenRequest r;
    r.set_prog_id(progId.toStdString());
    r.set_provider(provider.toStdString());
    r.set_command_text(remote::toWireText(text));
    for (const data::ProviderParam& p : params)
        remote::toWire(p, r.add_params());
    return r;
}

// A raw call's metadata: the connection and, when logged in, its session.
struct Caller
{
    // A new Caller is a new client, with its own connection id and no session. A copy keeps both
    // values and so speaks for the same session.
    std::string connection = remote::newConnectionId().toStdString();
    std::string token;
    void prepare(grpc::ClientContext& ctx) const
    {
        ctx.AddMetadata(remote::kConnectionKey, connection);
        // Without a login the key is left out altogether, not sent empty.
        if (!token.empty())
            ctx.AddMetadata(remote::kSessionKey, token);
    }
};

struct Streamed
{
    grpc::Status status;
    std::vector<wire::OpenChunk> chunks;
};

Streamed openStream(wire::AppServer::Stub& stub, const Caller& caller, const wire::OpenRequest& open,
                    bool existsOnly = false)
{
    // gRPC allows one call per ClientContext, so each helper makes its own.
    grpc::ClientContext ctx;
    caller.prepare(ctx);
    wire::OpenStreamRequest req;
    *req.mutable_open() = open;
    req.set_exists_only(existsOnly);
    Streamed out;
    auto reader = stub.OpenStream(&ctx, req);
    wire::OpenChunk chunk;
    // Read returns false when the stream ends, whether well or badly, and Finish then tells which.
    // Chunks that came before a failure are kept, so a test can check that there were none.
    while (reader->Read(&chunk))
        out.chunks.push_back(chunk);
    out.status = reader->Finish();
    return out;
}

grpc::Status openWhole(wire::AppServer::Stub& stub, const Caller& caller, const wire::OpenRequest& open,
                       wire::OpenReply& reply)
{
    grpc::ClientContext ctx;
    caller.prepare(ctx);
    return stub.Open(&ctx, open, &reply);
}

// A server of before the chunks: Invoke and Open only, answered by a real service.
class OpenOnlyService final : public wire::AppServer::Service
{
public:
    explicit OpenOnlyService(server::AppService& real) : m_real(real) {}
    // The call goes on with the same ServerContext, so the real service sees the caller's metadata
    // and a login made here is a login there. OpenStream is not overridden, and the generated base
    // class answers it with UNIMPLEMENTED.
    grpc::Status Invoke(grpc::ServerContext* c, const wire::InvokeRequest* r, wire::InvokeReply* out) override
    {
        return m_real.Invoke(c, r, out);
    }
    grpc::Status Open(grpc::ServerContext* c, const wire::OpenRequest* r, wire::OpenReply* out) override
    {
        return m_real.Open(c, r, out);
    }

private:
    server::AppService& m_real;
};

} // namespace

class TstOpenStream : public QObject
{
    Q_OBJECT

    std::unique_ptr<Env> m_env;
    QString m_db;
    Caller m_caller;
    QStringList m_log;
    // gRPC runs the service's calls on its own threads, so the log sink and the test's thread
    // share m_log under this lock.
    std::mutex m_logMutex;

    std::unique_ptr<wire::AppServer::Stub> stub() const
    {
        return wire::AppServer::NewStub(
            grpc::CreateChannel(m_env->host->listenAddress().toStdString(), grpc::InsecureChannelCredentials()));
    }
    // Gives a client logged in to company 7 at the address, or null when the login fails, so
    // callers check the result before they use it.
    std::unique_ptr<remote::TDCOMConnection> connection(const QString& address) const
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(address);
        c->setServerName(server::kClassicProgId);
        c->Open();
        if (login(*c, kUser, kPass, 7) != 0)
            return nullptr;
        return c;
    }
    QStringList logLines()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("db");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    // One server per database, for all the tests.
    void init()
    {
        // This runs before each test and each of its data rows, but the server is built again only
        // when the database changes. The movements and the user are therefore shared, and a test
        // must leave them as it found them.
        QFETCH_GLOBAL(QString, db);
        if (db == QLatin1String("postgres"))
            ZALMOR_REQUIRE_PG();
        if (m_env && m_db == db)
            return;
        // The old server goes before the new one is built; the assignment alone would build the
        // new one while the old still ran.
        m_env.reset();
        m_env = std::make_unique<Env>(db);
        m_db = db;
        addCompany7(m_env->backend->database());
        addBulkMovements(m_env->backend->database(), kBulkRows);
        m_env->backend->addUser(kUser, kPass, {1, 7}, false, QStringLiteral("A"));
        m_env->host->service().setLogSink([this](const QString& line) {
            std::lock_guard lock(m_logMutex);
            m_log.append(line);
        });
        // The old token belonged to the server just dropped. The login uses the new Caller's own
        // connection id, the one prepare() later sends along with the token.
        m_caller = Caller();
        auto s = stub();
        m_caller.token = rawLogin(*s, m_caller.connection, kUser, kPass, 7);
        QVERIFY(!m_caller.token.empty());
    }

    void cleanup()
    {
        // The tests count log lines, so none may be left over from the test before.
        std::lock_guard lock(m_logMutex);
        m_log.clear();
    }

    // m_env is declared before the log and its mutex, so as a member it would be destroyed after
    // them. Dropping it here ends the server while what the sink writes to still exists.
    void cleanupTestCase() { m_env.reset(); }

    // The rows of Open, byte for byte, the fields in the first chunk only and the rows in
    // chunks of about a MiB.
    void chunksHoldOpensReply()
    {
        auto s = stub();
        const wire::OpenRequest open = request("DtsPNmItzor", allTypesStatement(), january());
        wire::OpenReply whole;
        QVERIFY(openWhole(*s, m_caller, open, whole).ok());
        QCOMPARE(whole.rows_size(), kBulkRows);

        const Streamed streamed = openStream(*s, m_caller, open);
        QVERIFY2(streamed.status.ok(), streamed.status.error_message().c_str());
        // With a single chunk, nothing about the splitting would be tested.
        QVERIFY2(streamed.chunks.size() >= 2, qPrintable(QString::number(streamed.chunks.size())));
        std::string rows;
        for (size_t i = 0; i < streamed.chunks.size(); ++i) {
            const wire::OpenChunk& c = streamed.chunks[i];
            QCOMPARE(c.fields_size(), i == 0 ? 17 : 0);
            // A chunk may pass kChunkBytes by less than 4096 bytes, which leaves room for the row
            // that crosses the mark.
            QVERIFY2(c.rows().size() < server::ProviderReply::kChunkBytes + 4096, qPrintable(QString::number(i)));
            rows += c.rows();
        }
        QCOMPARE(streamed.chunks[0].fields(0).SerializeAsString(), whole.fields(0).SerializeAsString());
        wire::OpenReply onlyRows = whole;
        onlyRows.clear_fields();
        // The chunks' bytes, joined in order, must be an OpenReply with rows and no fields.
        // Joining works because the entries of a repeated field simply follow one another in
        // protobuf's format.
        QVERIFY(rows == onlyRows.SerializeAsString());
        // The blank after 15000 keeps a longer number from matching. Open was called too, but the
        // pattern asks for the name OpenStream.
        QVERIFY2(
            logLines().filter(QRegularExpression("OpenStream \\S+ DtsPNmItzor usuario=ana OK filas=15000 ")).size() ==
                1,
            qPrintable(logLines().join('\n')));
    }

    // Whether there is a row, answered in one chunk without rows.
    void existsOnly_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<data::ProviderParam>>("params");
        QTest::addColumn<bool>("hasRows");
        QTest::addColumn<int>("fields");
        QTest::newRow("a month with movements") << "DtsPNmItzor" << allTypesStatement() << january() << true << 17;
        // A range without movements is no failure: the 17 fields still come and only has_rows
        // changes.
        QTest::newRow("a month without") << "DtsPNmItzor" << allTypesStatement()
                                         << rangeParams(rtl::EncodeDate(2030, 1, 1), rtl::EncodeDate(2030, 1, 31))
                                         << false << 17;
        QTest::newRow("another provider") << "DtsPGnEmpre" << QString() << QList<data::ProviderParam>() << true << 5;
    }
    void existsOnly()
    {
        QFETCH(QString, provider);
        QFETCH(QString, text);
        QFETCH(QList<data::ProviderParam>, params);
        QFETCH(bool, hasRows);
        QFETCH(int, fields);
        auto s = stub();
        const Streamed streamed = openStream(*s, m_caller, request(provider, text, params), true);
        QVERIFY2(streamed.status.ok(), streamed.status.error_message().c_str());
        // One chunk comes even when the answer is no, and its rows stay empty even when the answer
        // is yes.
        QCOMPARE(streamed.chunks.size(), size_t(1));
        QCOMPARE(streamed.chunks[0].has_rows(), hasRows);
        QCOMPARE(streamed.chunks[0].fields_size(), fields);
        QVERIFY(streamed.chunks[0].rows().empty());

        // The same question asked through the client's own connection must agree with the raw
        // call.
        auto c = connection(m_env->host->listenAddress());
        QVERIFY(c);
        QCOMPARE(c->ProviderHasRows(provider, text, params), hasRows);
    }

    // Whatever Open refuses, OpenStream refuses with the same code and text, and sends
    // nothing.
    void refusedAsOpen_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("progId");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<data::ProviderParam>>("params");
        QTest::addColumn<int>("code");
        const QString ok = allTypesStatement();
        const QString classic = server::kClassicProgId;
        QTest::newRow("no login") << false << classic << "DtsPNmItzor" << ok << january()
                                  << int(grpc::StatusCode::UNAUTHENTICATED);
        QTest::newRow("unknown provider")
            << true << classic << "DtsPNoExiste" << ok << january() << int(grpc::StatusCode::NOT_FOUND);
        QTest::newRow("unknown ProgID") << true << "Otro.Servidor"
                                        << "DtsPNmItzor" << ok << january() << int(grpc::StatusCode::NOT_FOUND);
        // The text starts as the accepted statement and goes on with a second one, so it is not
        // enough for the beginning to match.
        QTest::newRow("statement not recognised")
            << true << classic << "DtsPNmItzor" << ok + "; DELETE FROM GN_EMPRE\r\n"
            << january() << int(grpc::StatusCode::INVALID_ARGUMENT);
        QTest::newRow("no dates") << true << classic << "DtsPNmItzor" << ok << QList<data::ProviderParam>()
                                  << int(grpc::StatusCode::INVALID_ARGUMENT);
        // The caller itself is logged in here; what is refused is the session number 999999 in the
        // parameters.
        QTest::newRow("a session that does not exist")
            << true << classic << "DtsPGnDloge" << QString()
            << QList<data::ProviderParam>{{"PSM_COD_EMPR", "smallint", Variant(qint16(7))},
                                          {"PIN_RMT_LOGP", "integer", Variant(qint32(999999))}}
            << int(grpc::StatusCode::PERMISSION_DENIED);
    }
    void refusedAsOpen()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, progId);
        QFETCH(QString, provider);
        QFETCH(QString, text);
        QFETCH(QList<data::ProviderParam>, params);
        QFETCH(int, code);
        Caller caller = m_caller;
        if (!loggedIn)
            caller = Caller();
        auto s = stub();
        const wire::OpenRequest open = request(provider, text, params, progId);
        wire::OpenReply whole;
        // Open's answer is the reference: the table fixes its code, and its text is what the
        // stream must repeat. The stream is then asked both ways, for the rows and for existence
        // only.
        const grpc::Status st = openWhole(*s, caller, open, whole);
        QCOMPARE(int(st.error_code()), code);
        for (const bool existsOnly : {false, true}) {
            const Streamed streamed = openStream(*s, caller, open, existsOnly);
            QCOMPARE(int(streamed.status.error_code()), code);
            QCOMPARE(QString::fromStdString(streamed.status.error_message()),
                     QString::fromStdString(st.error_message()));
            // The refusal has to come before the first chunk, or the client would already have
            // taken part of an answer.
            QCOMPARE(streamed.chunks.size(), size_t(0));
        }
    }

    // The client dataset takes the chunks in order; from a server without them it takes
    // Open's reply, and asks that one whether there are rows through Open too.
    void datasetOpensFromEitherServer()
    {
        server::AppService& real = m_env->host->service();
        // Declared before the server that uses it, so it outlives that server. Both addresses lead
        // to the same real service, whose log then tells which call served each client.
        OpenOnlyService openOnly(real);
        grpc::ServerBuilder builder;
        int port = 0;
        // Port 0 lets the system choose a free port, and port holds its number once BuildAndStart
        // has returned.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&openOnly);
        std::unique_ptr<grpc::Server> old = builder.BuildAndStart();
        QVERIFY(port > 0);

        for (const QString& address : {m_env->host->listenAddress(), QStringLiteral("127.0.0.1:%1").arg(port)}) {
            auto c = connection(address);
            QVERIFY(c);
            // The dataset is given a plain pointer to the connection; declared after it, the
            // dataset is destroyed first.
            data::TClientDataSet cds;
            cds.SetName("CdsNmItzor");
            cds.SetProviderName("DtsPNmItzor");
            cds.SetRemoteServer(c.get());
            cds.SetCommandText(allTypesStatement());
            for (const data::ProviderParam& p : january())
                cds.Params().CreateParam(data::ftDateTime, p.name, data::ptInput).SetAsDateTime(p.value.toDate());
            QVERIFY(cds.ProviderHasRows());
            cds.Open();
            QCOMPARE(cds.RecordCount(), kBulkRows);
            // The last row of the last chunk, in its place: rows are ordered by document.
            cds.Last();
            // The order is that of text and not of numbers, so D999 comes after D1000 and even
            // after D9989.
            QCOMPARE(cds.FieldByName("NRO_DOCU")->AsString(), QStringLiteral("D999"));
            cds.Close();
        }
        const QStringList lines = logLines();
        // Each server is asked twice, once for existence and once for the rows. The first logs
        // both as OpenStream and the second both as Open; the blank after Open in the pattern
        // keeps the two names apart. Exactly two of each also shows that the first client did not
        // fall back to Open.
        QCOMPARE(lines.filter(QRegularExpression(" Open \\S+ DtsPNmItzor .* OK (filas=15000|existe=1) ")).size(), 2);
        QCOMPARE(lines.filter(QRegularExpression(" OpenStream \\S+ DtsPNmItzor .* OK (filas=15000|existe=1) ")).size(),
                 2);
        old->Shutdown();
    }
};

QTEST_GUILESS_MAIN(TstOpenStream)
#include "tst_openstream.moc"
