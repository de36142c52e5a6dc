// Opening "DtsPNmItzor" for 100 000 grouped rows through the application server over
// TCP loopback, against reading the same rows directly with Qt Sql (a forward-only
// query, every value into its row), round after round in one run after a warm-up of
// each. Qt Sql runs the movement statement as the module sends it (what a user's tool
// would run), and for reference the server's own equivalent of it. The server runs in a
// child process so that the client's peak memory is its own.
//
//   bench_remote [--runs N] [sqlite|postgres]   (postgres needs ZALMOR_TEST_PG; 5 rounds)
#include "tests/common/PgDatabase.h"
#include "../common/ModuleStatement.h"
#include "../common/PeakMemory.h"
#include "../common/Stats.h"
#include "remote/DCOMConnection.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include "server/service/EmbeddedServer.h"
#include "server/db/Statements.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The parent process creates and fills a database, closes it, then starts its own executable again
// with --serve so that a child serves the same database. The child announces its port on standard
// output and lives until its standard input closes, so the pipes carry both the handshake and the
// shutdown. The parent logs in over TCP and also opens the database itself, times the three reads
// in each round, and rejects a round whose row counts differ. The filling has to finish before the
// child starts, and the login needs the user added during the filling.
constexpr int kRows = 100000;

// Serves both as the date stored in every row and as the two ends of the queried range, so the
// date filter leaves no inserted row out.
rtl::TDateTime day()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 15);
}

server::statements::MovementTypes allTypes()
{
    server::statements::MovementTypes t;
    t.nomina = t.segSoc = t.parafis = t.provis = true;
    return t;
}

// 100 000 movements of company 1 on one day, each its own group.
void fill(server::Backend& backend)
{
    server::Database& db = backend.database();
    QSqlDatabase conn = db.connection();
    // One transaction covers the delete and the insert, so the old rows and the new ones are
    // swapped in a single commit.
    conn.transaction();
    {
        // The inner block destroys the query before the commit, so no statement is still open on
        // the connection at that point.
        QSqlQuery q = db.query();
        server::Database::exec(q, QStringLiteral("DELETE FROM NM_NCMOV"));
        // A row source with one column, n, running from 1 to kRows, written for each SQL dialect.
        // Both forms take the alias g, so the INSERT below can append either one after its FROM.
        const QString numbers =
            db.isSqlite()
                ? QStringLiteral("(WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < %1) "
                                 "SELECT n FROM s) g")
                      .arg(kRows)
                : QStringLiteral("generate_series(1, %1) AS g(n)").arg(kRows);
        // OBS_ERVA and COD_TREL contain n itself and so differ in every row, while NRO_DOCU
        // repeats every 1000 rows: n = 1 and n = 1001 both give NOM-1, but their COD_TREL are
        // 1000000001 and 1000001001.
        server::Database::exec(
            q,
            QStringLiteral(
                "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, "
                "CAM_ADI1, COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
                "SELECT 1, :F, 'NOM-' || CAST(n % 1000 AS VARCHAR(10)), 'SUELDO', 1, '510506', 1, '', 1, "
                "'N', 'D', 'NOMINA DEL MES - EMPLEADO ' || CAST(n AS VARCHAR(10)), "
                "CAST(1000000000 + n AS VARCHAR(20)), 1000000 + n, 'ADMINISTRACION' FROM ") +
                numbers,
            {{QStringLiteral("F"), server::Database::dateValue(day())}});
    }
    conn.commit();
}

// Body of the child process: it blocks in getline while the host answers requests, and returns
// once the parent closes the pipe.
int serve(const QString& spec)
{
    auto backend = server::Backend::open(spec, QDir::tempPath());
    auto host = server::ServerHost::forBackend(backend);
    server::ServerOptions o;
    // Port 0 lets the system pick a free port, so the real number is known only after start and
    // has to be reported to the parent.
    o.listen = QStringLiteral("127.0.0.1:0");
    host->start(o);
    // std::endl flushes; without it the line could stay in the buffer of the pipe while the parent
    // waits for it.
    std::cout << "PORT " << host->port() << std::endl;
    std::string line;
    std::getline(std::cin, line); // until the parent closes our input
    host.reset();
    return 0;
}

