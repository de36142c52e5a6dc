// The bridge ProgID, reached in process, relaying to a standalone server over TCP.
#include "tests/common/ServerTestEnv.h"
#include "remote/OleException.h"
#include "rtl/Guid.h"
#include "server/db/Statements.h"
#include <QHostAddress>
#include <QTcpServer>
#include <QtTest>
#include <mutex>

using namespace servertest;
using rtl::Variant;

namespace {
const QString kUser = QStringLiteral("PUENTE");
const QString kPass = QStringLiteral("clave-del-puente");
} // namespace

class TstBridge : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void relaysLoginRunAndProviders_data();
    void relaysLoginRunAndProviders();
    void relaysProviderChunks();
    void callsBeforeSetAppserverRefused();
    void eachConnectionHasItsOwnTarget();
    void standaloneBridgeRelaysOnlyWhereAllowed();
    void anonymousConnectionStateBounded();

private:
    // The embedded server of this process: its own empty database.
    std::unique_ptr<QTemporaryDir> m_localDir;
    std::shared_ptr<server::Backend> m_localBackend;
    std::unique_ptr<server::ServerHost> m_local;

    std::unique_ptr<remote::TDCOMConnection> bridge()
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(QString()); // the worker clears it: the bridge is local
        c->setServerName(server::kBridgeProgId);
        c->Open();
        return c;
    }
    static void setAppserver(remote::TDCOMConnection& c, const QString& machine)
    {
        QString protocol = QStringLiteral("SOAP");
        QString m = machine;
        c.AppServer().Call(QStringLiteral("Set_Appserver"), protocol, m);
    }
};

void TstBridge::init()
{
    m_localDir = std::make_unique<QTemporaryDir>();
    m_localBackend = server::Backend::open("sqlite:" + m_localDir->filePath("local.db"),
                                           m_localDir->filePath("salida"));
    m_localBackend->initSchema();
    m_local = server::ServerHost::forBackend(m_localBackend);
    server::ServerOptions inClient;
    inClient.bridgeAnyTarget = true;
    m_local->start(inClient);
    m_local->installAsInProcess();
}

void TstBridge::cleanup()
{
    m_local.reset();
    m_localBackend.reset();
    m_localDir.reset();
}

void TstBridge::relaysLoginRunAndProviders_data()
{
    QTest::addColumn<QString>("db");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

void TstBridge::relaysLoginRunAndProviders()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Env remoteServer(db);
    remoteServer.backend->addUser(kUser, kPass, {}, true, "A");

    auto c = bridge();
    setAppserver(*c, remoteServer.host->listenAddress());
    Variant answer;
    QString error;
    // The user exists only on the standalone server: a login that works went there.
    QCOMPARE(login(*c, kUser, kPass, 1, &answer, &error), 0);
    const qint32 session = answer.at(0).toInt32();
    QVERIFY(session > 0);

    server::statements::MovementTypes types;
    types.nomina = true;
    Variant in(QList<Variant>{
        Variant(session), Variant(rtl::CreateGuidString()), Variant(server::statements::canonicalMovementText(types)),
        Variant::fromDate(rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 1)),
        Variant::fromDate(rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 31)),
        Variant("INTERFAZ"), Variant(qint32(1)), Variant(qint32(1))});
    Variant out(QList<Variant>{});
    QString text;
    const qint32 result = c->AppServer().Call(QStringLiteral("procesar"), in, out, text).toInt32();
    QCOMPARE(result, 0);
    QVERIFY2(text.isEmpty(), qPrintable(text));
    const QString path = out.at(0).toString();
    QVERIFY2(path.startsWith(remoteServer.dir.path()), qPrintable(path));
    QVERIFY(QFile::exists(path));

    data::ProviderResult companies = c->OpenProvider(QStringLiteral("DtsPGnEmpre"), QString(), {});
    QCOMPARE(companies.rows.size(), 3);
}

// A provider's chunks, and the question whether there are rows, go through the bridge as
// they are: the target answers OpenStream, not Open.
void TstBridge::relaysProviderChunks()
{
    Env remoteServer("sqlite");
    remoteServer.backend->addUser(kUser, kPass, {}, true, "A");
    QStringList log;
    std::mutex logMutex;
    remoteServer.host->service().setLogSink([&](const QString& line) {
        std::lock_guard lock(logMutex);
        log.append(line);
    });
    auto c = bridge();
    setAppserver(*c, remoteServer.host->listenAddress());
    QCOMPARE(login(*c, kUser, kPass, 1), 0);
    server::statements::MovementTypes types;
    types.nomina = true;
    const QString text = server::statements::canonicalMovementText(types);
    const QList<data::ProviderParam> month{
        {"PDTFEC_INIC", "datetime",
         Variant::fromDate(rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 1))},
        {"PDTFEC_FINA", "datetime",
         Variant::fromDate(rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 31))}};
    QVERIFY(c->ProviderHasRows(QStringLiteral("DtsPNmItzor"), text, month));
    QVERIFY(c->OpenProvider(QStringLiteral("DtsPNmItzor"), text, month).rows.size() > 100);
    std::lock_guard lock(logMutex);
    const QStringList provider = log.filter(QStringLiteral(" DtsPNmItzor "));
    QCOMPARE(provider.size(), 2);
    QCOMPARE(provider.filter(QStringLiteral(" OpenStream ")).size(), 2);
}

