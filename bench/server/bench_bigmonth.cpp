// A generated month of 0.5, 1, 2 and 4 million movements on each database (made here,
// not kept), through the three paths that meet a whole month: the preview (the movement
// provider into a client dataset, in a process of its own), `itzor run` (the program)
// and procesar alone, each against a fresh znmitzor-server. Per row count: the time, the
// server's peak above its size just before (after a login), and the client's peak; then
// the ratio 4 M / 0.5 M of each (time should grow linearly, the server's memory and
// itzor's not at all, the dataset's by the rows' own packed size), and the goals at
// 2 M rows: the server at most 200 MB above idle, `itzor run` at most 150 MB, the client
// dataset at most 300 bytes per row held, the run's first progress line within 2 s.
//
//   bench_bigmonth [--db sqlite|postgres] [ROWS...]
//   (PostgreSQL when ZALMOR_TEST_PG names a cluster: ./make.sh with-pg build/bin/bench_bigmonth)
#include "../common/Month.h"
#include "data/ClientDataSet.h"
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Drives the whole benchmark from one process that starts the others it measures. For each
// database one schema is prepared once, then each row count refills the month, starts a new server
// and passes through preview, program run and procesar in that order, all writing into one Figures
// record. The same binary serves as the preview's child when started with --preview, talking to
// its parent through a line on stdin and one on stdout. Server memory is taken around each step as
// a peak reset, a baseline and a reading, so the steps must not overlap. The collected records are
// printed together once a database is finished.
extern char** environ;

namespace {

using bench::die;

double mb(long kib)
{
    // Takes KiB and gives decimal megabytes, the unit of the goals: 195313 KiB * 1024 / 1e6 is
    // 200.0 MB, not 190.7 as it would be in MiB.
    return kib * 1024.0 / 1e6;
}

QList<data::ProviderParam> monthParams()
{
    return {{QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), rtl::Variant::fromDate(bench::rangeFrom())},
            {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), rtl::Variant::fromDate(bench::rangeTo())}};
}

// The preview's own process: logs in, says "LISTO" and waits for a line, then opens the
// month into a client dataset and answers "rows ms heldKiB peakKiB", both sizes above
// what it held before the opening.
int previewChild(const QString& address)
{
    remote::TDCOMConnection c;
    // The login comes before the ready line, so its cost falls outside both the child's timing and
    // the server's baseline, which the parent takes only after reading that line.
    bench::loginTo(c, address);
    data::TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsNmItzor"));
    cds.SetProviderName(QStringLiteral("DtsPNmItzor"));
    cds.SetRemoteServer(&c);
    cds.SetCommandText(server::statements::canonicalMovementText(bench::allTypes()));
    for (const data::ProviderParam& p : monthParams())
        cds.Params().CreateParam(data::ftDateTime, p.name, data::ptInput).SetAsDateTime(p.value.toDate());
    // std::endl flushes; with stdout a pipe, an unflushed line would stay in the buffer while the
    // parent waits for it and this process waits for the parent.
    std::cout << "LISTO" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    // Resets the peak first and reads the resident size next, so neither figure below includes
    // memory used by the login or the set-up.
    bench::resetPeak();
    const long before = bench::residentKiB();
    QElapsedTimer t;
    t.start();
    cds.Open();
    const double ms = t.nsecsElapsed() / 1e6;
    // The parent splits this line on single spaces and expects exactly four parts, so nothing else
    // may be written to stdout after the ready line. The record count goes first because the
    // parent checks it against the rows it generated.
    std::cout << cds.RecordCount() << ' ' << ms << ' ' << bench::residentKiB() - before << ' '
              << bench::peakRssKiB() - before << std::endl;
    return 0;
}

struct Figures
{
    // Sizes are kept in KiB and times in seconds; conversion to MB happens only when printing. The
    // two line times start at -1, meaning that no such line was seen, since 0 would pass for a
    // very fast one.
    qint64 rows = 0;
    double previewS = 0, runS = 0, firstLineS = -1, totalLineS = -1, procesarS = 0;
    long previewServerKiB = 0, runServerKiB = 0, procesarServerKiB = 0;
    long clientHeldKiB = 0, clientPeakKiB = 0, itzorKiB = 0;
};

