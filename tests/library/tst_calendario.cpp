// Calendar arithmetic of the general library: civil and 360-day commercial counts,
// date shifting, loose date building and month limits.
#include "library/UGnLibre.h"
#include "rtl/Exceptions.h"
#include <QtTest>

using rtl::EncodeDate;
using rtl::EncodeTime;

// Dates travel as doubles, with whole days before the point and the time of day as the fraction,
// so the tables can add 0.5 for noon or 14 for two weeks. One library object serves all the tests.
class TstCalendario : public QObject
{
    Q_OBJECT
    TDtmGnLibre lib;

private slots:
    void diasEntre_data();
    void diasEntre();
    void encodeDateC_data();
    void encodeDateC();
    void sumaAFecha_data();
    void sumaAFecha();
    void sumaAFechaComerc_data();
    void sumaAFechaComerc();
    void unidadInvalida();
    void validarLimites_data();
    void validarLimites();
    void partesYLimitesDelMes_data();
    void partesYLimitesDelMes();
    void ultimoDiaFallaEnSiglo();
    void esBisiesto_data();
    void esBisiesto();
};

// Each row feeds the same dates to DiasEntre ("entre") and DiasEntreConsol ("consol"). Both count
// the first and the last day, so forward counts are the difference plus one. Type "A" counts real
// days, "C" counts months of 30 days.
void TstCalendario::diasEntre_data()
{
    QTest::addColumn<double>("ini");
    QTest::addColumn<double>("fin");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<int>("entre");
    QTest::addColumn<int>("consol");

    const double ene1 = EncodeDate(2024, 1, 1);
    QTest::newRow("enero civil") << ene1 << EncodeDate(2024, 1, 31) << "A" << 31 << 31;
    // The 31st is taken as the 30th: 30 - 1 + 1 = 30.
    QTest::newRow("enero comercial: el 31 cuenta como 30") << ene1 << EncodeDate(2024, 1, 31) << "C" << 30 << 30;
    QTest::newRow("año bisiesto civil") << ene1 << EncodeDate(2024, 12, 31) << "A" << 366 << 366;
    // Eleven months of 30 days, then 30 - 1 + 1 for December: 330 + 30 = 360.
    QTest::newRow("año comercial") << ene1 << EncodeDate(2024, 12, 31) << "C" << 360 << 360;
    // 28 February ends the month in 2023, so as an end date it counts as the 30th: 30 - 1 + 1 =
    // 30. In the leap year of the next row it stays 28.
    QTest::newRow("febrero común: fin movido al 30")
        << EncodeDate(2023, 2, 1) << EncodeDate(2023, 2, 28) << "C" << 30 << 30;
    QTest::newRow("febrero bisiesto: el 28 no es fin de mes")
        << EncodeDate(2024, 2, 1) << EncodeDate(2024, 2, 28) << "C" << 28 << 28;
    // The end moves from 31 to 30, which is also the start, so just one day is left.
    QTest::newRow("30 al 31 de enero") << EncodeDate(2023, 1, 30) << EncodeDate(2023, 1, 31) << "C" << 1 << 1;
    // The plain formula would give 12 * 30 + 28 - 28 + 1 = 361. For this pair of dates DiasEntre
    // gives one day less and DiasEntreConsol one day more.
    QTest::newRow("caso especial de febrero")
        << EncodeDate(2023, 2, 28) << EncodeDate(2024, 2, 28) << "C" << 360 << 362;
    // With noon added the start no longer matches the special pair, so both functions fall back to
    // the plain 361.
    QTest::newRow("una hora del día rompe el caso especial")
        << EncodeDate(2023, 2, 28) + 0.5 << EncodeDate(2024, 2, 28) << "C" << 361 << 361;
    // The start becomes the 30th: 30 for the month step, plus 30 - 30 + 1, makes 31.
    QTest::newRow("inicio el 31 cuenta como 30")
        << EncodeDate(2023, 3, 31) << EncodeDate(2023, 4, 30) << "C" << 31 << 31;
    // As a start date 28 February keeps its number: 30 + 15 - 28 + 1 = 18. Moved to the 30th it
    // would give 16.
    QTest::newRow("inicio a fin de febrero no se mueve")
        << EncodeDate(2023, 2, 28) << EncodeDate(2023, 3, 15) << "C" << 18 << 18;
    // DiasEntre takes the distance without its sign, 1 + 1 = 2, while DiasEntreConsol keeps it, -1
    // + 1 = 0. The next row shows the same with two days: 3 against -1.
    QTest::newRow("civil al revés") << EncodeDate(2024, 3, 15) << EncodeDate(2024, 3, 14) << "A" << 2 << 0;
    QTest::newRow("civil al revés dos días") << EncodeDate(2024, 3, 15) << EncodeDate(2024, 3, 13) << "A" << 3 << -1;
    // The fraction is dropped from the difference, not from each date: 1.5 days become 1, plus one
    // is 2. Cutting the dates first would give 3.
    QTest::newRow("fracciones de día se descartan")
        << EncodeDate(2024, 3, 1) + 0.75 << EncodeDate(2024, 3, 3) + 0.25 << "A" << 2 << 2;
    // The commercial count keeps its sign in both functions: two months back is -60, 10 - 15 is
    // -5, plus one makes -64.
    QTest::newRow("comercial negativo") << EncodeDate(2024, 3, 15) << EncodeDate(2024, 1, 10) << "C" << -64 << -64;
    QTest::newRow("solo cuenta la primera letra") << ene1 << EncodeDate(2024, 1, 31) << "Comercial" << 30 << 30;
    // The letter is case-sensitive. A type that is neither "A" nor "C", an empty one included,
    // gives 0 and no error.
    QTest::newRow("tipo en minúscula") << ene1 << EncodeDate(2024, 1, 31) << "c" << 0 << 0;
    QTest::newRow("tipo vacío") << ene1 << EncodeDate(2024, 1, 31) << "" << 0 << 0;
    QTest::newRow("tipo desconocido") << ene1 << EncodeDate(2024, 1, 31) << "X" << 0 << 0;
    // 72 685 and 71 641 days do not fit in 16 bits: both wrap modulo 65 536.
    QTest::newRow("civil pasa de 16 bits") << EncodeDate(1900, 1, 1) << EncodeDate(2099, 1, 1) << "A" << 7149 << 7149;
    // 199 years of 360 days plus one make 71 641, and 71 641 - 65 536 = 6105.
    QTest::newRow("comercial pasa de 16 bits")
        << EncodeDate(1900, 1, 1) << EncodeDate(2099, 1, 1) << "C" << 6105 << 6105;
}

