// Time measurement and text formatting of the general library: elapsed-time text,
// the process-wide stopwatches, time-of-day arithmetic, date patterns, month names and
// range intersection.
#include "library/UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QThread>
#include <QtTest>

using rtl::EncodeDate;
using rtl::EncodeTime;
using rtl::Variant;

// Wraps a Variant so that it can travel as a QtTest data column. intersecRangNum uses it for its
// four inputs and two expected bounds, where one column must hold integers, decimals, dates, texts
// or null depending on the row.
struct Valor
{
    Variant v;
};
// addColumn and QFETCH store values in a QVariant, which needs the type registered as a metatype.
// The declaration has to stand before the first template that uses Valor.
Q_DECLARE_METATYPE(Valor)

class TstTiempo : public QObject
{
    Q_OBJECT
    TDtmGnLibre lib;

private slots:
    // QtTest runs this before the first test function, even when a single test is picked on the
    // command line, so date and time texts are produced under the same settings in either case.
    void initTestCase() { rtl::SetFormatSettings(rtl::TFormatSettings::spanishColombia()); }

    void timeEllapsed_data();
    void timeEllapsed();
    void cronometroIniciaYLee();
    void cronometroCompartidoEntreInstancias();
    void cronometroSinIniciar();
    void cronometroAccionInvalida();
    void cronometroRanuraInvalida_data();
    void cronometroRanuraInvalida();
    void sumaATiempo_data();
    void sumaATiempo();
    void sumaATiempoFueraDelDia_data();
    void sumaATiempoFueraDelDia();
    void formatearFecha_data();
    void formatearFecha();
    void nombreMes_data();
    void nombreMes();
    void intersecRangNum_data();
    void intersecRangNum();
};

void TstTiempo::timeEllapsed_data()
{
    QTest::addColumn<double>("inicio");
    QTest::addColumn<double>("fin");
    QTest::addColumn<QString>("texto");

    // Dates are doubles counting days, with the time as the fraction: 0.375 of a day is 9 hours,
    // so base is 09:00 on 1 March 2024. Both parts are exact in binary, so base adds no rounding
    // of its own.
    const double base = EncodeDate(2024, 3, 1) + 0.375;
    QTest::newRow("inicio y fin iguales") << base << base << "0D:0H:0M:0S.";
    QTest::newRow("un día exacto") << base << base + 1.0 << "1D:0H:0M:0S.";
    // 3723.9 s is 3600 + 120 + 3.9, hence 1 hour, 2 minutes and 3 seconds; the 0.9 is cut, not
    // rounded up to 4.
    QTest::newRow("1 h 2 min 3.9 s") << 0.0 << 3723.9 / 86400.0 << "0D:1H:2M:3S.";
    // Nominally the same span as the next row, yet the text differs. Adding 2/24 to a day number
    // in the tens of thousands rounds it to a coarser step, here slightly upwards, so the
    // difference does not fall short of 26 hours.
    QTest::newRow("26 horas") << EncodeDate(2024, 3, 1) << EncodeDate(2024, 3, 2) + 2.0 / 24.0 << "1D:2H:0M:0S.";
    // 26/24 as a double lies a hair below 26 hours: the last millisecond is lost.
    QTest::newRow("un pelo menos de 26 horas") << 0.0 << 26.0 / 24.0 << "1D:1H:59M:59S.";
    QTest::newRow("59.999 s no redondea") << base << base + 59.999 / 86400.0 << "0D:0H:0M:59S.";
    // Only a tenth of a microsecond short of ten seconds. Rounding to the nearest millisecond
    // first would already give 10, so the cut must happen at the millisecond too.
    QTest::newRow("9.9999999 s trunca") << 0.0 << 9.9999999 / 86400.0 << "0D:0H:0M:9S.";
    // 0.0625 of a day is 1.5 hours, so the end lies 90 minutes earlier. The sign is repeated on
    // each part that is not zero, while zero parts carry no minus.
    QTest::newRow("fin 90 minutos antes")
        << EncodeDate(2024, 3, 1) + 0.0625 << EncodeDate(2024, 3, 1) << "0D:-1H:-30M:0S.";
    QTest::newRow("días negativos") << 2.25 << 0.0 << "-2D:-6H:0M:0S.";
    QTest::newRow("400 días") << 0.0 << 400.5 << "400D:12H:0M:0S.";
    // The day count grows without thousands separators, and the single-digit parts of the other
    // rows have no leading zero.
    QTest::newRow("sin ceros ni miles") << 0.0 << 12345.5 << "12345D:12H:0M:0S.";
}

