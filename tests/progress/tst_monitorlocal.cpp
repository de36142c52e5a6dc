// The progress monitor in local mode, where a process inside the client records its
// row with RegistrarProceso and the row is shown at once: the colour sequence, the
// texts, the in-memory registry, the module-level entry points and calls that arrive
// from the messages a poll lets through.
#include "ProgressTab.h"
#include "progress/UEstProc.h"
#include "rtl/DateTime.h"
#include <QtTest>

using Records = QList<int>;
using Colors = QList<TColor>;

using namespace progresstest;

namespace {

// A monitor prepared as a process inside the client prepares it.
void prepare(TEstTimer& t, Tab& tab, qint32 count)
{
    t.Inicializar(tab.gauge, count, tab.info, tab.tiempo, tab.item, tab.paso, true);
    t.ActualizarEstado(nullptr, 7, 4321, tab.gauge, tab.info, tab.tiempo, tab.item, haceUnaHora(), tab.paso, QString());
}

void record(TEstTimer& t, qint32 nro, qint32 total = 0, const QString& nombre = QStringLiteral("  SALARIOS ADMON "),
            const QString& paso = QStringLiteral("Calculando"))
{
    t.RegistrarProceso(QStringLiteral("CONTADOR"), QStringLiteral("ZNmItzor"), 4321, 7, 1010000123, nombre, nro,
                       QStringLiteral("1"), paso, rtl::Now(), total);
}

} // namespace

class TstMonitorLocal : public QObject
{
    Q_OBJECT
private slots:
    void colourSequence_data();
    void colourSequence();
    void textsAndRegistry();
    void remoteModeRecordsNothing();
    void recordingErrorIsWrapped();
    void moduleEntryPoints();
    void refreshInsidePollRunsAfterIt();
    void releasedInsidePoll();
};

void TstMonitorLocal::colourSequence_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total"); // NUM_RGPR recorded; 0 keeps the monitor's
    QTest::addColumn<Records>("records");
    QTest::addColumn<Colors>("colours");
    QTest::addColumn<QString>("lastItem");

    QTest::newRow("1: at half or less red goes straight to 255")
        << 1 << 10 << Records{1, 6} << Colors{RGB(255, 255, 0), RGB(255, 0, 0)} << "6 de 10";
    QTest::newRow("1: a full gauge takes green straight to 0")
        << 1 << 0 << Records{1} << Colors{RGB(0, 0, 0)} << "1 de 1";
    QTest::newRow("4: steps of 127.5 truncated")
        << 4 << 0 << Records{1, 2, 3, 4} << Colors{RGB(127, 255, 0), RGB(255, 255, 0), RGB(255, 127, 0), RGB(255, 0, 0)}
        << "4 de 4";
    QTest::newRow("10: green to yellow to red")
        << 10 << 0 << Records{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
        << Colors{RGB(51, 255, 0),  RGB(102, 255, 0), RGB(153, 255, 0), RGB(204, 255, 0), RGB(255, 255, 0),
                  RGB(255, 204, 0), RGB(255, 153, 0), RGB(255, 102, 0), RGB(255, 51, 0),  RGB(255, 0, 0)}
        << "10 de 10";
    QTest::newRow("10: one step per poll, however far it advanced")
        << 10 << 0 << Records{3, 9, 10} << Colors{RGB(51, 255, 0), RGB(51, 204, 0), RGB(51, 153, 0)} << "10 de 10";
    QTest::newRow("10: a total adopted later keeps the step")
        << 10 << 100 << Records{10, 60} << Colors{RGB(51, 255, 0), RGB(51, 204, 0)} << "60 de 100";
    QTest::newRow("record 0 shows nothing")
        << 4 << 0 << Records{0, 1} << Colors{RGB(0, 255, 0), RGB(127, 255, 0)} << "1 de 4";
    QTest::newRow("0: the step of 1, and no ratio on an empty gauge")
        << 0 << 0 << Records{5, 9} << Colors{RGB(255, 255, 0), RGB(255, 255, 0)} << "9 de 0";
    QTest::newRow("0: a total adopted gives a ratio again")
        << 0 << 4 << Records{1, 3} << Colors{RGB(255, 255, 0), RGB(255, 0, 0)} << "3 de 4";
    QTest::newRow("-3 kept as given") << -3 << 0 << Records{2} << Colors{RGB(255, 255, 0)} << "2 de -3";
}

