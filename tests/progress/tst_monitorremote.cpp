// The progress monitor in remote mode against the real server: the first poll after
// ActualizarEstado over registry rows the test writes, errors of the first poll and of
// a timer poll, a new run while polling, the module's release, and a real procesar
// watched while a worker thread runs it.
#include "tests/common/ServerTestEnv.h"
#include "host/Dialogs.h"
#include "ProgressTab.h"
#include "progress/UEstProc.h"
#include <QtTest>
#include <atomic>
#include <thread>

using namespace servertest;
using namespace progresstest;

namespace {

const QString kUser = QStringLiteral("CONTADOR");
const QString kPass = QStringLiteral("clave-larga-1");
// The only company granted to the test user, which is why errors() can ask for company 8 and count
// on a refusal. It is also the company that write() puts as a literal 7 in the rows, so the two
// must change together.
constexpr qint16 kEmpresa = 7;

// A registry row as a server process writes it.
struct Reg
{
    // Written to RES_RGPR, the column a poll compares with the key given to ActualizarEstado. With
    // rows "A" and "B", the key " b " finds the second one.
    QString key;
    int nro;
    // Written to NUM_RGPR. A value of 0 leaves the monitor with the total it already has; another
    // value replaces it, as 250 replaces 100 in the first row of firstPoll_data().
    double total;
    double empl;
    QString name;
    QString step;
};
using Regs = QList<Reg>;

// The server with company 7, its user and the form's kind of connection, logged in.
struct Server
{
    // Company and user must exist before the login, so they are added first. A refused login
    // throws nothing here: session simply stays 0, and the tests check that it is above 0 before
    // they rely on it.
    explicit Server(const QString& kind) : env(kind, false)
    {
        addCompany7(db());
        env.backend->addUser(kUser, kPass, {kEmpresa}, false, QStringLiteral("C"));
        conn.setComputerName(env.host->listenAddress());
        conn.setServerName(server::kClassicProgId);
        conn.Open();
        rtl::Variant answer;
        // The first element of the login's answer is the session number. The registry rows carry
        // it in RMT_IPRO, so it ties what write() inserts to what the monitor asks for.
        if (login(conn, kUser, kPass, kEmpresa, &answer) == 0)
            session = answer.at(0).toInt32();
    }
    server::Database& db() { return env.backend->database(); }

    // Replaces the whole content of GN_RGPRO, so a test sees only the rows it gives and nothing
    // from the test before it; an empty list leaves the table empty. Rows go in one by one in list
    // order, which the case of a key that no row carries depends on when it expects the first one.
    void write(const Regs& rows)
    {
        QSqlQuery q = db().query();
        server::Database::exec(q, "DELETE FROM GN_RGPRO");
        for (const Reg& r : rows)
            server::Database::exec(
                q,
                "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, "
                "RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (:S, 7, :C, :M, :N, :U, 'ZNmItzor', :K, :D, :F, :T)",
                {{"S", session},
                 {"C", r.empl},
                 {"M", r.name},
                 {"N", r.nro},
                 {"U", kUser},
                 {"K", r.key},
                 {"D", r.step},
                 {"F", server::Database::dateValue(rtl::Now())},
                 {"T", r.total}});
    }

    // Declared before conn so that it is destroyed after it: the client connection is gone before
    // the server it talks to.
    Env env;
    SDCOMConnection conn;
    qint32 session = 0;
};

} // namespace

// Needed to use the list as a QTest column type. It has to stand outside the unnamed namespace,
// because the macro specializes a template of Qt's at global scope.
Q_DECLARE_METATYPE(Regs)

class TstMonitorRemote : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstPoll_data();
    void firstPoll();
    void errors();
    void newRunWhilePolling();
    void releasedWhilePolling();
    void watchesProcesar_data();
    void watchesProcesar();

