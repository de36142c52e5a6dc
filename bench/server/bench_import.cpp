// znmitzor-server --import of movements from CSV into an empty NM_NCMOV, every check on,
// against the database's own loader of the same file: on SQLite the sqlite3 shell's
// .import, on PostgreSQL psql's \copy into a table of the same columns (the faster of a
// plain one and one with the same index, round by round). Each round starts from a fresh
// copy of one database with the demo's companies and accounts; the two sides alternate.
// The import's peak memory is its maximum resident size (wait4).
//
//   bench_import [--runs N] [--db sqlite|postgres] [ROWS]
//   (default: both databases, 1000000 rows, 3 rounds)
//
// SQLite always; PostgreSQL too when ZALMOR_TEST_PG names a cluster
// (./make.sh with-pg build/bin/bench_import).
#include "tests/common/PgDatabase.h"
#include "../common/Spawn.h"
#include "../common/Stats.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QUrl>
#include <cstdio>

namespace {

using bench::Timed;

// Runs a program to its end, its output discarded; a failure is said by the program's
// name alone (a database address may carry its password) and gives no time.
Timed run(const QStringList& argv)
{
    const Timed out = bench::spawnTimed(argv);
    if (out.seconds < 0)
        std::fprintf(stderr, "no se pudo ejecutar %s\n", qPrintable(argv.value(0)));
    else if (out.rc != 0)
        std::fprintf(stderr, "%s falló\n", qPrintable(argv.value(0)));
    return out.rc == 0 ? out : Timed{};
}

// The movements of the demo's company 1 on its accounts, a month of them.
void writeCsv(const QString& path, int rows)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const char* accounts[] = {"510506", "250505", "237005", "238030", "510569"};
    QByteArray text = "COD_EMPR,FEC_PROC,NRO_DOCU,COD_CLAV,COD_CONT,COD_CUEN,SUB_CUE1,SUB_CUE2,SUB_CUE3,SUB_CUE4,"
                      "SUB_CUE5,COD_CCOS,CAM_ADI1,COD_CONC,TIP_CONT,NAT_TRAN,OBS_ERVA,COD_TREL,VAL_TRAN,CCO_RELA\n";
    for (int i = 0; i < rows; ++i) {
        text += "1,2024-02-" + QByteArray::number(i % 28 + 1).rightJustified(2, '0') + " 00:00:00,NOM-" +
                QByteArray::number(i / 29) + ",SUELDO,1," + accounts[i % 5] + ",,,,,,2,,1," + "NSAP"[i % 4] + "," +
                "DC"[i % 2] + ",NOMINA FEBRERO 2024 - EMPLEADO " + QByteArray::number(i / 29) + "," +
                QByteArray::number(1010000000 + i / 29) + "," + QByteArray::number(1000 + i % 5000) + "." +
                QByteArray::number(i % 100).rightJustified(2, '0') + ",VENTAS\n";
        if (text.size() > (1 << 20)) {
            f.write(text);
            text.clear();
        }
    }
    f.write(text);
}

void report(const char* db, const QList<double>& ours, const QList<double>& theirs, long peakKb)
{
    std::printf("%s:\n", db);
    bench::print("znmitzor-server --import", bench::spread(ours), "s", 2);
    bench::print("loader of the database", bench::spread(theirs), "s", 2);
    bench::print("ratio (goal at most 1.5)", bench::spread(bench::ratios(ours, theirs)), "x", 2);
    std::printf("  peak memory of the import %.1f MB (goal below 100)\n", double(peakKb) / 1024);
    std::fflush(stdout);
}

// The demo's companies and accounts, without movements.
void seedTemplate(const QString& spec, const QString& outputRoot)
{
    auto backend = server::Backend::open(spec, outputRoot);
    backend->initSchema();
    backend->seedDemo();
    QSqlQuery q = backend->database().query();
    server::Database::exec(q, "DELETE FROM NM_NCMOV");
}

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