void TstCalendario::diasEntre()
{
    QFETCH(double, ini);
    QFETCH(double, fin);
    QFETCH(QString, tipo);
    QFETCH(int, entre);
    QFETCH(int, consol);
    // The results are cast to int because QCOMPARE wants both sides of the same type and the
    // columns are int.
    QCOMPARE(int(lib.DiasEntre(ini, fin, tipo)), entre);
    QCOMPARE(int(lib.DiasEntreConsol(ini, fin, tipo)), consol);
}

// Months outside 1 to 12 carry into the year, and days up to 31 are cut to the month's end. What
// can't be made valid that way raises EInvalidDate, marked here by -1.
void TstCalendario::encodeDateC_data()
{
    QTest::addColumn<int>("ano");
    QTest::addColumn<int>("mes");
    QTest::addColumn<int>("dia");
    QTest::addColumn<double>("esperado"); // -1: invalid date

    QTest::newRow("mes 0 es diciembre anterior") << 2024 << 0 << 15 << EncodeDate(2023, 12, 15);
    QTest::newRow("mes 13 es enero siguiente") << 2023 << 13 << 5 << EncodeDate(2024, 1, 5);
    // Month 0 is December 2023 and month -12 December 2022, so -13 is the November before it.
    QTest::newRow("mes -13 es noviembre dos años antes") << 2024 << -13 << 10 << EncodeDate(2022, 11, 10);
    // A multiple of twelve must stay December of the following year and not turn into a month 0
    // two years on.
    QTest::newRow("mes 24") << 2023 << 24 << 1 << EncodeDate(2024, 12, 1);
    QTest::newRow("31 de febrero común") << 2023 << 2 << 31 << EncodeDate(2023, 2, 28);
    QTest::newRow("29 de febrero común") << 2023 << 2 << 29 << EncodeDate(2023, 2, 28);
    QTest::newRow("30 de febrero bisiesto") << 2024 << 2 << 30 << EncodeDate(2024, 2, 29);
    QTest::newRow("31 de febrero 2000") << 2000 << 2 << 31 << EncodeDate(2000, 2, 29);
    QTest::newRow("31 de abril") << 2023 << 4 << 31 << EncodeDate(2023, 4, 30);
    QTest::newRow("31 de noviembre") << 2023 << 11 << 31 << EncodeDate(2023, 11, 30);
    QTest::newRow("31 de diciembre se queda") << 2023 << 12 << 31 << EncodeDate(2023, 12, 31);
    // The carry has to come before the cut: month 14 of 2024 is February 2025, so 31 drops to 28.
    // Using the leap year 2024 would give 29.
    QTest::newRow("carry con fin de febrero") << 2024 << 14 << 31 << EncodeDate(2025, 2, 28);
    // Only days 29 to 31 are cut back. From 32 upwards, and from 0 downwards, the day is refused
    // instead of being moved into another month.
    QTest::newRow("día 32") << 2023 << 1 << 32 << -1.0;
    QTest::newRow("día 0") << 2023 << 5 << 0 << -1.0;
    QTest::newRow("día negativo") << 2023 << 5 << -3 << -1.0;
    // The leap rule used for the cut looks at divisibility by four only, so 30 becomes 29. The
    // calendar has no 29 February 1900, and building the date fails.
    QTest::newRow("1900 se recorta al 29, que no existe") << 1900 << 2 << 30 << -1.0;
    QTest::newRow("año 0") << 0 << 6 << 1 << -1.0;
    // The carry leads to December of year 0, below the first valid year. The next row fails at the
    // other end, above 9999.
    QTest::newRow("mes 0 del año 1") << 1 << 0 << 1 << -1.0;
    QTest::newRow("año 10000") << 10000 << 1 << 1 << -1.0;
}