private:
    // Polls with the shared connection and session. The step label is passed as null, so whatever
    // Inicializar was given for it stays in force. A different company can be passed to provoke
    // the server's refusal.
    void refresh(TEstTimer& t, Tab& tab, const QString& key = QString(), qint16 company = kEmpresa)
    {
        t.ActualizarEstado(&m_server->conn, company, m_server->session, tab.gauge, tab.info, tab.tiempo, tab.item,
                           haceUnaHora(), nullptr, key);
    }
    // One server serves the whole class except watchesProcesar(), which starts its own for each
    // database. The tests that share it call write() first and so do not depend on the order they
    // run in.
    std::unique_ptr<Server> m_server;
};

void TstMonitorRemote::initTestCase()
{
    m_server = std::make_unique<Server>("sqlite");
    QVERIFY(m_server->session > 0);
}

void TstMonitorRemote::cleanupTestCase()
{
    // Stops the server while the application object still exists, instead of leaving it to the
    // destruction of the test object.
    m_server.reset();
}

void TstMonitorRemote::firstPoll_data()
{
    QTest::addColumn<Regs>("rows");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("info"); // empty: the row is not shown, nothing changes
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("paso");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<TColor>("colour");

    // The colour moves one step per poll, and the step comes from the count given to Inicializar:
    // 255 / (100 / 2) = 5.1. At 40 of 250 the gauge is below half, so red rises from 0 to 5.1,
    // truncated to 5. Adopting 250 as the total does not change the step. The trailing blanks of
    // the name are there to be trimmed.
    const Reg salarios{"1", 40, 250, 1010000123, "SALARIOS ADMON  ", "Generando archivo"};
    QTest::newRow("a row; its total adopted") << Regs{salarios} << ""
                                              << "1010000123 SALARIOS ADMON"
                                              << "40 de 250"
                                              << "Generando archivo" << 40 << 250 << RGB(5, 255, 0);
    QTest::newRow("NUM_RGPR 0 keeps the total") << Regs{{"1", 40, 0, 1010000123, "SALARIOS ADMON", ""}} << ""
                                                << "1010000123 SALARIOS ADMON"
                                                << "40 de 100"
                                                << "Procesando..." << 40 << 100 << RGB(5, 255, 0);
    // The text shows the recorded 120 while the gauge holds at 100. Past half, green falls instead
    // of red rising: 255 - 5.1 = 249.9, truncated to 249, and red is still 0 because no earlier
    // poll raised it. A third party number of 0 is shown like any other.
    QTest::newRow("a record above the maximum: a full gauge") << Regs{{"1", 120, 0, 0, "TERCERO SUELDOS", "Paso"}} << ""
                                                              << "0 TERCERO SUELDOS"
                                                              << "120 de 100"
                                                              << "Paso" << 100 << 100 << RGB(0, 249, 0);
    const Regs two{{"A", 10, 0, 1, "PRIMERO", ""}, {"B", 20, 0, 2, "SEGUNDO", ""}};
    QTest::newRow("a key selects its row, trimmed and in any case") << two << " b "
                                                                    << "2 SEGUNDO"
                                                                    << "20 de 100"
                                                                    << "Procesando..." << 20 << 100 << RGB(5, 255, 0);
    QTest::newRow("a key no row carries: the first row") << two << "Z"
                                                         << "1 PRIMERO"
                                                         << "10 de 100"
                                                         << "Procesando..." << 10 << 100 << RGB(5, 255, 0);
    QTest::newRow("no row") << Regs{} << ""
                            << ""
                            << "0 de 100"
                            << "Procesando..." << 0 << 100 << RGB(0, 255, 0);
    // A row whose count is 0 is ignored as a whole: neither its total of 250 nor its step text
    // "Paso" reaches the controls, and the colour takes no step.
    QTest::newRow("NRO_REGI 0") << Regs{{"1", 0, 250, 5, "X", "Paso"}} << ""
                                << ""
                                << "0 de 100"
                                << "Procesando..." << 0 << 100 << RGB(0, 255, 0);
}