void benchSqlite(const QTemporaryDir& dir, const QString& csv, int runs)
{
    const QString tmpl = dir.filePath("plantilla.db");
    seedTemplate(QStringLiteral("sqlite:") + tmpl, dir.filePath("salida"));
    QList<double> ours, theirs;
    long peak = 0;
    for (int round = 0; round <= runs; ++round) {
        const QString a = dir.filePath("a.db"), b = dir.filePath("b.db");
        copyFile(tmpl, a);
        copyFile(tmpl, b);
        const Timed o = run({ZNMITZOR_SERVER, "--db", "sqlite:" + a, "--import", "NM_NCMOV", csv});
        const Timed t = run({"sqlite3", b, ".mode csv", ".import --skip 1 " + csv + " NM_NCMOV"});
        if (round == 0)
            continue; // warm-up
        ours << o.seconds;
        theirs << t.seconds;
        peak = std::max(peak, o.maxRssKb);
    }
    report("SQLite (against sqlite3 .import)", ours, theirs, peak);
}

void benchPostgres(const QString& csv, int runs)
{
    testsupport::PgDatabase tmpl(QStringLiteral("zb_tmpl_"));
    const QString tmplUrl = tmpl.create();
    seedTemplate(tmplUrl, QDir::tempPath());
    const QString tmplName = QUrl(tmplUrl).path().mid(1);
    QList<double> ours, theirs;
    long peak = 0;
    QUrl admin(qEnvironmentVariable("ZALMOR_TEST_PG"));
    for (int round = 0; round <= runs; ++round) {
        const QString name = QStringLiteral("zb_round_%1").arg(round);
        run({"psql", "-q", admin.toString(), "-c", "DROP DATABASE IF EXISTS " + name});
        run({"psql", "-q", admin.toString(), "-c", "CREATE DATABASE " + name + " TEMPLATE " + tmplName});
        QUrl url = admin;
        url.setPath("/" + name);
        const QString u = url.toString();
        const Timed o = run({ZNMITZOR_SERVER, "--db", u, "--import", "NM_NCMOV", csv});
        run({"psql", "-q", u, "-c",
             "CREATE TABLE plain (LIKE nm_ncmov INCLUDING DEFAULTS); CREATE TABLE indexed (LIKE nm_ncmov "
             "INCLUDING DEFAULTS); CREATE INDEX indexed_fecha ON indexed (fec_proc, cod_empr)"});
        const QString copy =
            " FROM '" + csv +
            "' WITH (FORMAT csv, HEADER true, FORCE_NOT_NULL (sub_cue1, sub_cue2, sub_cue3, sub_cue4, sub_cue5))";
        const Timed plain = run({"psql", "-q", u, "-c", "\\copy plain" + copy});
        const Timed indexed = run({"psql", "-q", u, "-c", "\\copy indexed" + copy});
        run({"psql", "-q", admin.toString(), "-c", "DROP DATABASE IF EXISTS " + name});
        if (round == 0)
            continue;
        ours << o.seconds;
        theirs << std::min(plain.seconds, indexed.seconds);
        peak = std::max(peak, o.maxRssKb);
    }
    tmpl.drop();
    report("PostgreSQL (against psql \\copy)", ours, theirs, peak);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3, rows = 1000000;
    QString only;
    const QStringList a = app.arguments();
    for (int i = 1; i < a.size(); ++i) {
        if (a[i] == "--runs" && i + 1 < a.size())
            runs = a[++i].toInt();
        else if (a[i] == "--db" && i + 1 < a.size())
            only = a[++i];
        else
            rows = a[i].toInt();
    }
    QTemporaryDir dir;
    const QString csv = dir.filePath("movimientos.csv");
    writeCsv(csv, rows);
    std::printf("%d movements from CSV into an empty NM_NCMOV, %d rounds (after a warm-up)\n", rows, runs);
    if (only.isEmpty() || only == "sqlite")
        benchSqlite(dir, csv, runs);
    if ((only.isEmpty() || only == "postgres") && !qEnvironmentVariableIsEmpty("ZALMOR_TEST_PG"))
        benchPostgres(csv, runs);
    return 0;
}