void TstMonitorLocal::colourSequence()
{
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(Records, records);
    QFETCH(Colors, colours);
    QFETCH(QString, lastItem);
    Tab tab;
    TEstTimer t;
    prepare(t, tab, count);
    QCOMPARE(tab.gauge->ForeColor(), RGB(0, 255, 0));
    Colors seen;
    for (int nro : std::as_const(records)) {
        record(t, nro, total);
        seen << tab.gauge->ForeColor();
    }
    QCOMPARE(seen, colours);
    QCOMPARE(tab.item->text(), lastItem);
    QVERIFY(tab.gauge->Progress() >= 0 && tab.gauge->Progress() <= std::max(0, tab.gauge->MaxValue()));
    QVERIFY(!t.Timer()->isActive());
}

void TstMonitorLocal::textsAndRegistry()
{
    Tab tab;
    TEstTimer t;
    QVERIFY(!t.Timer()->isActive());
    QCOMPARE(t.Timer()->interval(), 10000);
    tab.info->setText("de una corrida anterior");
    prepare(t, tab, 10);
    // Before anything is recorded a poll stops at once.
    QCOMPARE(tab.info->text(), QString());
    QCOMPARE(tab.tiempo->text(), QString("0D:0H:0M:0S"));
    QCOMPARE(tab.item->text(), QString("0 de 10"));
    QCOMPARE(tab.paso->text(), QString("Procesando..."));
    QCOMPARE(tab.gauge->MaxValue(), 10);
    QCOMPARE(tab.gauge->Progress(), 0);
    QVERIFY(!t.ZdsGnRgpro()->Active());

    record(t, 3);
    QCOMPARE(tab.info->text(), QString("1010000123 SALARIOS ADMON"));
    QVERIFY2(tab.tiempo->text().startsWith("0D:1H:0M:"), qPrintable(tab.tiempo->text()));
    QCOMPARE(tab.item->text(), QString("3 de 10"));
    QCOMPARE(tab.paso->text(), QString("Calculando"));
    QCOMPARE(tab.gauge->Progress(), 3);
    QCOMPARE(t.CodEmpl(), 1010000123.0);

    // A blank step leaves the last one shown; the registry keeps the latest row only.
    record(t, 4, 0, QStringLiteral("OTRO"), QStringLiteral("   "));
    QCOMPARE(tab.paso->text(), QString("Calculando"));
    data::TClientDataSet& zds = *t.ZdsGnRgpro();
    QCOMPARE(zds.FieldNames(), QStringList({"RMT_IPRO", "COD_EMPR", "COD_EMPL", "NOM_EMPL", "NRO_REGI", "COD_USUA",
                                            "COD_PROG", "RES_RGPR", "DES_RGPR", "FEC_RGPR", "NUM_RGPR"}));
    QCOMPARE(zds.RecordCount(), 1);
    QCOMPARE(zds.FieldByName("NRO_REGI")->AsInteger(), 4);
    QCOMPARE(zds.FieldByName("NOM_EMPL")->AsString(), QString("OTRO"));
    QCOMPARE(zds.FieldByName("NUM_RGPR")->AsFloat(), 10.0); // the monitor's total
    QCOMPARE(zds.FieldByName("RMT_IPRO")->AsInteger(), 4321);
    QCOMPARE(zds.FieldByName("COD_USUA")->AsString(), QString("CONTADOR"));

    // A total given is adopted, and a later 0 records the adopted one.
    record(t, 5, 40);
    record(t, 6);
    QCOMPARE(zds.FieldByName("NUM_RGPR")->AsFloat(), 40.0);
    QCOMPARE(tab.item->text(), QString("6 de 40"));
    QCOMPARE(tab.gauge->MaxValue(), 40);
    QVERIFY(!t.Timer()->isActive());
}

void TstMonitorLocal::remoteModeRecordsNothing()
{
    Tab tab;
    TEstTimer t;
    t.Inicializar(tab.gauge, 10, tab.info, tab.tiempo, tab.item, nullptr, false);
    record(t, 3);
    QCOMPARE(t.ZdsGnRgpro(), nullptr);
    QCOMPARE(tab.item->text(), QString("0 de 10"));
    QCOMPARE(tab.gauge->Progress(), 0);
}

