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

} // namespace

class TstCluster : public QObject
{
    Q_OBJECT

private slots:
    void healthFollowsDatabaseAndOutputRoot();
    void healthCommand();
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

QTEST_GUILESS_MAIN(TstCluster)
#include "tst_cluster.moc"