// Peak of the server above its size now, across `work`.
template <typename Work> long serverAbove(const bench::ServerProcess& server, Work work)
{
    // The order matters: without the reset, a higher peak from an earlier step would be charged to
    // this one. With 100000 KiB before the work and a peak of 150000 KiB during it, the result is
    // 50000 KiB, printed as 51.2 MB.
    server.resetPeak();
    const long idle = server.residentKiB();
    work();
    return server.peakKiB() - idle;
}

void preview(const bench::ServerProcess& server, Figures& f)
{
    QProcess child;
    // Only stderr is passed through to the terminal; stdout stays a pipe because it carries the
    // ready line and the answer.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--preview"), server.address()});
    if (!child.waitForStarted(10000) || !child.waitForReadyRead(60000) || !child.readLine().startsWith("LISTO"))
        die(QStringLiteral("el proceso de la vista previa no arrancó"));
    QByteArray answer;
    f.previewServerKiB = serverAbove(server, [&] {
        // This newline releases the child from its getline, so the opening of the dataset falls
        // wholly inside the measured interval.
        child.write("\n");
        child.waitForBytesWritten();
        // Waits in slices of a second with no overall limit, since a large month may take long.
        // The loop also ends if the child dies, in which case the answer is empty and the check on
        // its four parts stops the benchmark.
        while (!child.canReadLine() && child.state() == QProcess::Running)
            child.waitForReadyRead(1000);
        answer = child.readLine();
    });
    child.waitForFinished(60000);
    const QList<QByteArray> parts = answer.trimmed().split(' ');
    // An answer of "2000000 8123.4 560000 610000" passes only when the month had 2000000 rows, and
    // gives 8.1234 s, 560000 KiB held and 610000 KiB of peak. A short dataset stops the benchmark
    // instead of yielding flattering figures.
    if (parts.size() != 4 || parts[0].toLongLong() != f.rows)
        die(QStringLiteral("vista previa: %1").arg(QString::fromUtf8(answer)));
    f.previewS = parts[1].toDouble() / 1000;
    f.clientHeldKiB = parts[2].toLong();
    f.clientPeakKiB = parts[3].toLong();
}