void TstMonitorRemote::firstPoll()
{
    QFETCH(Regs, rows);
    QFETCH(QString, key);
    QFETCH(QString, info);
    QFETCH(QString, item);
    QFETCH(QString, paso);
    QFETCH(int, progress);
    QFETCH(int, maximum);
    QFETCH(TColor, colour);
    m_server->write(rows);
    Tab tab;
    TEstTimer t;
    t.Inicializar(tab.gauge, 100, tab.info, tab.tiempo, tab.item, tab.paso, false);
    // The step label goes in as null although Inicializar received one. The expected step texts
    // still appear on it, so a null here must not clear the stored label.
    t.ActualizarEstado(&m_server->conn, kEmpresa, m_server->session, tab.gauge, tab.info, tab.tiempo, tab.item,
                       haceUnaHora(), nullptr, key);
    QVERIFY(t.Timer()->isActive());
    QCOMPARE(tab.info->text(), info);
    QCOMPARE(tab.item->text(), item);
    QCOMPARE(tab.paso->text(), paso);
    QCOMPARE(tab.gauge->Progress(), progress);
    QCOMPARE(tab.gauge->MaxValue(), maximum);
    QCOMPARE(tab.gauge->ForeColor(), colour);
    // A row that is not shown leaves the elapsed time at its initial text as well. Otherwise the
    // start of an hour ago has to read as one hour.
    if (info.isEmpty())
        QCOMPARE(tab.tiempo->text(), QString("0D:0H:0M:0S"));
    else
        QVERIFY2(tab.tiempo->text().startsWith("0D:1H:0M:"), qPrintable(tab.tiempo->text())); // the server's clock
    // The parameters are made once, in their order and types; two go without a value.
    const data::TParams& ps = t.CdsGnRgpro()->Params();
    QCOMPARE(ps.Count(), 4);
    const QList<QPair<QString, data::TFieldType>> expected{{"PSM_COD_EMPR", data::ftSmallint},
                                                           {"PIN_RMT_IPRO", data::ftInteger},
                                                           {"PST_COD_PROG", data::ftString},
                                                           {"PST_COD_USUA", data::ftString}};
    // Position matters as well as name, since the last two parameters are checked below by index
    // for having no value.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(ps[i].Name(), expected[i].first);
        QCOMPARE(ps[i].DataType(), expected[i].second);
    }
    QVERIFY(ps[2].IsNull() && ps[3].IsNull());
    QCOMPARE(t.CdsGnRgpro()->ProviderName(), QString("DtsPGnRgpro"));
}

void TstMonitorRemote::errors()
{
    host::RecordingDialogService dialogs;
    host::ScopedDialogService scoped(&dialogs);
    m_server->write({{"1", 40, 250, 1, "SALARIOS", ""}});
    Tab tab;
    TEstTimer t;
    t.Inicializar(tab.gauge, 100, tab.info, tab.tiempo, tab.item, nullptr, false);

    // The first poll's error reaches the caller and the timer stays off: a company the
    // user may not use.
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, refresh(t, tab, QString(), 8));
    QVERIFY(!t.Timer()->isActive());
    QCOMPARE(tab.item->text(), QString("0 de 100"));
    QVERIFY(dialogs.errors().isEmpty());

    // A timer poll's error goes to the error display and the timer goes on.
    refresh(t, tab);
    QVERIFY(t.Timer()->isActive());
    QCOMPARE(tab.item->text(), QString("40 de 250"));
    {
        QSqlQuery q = m_server->db().query();
        // Renaming the table makes the next query fail on the server while the connection and the
        // session stay good. It is renamed back straight after the tick, since the polls below and
        // the later tests need it.
        server::Database::exec(q, "ALTER TABLE GN_RGPRO RENAME TO GN_RGPRO_APARTE");
    }
    // Calls the timer's handler directly, so the test does not wait out the interval. An error
    // escaping from it would fail the test, because nothing here catches it.
    t.TimerActualizar(t.Timer());
    {
        QSqlQuery q = m_server->db().query();
        server::Database::exec(q, "ALTER TABLE GN_RGPRO_APARTE RENAME TO GN_RGPRO");
    }
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(!dialogs.errors().first().isEmpty());
    QVERIFY(t.Timer()->isActive());
    QCOMPARE(tab.item->text(), QString("40 de 250"));

    // The next tick polls again.
    m_server->write({{"1", 60, 250, 1, "SALARIOS", ""}});
    t.TimerActualizar(t.Timer());
    QCOMPARE(tab.item->text(), QString("60 de 250"));
    // Still the one error from the failed tick: a poll that succeeds adds none.
    QCOMPARE(dialogs.errors().size(), 1);
}

