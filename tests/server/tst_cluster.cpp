// Several servers on one database, as behind a balancer: what each says of its health,
// how one stops, and what they agree on through the database.
#include "tests/common/HealthWatch.h"
#include "tests/common/ServerTestEnv.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "server/service/Health.h"
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <grpcpp/grpcpp.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <vector>

using namespace servertest;
using rtl::Variant;
using server::HealthAnswer;
using testsupport::HealthWatch;

namespace {

const QString kUser = QStringLiteral("CONTADOR");
const QString kPass = QStringLiteral("clave-larga-1");

HealthAnswer::Status health(const QString& address)
{
    return server::askHealth(address, {}, std::chrono::seconds(5)).status;
}

// The server of `e` again, its health looked at every 100 ms; its address.
QString probingOften(Env& e)
{
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    o.healthInterval = std::chrono::milliseconds(100);
    e.host->stop();
    e.host->start(o);
    return e.host->listenAddress();
}

// A file and the output root trade places in one step (the health probe, which makes the
// root again when it is missing, never finds it gone): the root can be neither made nor
// written until they trade back.
bool swapWithFile(const QString& folder)
{
    const QString other = folder + QStringLiteral(".cambio");
    if (!QFileInfo::exists(other)) {
        QFile f(other);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    return ::renameat2(AT_FDCWD, QFile::encodeName(other).constData(), AT_FDCWD, QFile::encodeName(folder).constData(),
                       RENAME_EXCHANGE) == 0;
}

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

// A znmitzor-server process on the database of `e`, with its output root; `args` more.
struct ChildServer
{
    QProcess process;
    QString address;

    ChildServer(const Env& e, const QString& outputRoot, const QStringList& args = {},
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Gone with the test, however it ends.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(QStringLiteral(ZNMITZOR_SERVER),
                      QStringList{"--db", e.spec, "--output-root", outputRoot, "--listen", "127.0.0.1:0"} + args);
        address = testsupport::listenAddress(process);
    }
    ~ChildServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    std::unique_ptr<remote::TDCOMConnection> connection() const
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(address);
        c->setServerName(server::kClassicProgId);
        c->Open();
        return c;
    }
};

// A server that stops for `seconds` before it puts a run's interface file in its place
// (its control already is): a run a test catches in the middle, whatever the machine's
// speed. Empty without that means (the sanitizers' build).
QProcessEnvironment pausingAtTheFile(int seconds)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef KILL_AT_RENAME
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_AT_RENAME));
    env.insert(QStringLiteral("ZALMOR_PAUSE_AT_RENAME"), QStringLiteral(".csv"));
    env.insert(QStringLiteral("ZALMOR_PAUSE_SECONDS"), QString::number(seconds));
    return env;
#else
    Q_UNUSED(seconds);
    return {};
#endif
}

// The run's control is in place: its file comes next.
bool controlWritten(const QString& folder)
{
    return !QDir(folder).entryList({QStringLiteral("*.control.json")}, QDir::Files).isEmpty();
}

// Company 7 with `rows` balanced movements of January 2024 and the test user.
constexpr int kRows = 2000;
void month(Env& e, int rows = kRows)
{
    addCompany7(e.backend->database());
    addBulkMovements(e.backend->database(), rows);
    e.backend->addUser(kUser, kPass, {7}, false, "C");
}

Variant januaryRun(qint32 session)
{
    return dataIn(session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31), 1, 1);
}

struct Run
{
    qint32 result = -1;
    QString error;
    QString path;
};

Run procesar(remote::TDCOMConnection& c, const Variant& in)
{
    Variant request = in, out(QList<Variant>{});
    Run r;
    r.result = c.AppServer().Call(QStringLiteral("procesar"), request, out, r.error).toInt32();
    r.path = out.isArray() && out.arrayCount() > 0 ? out.at(0).toString() : QString();
    return r;
}

// The registry row of the session's run: its step and the record it is on.
std::pair<QString, qint64> registry(server::Database& db, qint32 session)
{
    QSqlQuery q = db.query();
    server::Database::exec(q, "SELECT DES_RGPR, NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = :S", {{"S", session}});
    if (!q.next())
        return {};
    return {q.value(0).toString().trimmed(), q.value(1).toLongLong()};
}

