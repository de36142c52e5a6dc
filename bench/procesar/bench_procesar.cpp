// A procesar run over TCP loopback, end to end (the grouped movement query, the CSV
// interface file on the server's disk), against the database's own bulk export of the
// same rows, round after round in one run. The server is the real znmitzor-server
// program, a fresh one per row count, so that its peak memory (VmHWM, from after the
// login) belongs to that row count alone.
//
// The baseline has two forms, the export of the recognised query as it stands and one
// whose query trims the fixed-length texts and formats dates and amounts as the file
// does; each round is judged against the faster. PostgreSQL's export is COPY ... TO
// STDOUT through libpq (what psql's \copy does), its connection timed apart; SQLite's is
// the sqlite3 shell in CSV mode, its own timer taking the statement alone. Like
// procesar's file, the exported one is made durable (fdatasync) before its time stops.
// A warm-up round of each side comes first. Then, pinned to two cores (taskset -c 0,1:
// the server, the database's processes and the export), procesar against the count of
// groups it runs beside the read, to show what the count costs there. Last, 20 runs of
// 200 000 rows at once, for the server's peak memory under that load.
//
//   bench_procesar [--runs N] [--db sqlite|postgres] [ROWS...]
//   (default: both databases, 10000 100000 1000000 rows, 5 rounds)
//   Started under taskset (taskset -c 0-3 ./make.sh with-pg ...), the unpinned rounds
//   keep to those cores, which each table names, and the database goes back to them
//   after the pinned ones.
//
// SQLite always; PostgreSQL too when ZALMOR_TEST_PG names a cluster
// (./make.sh with-pg build/bin/bench_procesar).
#include "../common/Month.h"
#include "../common/Stats.h"
#include "server/run/InterfaceFile.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sched.h>
#include <unistd.h>

namespace {

using bench::allTypes;
using bench::die;
using bench::kCompany;
using bench::rangeFrom;
using bench::rangeTo;
using bench::ServerProcess;
using bench::Target;

// Counts newline bytes in pieces of 1 MiB, so a file of a million rows is not held in memory. A
// last line without a newline is not counted. A file that cannot be opened gives -1, which no
// caller can mistake for an expected count.
qint64 lineCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 n = 0;
    QByteArray chunk;
    while (!(chunk = f.read(1 << 20)).isEmpty())
        n += chunk.count('\n');
    return n;
}