void TstCalendario::encodeDateC()
{
    QFETCH(int, ano);
    QFETCH(int, mes);
    QFETCH(int, dia);
    QFETCH(double, esperado);
    // All real dates in the table are positive numbers, so a negative value can safely mean that
    // an exception is expected.
    if (esperado < 0) {
        QVERIFY_THROWS_EXCEPTION(rtl::EInvalidDate, lib.EncodeDateC(qint16(ano), qint16(mes), qint16(dia)));
        return;
    }
    QCOMPARE(lib.EncodeDateC(qint16(ano), qint16(mes), qint16(dia)), esperado);
}

void TstCalendario::sumaAFecha_data()
{
    QTest::addColumn<int>("cantidad");
    QTest::addColumn<QChar>("unidad");
    QTest::addColumn<double>("fecha");
    QTest::addColumn<bool>("ajuste");
    QTest::addColumn<double>("esperado");

    // Half past three in the afternoon, to tell the units that keep the time of day from those
    // that drop it.
    const double conHora = EncodeDate(2024, 1, 10) + EncodeTime(15, 30, 0, 0);
    QTest::newRow("31 ene + 1 mes bisiesto")
        << 1 << QChar('M') << EncodeDate(2024, 1, 31) << false << EncodeDate(2024, 2, 29);
    QTest::newRow("31 ene + 1 mes común")
        << 1 << QChar('M') << EncodeDate(2023, 1, 31) << false << EncodeDate(2023, 2, 28);
    // The adjustment makes the result one day later: 1 March instead of 29 February.
    QTest::newRow("31 ene + 1 mes con ajuste")
        << 1 << QChar('M') << EncodeDate(2024, 1, 31) << true << EncodeDate(2024, 3, 1);
    QTest::newRow("31 mar - 1 mes") << -1 << QChar('M') << EncodeDate(2024, 3, 31) << false << EncodeDate(2024, 2, 29);
    QTest::newRow("mes en minúscula") << 1 << QChar('m') << EncodeDate(2023, 1, 31) << false << EncodeDate(2023, 2, 28);
    // December plus 13 is month 25, which is January two years on, and the 31st fits there.
    QTest::newRow("mes cruza el año") << 13 << QChar('M') << EncodeDate(2023, 12, 31) << false
                                      << EncodeDate(2025, 1, 31);
    // Month steps return a whole date. The week and day rows below start from the same value and
    // keep its time.
    QTest::newRow("mes quita la hora") << 1 << QChar('M') << conHora << false << EncodeDate(2024, 2, 10);
    QTest::newRow("29 feb + 1 año") << 1 << QChar('A') << EncodeDate(2024, 2, 29) << false << EncodeDate(2025, 2, 28);
    // 'A' and 'Y' both mean years, in either case for 'Y'. Four years back is a leap year again,
    // so the 29th survives, unlike in the row before.
    QTest::newRow("año con Y") << -4 << QChar('Y') << EncodeDate(2024, 2, 29) << false << EncodeDate(2020, 2, 29);
    QTest::newRow("año en minúscula") << 1 << QChar('y') << EncodeDate(2024, 2, 29) << false << EncodeDate(2025, 2, 28);
    QTest::newRow("2 semanas conservan la hora") << 2 << QChar('S') << conHora << false << conHora + 14;
    QTest::newRow("días conservan la hora") << -5 << QChar('d') << conHora << false << conHora - 5;
    // 27 February plus 3 is 1 March in a leap year, and the adjustment adds one more day.
    QTest::newRow("días con ajuste") << 3 << QChar('D') << EncodeDate(2024, 2, 27) << true << EncodeDate(2024, 3, 2);
}

