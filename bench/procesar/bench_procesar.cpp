// A procesar run over TCP loopback, end to end (login, the grouped movement query, the
// CSV interface file on the server's disk), against the database's own bulk export of
// the same grouped query (psql \copy, sqlite3 -csv) run as a child process and timed
// whole. The server is the real znmitzor-server program, a fresh one per row count, so
// that its peak memory (VmHWM) belongs to that row count alone.
//
//   bench_procesar [--runs N] [--db sqlite|postgres] [ROWS...]
//   (default: both databases, 10000 100000 1000000 rows, best of 3 runs)
//
// SQLite always; PostgreSQL too when ZALMOR_TEST_PG names a cluster
// (./make.sh with-pg build/bin/bench_procesar).
#include "../../tests/common/PgDatabase.h"
#include "remote/DCOMConnection.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/Guid.h"
#include "server/db/Backend.h"
#include "server/db/Database.h"
#include "server/service/EmbeddedServer.h"
#include "server/db/Statements.h"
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
#include <cstdio>

namespace {

const QString kUser = QStringLiteral("BENCH");
const QString kPassword = QStringLiteral("bench-clave-1");
constexpr qint32 kCompany = 1;

rtl::TDateTime rangeFrom()
{
    return rtl::EncodeDate(2025, 3, 1);
}
rtl::TDateTime rangeTo()
{
    return rtl::EncodeDate(2025, 3, 31);
}
rtl::TDateTime movementDay()
{
    return rtl::EncodeDate(2025, 3, 31);
}

server::statements::MovementTypes allTypes()
{
    server::statements::MovementTypes t;
    t.nomina = t.segSoc = t.parafis = t.provis = true;
    return t;
}

[[noreturn]] void die(const QString& text)
{
    throw rtl::Exception(text);
}

using testsupport::PgDatabase;

// One company, its two accounts and the user of the runs.
void prepare(server::Backend& backend)
{
    server::Database& db = backend.database();
    QSqlQuery q = db.query();
    server::Database::exec(q, QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, "
                                             "INI_EMPR) VALUES (1, 'EMPRESA BANCO DE PRUEBAS', '900000001', 170, 3, 'EBP')"));
    server::Database::exec(q, QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, NOM_CUEN) VALUES "
                                             "(1, 1, '510506', 'SUELDOS'), (1, 1, '250505', 'SALARIOS POR PAGAR')"));
    backend.addUser(kUser, kPassword, {kCompany}, false, QStringLiteral("U"));
}

// rows movements in documents of ten: five debits and five credits of the same
// amounts, each row its own group (its own concept and employee).
void fill(server::Backend& backend, qint64 rows)
{
    server::Database& db = backend.database();
    QSqlDatabase conn = db.connection();
    QSqlQuery q = db.query();
    server::Database::exec(q, db.isSqlite() ? QStringLiteral("DELETE FROM NM_NCMOV") : QStringLiteral("TRUNCATE NM_NCMOV"));
    const QString numbers =
        db.isSqlite() ? QStringLiteral("(WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < %1) "
                                       "SELECT n FROM s) g")
                            .arg(rows - 1)
                      : QStringLiteral("generate_series(0, %1) AS g(n)").arg(rows - 1);
    conn.transaction();
    server::Database::exec(
        q,
        QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, "
                       "CAM_ADI1, COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
                       "SELECT 1, :F, 'NOM-' || CAST(n / 10 AS VARCHAR(12)), 'SUELDO', 1, "
                       "CASE WHEN n % 10 < 5 THEN '510506' ELSE '250505' END, 1 + (n / 10) % 50, '', 100 + n % 10, 'N', "
                       "CASE WHEN n % 10 < 5 THEN 'D' ELSE 'C' END, 'NOMINA DE MARZO - EMPLEADO ' || CAST(n AS VARCHAR(12)), "
                       "CAST(1000000000 + n AS VARCHAR(20)), 1000 + (n / 10) % 997 + (n % 5) * 0.25, 'ADMINISTRACION' "
                       "FROM ")
            + numbers,
        {{QStringLiteral("F"), server::Database::dateValue(movementDay())}});
    if (!conn.commit())
        die(QStringLiteral("no se pudieron guardar los movimientos"));
    server::Database::exec(q, QStringLiteral("ANALYZE"));
}

long vmHwmKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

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

struct Target
{
    QString kind;     // "sqlite" or "postgres"
    QString spec;     // as the server's --db takes it, without a password
    QString password; // PostgreSQL's, passed in PGPASSWORD only
    QString sqlitePath;
};

QProcessEnvironment childEnvironment(const Target& t, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZALMOR_HOME"), home);
    env.remove(QStringLiteral("ZALMOR_DB"));
    if (!t.password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), t.password);
    return env;
}