// The literal with its quotes. For 1 March 2025 it is '2025-03-01T00:00:00.000' on SQLite and
// '2025-03-01 00:00:00' on PostgreSQL. SQLite compares dates as text, so the form has to match
// that of the stored values.
QString sqlDate(const Target& t, rtl::TDateTime d)
{
    const QDateTime dt = server::Database::dateValue(d).toDateTime();
    // As each side binds a date-time: SQLite keeps Qt's ISO text, PostgreSQL a timestamp.
    return QLatin1Char('\'') +
           (t.kind == QLatin1String("sqlite") ? dt.toString(Qt::ISODateWithMs)
                                              : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
           QLatin1Char('\'');
}

// A statement of the server's with the dates written in, on one line.
QString withDates(const Target& t, QString sql)
{
    sql.replace(QStringLiteral(":PDTFEC_INIC"), sqlDate(t, rangeFrom()));
    sql.replace(QStringLiteral(":PDTFEC_FINA"), sqlDate(t, rangeTo()));
    sql.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return sql;
}

// The server's grouped query as the export runs it: the same text, the dates written in.
QString exportSelect(const Target& t)
{
    return withDates(t, server::statements::movementSql(allTypes(), kCompany, true));
}

// The same rows as the file shows them: fixed-length texts trimmed, the date as
// yyyy-mm-dd and the amount with two decimals.
QString formattedSelect(const Target& t)
{
    // SQLite's dates are text, so their first ten characters are already yyyy-mm-dd; PostgreSQL
    // has to format a timestamp. An amount of 1002.5 comes out as 1002.50 in both.
    const bool lite = t.kind == QLatin1String("sqlite");
    const QString date = lite ? QStringLiteral("substr(FEC_PROC, 1, 10)")
                              : QStringLiteral("to_char(FEC_PROC, 'YYYY-MM-DD')");
    const QString amount = lite ? QStringLiteral("printf('%.2f', VAL_TRAN)")
                                : QStringLiteral("CAST(ROUND(VAL_TRAN, 2) AS TEXT)");
    // The formatting is wrapped around the unchanged query, so grouping and row count stay those
    // of the raw export and the same line check serves both.
    return QStringLiteral(
               "SELECT COD_EMPR, %1, COD_EMSE, RTRIM(NRO_DOCU), RTRIM(COD_CLAV), RTRIM(COD_CUEN), COD_CCOS, "
               "RTRIM(CAM_ADI1), COD_CONC, RTRIM(TIP_CONT), RTRIM(NAT_TRAN), RTRIM(OBS_ERVA), RTRIM(COD_TREL), "
               "RTRIM(NOM_CUEN), %2, RTRIM(INI_EMPR), CCO_RELA FROM (%3) T")
        .arg(date, amount, exportSelect(t));
}

// Makes a written file durable, as procesar's atomic replace does; milliseconds.
double syncFile(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    // The file may have been written by another process, the sqlite3 shell. fdatasync works on the
    // file and not on what this descriptor wrote, so opening it again is enough.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0)
        die(QStringLiteral("no se pudo asegurar %1 en el disco").arg(path));
    ::close(fd);
    return timer.nsecsElapsed() / 1e6;
}

// PostgreSQL's export in this process: COPY ... TO STDOUT, as psql's \copy reads it.
class PgExport
{
public:
    explicit PgExport(const Target& t)
    {
        QElapsedTimer timer;
        timer.start();
        // The spec carries no password, so it is put back here, only in the string handed to
        // libpq.
        QUrl url(t.spec);
        url.setPassword(t.password);
        m_conn = PQconnectdb(url.toString().toUtf8().constData());
        if (PQstatus(m_conn) != CONNECTION_OK)
            die(QStringLiteral("no se pudo conectar a PostgreSQL: %1").arg(QString::fromUtf8(PQerrorMessage(m_conn))));
        // Kept apart so that run() measures the export alone, without the cost of connecting.
        m_connectMs = timer.nsecsElapsed() / 1e6;
    }
    ~PgExport() { PQfinish(m_conn); }
    double connectMs() const { return m_connectMs; }
    // Still owned by this object: countAlone() casts it back to PGconn and runs its query on it,
    // but must not close it.
    void* handle() const { return m_conn; }
    // This connection's server process, to pin the database's processes.
    int backendPid() const { return PQbackendPID(m_conn); }

    // The rows of `select` as CSV into `file`; milliseconds and lines.
    double run(const QString& select, const QString& file, qint64& lines)
    {
        QElapsedTimer timer;
        timer.start();
        // Opened after the timer starts, so creating or emptying the file counts in the export's
        // time, as the server's file counts in procesar's.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        PGresult* r = PQexec(m_conn,
                             QStringLiteral("COPY (%1) TO STDOUT (FORMAT csv)").arg(select).toUtf8().constData());
        if (fd < 0 || PQresultStatus(r) != PGRES_COPY_OUT)
            die(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(m_conn))));
        PQclear(r);
        lines = 0;
        char* buf = nullptr;
        int n = 0;
        // With 0 as last argument the call blocks until a row is there and returns its length, or
        // a negative number at the end or on an error. Both end the loop; the line count compared
        // in Exporter::run tells whether rows are missing. Each buffer belongs to the caller and
        // has to be freed.
        while ((n = PQgetCopyData(m_conn, &buf, 0)) > 0) {
            if (::write(fd, buf, size_t(n)) != n)
                die(QStringLiteral("no se pudo escribir %1").arg(file));
            ++lines; // one row per message
            PQfreemem(buf);
        }
        // Reads the results until there is none. libpq needs this before the connection can take
        // the next command, and the same connection serves every round.
        while ((r = PQgetResult(m_conn)))
            PQclear(r);
        if (::fdatasync(fd) != 0)
            die(QStringLiteral("no se pudo asegurar %1 en el disco").arg(file));
        ::close(fd);
        return timer.nsecsElapsed() / 1e6;
    }