void TstCalendario::sumaAFecha()
{
    QFETCH(int, cantidad);
    QFETCH(QChar, unidad);
    QFETCH(double, fecha);
    QFETCH(bool, ajuste);
    QFETCH(double, esperado);
    QCOMPARE(lib.SumaAFecha(qint16(cantidad), unidad, fecha, ajuste), esperado);
    // With any calendar other than 'C' the commercial form is the same operation.
    QCOMPARE(lib.SumaAFechaComerc(qint16(cantidad), unidad, fecha, ajuste, QChar('A')), esperado);
}

void TstCalendario::sumaAFechaComerc_data()
{
    QTest::addColumn<int>("cantidad");
    QTest::addColumn<QChar>("unidad");
    QTest::addColumn<double>("fecha");
    QTest::addColumn<bool>("ajuste");
    QTest::addColumn<QChar>("calendario");
    QTest::addColumn<double>("esperado");

    // Twenty plain days end on 4 February. 31 January lies on the way and doesn't count as a
    // commercial day, so the result moves one day further.
    QTest::newRow("15 ene + 20 días comerciales")
        << 20 << QChar('D') << EncodeDate(2024, 1, 15) << false << QChar('C') << EncodeDate(2024, 2, 5);
    // The starting day belongs to the stretch as well: being a 31st, it pushes even a shift of
    // zero to the next day.
    QTest::newRow("31 ene + 0 días comerciales")
        << 0 << QChar('D') << EncodeDate(2024, 1, 31) << false << QChar('C') << EncodeDate(2024, 2, 1);
    QTest::newRow("unidad en minúscula") << 20 << QChar('d') << EncodeDate(2024, 1, 15) << false << QChar('C')
                                         << EncodeDate(2024, 2, 5);
    // 45 plain days from 20 December end on 3 February. The stretch holds 31 December and 31
    // January, so two days are added.
    QTest::newRow("dos 31 en el tramo") << 45 << QChar('D') << EncodeDate(2023, 12, 20) << false << QChar('C')
                                        << EncodeDate(2024, 2, 5);
    // 51 plain days end on 30 January, with only 31 December on the way. The added day lands on 31
    // January, and that 31st is not looked at again, otherwise the result would be 1 February.
    QTest::newRow("un 31 entre los días añadidos no cuenta")
        << 51 << QChar('D') << EncodeDate(2023, 12, 10) << false << QChar('C') << EncodeDate(2024, 1, 31);
    // The adjustment first moves the start to 31 January, which then counts as a 31st and adds a
    // day. Adjusting at the end would stop at 31 January.
    QTest::newRow("ajuste antes de contar")
        << 0 << QChar('D') << EncodeDate(2024, 1, 30) << true << QChar('C') << EncodeDate(2024, 2, 1);
    // Going backwards the 31st has no effect, although 31 January lies between the two dates.
    QTest::newRow("cantidad negativa: días simples")
        << -10 << QChar('D') << EncodeDate(2024, 2, 5) << false << QChar('C') << EncodeDate(2024, 1, 26);
    QTest::newRow("calendario civil: días simples")
        << 20 << QChar('D') << EncodeDate(2024, 1, 15) << false << QChar('A') << EncodeDate(2024, 2, 4);
    // Unlike the unit, the calendar letter is case-sensitive: 'c' is treated as any other
    // calendar.
    QTest::newRow("calendario en minúscula: días simples")
        << 20 << QChar('D') << EncodeDate(2024, 1, 15) << false << QChar('c') << EncodeDate(2024, 2, 4);
    QTest::newRow("meses comerciales como SumaAFecha")
        << 1 << QChar('M') << EncodeDate(2024, 1, 31) << false << QChar('C') << EncodeDate(2024, 2, 29);
}