// A znmitzor-server child on a free loopback port.
class ServerProcess
{
public:
    ServerProcess(const Target& t, const QString& home, const QString& outputRoot)
    {
        m_process.setProcessEnvironment(childEnvironment(t, home));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/znmitzor-server"),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), t.spec,
                         QStringLiteral("--output-root"), outputRoot});
        if (!m_process.waitForStarted(10000))
            die(QStringLiteral("no arrancó znmitzor-server: %1").arg(m_process.errorString()));
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running || waited.elapsed() > 60000)
                die(QStringLiteral("znmitzor-server no empezó a escuchar"));
            m_process.waitForReadyRead(1000);
        }
        const QByteArray line = m_process.readLine().trimmed();
        const QByteArray prefix = "Escuchando en ";
        if (!line.startsWith(prefix))
            die(QStringLiteral("respuesta de znmitzor-server: %1").arg(QString::fromUtf8(line)));
        m_address = QString::fromUtf8(line.mid(prefix.size()));
    }
    ~ServerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address() const { return m_address; }
    long peakKiB() const { return vmHwmKiB(m_process.processId()); }
    // Starts the peak over from the present size (the login's password hashing would
    // otherwise stand for the whole run).
    bool resetPeak() const
    {
        QFile f(QStringLiteral("/proc/%1/clear_refs").arg(m_process.processId()));
        return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
    }

private:
    QProcess m_process;
    QString m_address;
};

struct ProcesarRun
{
    double ms = 0;
    QString path;
};

ProcesarRun runProcesar(remote::TDCOMConnection& c, qint32 session)
{
    rtl::Variant request(QList<rtl::Variant>{
        rtl::Variant(session), rtl::Variant(rtl::CreateGuidString()),
        rtl::Variant(server::statements::canonicalMovementText(allTypes())), rtl::Variant::fromDate(rangeFrom()),
        rtl::Variant::fromDate(rangeTo()), rtl::Variant(QStringLiteral("INTERFAZ CONTABLE DE NOMINA")),
        rtl::Variant(qint32(1)), rtl::Variant(qint32(2))});
    rtl::Variant out(QList<rtl::Variant>{});
    QString error;
    QElapsedTimer t;
    t.start();
    const qint32 r = c.AppServer().Call(QStringLiteral("procesar"), request, out, error).toInt32();
    ProcesarRun run;
    run.ms = t.nsecsElapsed() / 1e6;
    if (r != 0)
        die(QStringLiteral("procesar respondió %1: %2").arg(r).arg(error));
    run.path = out.isArray() && out.arrayCount() > 0 ? out.at(0).toString() : QString();
    return run;
}

// The server's grouped query as the export runs it: the same text, the dates written in.
QString exportSelect(const Target& t)
{
    QString sql = server::statements::movementSql(allTypes(), {kCompany}, false, true);
    auto literal = [&](rtl::TDateTime d) {
        const QDateTime dt = server::Database::dateValue(d).toDateTime();
        // As each driver binds a date-time: SQLite keeps Qt's ISO text, PostgreSQL a timestamp.
        return QLatin1Char('\'')
               + (t.kind == QLatin1String("sqlite") ? dt.toString(Qt::ISODateWithMs)
                                                    : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
               + QLatin1Char('\'');
    };
    sql.replace(QStringLiteral(":PDTFEC_INIC"), literal(rangeFrom()));
    sql.replace(QStringLiteral(":PDTFEC_FINA"), literal(rangeTo()));
    sql.replace(QLatin1Char('\n'), QLatin1Char(' ')); // \copy takes one line
    return sql;
}

double runExport(const Target& t, const QString& home, const QString& file)
{
    QProcess p;
    p.setProcessEnvironment(childEnvironment(t, home));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString select = exportSelect(t);
    QString program;
    QStringList args;
    if (t.kind == QLatin1String("sqlite")) {
        program = QStringLiteral("sqlite3");
        args = {QStringLiteral("-csv"), t.sqlitePath, select};
        p.setStandardOutputFile(file);
    } else {
        program = QStringLiteral("psql");
        args = {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-d"), t.spec,
                QStringLiteral("-c"), QStringLiteral("\\copy (%1) TO '%2' CSV").arg(select, file)};
    }
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        die(QStringLiteral("no arrancó %1: %2").arg(program, p.errorString()));
    p.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QStringLiteral("%1 terminó con el código %2").arg(program).arg(p.exitCode()));
    return ms;
}

struct Figures
{
    qint64 rows = 0;
    double procesarMs = 0, exportMs = 0;
    long loginKiB = 0, peakKiB = 0;
    bool peakReset = false;
};