void TstTiempo::timeEllapsed()
{
    QFETCH(double, inicio);
    QFETCH(double, fin);
    QFETCH(QString, texto);
    QCOMPARE(lib.TimeEllapsed(inicio, fin), texto);
}

void TstTiempo::cronometroIniciaYLee()
{
    // Action 'I' returns the start instant it stored, so that value must lie between clock
    // readings taken just before and just after the call.
    const double antes = rtl::Now();
    const double inicio = lib.Cronometro(1, QChar('I'));
    QVERIFY(inicio >= antes && inicio <= rtl::Now());
    // Without the pause both starts could fall on the same clock tick, and the strict comparison
    // of the second start with the first would fail.
    QThread::msleep(20);
    // Starting again overwrites the start instant; reading leaves it alone.
    const double reinicio = lib.Cronometro(1, QChar('I'));
    QVERIFY(reinicio > inicio);
    for (int vez = 0; vez < 2; ++vez) {
        const double antesLeer = rtl::Now();
        const double lapso = lib.Cronometro(1, QChar('R'));
        const double despues = rtl::Now();
        QVERIFY(lapso >= 0);
        // The module reads the clock somewhere between antesLeer and despues, and lapso is that
        // instant minus the start. Subtracting lapso from the two outer readings must therefore
        // bracket reinicio. The slack of 1e-9 days is about 0.09 ms and absorbs floating-point
        // rounding.
        QVERIFY(antesLeer - lapso <= reinicio + 1e-9);
        QVERIFY(despues - lapso >= reinicio - 1e-9);
    }
}

// Starts slot 2 through one instance and reads it through another. If the slots belonged to the
// instance, lib would see a slot never started and return the current date and time, tens of
// thousands of days, far above the upper bound.
void TstTiempo::cronometroCompartidoEntreInstancias()
{
    TDtmGnLibre otro;
    otro.IniciarCronometro(2);
    QThread::msleep(20);
    const double lapso = lib.GetTiempoCronometro(2);
    // Dividing by 86400 turns seconds into days. The lower bound of 15 ms leaves 5 ms of tolerance
    // under the 20 ms sleep, and the wide upper bound of a minute tolerates a slow machine.
    QVERIFY2(lapso >= 0.015 / 86400.0 && lapso < 60.0 / 86400.0, qPrintable(QString::number(lapso * 86400.0)));
}

void TstTiempo::cronometroSinIniciar()
{
    // Slot 5 is never started in this program: it holds 0, so the reading is now.
    const double antes = rtl::Now();
    // Slots live as long as the process, so this depends on the other tests staying away from slot
    // 5; they start 1, 2 and 3. Starting 5 anywhere earlier would turn the reading into a short
    // lapse and fail the check.
    const double lectura = lib.GetTiempoCronometro(5);
    QVERIFY(lectura >= antes && lectura <= rtl::Now());
}

void TstTiempo::cronometroAccionInvalida()
{
    lib.IniciarCronometro(3);
    const double lapsoAntes = lib.GetTiempoCronometro(3);
    // The action letters are case-sensitive here, unlike the units of SumaATiempo: lower-case 'i'
    // and 'r' are refused just like the unknown 'X'.
    for (QChar accion : {QChar('i'), QChar('r'), QChar('X')}) {
        try {
            lib.Cronometro(3, accion);
            QFAIL("se aceptó una acción inválida");
        } catch (const rtl::EGeneralError& e) {
            // The whole message is compared, accents included, so rewording it in the library
            // breaks this test.
            QCOMPARE(e.message(), QStringLiteral("Accion inválida para la función Cronometro"));
        }
    }
    // The slot kept its start instant.
    const double lapsoDespues = lib.GetTiempoCronometro(3);
    // Had a refused action cleared the slot, the reading would be the present date and time, and
    // the one-minute limit would catch it.
    QVERIFY(lapsoDespues >= lapsoAntes && lapsoDespues < lapsoAntes + 60.0 / 86400.0);
}

