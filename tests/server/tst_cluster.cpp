// Several servers on one database, as behind a balancer: what each says of its health,
// how one stops, and what they agree on through the database.
#include "tests/common/ServerTestEnv.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "server/service/Health.h"
#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>
#include <grpcpp/grpcpp.h>
#include <csignal>

using namespace servertest;
using rtl::Variant;
using server::HealthAnswer;

namespace {

const QString kUser = QStringLiteral("CONTADOR");
const QString kPass = QStringLiteral("clave-larga-1");

HealthAnswer::Status health(const QString& address)
{
    return server::askHealth(address, {}, std::chrono::seconds(5)).status;
}

// The interval of the health probe of the servers these tests start.
constexpr auto kProbe = std::chrono::milliseconds(100);

// `znmitzor-server ARGS`: its exit code, and standard output and error together.
std::pair<int, QString> runServerTool(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZNMITZOR_SERVER), args);
    if (!p.waitForFinished(30000))
        return {-1, QStringLiteral("no terminó")};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Another server on the database of `e`, with an output root of its own: as on another
// machine, it shares with the first only what the database holds.
struct OtherServer
{
    std::shared_ptr<server::Backend> backend;
    std::unique_ptr<server::ServerHost> host;

    OtherServer(const Env& e, const QString& outputRoot, server::ServerOptions options = {})
        : backend(server::Backend::open(e.spec, outputRoot)), host(server::ServerHost::forBackend(backend))
    {
        options.listen = QStringLiteral("127.0.0.1:0");
        host->start(options);
    }
    ~OtherServer() { host.reset(); }

    std::unique_ptr<remote::TDCOMConnection> connection() const
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(host->listenAddress());
        c->setServerName(server::kClassicProgId);
        c->Open();
        return c;
    }
};

} // namespace

class TstCluster : public QObject
{
    Q_OBJECT

private slots:
    void healthFollowsDatabaseAndOutputRoot();
    void healthCommand();
    void failedLoginsCountedAcrossServers();
};

// SERVING while the server reaches its database and can write its output root; either
// lost, NOT_SERVING until it is back.
void TstCluster::healthFollowsDatabaseAndOutputRoot()
{
    ZALMOR_REQUIRE_PG();
    Env e(QStringLiteral("postgres"), false);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    o.healthInterval = kProbe;
    e.host->stop();
    e.host->start(o);
    const QString address = e.host->listenAddress();
    QCOMPARE(health(address), HealthAnswer::Serving);

    // The output root's name taken by a file.
    const QString root = e.backend->outputRoot();
    QVERIFY(QDir().rename(root, root + ".aparte"));
    {
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::NotServing, 5000);
    QVERIFY(QFile::remove(root));
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::Serving, 5000);

    // The database takes no connection and ends those it has.
    const QString name = e.pg.name();
    PgDatabase::adminExec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(name));
    PgDatabase::adminExec(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(name));
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::NotServing, 5000);
    PgDatabase::adminExec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(name));
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::Serving, 5000);
}

// znmitzor-server --health ADDRESS: SERVING and 0, NOT_SERVING and 1, and 1 with the
// reason when nothing answers there.
void TstCluster::healthCommand()
{
    Env e(QStringLiteral("sqlite"), false);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    o.healthInterval = kProbe;
    e.host->stop();
    e.host->start(o);
    const QString address = e.host->listenAddress();
    QCOMPARE(runServerTool({"--health", address}), std::make_pair(0, QStringLiteral("SERVING\n")));

    const QString root = e.backend->outputRoot();
    QVERIFY(QDir(root).removeRecursively());
    {
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::NotServing, 5000);
    QCOMPARE(runServerTool({"--health", address}), std::make_pair(1, QStringLiteral("NOT_SERVING\n")));

    e.host->stop();
    const auto [rc, out] = runServerTool({"--health", address});
    QCOMPARE(rc, 1);
    QVERIFY2(out.contains(address) && out.contains(QStringLiteral("no acepta conexiones")), qPrintable(out));
}

// Twelve wrong passwords alternating between two servers of one database are slowed as
// on one server: the seventh already waits, and so does the right password then.
void TstCluster::failedLoginsCountedAcrossServers()
{
    ZALMOR_REQUIRE_PG();
    Env a(QStringLiteral("postgres"), false);
    addCompanies(a.backend->database(), {1});
    a.backend->addUser(kUser, kPass, {1}, false, "C");
    OtherServer b(a, a.dir.filePath(QStringLiteral("salida-b")));
    server::LoginThrottle::Policy policy;
    policy.firstDelay = std::chrono::seconds(5);
    a.backend->setLoginPolicy(policy);
    b.backend->setLoginPolicy(policy);
    const std::unique_ptr<remote::TDCOMConnection> connections[] = {a.connection(), b.connection()};

    for (int i = 0; i < 12; ++i) {
        QString text;
        QCOMPARE(login(*connections[i % 2], kUser, QStringLiteral("mala-clave"), 1, nullptr, &text), 1);
        if (i < 6)
            QCOMPARE(text, QStringLiteral("Usuario o clave inválidos"));
        else
            QVERIFY2(text.startsWith(QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere")),
                     qPrintable(QStringLiteral("%1: %2").arg(i + 1).arg(text)));
    }
    QString text;
    QCOMPARE(login(*connections[0], kUser, kPass, 1, nullptr, &text), 1);
    QVERIFY2(text.startsWith(QStringLiteral("Demasiados intentos fallidos")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TstCluster)
#include "tst_cluster.moc"