// A logged-in connection to the server child.
std::unique_ptr<remote::TDCOMConnection> connectTo(int port)
{
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(QStringLiteral("127.0.0.1:%1").arg(port));
    c->setServerName(server::kClassicProgId);
    c->Open();
    // The login arguments go by position, and the user and password must match those that main
    // passes to addUser.
    rtl::Variant req(QList<rtl::Variant>{rtl::Variant("bench"), rtl::Variant("bench"), rtl::Variant("Bench-1"),
                                         rtl::Variant(""), rtl::Variant(qint32(1)), rtl::Variant("ZNmItzor"),
                                         rtl::Variant(""), rtl::Variant("DCOM"), rtl::Variant("N")});
    rtl::Variant answer;
    QString error;
    // Any result other than zero counts as a refused login, and the text left in error becomes the
    // exception's message.
    if (c->AppServer().Call(QStringLiteral("ProgramLogin"), req, answer, error).toInt32() != 0)
        throw rtl::Exception(error);
    return c;
}

double remoteOpen(remote::TDCOMConnection& c, qsizetype& rows)
{
    // Parameters and statement text are built before the timer starts, so only the provider call
    // and the row count are timed.
    const QList<data::ProviderParam> params = {
        {QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), rtl::Variant::fromDate(day())},
        {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), rtl::Variant::fromDate(day())}};
    const QString text = server::statements::canonicalMovementText(allTypes());
    QElapsedTimer t;
    t.start();
    const data::ProviderResult r = c.OpenProvider(QStringLiteral("DtsPNmItzor"), text, params);
    rows = r.rows.size();
    return t.nsecsElapsed() / 1e6;
}

// sql: the module's statement, or the server's own equivalent.
double directRead(server::Backend& backend, const QString& sql, qsizetype& rows)
{
    // The timer starts before the query is created, so execution counts as well as fetching.
    QElapsedTimer t;
    t.start();
    QSqlQuery q = backend.database().query();
    server::Database::exec(q, sql,
                           {{QStringLiteral("PDTFEC_INIC"), server::Database::dateValue(day())},
                            {QStringLiteral("PDTFEC_FINA"), server::Database::dateValue(day())}});
    // Every row is kept until the end, so the direct side also pays for building the whole result
    // in memory.
    QList<QVariantList> all;
    while (q.next()) {
        QVariantList row;
        row.reserve(17);
        for (int c = 0; c < 17; ++c)
            row.append(q.value(c));
        all.append(std::move(row));
    }
    rows = all.size();
    return t.nsecsElapsed() / 1e6;
}