// Values on both sides of the valid range: 0 lies just below slot 1, 6 just above slot 5, and 255
// is the largest a quint8 can carry. Both actions appear, so starting and reading are each
// checked.
void TstTiempo::cronometroRanuraInvalida_data()
{
    QTest::addColumn<int>("ranura");
    QTest::addColumn<QChar>("accion");
    QTest::newRow("ranura 0 iniciar") << 0 << QChar('I');
    QTest::newRow("ranura 6 leer") << 6 << QChar('R');
    QTest::newRow("ranura 255") << 255 << QChar('I');
}

void TstTiempo::cronometroRanuraInvalida()
{
    QFETCH(int, ranura);
    QFETCH(QChar, accion);
    try {
        lib.Cronometro(quint8(ranura), accion);
        QFAIL("se aceptó una ranura inexistente");
    } catch (const rtl::EGeneralError& e) {
        // The message must name the rejected slot; the rest of its wording is left free.
        QVERIFY2(e.message().contains(QString::number(ranura)), qPrintable(e.message()));
    }
}

// The units are H, M, S and L for milliseconds, in either case. Amounts are declared int for the
// table but narrowed to qint16 in the test, so a new row must stay between -32768 and 32767 or it
// would test another number.
void TstTiempo::sumaATiempo_data()
{
    QTest::addColumn<int>("cantidad");
    QTest::addColumn<QChar>("unidad");
    QTest::addColumn<double>("tiempo");
    QTest::addColumn<double>("esperado");

    // 50 + 20 gives 70 minutes: 10 remain and one hour is carried, so 10:50 becomes 11:10.
    QTest::newRow("minutos llevan a la hora")
        << 20 << QChar('M') << EncodeTime(10, 50, 0, 0) << EncodeTime(11, 10, 0, 0);
    QTest::newRow("unidad en minúscula") << 90 << QChar('m') << EncodeTime(8, 0, 0, 0) << EncodeTime(9, 30, 0, 0);
    // 59 s plus 1500 ms is 60.5 s, so the carry passes through the seconds into the minutes and
    // leaves 08:01:00.500.
    QTest::newRow("milisegundos llevan hasta los minutos")
        << 1500 << QChar('L') << EncodeTime(8, 0, 59, 0) << EncodeTime(8, 1, 0, 500);
    QTest::newRow("segundos") << 3600 << QChar('S') << EncodeTime(22, 0, 0, 0) << EncodeTime(23, 0, 0, 0);
    QTest::newRow("hasta el último milisegundo")
        << 1 << QChar('h') << EncodeTime(22, 59, 59, 999) << EncodeTime(23, 59, 59, 999);
    QTest::newRow("cantidad máxima") << 32767 << QChar('L') << 0.0 << EncodeTime(0, 0, 32, 767);
    QTest::newRow("la fecha se descarta")
        << 5 << QChar('M') << EncodeDate(2024, 5, 1) + EncodeTime(7, 0, 0, 0) << EncodeTime(7, 5, 0, 0);
    QTest::newRow("unidad desconocida solo quita la fecha")
        << 5 << QChar('X') << EncodeDate(2024, 5, 1) + EncodeTime(7, 15, 30, 250) << EncodeTime(7, 15, 30, 250);
    // A negative amount borrows like a clock.
    QTest::newRow("menos 90 minutos") << -90 << QChar('M') << EncodeTime(10, 0, 0, 0) << EncodeTime(8, 30, 0, 0);
    QTest::newRow("menos un milisegundo") << -1 << QChar('L') << EncodeTime(10, 0, 0, 0) << EncodeTime(9, 59, 59, 999);
    // Midnight itself is still a valid result: 7 - 7 is 0. One step further back is refused, as
    // the rows of sumaATiempoFueraDelDia show.
    QTest::newRow("hasta medianoche") << -7 << QChar('H') << EncodeTime(7, 0, 0, 0) << 0.0;
}