void TstMonitorLocal::recordingErrorIsWrapped()
{
    Tab tab;
    TEstTimer t;
    prepare(t, tab, 10);
    // A registry opened with other columns: recording the row fails.
    data::TClientDataSet& zds = *t.ZdsGnRgpro();
    zds.FieldDefs().Add("COD_EMPL", data::ftFloat);
    zds.CreateDataSet();
    try {
        record(t, 3);
        QFAIL("RegistrarProceso no falló");
    } catch (const rtl::Exception& e) {
        QCOMPARE(e.message(), QString("Iniciar Registro del Proceso: ZdsGnRgpro: Campo 'NRO_REGI' no encontrado"));
    }
    // Nothing shown, and the registry is not left in the middle of an insert.
    QCOMPARE(tab.item->text(), QString("0 de 10"));
    QCOMPARE(zds.State(), data::dsBrowse);
    QCOMPARE(zds.RecordCount(), 0);
}

void TstMonitorLocal::moduleEntryPoints()
{
    Tab tab;
    QCOMPARE(gEstTimer, nullptr);
    ActualizarEstadoProceso(nullptr, 7, 4321, tab.gauge, tab.info, tab.tiempo, tab.item, haceUnaHora(), nullptr,
                            QString());
    QCOMPARE(gEstTimer, nullptr);
    QCOMPARE(tab.item->text(), QString());

    InicializarEstadoProceso(tab.gauge, 10, tab.info, tab.tiempo, tab.item, nullptr, true);
    TEstTimer* first = gEstTimer;
    QVERIFY(first);
    QCOMPARE(tab.item->text(), QString("0 de 10"));
    InicializarEstadoProceso(tab.gauge, 20, tab.info, tab.tiempo, tab.item, nullptr, true);
    QCOMPARE(gEstTimer, first);
    QCOMPARE(tab.item->text(), QString("0 de 20"));
    ActualizarEstadoProceso(nullptr, 7, 4321, tab.gauge, tab.info, tab.tiempo, tab.item, haceUnaHora(), nullptr,
                            QString());
    record(*gEstTimer, 5);
    QCOMPARE(tab.item->text(), QString("5 de 20"));

    QPointer<TEstTimer> freed(first);
    LiberarEstadoProceso();
    QCOMPARE(gEstTimer, nullptr);
    QVERIFY(freed.isNull());
    LiberarEstadoProceso(); // nothing left to free
    InicializarEstadoProceso(tab.gauge, 3, tab.info, tab.tiempo, tab.item, nullptr, true);
    QVERIFY(gEstTimer);
    QCOMPARE(tab.item->text(), QString("0 de 3"));
    LiberarEstadoProceso();
}

void TstMonitorLocal::refreshInsidePollRunsAfterIt()
{
    Tab tab;
    TEstTimer t;
    prepare(t, tab, 10);
    // The messages of the first poll record the next row; its refresh waits.
    QString shownInside;
    QTimer::singleShot(0, &t, [&] {
        record(t, 2);
        shownInside = tab.item->text();
    });
    record(t, 1);
    QCOMPARE(shownInside, QString("1 de 10"));
    QCOMPARE(tab.item->text(), QString("2 de 10"));
    QCOMPARE(tab.gauge->ForeColor(), RGB(102, 255, 0)); // two polls, one step each
}

void TstMonitorLocal::releasedInsidePoll()
{
    auto tab = std::make_unique<Tab>();
    InicializarEstadoProceso(tab->gauge, 10, tab->info, tab->tiempo, tab->item, nullptr, true);
    QPointer<TEstTimer> monitor(gEstTimer);
    ActualizarEstadoProceso(nullptr, 7, 4321, tab->gauge, tab->info, tab->tiempo, tab->item, haceUnaHora(), nullptr,
                            QString());
    // The module unloads from the messages the poll lets through: the monitor is freed,
    // then the form with its controls. The poll ends without touching either.
    QTimer::singleShot(0, [&] {
        LiberarEstadoProceso();
        QVERIFY(monitor); // still on the stack
        tab.reset();
    });
    record(*monitor, 1);
    QVERIFY(monitor.isNull());
    QCOMPARE(gEstTimer, nullptr);
}

QTEST_MAIN(TstMonitorLocal)
#include "tst_monitorlocal.moc"