private:
    PGconn* m_conn = nullptr;
    double m_connectMs = 0;
};

// SQLite's export: the sqlite3 shell in CSV mode, timed by its own timer (the statement
// and its output), then the file made durable. Its start, opening of the file, is
// setupMs.
double sqliteExport(const Target& t, const QString& select, const QString& file, bool pinned, double* setupMs = nullptr)
{
    QProcess p;
    // Errors and the timer's line arrive in one stream, so a failure can be reported with all that
    // the shell said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer whole;
    whole.start();
    QStringList args{QStringLiteral("-batch"), QStringLiteral("-csv"), t.sqlitePath};
    QString program = QStringLiteral("sqlite3");
    if (pinned) {
        args.prepend(program);
        args.prepend(QStringLiteral("0,1"));
        args.prepend(QStringLiteral("-c"));
        program = QStringLiteral("taskset");
    }
    p.start(program, args);
    if (!p.waitForStarted(10000))
        die(QStringLiteral("no arrancó sqlite3: %1").arg(p.errorString()));
    // The order matters: .once sends the output of the next statement alone to the file, while the
    // timer's line still goes to stdout, where it is looked for below.
    p.write(QStringLiteral(".timer on\n.once %1\n%2;\n").arg(file, select).toUtf8());
    // The end of its input is what makes the shell finish; without it the wait below, which has no
    // limit, would not return.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double wholeMs = whole.nsecsElapsed() / 1e6;
    const QByteArray out = p.readAll();
    // From "Run Time: real 1.234 user ..." the 15 characters of the marker are skipped and the
    // first word, in seconds, gives 1234 ms. A missing marker means that no statement was timed.
    const qsizetype at = out.indexOf("Run Time: real ");
    if (p.exitCode() != 0 || at < 0)
        die(QStringLiteral("sqlite3: %1").arg(QString::fromUtf8(out)));
    const double ms = out.mid(at + 15).split(' ').first().toDouble() * 1000;
    // What remains of the whole run once the statement is taken out: the shell's start and the
    // file's opening, and also its exit.
    if (setupMs)
        *setupMs = wholeMs - ms;
    // The shell's timer knows nothing of the disk, so the time to make the file durable is added
    // to compare like with like.
    return ms + syncFile(file);
}

// The count of groups procesar runs beside its read, alone: milliseconds.
double countAlone(const Target& t, PgExport* pg, bool pinned)
{
    const QString count = withDates(t, server::statements::movementCountSql(allTypes(), kCompany));
    if (pg) {
        // As the server runs it: one process, no parallel workers.
        const QString serial =
            QStringLiteral("BEGIN; SET LOCAL max_parallel_workers_per_gather = 0; %1; ROLLBACK").arg(count);
        QElapsedTimer timer;
        timer.start();
        PQclear(PQexec(reinterpret_cast<PGconn*>(pg->handle()), serial.toUtf8().constData()));
        return timer.nsecsElapsed() / 1e6;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("-batch"), t.sqlitePath};
    QString program = QStringLiteral("sqlite3");
    if (pinned) {
        args = QStringList{QStringLiteral("-c"), QStringLiteral("0,1"), program} + args;
        program = QStringLiteral("taskset");
    }
    p.start(program, args);
    p.waitForStarted(10000);
    p.write(QStringLiteral(".timer on\n%1;\n").arg(count).toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray out = p.readAll();
    const qsizetype at = out.indexOf("Run Time: real ");
    return at < 0 ? 0 : out.mid(at + 15).split(' ').first().toDouble() * 1000;
}

// The cores this bench may run on (all, or what it was started under with taskset), as
// taskset's list: the database goes back to them after the pinned rounds.
QString ownCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("0-%1").arg(std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)) - 1));
    QStringList cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus << QString::number(c);
    return cpus.join(QLatin1Char(','));
}