void TstMonitorRemote::newRunWhilePolling()
{
    m_server->write({{"1", 200, 250, 1, "SALARIOS", ""}});
    Tab tab;
    TEstTimer t;
    t.Inicializar(tab.gauge, 250, tab.info, tab.tiempo, tab.item, nullptr, false);
    refresh(t, tab);
    QCOMPARE(tab.gauge->Progress(), 200);
    // 200 of 250 is past half, so one poll has lowered green by 255 / 125 = 2.04. This makes sure
    // the return to full green checked below is a real reset.
    QVERIFY(tab.gauge->ForeColor() != RGB(0, 255, 0));
    SClientDataSet* before = t.CdsGnRgpro();
    QVERIFY(before);

    // Starts a second run with null controls while the timer is running. The monitor must fall
    // back on the controls it stored, and must not stop the timer.
    t.Inicializar(nullptr, 50, nullptr, nullptr, nullptr, nullptr, false);
    QVERIFY(t.Timer()->isActive());
    QCOMPARE(tab.info->text(), QString()); // the stored controls
    QCOMPARE(tab.tiempo->text(), QString("0D:0H:0M:0S"));
    QCOMPARE(tab.item->text(), QString("0 de 50"));
    QCOMPARE(tab.gauge->Progress(), 0);
    QCOMPARE(tab.gauge->MaxValue(), 50);
    QCOMPARE(tab.gauge->ForeColor(), RGB(0, 255, 0));
    QCOMPARE(t.CodEmpl(), 0.0);
    // The step is worked out again from the new count: half of 50 is 25, so each poll moves the
    // colour by 255 / 25 = 10.2.
    QCOMPARE(t.PasosDeColor(), 255.0 / 25);
    // The query's parameters do not survive Inicializar. The tick below has to build them again
    // from the connection, company and session kept from refresh(), and it adopts the row's 250 in
    // place of 50.
    QCOMPARE(t.CdsGnRgpro()->Params().Count(), 0);

    // The timer goes on with the stored connection and parameters.
    t.TimerActualizar(t.Timer());
    QCOMPARE(tab.item->text(), QString("200 de 250"));
}

void TstMonitorRemote::releasedWhilePolling()
{
    m_server->write({{"1", 40, 250, 1, "SALARIOS", ""}});
    auto tab = std::make_unique<Tab>();
    InicializarEstadoProceso(tab->gauge, 100, tab->info, tab->tiempo, tab->item, nullptr, false);
    ActualizarEstadoProceso(&m_server->conn, kEmpresa, m_server->session, tab->gauge, tab->info, tab->tiempo, tab->item,
                            haceUnaHora(), nullptr, QString());
    QPointer<QTimer> timer(gEstTimer->Timer());
    QVERIFY(timer->isActive());

    // The form's controls go first: a tick touches none of them.
    tab.reset();
    gEstTimer->TimerActualizar(timer);

    LiberarEstadoProceso();
    QCOMPARE(gEstTimer, nullptr);
    QVERIFY(timer.isNull()); // no tick can come any more
    // With no monitor left, the entry point must do nothing: it creates none and does not throw.
    ActualizarEstadoProceso(&m_server->conn, kEmpresa, m_server->session, nullptr, nullptr, nullptr, nullptr,
                            haceUnaHora(), nullptr, QString());
    QCOMPARE(gEstTimer, nullptr);
}

