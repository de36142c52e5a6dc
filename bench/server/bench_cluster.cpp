// Several servers behind HAProxy on one PostgreSQL database: N full runs at once (itzor
// run: login, the preview, procesar of a month, the download), through the balancer, with
// one server and with three, round after round; runs per minute of each and the sum of the
// servers' peak memory. Then the same load on three servers, one of them killed (SIGKILL)
// halfway through: how many runs completed, how many their client reported interrupted,
// how many failed with another reason, and how many were lost without a word (goal: none):
// a client that ended without its file and without saying why, or a run the registry
// still shows as running once the others have had time to notice.
//
//   bench_cluster [--runs N] [--rows R] [--rounds K]
//   (default: 40 runs of 50 000 movements, 3 rounds; needs ZALMOR_TEST_PG and haproxy:
//   ./make.sh with-pg build/bin/bench_cluster)
#include "../common/PeakMemory.h"
#include "../common/Stats.h"
#include "tests/common/Cluster.h"
#include "tests/common/PgDatabase.h"
#include "tests/common/ServerTestEnv.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <csignal>
#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("BENCH");
const QString kPassword = QStringLiteral("bench-clave-del-balanceador");
// How long after the kill the living servers have surely marked its runs interrupted.
constexpr int kNoticeMs = 40000;

struct Outcome
{
    int completed = 0, interrupted = 0, otherFailure = 0, lost = 0;
    QStringList reasons; // of the other failures and the lost runs
    double seconds = 0;
    long peakKiB = 0;
};

struct Bench
{
    QTemporaryDir dir;
    testsupport::PgDatabase pg;
    QString db;
    int runs = 40, rows = 50000;

    QString root() const { return dir.filePath(QStringLiteral("salida")); }
    QString passwordFile() const { return dir.filePath(QStringLiteral("clave")); }

    bool prepare()
    {
        db = pg.create();
        auto backend = server::Backend::open(db, root());
        backend->initSchema();
        servertest::addCompany7(backend->database());
        servertest::addBulkMovements(backend->database(), rows);
        backend->addUser(kUser, kPassword, {7}, false, QStringLiteral("C"));
        QFile f(passwordFile());
        if (!f.open(QIODevice::WriteOnly) || f.write(kPassword.toUtf8() + "\n") < 0)
            return false;
        f.close();
        return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    std::unique_ptr<testsupport::Cluster> cluster(int servers)
    {
        testsupport::Cluster::Settings s;
        s.serverProgram = QStringLiteral(ZNMITZOR_SERVER);
        s.sourceDir = QStringLiteral(ZALMOR_SOURCE);
        s.db = db;
        s.outputRoot = root();
        s.serverArgs = {"--log-level", "quiet"};
        s.checkInterval = QStringLiteral("1000");
        auto c = std::make_unique<testsupport::Cluster>(s);
        if (!c->start(servers)) {
            std::fprintf(stderr, "bench_cluster: %s\n", qPrintable(c->error()));
            return nullptr;
        }
        return c;
    }

    // The runs at once through the balancer; `killAfterMs` >= 0 kills server 1 then.
    Outcome load(testsupport::Cluster& c, int killAfterMs = -1)
    {
        QTemporaryDir out;
        std::vector<std::unique_ptr<QProcess>> clients;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZALMOR_HOME"), out.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < runs; ++i) {
            const QString folder = out.filePath(QString::number(i));
            QDir().mkpath(folder);
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(env);
            p->start(
                QStringLiteral(ITZOR),
                {"run",        "--server", c.balancer(), "--user",  kUser,  "--company",       "7",           "--from",
                 "2024-01-01", "--to",     "2024-01-31", "--types", "NSAP", "--header",        "BENCH",       "--dir",
                 folder,       "--format", "txt",        "--sep",   "tab",  "--password-file", passwordFile()});
            clients.push_back(std::move(p));
        }
        bool killed = killAfterMs < 0;
        for (;;) {
            bool running = false;
            for (auto& p : clients)
                running = running || p->state() != QProcess::NotRunning;
            if (!killed && clock.elapsed() >= killAfterMs) {
                c.signal(1, SIGKILL);
                killed = true;
            }
            if (!running || clock.elapsed() > 600000)
                break;
            for (auto& p : clients)
                p->waitForFinished(0);
            QThread::msleep(20);
        }
        Outcome o;
        o.seconds = double(clock.elapsed()) / 1000.0;
        for (int i = 0; i < c.count(); ++i)
            if (c.running(i))
                o.peakKiB += std::max(0L, bench::peakRssKiB(QString::number(c.pid(i))));
        QList<qint32> sessions;
        for (auto& p : clients) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
                ++o.lost;
                o.reasons << QStringLiteral("el cliente seguía esperando a los 10 minutos");
                continue;
            }
            const QStringList lines = QString::fromUtf8(p->readAllStandardOutput()).split(QLatin1Char('\n'));
            const QString err = QString::fromUtf8(p->readAllStandardError());
            sessions << lines.value(0).toInt();
            const bool exited = p->exitStatus() == QProcess::NormalExit;
            const QString why = err.section(QStringLiteral("itzor: "), 1, 1).section(QLatin1Char('\n'), 0, 0);
            if (exited && p->exitCode() == 0 && QFileInfo(lines.value(1)).isFile())
                ++o.completed;
            // A run whose server died ends, once a living server has marked it, with exit 1 and
            // the reason that server logged.
            else if (exited && p->exitCode() == 1 && err.contains(QLatin1String("se detuvo antes de terminar")))
                ++o.interrupted;
            else if (exited && p->exitCode() != 0 && !why.isEmpty()) {
                ++o.otherFailure;
                o.reasons << why;
            } else {
                ++o.lost;
                o.reasons << QStringLiteral("código %1 sin motivo: %2").arg(p->exitCode()).arg(err.right(200));
            }
        }
        o.lost += stillRunning(sessions, killAfterMs >= 0 ? kNoticeMs : 0, o.reasons);
        return o;
    }

    // The runs of these sessions that the registry still shows in progress, after waiting
    // up to `waitMs` for the living servers to notice a dead one's.
    int stillRunning(const QList<qint32>& sessions, int waitMs, QStringList& reasons)
    {
        auto backend = server::Backend::open(db, root());
        QElapsedTimer t;
        t.start();
        for (;;) {
            int running = 0;
            QSqlQuery q = backend->database().query();
            for (qint32 s : sessions) {
                server::Database::exec(q,
                                       "SELECT DES_RGPR FROM GN_RGPRO WHERE COD_EMPR = 7 AND RMT_IPRO = :S AND "
                                       "RES_RGPR = '1' AND DES_RGPR NOT IN ('Terminado', 'Terminado con errores', "
                                       "'Interrumpido', 'Sin movimientos')",
                                       {{"S", s}});
                if (q.next())
                    ++running;
                q.finish();
            }
            if (running == 0 || t.elapsed() >= waitMs) {
                if (running > 0)
                    reasons << QStringLiteral("%1 corridas siguen «en curso» en el registro").arg(running);
                return running;
            }
            QThread::msleep(500);
        }
    }
};