// Puts PostgreSQL's postmaster and every process it started on `cpus` ("0,1", or all).
void pinPostgres(const PgExport& pg, const QString& cpus)
{
    // The parent's pid from /proc/<pid>/stat. The program's name stands in parentheses and may
    // itself hold spaces or parentheses, so the fields are counted from the last ')': "812
    // (postgres) S 640 ..." leaves "S 640 ...", whose second word is 640. Returns -1 when the
    // process is gone.
    auto parentOf = [](int pid) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray s = f.readAll();
        return s.mid(s.lastIndexOf(')') + 2).split(' ').value(1).toInt();
    };
    // The postmaster starts each connection's process itself, so the parent of this backend is the
    // postmaster. This requires the cluster to run on this machine.
    const int postmaster = parentOf(pg.backendPid());
    QList<int> pids{postmaster};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && parentOf(pid) == postmaster)
            pids << pid;
    }
    // Processes already running keep an affinity of their own and are changed one by one; those
    // the postmaster starts later inherit its setting.
    for (int pid : pids) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("taskset"),
                {QStringLiteral("-a"), QStringLiteral("-p"), QStringLiteral("-c"), cpus, QString::number(pid)});
        p.waitForFinished();
    }
}

// A run's file and its control, so the next server start finds no control to clean up.
void removeRun(const QString& path)
{
    QFile::remove(path);
    QFile::remove(server::InterfaceFileWriter::controlPathFor(path));
}

// A server child with a connection logged in as the bench's user.
struct Served
{
    ServerProcess server;
    remote::TDCOMConnection c;
    qint32 session = 0;
    Served(const Target& t, const QString& home, bool pinned)
        : server(t, home, QDir(home).filePath(QStringLiteral("salida")), pinned)
    {
        bench::loginTo(c, server.address(), &session);
        server.resetPeak();
    }
    // One run, its file checked and removed: milliseconds.
    double procesar(qint64 rows)
    {
        const bench::ProcesarRun run = bench::runProcesar(c, session);
        const qint64 lines = lineCount(run.path);
        removeRun(run.path);
        if (lines != rows + 1)
            die(QStringLiteral("el archivo de procesar tiene %1 líneas y se esperaban %2").arg(lines).arg(rows + 1));
        return run.ms;
    }
};

// Hides the two kinds of export behind one run(). It holds the target by reference, so the Target
// must outlive it.
struct Exporter
{
    const Target& t;
    QString file;
    // Null for SQLite; run() and countAlone() tell the two databases apart by this.
    std::unique_ptr<PgExport> pg;
    bool pinned = false;
    // For PostgreSQL the one connection's time, set in the constructor; for SQLite each run starts
    // a shell and overwrites it, so it is the last run's.
    double setupMs = 0;

    Exporter(const Target& target, const QString& home, bool pin) : t(target), pinned(pin)
    {
        file = QDir(home).filePath(QStringLiteral("exportacion.csv"));
        if (t.kind == QLatin1String("postgres")) {
            pg = std::make_unique<PgExport>(t);
            setupMs = pg->connectMs();
        }
    }
    double run(const QString& select, qint64 rows)
    {
        qint64 lines = 0;
        double ms = 0;
        if (pg) {
            ms = pg->run(select, file, lines);
        } else {
            ms = sqliteExport(t, select, file, pinned, &setupMs);
            lines = lineCount(file);
        }
        QFile::remove(file);
        if (lines != rows)
            die(QStringLiteral("la exportación tiene %1 líneas y se esperaban %2").arg(lines).arg(rows));
        return ms;
    }
};

// The figures of one row count. The four lists grow together, one value per round, because
// bench::ratios pairs them by index.
struct Figures
{
    qint64 rows = 0;
    QList<double> procesar, raw, formatted, faster;
    double setupMs = 0;
    long peakKiB = 0;
};