// itzor run as a script runs it, its standard error read as it comes: the time of its
// first progress line ("N de M") and its own peak memory.
void itzorRun(const bench::ServerProcess& server, const bench::Target& t, const QString& home, Figures& f)
{
    const QString dir = QDir(home).filePath(QStringLiteral("interfaz"));
    QDir().mkpath(dir);
    const QString password = QDir(home).filePath(QStringLiteral("clave"));
    {
        QFile p(password);
        if (!p.open(QIODevice::WriteOnly) || p.write(bench::kPassword.toUtf8() + '\n') < 0)
            die(QStringLiteral("no se pudo escribir %1").arg(password));
        p.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QStringList argv{QStringLiteral(ITZOR),
                           QStringLiteral("run"),
                           QStringLiteral("--server"),
                           server.address(),
                           QStringLiteral("--user"),
                           bench::kUser,
                           QStringLiteral("--company"),
                           QString::number(bench::kCompany),
                           QStringLiteral("--password-file"),
                           password,
                           QStringLiteral("--from"),
                           rtl::toQDate(bench::rangeFrom()).toString(Qt::ISODate),
                           QStringLiteral("--to"),
                           rtl::toQDate(bench::rangeTo()).toString(Qt::ISODate),
                           QStringLiteral("--types"),
                           QStringLiteral("NSAP"),
                           QStringLiteral("--header"),
                           QStringLiteral("INTERFAZ CONTABLE DE NOMINA"),
                           QStringLiteral("--dir"),
                           dir,
                           QStringLiteral("--format"),
                           QStringLiteral("csv"),
                           QStringLiteral("--sep"),
                           QStringLiteral("semicolon")};
    QProcessEnvironment env = t.environment(home);
    // Drops any password inherited from the environment, so the one handed over here is the one in
    // the file.
    env.remove(QStringLiteral("ZALMOR_PASSWORD"));
    // These vectors own the characters that the pointer arrays below refer to. Pointers are taken
    // only once both are filled, and they must outlive the spawn call.
    std::vector<QByteArray> bytes, envBytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    for (const QString& e : env.toStringList())
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char*> args, envp;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    for (QByteArray& b : envBytes)
        envp.push_back(b.data());
    // posix_spawn finds the end of the arguments and of the environment by a null pointer, so both
    // arrays need one as their last element.
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int err[2];
    // O_CLOEXEC keeps both original pipe ends out of the started program. The copy made onto
    // descriptor 2 does not carry that flag, so standard error is the one write end the program
    // holds.
    if (::pipe2(err, O_CLOEXEC) != 0)
        die(QStringLiteral("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded, so it can neither fill an unread pipe nor mix with the
    // progress lines.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    QByteArray output;
    rusage usage{};
    int status = 0;
    f.runServerKiB = serverAbove(server, [&] {
        QElapsedTimer timer;
        timer.start();
        pid_t pid = 0;
        // The timer is already running here, so the line times include process start and login.
        // posix_spawn takes args[0] as a path and does not search PATH.
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            die(QStringLiteral("no arrancó itzor"));
        ::close(err[1]);
        // "N  elapsed" while the server counts, "N de TOTAL  elapsed" once it knows.
        static const QRegularExpression progress(QStringLiteral("(^|\\n)\\d+(?: de \\d+)?  "));
        // Matches only the form with a total: "12000 de 2000000  " satisfies both patterns, "12000
        // " just the one above. The first time can therefore come earlier than the total's, but
        // not later.
        static const QRegularExpression withTotal(QStringLiteral("(^|\\n)\\d+ de \\d+  "));
        char buf[4096];
        ssize_t n = 0;
        // The read returns 0 once every write end is closed, which is why the parent closes its
        // own copy right after the spawn; with that copy open the loop would never end.
        while ((n = ::read(err[0], buf, sizeof buf)) > 0) {
            // Text accumulates because a progress line may arrive split over two reads; matching
            // the buffer alone would miss it. The whole output is searched again only until each
            // time has been noted.
            output.append(buf, n);
            const double now = timer.nsecsElapsed() / 1e9;
            if (f.firstLineS < 0 && progress.match(QString::fromUtf8(output)).hasMatch())
                f.firstLineS = now;
            if (f.totalLineS < 0 && withTotal.match(QString::fromUtf8(output)).hasMatch())
                f.totalLineS = now;
        }
        ::close(err[0]);
        // wait4 returns the resource usage of this one child, where getrusage would mix in the
        // preview's process. Waiting after end of file also makes the run time cover the program's
        // exit.
        wait4(pid, &status, 0, &usage);
        f.runS = timer.nsecsElapsed() / 1e9;
    });
    posix_spawn_file_actions_destroy(&actions);
    // A death by signal fails the first test, so it stops the benchmark just as a nonzero exit
    // code does.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(QStringLiteral("itzor run terminó con %1:\n%2").arg(WEXITSTATUS(status)).arg(QString::fromUtf8(output)));
    // Linux gives ru_maxrss in KiB, the unit of the other sizes, and as an absolute peak: unlike
    // the server's, no baseline is subtracted.
    f.itzorKiB = usage.ru_maxrss;
    // The exported files go before the next size, so they do not pile up on disk; mkpath creates
    // the folder again.
    QDir(dir).removeRecursively();
}

Figures benchSize(server::Backend& backend, const bench::Target& t, const QString& home, qint64 rows)
{
    Figures f;
    f.rows = rows;
    QElapsedTimer fillTime;
    fillTime.start();
    bench::fillMonth(backend, rows);
    std::fprintf(stderr, "  %s: %lld movimientos generados en %.1f s\n", t.kind.toUtf8().constData(),
                 static_cast<long long>(rows), fillTime.elapsed() / 1000.0);
    // One server per row count: memory kept by a process after a larger or earlier month would
    // otherwise raise the next baseline and hide growth.
    bench::ServerProcess server(t, home, QDir(home).filePath(QStringLiteral("salida")), false,
                                {QStringLiteral("--log-level"), QStringLiteral("quiet")});
    remote::TDCOMConnection c;
    qint32 session = 0;
    // This login happens before any baseline is read, and its session is the one procesar uses
    // later. The connection stays open through the preview and the program's run.
    bench::loginTo(c, server.address(), &session);

    preview(server, f);
    itzorRun(server, t, home, f);
    f.procesarServerKiB = serverAbove(server, [&] {
        const bench::ProcesarRun run = bench::runProcesar(c, session);
        f.procesarS = run.ms / 1000;
        QFile::remove(run.path);
        QFile::remove(run.path + QStringLiteral(".control.json"));
    });
    return f;
}

void report(const QString& kind, const QList<Figures>& all)
{
    std::printf("%s: a month of movements, each row its own group\n", kind.toUtf8().constData());
    std::printf("  %9s | %-34s | %-44s | %-16s\n", "", "preview into a client dataset", "itzor run", "procesar alone");
    std::printf("  %9s | %6s %9s %8s %8s | %6s %7s %7s %9s %9s | %6s %9s\n", "rows", "s", "server MB", "held MB",
                "B/row", "s", "first s", "total s", "server MB", "itzor MB", "s", "server MB");
    for (const Figures& f : all)
        std::printf("  %9lld | %6.1f %9.1f %8.1f %8.0f | %6.1f %7.2f %7.2f %9.1f %9.1f | %6.1f %9.1f\n",
                    static_cast<long long>(f.rows), f.previewS, mb(f.previewServerKiB), mb(f.clientHeldKiB),
                    f.clientHeldKiB * 1024.0 / double(f.rows), f.runS, f.firstLineS, f.totalLineS, mb(f.runServerKiB),
                    mb(f.itzorKiB), f.procesarS, mb(f.procesarServerKiB));
    std::printf("  (server MB: its peak above its size just before; the run's includes its two logins' "
                "password hashing, 64 MiB each, one after the other; first s: itzor's first progress line, "
                "total s: its first with the server's count, both from its start)\n");
    // A ratio needs two sizes. It compares the last with the first in the order given, 4000000 /
    // 500000 = 8 by default, so sizes given in descending order yield ratios below 1 where time
    // grows.
    if (all.size() > 1) {
        const Figures& a = all.first();
        const Figures& b = all.last();
        const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        // A peak of less than a megabyte above idle is noise, not a size to compare.
        const auto memory = [](long x, long y) {
            // Only the divisor is tested: 3072 over 2048 KiB gives "1.50", while anything over 900
            // KiB gives "-".
            return y < 1024 ? QStringLiteral("-") : QString::number(double(x) / double(y), 'f', 2);
        };
        std::printf("  %lld / %lld rows (%.0f times the rows):\n", static_cast<long long>(b.rows),
                    static_cast<long long>(a.rows), double(b.rows) / double(a.rows));
        std::printf("    time:           preview %.2f, itzor run %.2f, procesar %.2f (linear: the rows' ratio)\n",
                    ratio(b.previewS, a.previewS), ratio(b.runS, a.runS), ratio(b.procesarS, a.procesarS));
        std::printf("    server memory:  preview %s, itzor run %s, procesar %s (flat: 1; - under 1 MB)\n",
                    qPrintable(memory(b.previewServerKiB, a.previewServerKiB)),
                    qPrintable(memory(b.runServerKiB, a.runServerKiB)),
                    qPrintable(memory(b.procesarServerKiB, a.procesarServerKiB)));
        std::printf("    client memory:  itzor run %.2f (flat: 1), the dataset held %.2f (the rows' own size)\n",
                    ratio(b.itzorKiB, a.itzorKiB), ratio(b.clientHeldKiB, a.clientHeldKiB));
    }
    for (const Figures& f : all) {
        // Goals are judged on exactly 2000000 rows; a run without that size prints none.
        if (f.rows != 2000000)
            continue;
        // The worst of the three steps stands for the server, so one step over the limit is enough
        // to miss the goal.
        const double server = mb(std::max({f.previewServerKiB, f.runServerKiB, f.procesarServerKiB}));
        const double perRow = f.clientHeldKiB * 1024.0 / double(f.rows);
        std::printf("  goals at 2 M rows:\n");
        std::printf("    server peak above idle  %.1f MB (goal <= 200): %s\n", server,
                    server <= 200 ? "met" : "NOT MET");
        std::printf("    itzor run peak          %.1f MB (goal <= 150): %s\n", mb(f.itzorKiB),
                    mb(f.itzorKiB) <= 150 ? "met" : "NOT MET");
        std::printf("    client dataset          %.0f bytes per row held (goal <= 300): %s\n", perRow,
                    perRow <= 300 ? "met" : "NOT MET");
        // The lower bound matters: a run with no progress line keeps -1, which would otherwise
        // count as under two seconds.
        std::printf("    itzor run's first progress line %.2f s after its start, login included (goal <= 2): %s\n",
                    f.firstLineS, f.firstLineS >= 0 && f.firstLineS <= 2 ? "met" : "NOT MET");
    }
    // Pushes this database's table out before the next one starts its long work, even when stdout
    // is a file or a pipe.
    std::fflush(stdout);
}

void benchDatabase(const QString& kind, const QList<qint64>& sizes)
{
    // Declared first so that it is destroyed last: the backend, the target and the PostgreSQL
    // helper are gone before the folder is removed.
    QTemporaryDir dir;
    testsupport::PgDatabase pg{QStringLiteral("zbm_")};
    const bench::Target t = bench::Target::make(kind, dir, pg);
    auto backend = server::Backend::open(t.fullSpec(), dir.filePath(QStringLiteral("salida")));
    // The schema and the month's fixed data are set up once; benchSize then only refills the
    // movements for each size.
    backend->initSchema();
    bench::prepareMonth(*backend);
    QList<Figures> all;
    for (qint64 rows : sizes)
        all << benchSize(*backend, t, dir.path(), rows);
    report(kind, all);
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the preview is started, because applicationFilePath, used to launch this
    // binary again, depends on it.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 2 && args[0] == QLatin1String("--preview"))
            return previewChild(args[1]);
        QString only;
        QList<qint64> sizes;
        for (int i = 0; i < args.size(); ++i) {
            bool ok = false;
            if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
                only = args[++i];
                continue;
            }
            const qint64 n = args[i].toLongLong(&ok);
            // Row counts must be multiples of 10 and at least 10: 500000 passes, 25 and 0 print
            // the usage and exit with 2. A final --db with no value also lands here, as it does
            // not parse as a number.
            if (!ok || n < 10 || n % 10 != 0 ||
                (only != QString() && only != QLatin1String("sqlite") && only != QLatin1String("postgres"))) {
                std::fprintf(stderr, "uso: bench_bigmonth [--db sqlite|postgres] [FILAS...] (múltiplos de 10)\n");
                return 2;
            }
            sizes << n;
        }
        if (sizes.isEmpty())
            sizes = {500000, 1000000, 2000000, 4000000};
        // Each database is measured unless the other was named, so with no --db both are, SQLite
        // first.
        if (only != QLatin1String("postgres"))
            benchDatabase(QStringLiteral("sqlite"), sizes);
        if (only != QLatin1String("sqlite")) {
            // Without a cluster PostgreSQL is skipped with a notice and the exit status stays 0.
            if (qEnvironmentVariable("ZALMOR_TEST_PG").isEmpty())
                std::printf("postgres: sin ZALMOR_TEST_PG, no se midió PostgreSQL "
                            "(./make.sh with-pg build/bin/bench_bigmonth para medirlo)\n");
            else
                benchDatabase(QStringLiteral("postgres"), sizes);
        }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "bench_bigmonth: %s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bigmonth: %s\n", e.what());
        return 1;
    }
    // Missed goals do not change the exit status; they show only as NOT MET in the printed report.
    return 0;
}
