// The error log's two modes on PostgreSQL: 10 000 GrabarLog messages, each under a
// thread number of its own (so each is a new GN_DLOGE row), written directly (a count
// and an insert per message) against the cache (one transaction per 50 rows). The two
// sides run alternately, each on a fresh session of its own; the ratio of the medians
// is the figure.
//
//   ./make.sh with-pg build/bin/bench_log [--runs N] [--messages N]
#include "tests/common/PgDatabase.h"
#include "library/UGnLibre.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

struct Stats
{
    double min, median, max;
};

Stats stats(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.first(), median, v.last()};
}

qint64 rowsOf(server::Backend& b, qint32 session)
{
    QSqlQuery q = b.database().query();
    server::Database::exec(q, QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = :S"), {{"S", session}});
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Milliseconds for the messages of one session, every one a row of its own.
double run(SDatabase& db, qint32 session, int messages, bool cached)
{
    TDtmGnLibre lib;
    QElapsedTimer t;
    t.start();
    if (cached)
        lib.InicLogCache(QStringLiteral("ZNmItzor"), 1, session, db, QStringLiteral("bench"), rtl::Now(), QString(), 0);
    else
        lib.InicLog(QStringLiteral("ZNmItzor"), 1, session, db, QStringLiteral("bench"), rtl::Now(), QString(), 0);
    for (int i = 0; i < messages; ++i) {
        lib.gInRmtThrd = i;
        lib.GrabarLog(rtl::Variant(qint32(i)), QStringLiteral("La cuenta 510506 del documento %1 no existe").arg(i));
    }
    if (cached)
        lib.AplicarLogCache();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    int messages = 10000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
    }
    if (qEnvironmentVariable("ZALMOR_TEST_PG").isEmpty()) {
        std::fprintf(stderr, "bench_log: defina ZALMOR_TEST_PG (./make.sh with-pg build/bin/bench_log)\n");
        return 2;
    }
    try {
        testsupport::PgDatabase pg(QStringLiteral("zb_"));
        QTemporaryDir dir;
        const QString spec = pg.create();
        auto backend = server::Backend::open(spec, dir.filePath(QStringLiteral("salida")));
        backend->initSchema();
        {
            QSqlQuery q = backend->database().query();
            server::Database::exec(
                q, QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('ZNmItzor', 'x')"), {});
        }
        SDatabase db;
        db.SetFromSpec(spec);
        db.Open();

        QList<double> direct, cached;
        qint32 session = 1;
        for (int r = 0; r < runs; ++r) {
            for (bool c : {false, true}) {
                const qint32 s = session++;
                const double ms = run(db, s, messages, c);
                if (rowsOf(*backend, s) != messages) {
                    std::fprintf(stderr, "bench_log: la sesión %d no tiene %d filas\n", s, messages);
                    return 1;
                }
                (c ? cached : direct).append(ms);
            }
        }
        const Stats d = stats(direct), c = stats(cached);
        std::printf("GrabarLog x%d on PostgreSQL, %d runs each\n", messages, runs);
        std::printf("  direct  ms: min %.1f  median %.1f  max %.1f\n", d.min, d.median, d.max);
        std::printf("  cached  ms: min %.1f  median %.1f  max %.1f\n", c.min, c.median, c.max);
        std::printf("ratio direct/cached (median): %.1fx (goal >= 20x)\n", d.median / c.median);
        db.Close();
        backend.reset();
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "bench_log: %s\n", e.what());
        return 1;
    }
    return 0;
}