void TstBridge::callsBeforeSetAppserverRefused()
{
    auto c = bridge();
    try {
        login(*c, kUser, kPass, 1);
        QFAIL("la llamada sin Set_Appserver debió fallar");
    } catch (const remote::EOleException& e) {
        QVERIFY2(e.message().contains("Set_Appserver"), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(remote::EOleException, c->OpenProvider(QStringLiteral("DtsPGnEmpre"), QString(), {}));
}

void TstBridge::eachConnectionHasItsOwnTarget()
{
    Env remoteServer("sqlite");
    remoteServer.backend->addUser(kUser, kPass, {}, true, "A");
    auto configured = bridge();
    setAppserver(*configured, remoteServer.host->listenAddress());
    QCOMPARE(login(*configured, kUser, kPass, 1), 0);
    // A second connection of the same process has not named a target yet.
    auto other = bridge();
    QVERIFY_THROWS_EXCEPTION(remote::EOleException, login(*other, kUser, kPass, 1));
    // "local" relays to this process's own classic server, which does not know the user.
    setAppserver(*other, QStringLiteral("local"));
    QString error;
    QVERIFY(login(*other, kUser, kPass, 1, nullptr, &error) != 0);
    QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
}

// A standalone server's bridge relays to itself and to the targets its operator lists;
// anything else, and a target that cannot be reached, gets one fixed text.
void TstBridge::standaloneBridgeRelaysOnlyWhereAllowed()
{
    Env target("sqlite");
    target.backend->addUser(kUser, kPass, {}, true, "A");
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refusedPort = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close(); // nobody listens there now

    auto standaloneDir = std::make_unique<QTemporaryDir>();
    auto backend = server::Backend::open("sqlite:" + standaloneDir->filePath("s.db"),
                                         standaloneDir->filePath("salida"));
    backend->initSchema();
    auto standalone = server::ServerHost::forBackend(backend);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    o.bridgeTargets = {target.host->listenAddress(), refusedPort};
    o.bridgeConnectTimeout = std::chrono::milliseconds(500);
    standalone->start(o);
    auto viaStandalone = [&] {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(standalone->listenAddress());
        c->setServerName(server::kBridgeProgId);
        c->Open();
        return c;
    };

    // Itself and a listed target: relayed.
    auto c = viaStandalone();
    setAppserver(*c, QStringLiteral("local"));
    setAppserver(*c, target.host->listenAddress());
    QCOMPARE(login(*c, kUser, kPass, 1), 0);

    // Not listed, or listed but not answering: the same text, and nothing relayed.
    const QString unlisted = QStringLiteral("127.0.0.1:1");
    for (const QString& machine : {unlisted, refusedPort}) {
        auto probe = viaStandalone();
        try {
            setAppserver(*probe, machine);
            login(*probe, kUser, kPass, 1);
            QFAIL("el puente no debía llegar a ese destino");
        } catch (const remote::EOleException& e) {
            // The client puts its own prefix before the server's text.
            QVERIFY2(e.message().endsWith(
                         QStringLiteral("El puente no pudo dirigirse al servidor de aplicaciones «%1»").arg(machine)),
                     qPrintable(e.message()));
        }
    }
}

// State kept for connections that never logged in is capped, oldest dropped first; a
// connection that logged in keeps its own.
void TstBridge::anonymousConnectionStateBounded()
{
    Env target("sqlite");
    target.backend->addUser(kUser, kPass, {}, true, "A");
    server::ConnectionStates& states = m_local->service().connections();
    server::ConnectionStates::Limits limits;
    limits.maxAnonymous = 3;
    states.setLimits(limits);
    auto member = bridge();
    setAppserver(*member, target.host->listenAddress());
    QCOMPARE(login(*member, kUser, kPass, 1), 0);
    std::vector<std::unique_ptr<remote::TDCOMConnection>> anonymous;
    for (int i = 0; i < 10; ++i) {
        anonymous.push_back(bridge());
        setAppserver(*anonymous.back(), QStringLiteral("local"));
    }
    QCOMPARE(states.size(), 1 + 3);
    // The logged-in connection still has its target.
    QCOMPARE(member->AppServer().Call(QStringLiteral("buscarfechaservidor")).type(), rtl::VarType::Date);
    // The oldest anonymous ones lost theirs.
    QVERIFY_THROWS_EXCEPTION(remote::EOleException, login(*anonymous.front(), kUser, kPass, 1));
    states.setLimits({});
}

QTEST_GUILESS_MAIN(TstBridge)
#include "tst_bridge.moc"