Figures benchSize(server::Backend& backend, const Target& t, const QString& home, qint64 rows, int runs)
{
    Figures f;
    f.rows = rows;
    QElapsedTimer fillTime;
    fillTime.start();
    bench::fillMonth(backend, rows);
    std::fprintf(stderr, "  %s: %lld movimientos generados en %.1f s\n", t.kind.toUtf8().constData(),
                 static_cast<long long>(rows), fillTime.elapsed() / 1000.0);

    Served s(t, home, false);
    Exporter e(t, home, false);
    const QString raw = exportSelect(t), formatted = formattedSelect(t);
    // Warm caches on both sides first.
    s.procesar(rows);
    e.run(raw, rows);
    e.run(formatted, rows);
    for (int i = 0; i < runs; ++i) {
        double p = 0, r = 0, fm = 0;
        if (i % 2 == 0) {
            p = s.procesar(rows);
            r = e.run(raw, rows);
            fm = e.run(formatted, rows);
        } else {
            fm = e.run(formatted, rows);
            r = e.run(raw, rows);
            p = s.procesar(rows);
        }
        f.procesar << p;
        f.raw << r;
        f.formatted << fm;
        f.faster << std::min(r, fm);
    }
    f.setupMs = e.setupMs;
    f.peakKiB = s.server.peakKiB();
    return f;
}

void report(const QString& kind, const Figures& f)
{
    std::printf("%s, %lld rows, on cores %s:\n", kind.toUtf8().constData(), static_cast<long long>(f.rows),
                ownCpus().toUtf8().constData());
    bench::print("procesar over TCP (ms)", bench::spread(f.procesar), "");
    bench::print("export of the query as it stands (ms)", bench::spread(f.raw), "");
    bench::print("export of the query formatted as the file (ms)", bench::spread(f.formatted), "");
    bench::print("ratio procesar / faster export, per round", bench::spread(bench::ratios(f.procesar, f.faster)),
                 "(goal <= 0.8 at a million rows)", 2);
    std::printf("  export's set-up, timed apart: %.1f ms (%s); server peak in procesar: %.1f MiB\n", f.setupMs,
                kind == QLatin1String("postgres") ? "the connection" : "the shell's start and the file's opening",
                f.peakKiB / 1024.0);
    std::fflush(stdout);
}

// procesar against the count it runs beside the read, everything on two cores.
void benchPinned(const Target& t, const QString& home, qint64 rows, int runs)
{
    std::unique_ptr<PgExport> pinning;
    if (t.kind == QLatin1String("postgres")) {
        pinning = std::make_unique<PgExport>(t);
        pinPostgres(*pinning, QStringLiteral("0,1"));
    }
    {
        Served s(t, home, true);
        Exporter e(t, home, true);
        const QString raw = exportSelect(t), formatted = formattedSelect(t);
        s.procesar(rows);
        countAlone(t, e.pg.get(), true);
        QList<double> procesar, count, faster;
        for (int i = 0; i < runs; ++i) {
            procesar << s.procesar(rows);
            count << countAlone(t, e.pg.get(), true);
            faster << std::min(e.run(raw, rows), e.run(formatted, rows));
        }
        std::printf("%s, %lld rows, pinned to cores 0 and 1 (server, database and export):\n",
                    t.kind.toUtf8().constData(), static_cast<long long>(rows));
        bench::print("procesar over TCP (ms)", bench::spread(procesar), "");
        bench::print("the count of groups alone (ms)", bench::spread(count), "");
        bench::print("faster export (ms)", bench::spread(faster), "");
        bench::print("ratio procesar / faster export, per round", bench::spread(bench::ratios(procesar, faster)),
                     "(goal <= 1.0)", 2);
        bench::print("the count's share of a run, per round", bench::spread(bench::ratios(count, procesar)),
                     "(it runs beside the read: on two cores it competes for them)", 2);
        std::fflush(stdout);
    }
    if (pinning)
        pinPostgres(*pinning, ownCpus());
}