void TstTiempo::sumaATiempo()
{
    QFETCH(int, cantidad);
    QFETCH(QChar, unidad);
    QFETCH(double, tiempo);
    QFETCH(double, esperado);
    // QCOMPARE on doubles allows a relative difference of about 1e-12, far less than one
    // millisecond of a day, so an error of a single millisecond still fails. Against an expected
    // 0.0 there is no tolerance at all.
    QCOMPARE(lib.SumaATiempo(qint16(cantidad), unidad, tiempo), esperado);
}

void TstTiempo::sumaATiempoFueraDelDia_data()
{
    QTest::addColumn<int>("cantidad");
    QTest::addColumn<QChar>("unidad");
    QTest::addColumn<double>("tiempo");
    QTest::newRow("23:30 más una hora") << 1 << QChar('H') << EncodeTime(23, 30, 0, 0);
    // 23:45 plus 15 minutes is exactly 24:00, which already counts as outside: the day ends at
    // 23:59:59.999 and does not wrap to 0.
    QTest::newRow("23:45 más 15 minutos") << 15 << QChar('M') << EncodeTime(23, 45, 0, 0);
    QTest::newRow("horas sin llevar a días") << 32767 << QChar('H') << 0.0;
    // 30 - 31 leaves minus one minute. A borrow from the hour is impossible at hour 0, so the
    // result is refused and not moved to the previous evening.
    QTest::newRow("antes de medianoche") << -31 << QChar('M') << EncodeTime(0, 30, 0, 0);
    QTest::newRow("un milisegundo antes") << -1 << QChar('L') << 0.0;
}

void TstTiempo::sumaATiempoFueraDelDia()
{
    QFETCH(int, cantidad);
    QFETCH(QChar, unidad);
    QFETCH(double, tiempo);
    QVERIFY_THROWS_EXCEPTION(rtl::EInvalidTime, lib.SumaATiempo(qint16(cantidad), unidad, tiempo));
}

void TstTiempo::formatearFecha_data()
{
    QTest::addColumn<QString>("patron");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("DD/MM/YYYY") << "DD/MM/YYYY"
                                << "05/01/2024";
    QTest::newRow("minúsculas") << "dd/mm/yyyy"
                                << "05/01/2024";
    // Minutes are written NN, because M stands for the month in these patterns.
    QTest::newRow("hora con minutos") << "HH:NN:SS"
                                      << "15:07:09";
    QTest::newRow("am/pm sale en minúscula") << "HH:NN AM/PM"
                                             << "03:07 pm";
    // Lowering reaches quoted text too: 'HOY ES' loses its capitals, while a single D prints the
    // day without a leading zero.
    QTest::newRow("literal en minúscula") << "'HOY ES' D"
                                          << "hoy es 5";
    QTest::newRow("año corto") << "YY-M-D"
                               << "24-1-5";
}

void TstTiempo::formatearFecha()
{
    QFETCH(QString, patron);
    QFETCH(QString, esperado);
    // Day 5 and month 1 differ, so swapped fields would show. One-digit values reveal missing
    // padding, and 15 hours tells the 24-hour form from the 12-hour one.
    const double fecha = EncodeDate(2024, 1, 5) + EncodeTime(15, 7, 9, 0);
    QCOMPARE(lib.FormatearFecha(fecha, patron), esperado);
    // Letter case of the pattern never matters.
    QCOMPARE(lib.FormatearFecha(fecha, patron.toUpper()), lib.FormatearFecha(fecha, patron.toLower()));
}

void TstTiempo::nombreMes_data()
{
    QTest::addColumn<int>("mes");
    QTest::addColumn<QChar>("tipo");
    QTest::addColumn<QString>("esperado");

    const char* completos[12] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                 "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    const char* cortos[12] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN", "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (int m = 1; m <= 12; ++m) {
        QTest::addRow("%d completo", m) << m << QChar('C') << QString::fromLatin1(completos[m - 1]);
        QTest::addRow("%d abreviado", m) << m << QChar('A') << QString::fromLatin1(cortos[m - 1]);
    }
    // Only the capital C asks for the full name among these rows; the lower-case letter gives the
    // short form instead of being refused.
    QTest::newRow("c minúscula abrevia") << 9 << QChar('c') << "SEP";
    // A month outside 1 to 12 yields an empty text, not an exception, for either kind of name.
    QTest::newRow("mes 0") << 0 << QChar('C') << "";
    QTest::newRow("mes 13") << 13 << QChar('C') << "";
    QTest::newRow("mes negativo") << -1 << QChar('A') << "";
}

