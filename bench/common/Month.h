#pragma once
// A generated month for the benches that run a real znmitzor-server on it: the database
// (SQLite, or one of its own on the test PostgreSQL cluster), one company with its two
// accounts and the bench's user, `rows` movements made by the database itself, the
// server program as a child on a free loopback port, and a procesar run over it.
#include "bench/common/PeakMemory.h"
#include "remote/DCOMConnection.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/Guid.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include "server/db/Statements.h"
#include "tests/common/PgDatabase.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

namespace bench {

inline const QString kUser = QStringLiteral("BENCH");
inline const QString kPassword = QStringLiteral("bench-clave-1");
constexpr qint32 kCompany = 1;

inline rtl::TDateTime rangeFrom()
{
    return rtl::EncodeDate(2025, 3, 1);
}
inline rtl::TDateTime rangeTo()
{
    return rtl::EncodeDate(2025, 3, 31);
}
inline rtl::TDateTime movementDay()
{
    return rtl::EncodeDate(2025, 3, 31);
}

inline server::statements::MovementTypes allTypes()
{
    server::statements::MovementTypes t;
    t.nomina = t.segSoc = t.parafis = t.provis = true;
    return t;
}

[[noreturn]] inline void die(const QString& text)
{
    throw rtl::Exception(text);
}

// One company, its two accounts and the user of the runs.
inline void prepareMonth(server::Backend& backend)
{
    server::Database& db = backend.database();
    QSqlQuery q = db.query();
    server::Database::exec(
        q, QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, "
                          "INI_EMPR) VALUES (1, 'EMPRESA BANCO DE PRUEBAS', '900000001', 170, 3, 'EBP')"));
    server::Database::exec(q, QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, NOM_CUEN) VALUES "
                                             "(1, 1, '510506', 'SUELDOS'), (1, 1, '250505', 'SALARIOS POR PAGAR')"));
    backend.addUser(kUser, kPassword, {kCompany}, false, QStringLiteral("U"));
}

// rows movements in documents of ten: five debits and five credits of the same
// amounts, each row its own group (its own concept and employee). Replaces the month
// there was.
inline void fillMonth(server::Backend& backend, qint64 rows)
{
    server::Database& db = backend.database();
    QSqlDatabase conn = db.connection();
    QSqlQuery q = db.query();
    server::Database::exec(q, db.isSqlite() ? QStringLiteral("DELETE FROM NM_NCMOV")
                                            : QStringLiteral("TRUNCATE NM_NCMOV"));
    const QString numbers = db.isSqlite()
                                ? QStringLiteral(
                                      "(WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < %1) "
                                      "SELECT n FROM s) g")
                                      .arg(rows - 1)
                                : QStringLiteral("generate_series(0, %1) AS g(n)").arg(rows - 1);
    conn.transaction();
    server::Database::exec(
        q,
        QStringLiteral(
            "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, "
            "CAM_ADI1, COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
            "SELECT 1, :F, 'NOM-' || CAST(n / 10 AS VARCHAR(12)), 'SUELDO', 1, "
            "CASE WHEN n % 10 < 5 THEN '510506' ELSE '250505' END, 1 + (n / 10) % 50, '', 100 + n % 10, 'N', "
            "CASE WHEN n % 10 < 5 THEN 'D' ELSE 'C' END, 'NOMINA DE MARZO - EMPLEADO ' || CAST(n AS VARCHAR(12)), "
            "CAST(1000000000 + n AS VARCHAR(20)), 1000 + (n / 10) % 997 + (n % 5) * 0.25, 'ADMINISTRACION' "
            "FROM ") +
            numbers,
        {{QStringLiteral("F"), server::Database::dateValue(movementDay())}});
    if (!conn.commit())
        die(QStringLiteral("no se pudieron guardar los movimientos"));
    server::Database::exec(q, QStringLiteral("ANALYZE"));
}

// Where a bench's database lives.
struct Target
{
    QString kind;     // "sqlite" or "postgres"
    QString spec;     // as the server's --db takes it, without a password
    QString password; // PostgreSQL's, passed in PGPASSWORD only
    QString sqlitePath;

    // A new database of the kind: a file in `dir`, or a database on the test cluster.
    static Target make(const QString& kind, const QTemporaryDir& dir, testsupport::PgDatabase& pg)
    {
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
        return t;
    }
    // The address with its password, for this process's own connections.
    QString fullSpec() const
    {
        if (password.isEmpty())
            return spec;
        QUrl url(spec);
        url.setPassword(password);
        return url.toString();
    }
    QProcessEnvironment environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZALMOR_HOME"), home);
        env.remove(QStringLiteral("ZALMOR_DB"));
        if (!password.isEmpty())
            env.insert(QStringLiteral("PGPASSWORD"), password);
        return env;
    }
};

// A znmitzor-server child on a free loopback port.
class ServerProcess
{
public:
    // pinned: on cores 0 and 1 only; extra: more options of the server.
    ServerProcess(const Target& t, const QString& home, const QString& outputRoot, bool pinned = false,
                  const QStringList& extra = {})
    {
        m_process.setProcessEnvironment(t.environment(home));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--listen"),      QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--db"),          t.spec,
                         QStringLiteral("--output-root"), outputRoot};
        args += extra;
        QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/znmitzor-server");
        if (pinned) {
            args = QStringList{QStringLiteral("-c"), QStringLiteral("0,1"), program} + args;
            program = QStringLiteral("taskset");
        }
        m_process.start(program, args);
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
    QString pid() const { return QString::number(m_process.processId()); }
    long peakKiB() const { return bench::peakRssKiB(pid()); }
    long residentKiB() const { return bench::residentKiB(pid()); }
    // Starts the peak over (the login's password hashing would otherwise stand for the
    // whole run).
    bool resetPeak() const { return bench::resetPeak(pid()); }

private:
    QProcess m_process;
    QString m_address;
};

// A connection to `address` logged in as the bench's user; the session through `session`.
inline void loginTo(remote::TDCOMConnection& c, const QString& address, qint32* session = nullptr)
{
    c.setComputerName(address);
    c.setServerName(server::kClassicProgId);
    c.Open();
    rtl::Variant login(QList<rtl::Variant>{rtl::Variant("bench"), rtl::Variant(kUser), rtl::Variant(kPassword),
                                           rtl::Variant(""), rtl::Variant(kCompany), rtl::Variant("ZNmItzor"),
                                           rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")});
    rtl::Variant answer;
    QString error;
    if (c.AppServer().Call(QStringLiteral("ProgramLogin"), login, answer, error).toInt32() != 0)
        die(QStringLiteral("ProgramLogin: %1").arg(error));
    if (session)
        *session = answer.at(0).toInt32();
}

struct ProcesarRun
{
    double ms = 0;
    QString path;
};

// procesar of the whole month as a CSV file.
inline ProcesarRun runProcesar(remote::TDCOMConnection& c, qint32 session)
{
    rtl::Variant request(QList<rtl::Variant>{rtl::Variant(session), rtl::Variant(rtl::CreateGuidString()),
                                             rtl::Variant(server::statements::canonicalMovementText(allTypes())),
                                             rtl::Variant::fromDate(rangeFrom()), rtl::Variant::fromDate(rangeTo()),
                                             rtl::Variant(QStringLiteral("INTERFAZ CONTABLE DE NOMINA")),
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

} // namespace bench