void TstCalendario::sumaAFechaComerc()
{
    QFETCH(int, cantidad);
    QFETCH(QChar, unidad);
    QFETCH(double, fecha);
    QFETCH(bool, ajuste);
    QFETCH(QChar, calendario);
    QFETCH(double, esperado);
    QCOMPARE(lib.SumaAFechaComerc(qint16(cantidad), unidad, fecha, ajuste, calendario), esperado);
}

// Both functions must refuse the unit with the same text, which names SumaAFecha even when the
// commercial form was called.
void TstCalendario::unidadInvalida()
{
    const QString texto = QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha");
    const double fecha = EncodeDate(2024, 1, 15);
    for (QChar unidad : {QChar('X'), QChar('H'), QChar(' ')}) {
        try {
            lib.SumaAFecha(1, unidad, fecha, false);
            QFAIL("SumaAFecha aceptó una unidad inválida");
        } catch (const rtl::EGeneralError& e) {
            QCOMPARE(e.message(), texto);
        }
        try {
            // Calendar 'C' is passed on purpose, so that the commercial path is shown to refuse
            // bad units too.
            lib.SumaAFechaComerc(1, unidad, fecha, false, QChar('C'));
            QFAIL("SumaAFechaComerc aceptó una unidad inválida");
        } catch (const rtl::EGeneralError& e) {
            QCOMPARE(e.message(), texto);
        }
    }
}

// "com" is the day that ValidarLimFecCalCom leaves and "inic" the one from
// ValidarLimFecCalComInic. The first also moves the last day of February to 30, the second only
// changes a 31.
void TstCalendario::validarLimites_data()
{
    QTest::addColumn<int>("ano");
    QTest::addColumn<int>("mes");
    QTest::addColumn<int>("dia");
    QTest::addColumn<int>("com");
    QTest::addColumn<int>("inic");

    QTest::newRow("28 feb común") << 2023 << 2 << 28 << 30 << 28;
    QTest::newRow("28 feb bisiesto se queda") << 2024 << 2 << 28 << 28 << 28;
    QTest::newRow("29 feb bisiesto") << 2024 << 2 << 29 << 30 << 29;
    // 2100 divides by four and so passes as a leap year here. The functions take loose parts and
    // build no date, so a day missing from the calendar raises no error.
    QTest::newRow("29 feb 2100 cuenta como bisiesto") << 2100 << 2 << 29 << 30 << 29;
    QTest::newRow("31 enero") << 2023 << 1 << 31 << 30 << 30;
    // For February the first function looks only for the month's last day, 28 in 2023, and leaves
    // 31 alone. The second turns a 31 into 30 in any month.
    QTest::newRow("31 en febrero solo lo cambia Inic") << 2023 << 2 << 31 << 31 << 30;
    QTest::newRow("30 abril") << 2023 << 4 << 30 << 30 << 30;
    QTest::newRow("día corriente") << 2023 << 7 << 15 << 15 << 15;
}

void TstCalendario::validarLimites()
{
    QFETCH(int, ano);
    QFETCH(int, mes);
    QFETCH(int, dia);
    QFETCH(int, com);
    QFETCH(int, inic);
    // The functions change their arguments in place, so they need real variables of exactly this
    // type.
    quint16 y = quint16(ano), m = quint16(mes), d = quint16(dia);
    lib.ValidarLimFecCalCom(y, m, d);
    QCOMPARE(int(d), com);
    QCOMPARE(int(y), ano);
    QCOMPARE(int(m), mes);
    // Restored because the first call may have changed the day. Year and month were just found
    // unchanged and can be used again.
    d = quint16(dia);
    lib.ValidarLimFecCalComInic(y, m, d);
    QCOMPARE(int(d), inic);
    QCOMPARE(int(y), ano);
    QCOMPARE(int(m), mes);
}