double perMinute(int runs, double seconds)
{
    return seconds > 0 ? runs * 60.0 / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Bench b;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            b.runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rows"))
            b.rows = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    if (qEnvironmentVariableIsEmpty("ZALMOR_TEST_PG") || !testsupport::haveHaproxy()) {
        std::fprintf(stderr, "bench_cluster: necesita ZALMOR_TEST_PG (./make.sh with-pg ...) y haproxy\n");
        return 2;
    }
    if (!b.prepare())
        return 1;
    std::printf("bench_cluster: %d corridas a la vez de %d movimientos a través de HAProxy\n", b.runs, b.rows);

    QList<double> rate1, rate3, ratio, mem1, mem3;
    QStringList failures;
    for (int r = 0; r < rounds; ++r) {
        Outcome one, three;
        for (int servers : {1, 3}) {
            auto c = b.cluster(servers);
            if (!c)
                return 1;
            (servers == 1 ? one : three) = b.load(*c);
        }
        for (const Outcome* o : {&one, &three})
            if (o->completed != b.runs)
                failures << QStringLiteral("ronda %1: %2 de %3 terminadas; %4")
                                .arg(r + 1)
                                .arg(o->completed)
                                .arg(b.runs)
                                .arg(o->reasons.join(QStringLiteral("; ")));
        rate1 << perMinute(one.completed, one.seconds);
        rate3 << perMinute(three.completed, three.seconds);
        ratio << (rate1.last() > 0 ? rate3.last() / rate1.last() : 0);
        mem1 << one.peakKiB / 1024.0;
        mem3 << three.peakKiB / 1024.0;
        std::printf("  ronda %d: un servidor %.1f s, tres %.1f s\n", r + 1, one.seconds, three.seconds);
    }
    bench::print("corridas por minuto, un servidor", bench::spread(rate1), "");
    bench::print("corridas por minuto, tres servidores", bench::spread(rate3), "");
    bench::print("tres servidores / uno (por ronda)", bench::spread(ratio), "", 2);
    bench::print("memoria pico de los servidores, uno", bench::spread(mem1), "MiB");
    bench::print("memoria pico de los servidores, tres (suma)", bench::spread(mem3), "MiB");
    for (const QString& f : failures)
        std::printf("  %s\n", qPrintable(f));

    // The kill halfway: half the median time three servers took for the whole load.
    const int halfway = int(bench::spread([&] {
                                QList<double> t;
                                for (int i = 0; i < rate3.size(); ++i)
                                    t << (rate3[i] > 0 ? b.runs * 60.0 / rate3[i] : 0);
                                return t;
                            }())
                                .median *
                            500);
    auto c = b.cluster(3);
    if (!c)
        return 1;
    const Outcome k = b.load(*c, halfway);
    std::printf("  uno de tres servidores muerto (SIGKILL) a los %.1f s:\n", halfway / 1000.0);
    std::printf("    terminadas %d, interrumpidas (avisadas) %d, fallidas por otro motivo %d, "
                "perdidas sin aviso %d (meta: 0)\n",
                k.completed, k.interrupted, k.otherFailure, k.lost);
    QStringList distinct = k.reasons;
    distinct.removeDuplicates();
    for (const QString& why : distinct)
        std::printf("    %dx %s\n", int(k.reasons.count(why)), qPrintable(why));
    return k.lost == 0 ? 0 : 1;
}