void TstMonitorRemote::watchesProcesar_data()
{
    QTest::addColumn<QString>("db");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

void TstMonitorRemote::watchesProcesar()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Server s(db);
    QVERIFY(s.session > 0);
    // Large enough for the run to last over several polls, so that the first one can catch it
    // partway. The check that the first progress is below this number depends on it.
    const int kRows = 250000;
    addBulkMovements(s.db(), kRows);

    // Set last by the worker, after result, so the loops below end only when the outcome is
    // already stored. It is set after a refused login too; result then stays -1 and the comparison
    // with 0 fails instead of the loops hanging.
    std::atomic<bool> done{false};
    std::atomic<qint32> result{-1};
    std::thread worker([&] {
        // The worker needs a connection of its own, since a connection refuses calls from a thread
        // other than its own. The request nevertheless carries s.session, so the run records its
        // progress under the session the monitor polls.
        remote::TDCOMConnection c;
        c.setComputerName(s.env.host->listenAddress());
        c.setServerName(server::kClassicProgId);
        if (login(c, kUser, kPass, kEmpresa) == 0) {
            rtl::Variant request = dataIn(s.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                          rtl::EncodeDate(2024, 1, 31), 1, 1);
            rtl::Variant out(QList<rtl::Variant>{});
            QString error;
            result = c.AppServer().Call(QStringLiteral("procesar"), request, out, error).toInt32();
        }
        done = true;
    });
    // Joins the worker if the test leaves early, for example when the first refresh throws;
    // destroying a thread that is still joinable ends the program. It is dismissed before the
    // explicit join below, because joining twice is an error.
    auto joined = qScopeGuard([&] { worker.join(); });

    // The form starts with the preview's count; the server's total replaces it.
    Tab tab;
    TEstTimer t;
    t.Inicializar(tab.gauge, 1, tab.info, tab.tiempo, tab.item, nullptr, false);
    // The first refresh once the run has recorded some progress.
    auto recorded = [&] {
        QSqlQuery q = s.db().query();
        server::Database::exec(q, "SELECT NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = :S", {{"S", s.session}});
        return q.next() && q.value(0).toInt() > 0;
    };
    // Also ends when the run finishes or fails before recording anything, so the wait has an end
    // in either case.
    while (!done && !recorded())
        QThread::msleep(10);
    t.ActualizarEstado(&s.conn, kEmpresa, s.session, tab.gauge, tab.info, tab.tiempo, tab.item, haceUnaHora(), nullptr,
                       QString());
    QList<int> seen{tab.gauge->Progress()};
    QStringList infos{tab.info->text()}; // of the rows written while the run went on
    while (!done) {
        t.TimerActualizar(t.Timer());
        seen << tab.gauge->Progress();
        // Once the gauge is full the run may be over, so only the texts seen below the total are
        // kept for the check of their form.
        if (seen.last() < kRows)
            infos << tab.info->text();
    }
    joined.dismiss();
    worker.join();
    QCOMPARE(int(result), 0);
    t.TimerActualizar(t.Timer());
    seen << tab.gauge->Progress();

    QVERIFY2(seen.first() > 0 && seen.first() < kRows, qPrintable(QString::number(seen.first())));
    // Equal neighbours pass, since two polls may read the same row; only a gauge that goes
    // backwards fails.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(seen.last(), kRows);
    QCOMPARE(tab.gauge->MaxValue(), kRows);
    QCOMPARE(t.CantRegis(), kRows);
    QCOMPARE(tab.item->text(), QString("%1 de %1").arg(kRows));
    // The third party's number once (the first document's is 0), then the account.
    const QRegularExpression shown("^[0-9]+ (SUELDOS|SALARIOS POR PAGAR)$");
    for (const QString& text : std::as_const(infos))
        QVERIFY2(shown.match(text).hasMatch(), qPrintable(text));
}

QTEST_MAIN(TstMonitorRemote)
#include "tst_monitorremote.moc"