// A file as its control describes it: as many lines as rows and the header, and the
// SHA-256 the control gives.
bool wholeFile(const QString& path, qint64 rows)
{
    QFile f(path), c(path + QStringLiteral(".control.json"));
    if (!f.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    const QJsonObject control = QJsonDocument::fromJson(c.readAll()).object();
    return bytes.count('\n') == rows + 1 &&
           control.value("sha256").toString() ==
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A run of the test user on a server, asked for on a thread of its own (a connection is
// used on the thread that opens it): its session once logged in, and its answer once it
// ends (a failed call, when the server goes away under it, leaves result -1).
class RunOnThread
{
public:
    explicit RunOnThread(const ChildServer& server)
    {
        m_thread = std::thread([this, &server] {
            try {
                auto c = server.connection();
                Variant answer;
                if (login(*c, kUser, kPass, 7, &answer) == 0) {
                    m_session = answer.at(0).toInt32();
                    m_run = procesar(*c, januaryRun(m_session));
                }
            } catch (const std::exception&) {
            }
            m_done = true;
        });
    }
    ~RunOnThread() { wait(); }
    qint32 session() const { return m_session; }
    bool done() const { return m_done; }
    Run answer()
    {
        wait();
        return m_run;
    }

private:
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }


private:
    std::atomic<qint32> m_session{0};
    std::atomic<bool> m_done{false};
    Run m_run;
    std::thread m_thread;
};

} // namespace

// The database of a test with the month of month(), and a server on it that waits
// PAUSE seconds before a run's file takes its name; skipped where the server cannot be
// made to wait.
#define CAUGHT_RUN_SERVER(e, child, pause, ...)                                                                        \
    ZALMOR_REQUIRE_PG();                                                                                               \
    Env e(QStringLiteral("postgres"), false);                                                                          \
    month(e);                                                                                                          \
    const QProcessEnvironment pausing = pausingAtTheFile(pause);                                                       \
    if (pausing.isEmpty())                                                                                             \
        QSKIP("Sin la biblioteca que detiene al servidor (compilación con sanitizadores)");                            \
    ChildServer child(e, e.backend->outputRoot(), {__VA_ARGS__}, pausing);                                             \
    QVERIFY2(!child.address.isEmpty(), "el servidor no dijo dónde escucha")

class TstCluster : public QObject
{
    Q_OBJECT

private slots:
    void healthFollowsDatabaseAndOutputRoot();
    void healthCommand();
    void failedLoginsCountedAcrossServers();
    void stopLetsTheRunFinish();
    void sameKeyRunsOnceAcrossServers();
    void deadServersRunsMarkedByTheLiving();
};

// SERVING while the server reaches its database and can write its output root; either
// lost, NOT_SERVING until it is back.
void TstCluster::healthFollowsDatabaseAndOutputRoot()
{
    ZALMOR_REQUIRE_PG();
    Env e(QStringLiteral("postgres"), false);
    const QString address = probingOften(e);
    QCOMPARE(health(address), HealthAnswer::Serving);

    const QString root = e.backend->outputRoot();
    QVERIFY(swapWithFile(root));
    QTRY_COMPARE_WITH_TIMEOUT(health(address), HealthAnswer::NotServing, 5000);
    QVERIFY(swapWithFile(root));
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
    const QString address = probingOften(e);
    QCOMPARE(runServerTool({"--health", address}), std::make_pair(0, QStringLiteral("SERVING\n")));

    const QString root = e.backend->outputRoot();
    QVERIFY(swapWithFile(root));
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

// SIGTERM during a run: the health service says NOT_SERVING at once, no new connection is
// taken, and the run still ends with its whole file before the server exits.
void TstCluster::stopLetsTheRunFinish()
{
    // Caught for longer than a stop used to wait for the calls under way (5 s).
    CAUGHT_RUN_SERVER(e, child, 6, "--drain-seconds", "60");
    HealthWatch watch(child.address);
    QTRY_VERIFY(!watch.seen().empty());
    QCOMPARE(watch.seen().front(), int(grpc::health::v1::HealthCheckResponse::SERVING));
    RunOnThread run(child);
    QTRY_VERIFY_WITH_TIMEOUT(controlWritten(QDir(e.backend->outputRoot()).filePath(kUser)), 30000);

    ::kill(pid_t(child.process.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(watch.sawNotServing() || run.done(), 10000);
    QVERIFY2(!run.done(), "el proceso terminó antes de que el servidor dijera que no atiende");
    QTRY_COMPARE_WITH_TIMEOUT(health(child.address), HealthAnswer::Unreachable, 10000);

    QVERIFY(child.process.waitForFinished(60000));
    QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process.exitCode(), 0);
    const Run answer = run.answer();
    QVERIFY2(answer.result == 0, qPrintable(answer.error));
    QVERIFY(wholeFile(answer.path, kRows));
}

// The same key started on two servers of one database runs once: the other is refused in
// band while the first runs, whatever folder each writes in, and runs once it is over.
void TstCluster::sameKeyRunsOnceAcrossServers()
{
    CAUGHT_RUN_SERVER(e, a, 3);
    OtherServer b(e, e.dir.filePath(QStringLiteral("salida-b")));
    RunOnThread first(a);
    QTRY_VERIFY_WITH_TIMEOUT(controlWritten(QDir(e.backend->outputRoot()).filePath(kUser)), 30000);

    auto c = b.connection();
    QCOMPARE(login(*c, kUser, kPass, 7), 0);
    const Run refused = procesar(*c, januaryRun(first.session()));
    QCOMPARE(refused.result, 1);
    QCOMPARE(refused.error, QStringLiteral("Ya hay un proceso en curso para la empresa 7 y la sesión %1; espere a que "
                                           "termine antes de iniciar otro")
                                .arg(first.session()));
    QCOMPARE(refused.path, QString());
    const Run answer = first.answer();
    QVERIFY2(answer.result == 0, qPrintable(answer.error));
    QVERIFY(wholeFile(answer.path, kRows));

    const Run again = procesar(*c, januaryRun(first.session()));
    QVERIFY2(again.result == 0, qPrintable(again.error));
    QVERIFY(again.path.startsWith(e.dir.filePath(QStringLiteral("salida-b"))));
}

// A server killed (kill -9) in the middle of a run: within the check's period one of the
// servers still alive, and only one, marks the run "Interrumpido" with its log entry, and
// removes what the run left in the shared folder; Progreso says so on any server.
void TstCluster::deadServersRunsMarkedByTheLiving()
{
    CAUGHT_RUN_SERVER(e, a, 60);
    server::ServerOptions quick;
    quick.runCheckInterval = std::chrono::seconds(1);
    OtherServer b(e, e.backend->outputRoot(), quick), c(e, e.backend->outputRoot(), quick);
    RunOnThread run(a);
    const QString folder = QDir(e.backend->outputRoot()).filePath(kUser);
    QTRY_VERIFY_WITH_TIMEOUT(controlWritten(folder), 30000);
    const qint32 session = run.session();
    QCOMPARE(registry(e.backend->database(), session).first, QStringLiteral("Generando archivo"));
    // The run's file still under its temporary name, beside its control.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);

    ::kill(pid_t(a.process.processId()), SIGKILL);
    QVERIFY(a.process.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(registry(e.backend->database(), session).first, QStringLiteral("Interrumpido"), 10000);
    const QString log = logText(e.backend->database(), session);
    QCOMPARE(log.count(QStringLiteral("<b>Interrumpido:</b>  El servidor de aplicaciones se detuvo antes de terminar "
                                      "el proceso; no se generó el archivo. Ejecute el proceso de nuevo.")),
             1);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList(), 5000);

    auto conn = b.connection();
    QCOMPARE(login(*conn, kUser, kPass, 7), 0);
    Variant key(QList<Variant>{Variant(qint32(7)), Variant(session), Variant("ZNmItzor"), Variant(kUser)});
    Variant stats;
    QString text;
    conn->AppServer().Call(QStringLiteral("Progreso"), key, stats, text);
    QCOMPARE(stats.at(0).toString(), QStringLiteral("Interrumpido"));
    // Another round of both finds nothing more.
    QTest::qWait(1500);
    QCOMPARE(logText(e.backend->database(), session), log);
}

QTEST_GUILESS_MAIN(TstCluster)
#include "tst_cluster.moc"