Figures benchSize(server::Backend& backend, const Target& t, const QString& home, qint64 rows, int runs)
{
    Figures f;
    f.rows = rows;
    QElapsedTimer fillTime;
    fillTime.start();
    fill(backend, rows);
    std::fprintf(stderr, "  %s: %lld movimientos generados en %.1f s\n", t.kind.toUtf8().constData(),
                 static_cast<long long>(rows), fillTime.elapsed() / 1000.0);

    const QString outputRoot = QDir(home).filePath(QStringLiteral("salida"));
    {
        ServerProcess server(t, home, outputRoot);
        remote::TDCOMConnection c;
        c.setComputerName(server.address());
        c.setServerName(server::kClassicProgId);
        c.Open();
        rtl::Variant login(QList<rtl::Variant>{rtl::Variant("bench"), rtl::Variant(kUser), rtl::Variant(kPassword),
                                               rtl::Variant(""), rtl::Variant(kCompany), rtl::Variant("ZNmItzor"),
                                               rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")});
        rtl::Variant answer;
        QString error;
        if (c.AppServer().Call(QStringLiteral("ProgramLogin"), login, answer, error).toInt32() != 0)
            die(QStringLiteral("ProgramLogin: %1").arg(error));
        const qint32 session = answer.at(0).toInt32();
        f.loginKiB = server.peakKiB();
        f.peakReset = server.resetPeak();
        f.procesarMs = 1e99;
        for (int i = 0; i < runs; ++i) {
            const ProcesarRun run = runProcesar(c, session);
            const qint64 lines = lineCount(run.path);
            QFile::remove(run.path);
            if (lines != rows + 1)
                die(QStringLiteral("el archivo de procesar tiene %1 líneas y se esperaban %2").arg(lines).arg(rows + 1));
            f.procesarMs = std::min(f.procesarMs, run.ms);
        }
        f.peakKiB = server.peakKiB();
    }

    const QString file = QDir(home).filePath(QStringLiteral("exportacion.csv"));
    f.exportMs = 1e99;
    for (int i = 0; i < runs; ++i) {
        const double ms = runExport(t, home, file);
        const qint64 lines = lineCount(file);
        QFile::remove(file);
        if (lines != rows)
            die(QStringLiteral("la exportación tiene %1 líneas y se esperaban %2").arg(lines).arg(rows));
        f.exportMs = std::min(f.exportMs, ms);
    }
    return f;
}

void benchDatabase(const QString& kind, const QList<qint64>& sizes, int runs)
{
    QTemporaryDir dir;
    PgDatabase pg{QStringLiteral("zbp_")};
    Target t;
    t.kind = kind;
    if (kind == QLatin1String("postgres")) {
        QUrl url(pg.create());
        t.password = url.password(QUrl::FullyDecoded);
        url.setPassword(QString());
        t.spec = url.toString();
    } else {
        t.sqlitePath = dir.filePath(QStringLiteral("bench.db"));
        t.spec = QStringLiteral("sqlite:") + t.sqlitePath;
    }
    QString fullSpec = t.spec;
    if (!t.password.isEmpty()) {
        QUrl url(t.spec);
        url.setPassword(t.password);
        fullSpec = url.toString();
    }
    auto backend = server::Backend::open(fullSpec, dir.filePath(QStringLiteral("salida")));
    backend->initSchema();
    prepare(*backend);

    QList<Figures> all;
    for (qint64 rows : sizes) {
        const Figures f = benchSize(*backend, t, dir.path(), rows, runs);
        all << f;
        std::printf("%-8s %8lld filas: procesar %9.1f ms, exportación %9.1f ms, ratio %.2f (objetivo <= 1.25); "
                    "memoria pico del servidor %.1f MiB%s (%.1f MiB hasta el login)\n",
                    kind.toUtf8().constData(), static_cast<long long>(rows), f.procesarMs, f.exportMs,
                    f.procesarMs / f.exportMs, f.peakKiB / 1024.0, f.peakReset ? " en procesar" : "",
                    f.loginKiB / 1024.0);
        std::fflush(stdout);
    }
    if (all.size() > 1)
        std::printf("%-8s memoria pico con %lld filas / con %lld filas: %.2f (objetivo: plana, cerca de 1)\n",
                    kind.toUtf8().constData(), static_cast<long long>(all.last().rows),
                    static_cast<long long>(all.first().rows), double(all.last().peakKiB) / all.first().peakKiB);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    QString only;
    QList<qint64> sizes;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = false;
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
        if (!ok || n < 10 || n % 10 != 0) {
            std::fprintf(stderr, "uso: bench_procesar [--runs N] [--db sqlite|postgres] [FILAS...] (múltiplos de 10)\n");
            return 2;
        }
        sizes << n;
    }
    if (sizes.isEmpty())
        sizes = {10000, 100000, 1000000};

    try {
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
        std::fprintf(stderr, "bench_procesar: %s\n", e.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_procesar: %s\n", e.what());
        return 1;
    }
    return 0;
}