void TstTiempo::nombreMes()
{
    QFETCH(int, mes);
    QFETCH(QChar, tipo);
    QFETCH(QString, esperado);
    QCOMPARE(lib.NombreMes(qint16(mes), tipo), esperado);
}

// The expected left bound is the greater of the two left ends and the right bound the lesser of
// the two right ends. If they cross, as 20 and 10 do in the first row, both come back null.
void TstTiempo::intersecRangNum_data()
{
    QTest::addColumn<Valor>("izq1");
    QTest::addColumn<Valor>("der1");
    QTest::addColumn<Valor>("izq2");
    QTest::addColumn<Valor>("der2");
    QTest::addColumn<Valor>("izq");
    QTest::addColumn<Valor>("der");

    const Valor nulo{Variant::Null()};
    auto n = [](int v) { return Valor{Variant(qint32(v))}; };
    QTest::newRow("sin solape") << n(1) << n(10) << n(20) << n(30) << nulo << nulo;
    QTest::newRow("solape parcial") << n(1) << n(10) << n(5) << n(30) << n(5) << n(10);
    QTest::newRow("solape al revés") << n(5) << n(30) << n(1) << n(10) << n(5) << n(10);
    // Ranges are closed: sharing the single value 5 counts as an overlap, from 5 to 5.
    QTest::newRow("se tocan en un punto") << n(1) << n(5) << n(5) << n(9) << n(5) << n(5);
    QTest::newRow("contenido") << n(1) << n(100) << n(20) << n(30) << n(20) << n(30);
    // Each bound keeps the type of the input it came from: 2 beats 1.5 and stays an integer, 9.5
    // beats 10 and stays a decimal.
    QTest::newRow("números de distinto tipo")
        << Valor{Variant(1.5)} << n(10) << n(2) << Valor{Variant(9.5)} << n(2) << Valor{Variant(9.5)};
    const Valor d1{Variant::fromDate(EncodeDate(2024, 1, 1))}, d2{Variant::fromDate(EncodeDate(2024, 6, 30))},
        d3{Variant::fromDate(EncodeDate(2024, 3, 1))}, d4{Variant::fromDate(EncodeDate(2024, 12, 31))};
    QTest::newRow("fechas") << d1 << d2 << d3 << d4 << d3 << d2;
    auto t = [](const char* s) { return Valor{Variant(QString::fromLatin1(s))}; };
    QTest::newRow("textos") << t("A") << t("M") << t("F") << t("Z") << t("F") << t("M");
    // Null is neither greater nor less than anything: the other range's bound is taken.
    QTest::newRow("nulo a la izquierda del primero") << nulo << n(10) << n(5) << n(30) << n(5) << n(10);
    QTest::newRow("nulo a la derecha del primero") << n(1) << nulo << n(5) << n(30) << n(5) << n(30);
    // The fallback is the second range's bound, which here is the null itself: 1 is not greater
    // than null, so null is taken and both ends come out null. Exchanging the two ranges therefore
    // changes the result, as the row with the first left end null shows.
    QTest::newRow("nulo a la izquierda del segundo") << n(1) << n(10) << nulo << n(30) << nulo << nulo;
    QTest::newRow("todo nulo") << nulo << nulo << nulo << nulo << nulo << nulo;
}

void TstTiempo::intersecRangNum()
{
    QFETCH(Valor, izq1);
    QFETCH(Valor, der1);
    QFETCH(Valor, izq2);
    QFETCH(Valor, der2);
    QFETCH(Valor, izq);
    QFETCH(Valor, der);
    const TArrayVar r = lib.IntersecRangNum(izq1.v, der1.v, izq2.v, der2.v);
    // On failure the type of the bound is printed, which helps when the value looks right but its
    // type does not.
    QVERIFY2(r[0].identical(izq.v), qPrintable(r[0].typeName()));
    QVERIFY2(r[1].identical(der.v), qPrintable(r[1].typeName()));
}

// Creates a QCoreApplication without a GUI, so these tests run with no display.
QTEST_GUILESS_MAIN(TstTiempo)
#include "tst_tiempo.moc"