using testsupport::PgDatabase;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // Checked before the options are parsed, since the loop below would take --serve for a
        // database kind.
        if (args.size() >= 3 && args.at(1) == QLatin1String("--serve"))
            return serve(args.at(2));

        QString kind = QStringLiteral("sqlite");
        int runs = 5;
        for (int i = 1; i < args.size(); ++i) {
            // The value is consumed with the option; text that is not a number converts to 0 and
            // is raised to 1 round.
            if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
                runs = std::max(1, args.at(++i).toInt());
            else
                kind = args.at(i);
        }
        // Declared ahead of the child and the backends, so it is destroyed after them and the
        // directory outlasts their use of the database file.
        QTemporaryDir dir;
        PgDatabase pg{QStringLiteral("zb_")};
        QString spec;
        if (kind == QLatin1String("postgres")) {
            if (qEnvironmentVariable("ZALMOR_TEST_PG").isEmpty()) {
                std::fprintf(stderr, "bench_remote: defina ZALMOR_TEST_PG para PostgreSQL\n");
                return 2;
            }
            spec = pg.create();
        } else {
            spec = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.db"));
        }
        {
            // This backend lives only in this block, so it is released before the child opens the
            // same database.
            auto backend = server::Backend::open(spec, dir.path());
            backend->initSchema();
            backend->seedDemo();
            backend->addUser(QStringLiteral("bench"), QStringLiteral("Bench-1"), {}, true, QStringLiteral("U"));
            fill(*backend);
        }

        QProcess child;
        // Only the error channel is forwarded to the console; standard output stays a pipe because
        // the PORT line is read from it.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), {QStringLiteral("--serve"), spec});
        if (!child.waitForStarted() || !child.waitForReadyRead(60000))
            throw rtl::Exception(QStringLiteral("el servidor no arrancó"));
        const QByteArray first = child.readLine().trimmed();
        if (!first.startsWith("PORT "))
            throw rtl::Exception(QStringLiteral("respuesta del servidor: %1").arg(QString::fromUtf8(first)));
        // Skips the five characters of the prefix: "PORT 40123" gives 40123.
        const int port = first.mid(5).toInt();

        auto c = connectTo(port);
        auto backend = server::Backend::open(spec, dir.path());
        qsizetype remoteRows = 0, directRows = 0, ownRows = 0;
        const QString module = bench::moduleStatement(allTypes(), 1);
        const QString own = server::statements::movementSql(allTypes(), 1, true);
        // A warm-up of each side, then rounds of the three, in turn.
        remoteOpen(*c, remoteRows);
        directRead(*backend, module, directRows);
        directRead(*backend, own, ownRows);
        QList<double> remote, direct, ownDirect;
        for (int i = 0; i < runs; ++i) {
            // Odd rounds run in reverse order, so a slow drift of the machine does not always fall
            // on the same side.
            if (i % 2 == 0) {
                remote << remoteOpen(*c, remoteRows);
                direct << directRead(*backend, module, directRows);
                ownDirect << directRead(*backend, own, ownRows);
            } else {
                ownDirect << directRead(*backend, own, ownRows);
                direct << directRead(*backend, module, directRows);
                remote << remoteOpen(*c, remoteRows);
            }
            // Together these tests require all three counts to equal kRows; times for different
            // amounts of work could not be compared.
            if (remoteRows != directRows || remoteRows != kRows || ownRows != kRows)
                throw rtl::Exception(
                    QStringLiteral("filas distintas: %1 por el servidor, %2 directas").arg(remoteRows).arg(directRows));
        }
        const long remotePeak = bench::peakRssKiB();
        // The connection is closed while the server still runs; closing the child's input then
        // ends its getline, and it gets up to 30 seconds to exit.
        c.reset();
        child.closeWriteChannel();
        child.waitForFinished(30000);

        std::printf("%s: DtsPNmItzor, %lld grouped rows, %d rounds:\n", kind.toUtf8().constData(),
                    static_cast<long long>(remoteRows), runs);
        bench::print("through the server over TCP (ms)", bench::spread(remote), "");
        bench::print("Qt Sql directly, the module's statement (ms)", bench::spread(direct), "");
        bench::print("Qt Sql directly, the server's own (ms)", bench::spread(ownDirect), "");
        // Each list gains one value per round whatever the order, so equal positions belong to the
        // same round: 200 ms against 250 ms is 0.8. The goal is only printed and does not affect
        // the exit code.
        bench::print("ratio server / direct, per round", bench::spread(bench::ratios(remote, direct)), "(goal <= 0.8)",
                     2);
        bench::print("ratio server / direct on the server's own", bench::spread(bench::ratios(remote, ownDirect)), "",
                     2);
        std::printf("  client's peak memory: %.1f MiB\n", remotePeak / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_remote: %s\n", e.what());
        return 1;
    }
    return 0;
}