void TstCalendario::partesYLimitesDelMes_data()
{
    QTest::addColumn<double>("fecha");
    QTest::addColumn<int>("ano");
    QTest::addColumn<int>("mes");
    QTest::addColumn<int>("dia");
    QTest::addColumn<double>("primeroMes");
    QTest::addColumn<double>("ultimoMes");

    // The fraction must not leak into the results: the month's limits come back as whole days.
    QTest::newRow("10 feb 2023 con hora")
        << EncodeDate(2023, 2, 10) + 0.625 << 2023 << 2 << 10 << EncodeDate(2023, 2, 1) << EncodeDate(2023, 2, 28);
    QTest::newRow("31 dic 2024") << EncodeDate(2024, 12, 31) << 2024 << 12 << 31 << EncodeDate(2024, 12, 1)
                                 << EncodeDate(2024, 12, 31);
    QTest::newRow("15 feb 2024") << EncodeDate(2024, 2, 15) << 2024 << 2 << 15 << EncodeDate(2024, 2, 1)
                                 << EncodeDate(2024, 2, 29);
    QTest::newRow("31 ene 2023") << EncodeDate(2023, 1, 31) << 2023 << 1 << 31 << EncodeDate(2023, 1, 1)
                                 << EncodeDate(2023, 1, 31);
    QTest::newRow("30 abr") << EncodeDate(2023, 4, 30) << 2023 << 4 << 30 << EncodeDate(2023, 4, 1)
                            << EncodeDate(2023, 4, 30);
}

void TstCalendario::partesYLimitesDelMes()
{
    QFETCH(double, fecha);
    QFETCH(int, ano);
    QFETCH(int, mes);
    QFETCH(int, dia);
    QFETCH(double, primeroMes);
    QFETCH(double, ultimoMes);
    QCOMPARE(int(lib.Year(fecha)), ano);
    QCOMPARE(int(lib.Month(fecha)), mes);
    QCOMPARE(int(lib.Day(fecha)), dia);
    // The year's limits depend on the year alone, so they are worked out here and need no column
    // in the table.
    QCOMPARE(lib.EneroPrimero(fecha), EncodeDate(ano, 1, 1));
    QCOMPARE(lib.DiciembreUltimo(fecha), EncodeDate(ano, 12, 31));
    QCOMPARE(lib.PrimerDiaDelMes(fecha), primeroMes);
    QCOMPARE(lib.UltimoDiaDelMes(fecha), ultimoMes);
}

void TstCalendario::ultimoDiaFallaEnSiglo()
{
    // The forward month lands on 29 February 2100, which the platform rejects.
    QVERIFY_THROWS_EXCEPTION(rtl::EInvalidDate, lib.UltimoDiaDelMes(EncodeDate(2100, 1, 30)));
    // One month on from the 28th is 28 February, a real date in 2100, so the same month works from
    // this day. From the 30th the day is first cut to 29, by the divide-by-four rule.
    QCOMPARE(lib.UltimoDiaDelMes(EncodeDate(2100, 1, 28)), EncodeDate(2100, 1, 31));
}

// Divisibility by four decides alone. 2000 is a leap year under the full calendar rule too, so
// 1900 and 2100 are the rows that pin the difference. The dates cut to 29 February in the other
// tables depend on it.
void TstCalendario::esBisiesto_data()
{
    QTest::addColumn<int>("ano");
    QTest::addColumn<bool>("bisiesto");
    QTest::newRow("2000") << 2000 << true;
    QTest::newRow("2024") << 2024 << true;
    QTest::newRow("2100 sin excepción de siglo") << 2100 << true;
    QTest::newRow("1900 sin excepción de siglo") << 1900 << true;
    QTest::newRow("2023") << 2023 << false;
    QTest::newRow("2022") << 2022 << false;
}

void TstCalendario::esBisiesto()
{
    QFETCH(int, ano);
    QFETCH(bool, bisiesto);
    QCOMPARE(lib.EsBisiesto(quint16(ano)), bisiesto);
}

QTEST_GUILESS_MAIN(TstCalendario)
#include "tst_calendario.moc"