// `runs` procesar calls at once, each on a connection and session of its own, of `rows`
// rows: the server's peak memory while they run.
void benchConcurrent(server::Backend& backend, const Target& t, const QString& home, qint64 rows, int runs)
{
    bench::fillMonth(backend, rows);
    ServerProcess server(t, home, QDir(home).filePath(QStringLiteral("salida")));
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    for (int i = 0; i < runs; ++i) {
        threads.emplace_back([&] {
            try {
                remote::TDCOMConnection c;
                qint32 session = 0;
                bench::loginTo(c, server.address(), &session);
                {
                    std::unique_lock lock(mutex);
                    ++ready;
                    changed.notify_all();
                    changed.wait(lock, [&] { return go; });
                }
                const bench::ProcesarRun run = bench::runProcesar(c, session);
                if (lineCount(run.path) != rows + 1)
                    ++failures;
                removeRun(run.path);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready == runs; });
        // The logins' password hashing is no part of the runs.
        server.resetPeak();
        go = true;
        wall.start();
        changed.notify_all();
    }
    for (std::thread& th : threads)
        th.join();
    std::printf("%s, %d runs of %lld rows at once: server peak %.1f MiB (goal <= 400), all done in %.1f s%s\n",
                t.kind.toUtf8().constData(), runs, static_cast<long long>(rows), server.peakKiB() / 1024.0,
                wall.elapsed() / 1000.0, failures ? ", SOME FAILED" : "");
    std::fflush(stdout);
}

void benchDatabase(const QString& kind, const QList<qint64>& sizes, int runs)
{
    QTemporaryDir dir;
    testsupport::PgDatabase pg{QStringLiteral("zbp_")};
    const Target t = Target::make(kind, dir, pg);
    auto backend = server::Backend::open(t.fullSpec(), dir.filePath(QStringLiteral("salida")));
    backend->initSchema();
    bench::prepareMonth(*backend);

    QList<Figures> all;
    for (qint64 rows : sizes) {
        all << benchSize(*backend, t, dir.path(), rows, runs);
        report(kind, all.last());
    }
    if (all.size() > 1)
        std::printf("%s: server peak with %lld rows / with %lld rows: %.2f (goal <= 1.2)\n", kind.toUtf8().constData(),
                    static_cast<long long>(all.last().rows), static_cast<long long>(all.first().rows),
                    double(all.last().peakKiB) / all.first().peakKiB);
    benchPinned(t, dir.path(), all.last().rows, runs);
    benchConcurrent(*backend, t, dir.path(), 200000, 20);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 5;
    QString only;
    QList<qint64> sizes;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = false;
        // An option given last, without its value, does not match here; it falls through to the
        // number below and ends in the usage text.
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = args[++i].toInt(&ok);
            if (!ok || runs < 1) {
                std::fprintf(stderr, "bench_procesar: --runs espera un número positivo\n");
                return 2;
            }
            continue;
        }
        if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            only = args[++i];
            if (only != QLatin1String("sqlite") && only != QLatin1String("postgres")) {
                std::fprintf(stderr, "bench_procesar: --db espera sqlite o postgres\n");
                return 2;
            }
            continue;
        }
        const qint64 n = args[i].toLongLong(&ok);
        // Only multiples of ten, so that each document has its five debits and five credits: 25
        // rows would leave the third with debits alone.
        if (!ok || n < 10 || n % 10 != 0) {
            std::fprintf(stderr,
                         "uso: bench_procesar [--runs N] [--db sqlite|postgres] [FILAS...] (múltiplos de 10)\n");
            return 2;
        }
        sizes << n;
    }
    if (sizes.isEmpty())
        sizes = {10000, 100000, 1000000};

    try {
        // With no --db, only is empty, so both conditions hold and both databases are measured,
        // SQLite first.
        if (only != QLatin1String("postgres"))
            benchDatabase(QStringLiteral("sqlite"), sizes, runs);
        if (only != QLatin1String("sqlite")) {
            if (qEnvironmentVariable("ZALMOR_TEST_PG").isEmpty())
                std::printf("postgres: sin ZALMOR_TEST_PG, no se midió PostgreSQL "
                            "(./make.sh with-pg build/bin/bench_procesar para medirlo)\n");
            else
                benchDatabase(QStringLiteral("postgres"), sizes, runs);
        }
    } catch (const rtl::Exception& e) {
        // A failed check or database error anywhere above ends up here with exit code 1; wrong
        // arguments returned 2 before anything was started.
        std::fprintf(stderr, "bench_procesar: %s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_procesar: %s\n", e.what());
        return 1;
    }
    return 0;
}
