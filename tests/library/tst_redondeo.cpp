// Rounding and number formatting of the general library. Amounts are extended
// literals, so the steps that work in single or double precision show their effect.
#include "Extended.h"
#include "library/UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QtTest>

using rtl::Variant;

// A variant in a test table.
struct Valor
{
    Variant v;
};
// QFETCH and addColumn carry values inside QVariant, so the struct must be registered as a
// metatype, at global scope and after its full definition.
Q_DECLARE_METATYPE(Valor)

namespace {
// A locale with a point as decimal separator and no surprises, for the plain cases.
rtl::TFormatSettings puntoDecimal()
{
    // The other settings stay as spanishColombia() gives them; just the two separators are swapped
    // for the plain cases.
    rtl::TFormatSettings fs = rtl::TFormatSettings::spanishColombia();
    fs.DecimalSeparator = QLatin1Char('.');
    fs.ThousandSeparator = QLatin1Char(',');
    return fs;
}
} // namespace

// QtTest runs the private slots in declaration order and feeds a slot from the rows of its _data
// twin. One library object serves all of them, so a test must not depend on state that an earlier
// one left in it.
class TstRedondeo : public QObject
{
    Q_OBJECT
    TDtmGnLibre lib;

private slots:
    // Runs before each data row, not once per slot. Format settings are global, and a failed
    // compare leaves fStFormatearFlotante before it restores them, so they are set again here.
    void init() { rtl::SetFormatSettings(puntoDecimal()); }

    void redondearFloat_data();
    void redondearFloat();
    void redondearFloatEscalaSimple();
    void redondearValor_data();
    void redondearValor();
    void redondearValorPasoCero();
    void redondearVenez_data();
    void redondearVenez();
    void formatearFloat_data();
    void formatearFloat();
    void formatearFloatNoLegible_data();
    void formatearFloatNoLegible();
    void esNumeroEsFecha_data();
    void esNumeroEsFecha();
    void formatFloatDef_data();
    void formatFloatDef();
    void fStFormatearFlotante_data();
    void fStFormatearFlotante();
    void formatearNumero_data();
    void formatearNumero();
    void corregirLongitud_data();
    void corregirLongitud();
};

// The second column is an exponent of ten, not a step. 1250 with 2 gives 12.5, rounds to 13 and
// returns 1300, while -1250 gives -12.5 and is cut to -12, hence -1200. Negative amounts therefore
// do not mirror positive ones.
void TstRedondeo::redondearFloat_data()
{
    QTest::addColumn<long double>("numero");
    QTest::addColumn<int>("potencia");
    QTest::addColumn<long double>("esperado");

    QTest::newRow("1250 a centenas, mitad hacia arriba") << 1250.0L << 2 << 1300.0L;
    QTest::newRow("1249 a centenas") << 1249.0L << 2 << 1200.0L;
    QTest::newRow("-1250 se trunca hacia cero") << -1250.0L << 2 << -1200.0L;
    QTest::newRow("-2.7 a unidades se trunca") << -2.7L << 0 << -2.0L;
    QTest::newRow("0.5 a unidades") << 0.5L << 0 << 1.0L;
    QTest::newRow("2.4999 a unidades") << 2.4999L << 0 << 2.0L;
    // 10^10 is the largest power of ten that single precision holds exactly, since 5^10 = 9765625
    // fits in 24 bits, so the expected value needs no float correction.
    QTest::newRow("potencia 10 exacta") << 15000000000.0L << 10 << 20000000000.0L;
    // Negative powers carry the single-precision scale into the result.
    QTest::newRow("2.345 a centésimas") << 2.345L << -2 << 235.0L * static_cast<long double>(0.01f);
    // 2.5 over the float 0.1 is a hair under 25 and still rounds to 25; multiplying back by the
    // same float gives about 2.500000037, not 2.5.
    QTest::newRow("2.5 a décimas") << 2.5L << -1 << 25.0L * static_cast<long double>(0.1f);
}

void TstRedondeo::redondearFloat()
{
    QFETCH(long double, numero);
    QFETCH(int, potencia);
    QFETCH(long double, esperado);
    // The column is int and is narrowed in the call, so table exponents must stay within the
    // qint16 range.
    QCOMPARE(lib.RedondearFloat(numero, qint16(potencia)), esperado);
}

void TstRedondeo::redondearFloatEscalaSimple()
{
    // Spells out the digits of 235 times the float 0.01. Doing the scale in double or extended
    // precision would print 2.35 here and break this test, even if the table above were changed
    // along with the code.
    QCOMPARE(digitos16(lib.RedondearFloat(2.345L, -2)), QStringLiteral("2.349999947473407"));
}

// Here the second column is the step itself, with one expected value per mode. 7 with step 5 is a
// quotient of 1.4, which becomes 1, 2 and 1, so 5, 10 and 5.
void TstRedondeo::redondearValor_data()
{
    QTest::addColumn<long double>("numero");
    QTest::addColumn<int>("paso");
    QTest::addColumn<long double>("normal");
    QTest::addColumn<long double>("arriba");
    QTest::addColumn<long double>("abajo");

    QTest::newRow("1234.5 paso 100") << 1234.5L << 100 << 1200.0L << 1300.0L << 1200.0L;
    QTest::newRow("1250 paso 100") << 1250.0L << 100 << 1300.0L << 1300.0L << 1200.0L;
    // The quotient is exactly 12, so rounding up must leave it there and not move on to 1300.
    QTest::newRow("1200 ya es múltiplo") << 1200.0L << 100 << 1200.0L << 1200.0L << 1200.0L;
    QTest::newRow("7 paso 5") << 7.0L << 5 << 5.0L << 10.0L << 5.0L;
    QTest::newRow("0.5 paso 1") << 0.5L << 1 << 1.0L << 1.0L << 0.0L;
    // A negative amount comes back unrounded, up to the double-precision quotient.
    const long double negativo = 100.0L * static_cast<long double>(static_cast<double>(-1234.0L / 100));
    QTest::newRow("-1234 sin redondear") << -1234.0L << 100 << negativo << negativo << negativo;
}

void TstRedondeo::redondearValor()
{
    QFETCH(long double, numero);
    QFETCH(int, paso);
    QFETCH(long double, normal);
    QFETCH(long double, arriba);
    QFETCH(long double, abajo);
    QCOMPARE(lib.RedondearValor(numero, paso, trNormal), normal);
    QCOMPARE(lib.RedondearValor(numero, paso, trPorArriba), arriba);
    QCOMPARE(lib.RedondearValor(numero, paso, trPorAbajo), abajo);
    // The expected value repeats the arithmetic of the quotient, so this separate bound shows that
    // the amount really came back almost unchanged.
    if (numero < 0)
        QVERIFY(qAbs(static_cast<double>(normal - numero)) < 1e-9);
}

void TstRedondeo::redondearValorPasoCero()
{
    // Plain floating-point division by zero yields infinity in C++ and throws nothing, so callers
    // depend on the library turning a zero step into this exception.
    QVERIFY_THROWS_EXCEPTION(rtl::EZeroDivide, lib.RedondearValor(12.0L, 0, trNormal));
}

// Rounds to two decimals, but a positive amount goes up once the part beyond the cents is more
// than 0.45 of a cent. 1.2346 is 123.46 cents, and 0.46 lifts it to 124; 1.2345 leaves exactly
// 0.45 and stays at 1.23.
void TstRedondeo::redondearVenez_data()
{
    QTest::addColumn<long double>("numero");
    QTest::addColumn<long double>("esperado");

    QTest::newRow("1.2346 sube") << 1.2346L << 1.24L;
    // 123.451 cents leaves 0.451. Cutting that fraction to two digits before comparing would give
    // 0.45 and wrongly keep 1.23.
    QTest::newRow("1.23451 sube") << 1.23451L << 1.24L;
    QTest::newRow("1.2345: 0.45 no es más de 0.45") << 1.2345L << 1.23L;
    QTest::newRow("1.2349 sube") << 1.2349L << 1.24L;
    QTest::newRow("1.2344 se queda") << 1.2344L << 1.23L;
    QTest::newRow("1.239 sube") << 1.239L << 1.24L;
    QTest::newRow("1.2 exacto") << 1.2L << 1.2L;
    QTest::newRow("0.0046 sube a un centavo") << 0.0046L << 0.01L;
    QTest::newRow("0.0045 queda en cero") << 0.0045L << 0.0L;
    QTest::newRow("0.999 sube a la unidad") << 0.999L << 1.0L;
    QTest::newRow("entero") << 15.0L << 15.0L;
    // Below zero the 0.45 threshold does not apply: -123.5 cents goes to -124 by the usual half
    // rule, while -123.46 in the next row stays at -123.
    QTest::newRow("-1.235 mitad lejos de cero") << -1.235L << -1.24L;
    QTest::newRow("-1.2346 sin umbral") << -1.2346L << -1.23L;
}

void TstRedondeo::redondearVenez()
{
    QFETCH(long double, numero);
    QFETCH(long double, esperado);
    QCOMPARE(lib.RedondearVenez(numero), esperado);
}

// The number is written with the pattern and the text is read back, so the pattern sets the
// precision: 2.345 becomes "2.35" and then 2.35. Ties go away from zero on both sides, unlike the
// negative rows of redondearFloat.
void TstRedondeo::formatearFloat_data()
{
    QTest::addColumn<QString>("formato");
    QTest::addColumn<long double>("numero");
    QTest::addColumn<long double>("esperado");

    QTest::newRow("0.00 redondea a centésimas") << "0.00" << 2.345L << 2.35L;
    QTest::newRow("0.00 negativo") << "0.00" << -2.345L << -2.35L;
    QTest::newRow("0 mitad lejos de cero") << "0" << 2.5L << 3.0L;
    QTest::newRow("0.000") << "0.000" << 1.23456L << 1.235L;
}

void TstRedondeo::formatearFloat()
{
    QFETCH(QString, formato);
    QFETCH(long double, numero);
    QFETCH(long double, esperado);
    QCOMPARE(lib.FormatearFloat(formato, numero), esperado);
}

void TstRedondeo::formatearFloatNoLegible_data()
{
    QTest::addColumn<QString>("formato");
    // With the settings from init this pattern writes 1,234.50, and reading a number does not
    // accept the thousand separator.
    QTest::newRow("separador de miles") << "#,##0.00";
    QTest::newRow("texto literal") << "0.00 'kg'";
}

void TstRedondeo::formatearFloatNoLegible()
{
    QFETCH(QString, formato);
    try {
        // The amount needs four integer digits, or the first pattern would write no separator and
        // the text would be readable.
        lib.FormatearFloat(formato, 1234.5L);
        QFAIL("se leyó un texto que no es un número");
    } catch (const rtl::EConvertError& e) {
        // The message names the text that could not be read.
        const QString texto = rtl::FormatFloat(formato, 1234.5L);
        QVERIFY2(e.message().contains(texto), qPrintable(e.message()));
    }
}

// Numbers count as dates and dates as numbers, because a date is held as a number of days. An
// unassigned variant passes both checks, while null and empty text pass neither; the three must
// not be merged.
void TstRedondeo::esNumeroEsFecha_data()
{
    QTest::addColumn<Valor>("valor");
    QTest::addColumn<bool>("numero");
    QTest::addColumn<bool>("fecha");

    QTest::newRow("vacío cuenta como 0") << Valor{Variant()} << true << true;
    QTest::newRow("nulo") << Valor{Variant::Null()} << false << false;
    QTest::newRow("entero 16 bits") << Valor{Variant(qint16(12))} << true << true;
    QTest::newRow("entero 32 bits") << Valor{Variant(qint32(12))} << true << true;
    QTest::newRow("doble") << Valor{Variant(2.5)} << true << true;
    QTest::newRow("moneda") << Valor{Variant(rtl::Currency::fromScaled(12345))} << true << true;
    QTest::newRow("fecha") << Valor{Variant::fromDate(rtl::EncodeDate(2024, 1, 15))} << true << true;
    QTest::newRow("texto numérico") << Valor{Variant(QStringLiteral("12"))} << true << true;
    QTest::newRow("texto 12A") << Valor{Variant(QStringLiteral("12A"))} << false << false;
    QTest::newRow("texto fecha") << Valor{Variant(QStringLiteral("15/01/2024"))} << false << true;
    QTest::newRow("texto vacío") << Valor{Variant(QString())} << false << false;
    QTest::newRow("arreglo") << Valor{Variant(QList<Variant>{Variant(1)})} << false << false;
}

void TstRedondeo::esNumeroEsFecha()
{
    QFETCH(Valor, valor);
    QFETCH(bool, numero);
    QFETCH(bool, fecha);
    // Taken before the calls so that the last line notices a check that converts or changes the
    // variant it was given.
    const Variant copia = valor.v;
    QCOMPARE(lib.EsNumero(valor.v), numero);
    QCOMPARE(lib.EsFecha(valor.v), fecha);
    QVERIFY(valor.v.identical(copia));
}

// The default of 9.5 goes through the same pattern, hence "9.50". It replaces null and unreadable
// text, but an unassigned variant counts as 0 and does not trigger it.
void TstRedondeo::formatFloatDef_data()
{
    QTest::addColumn<QString>("formato");
    QTest::addColumn<Valor>("valor");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("número") << "0.00" << Valor{Variant(2.5)} << "2.50";
    // 3.25 is an exact binary tie, so "3.3" pins rounding away from zero; rounding to even would
    // give 3.2.
    QTest::newRow("texto numérico") << "0.0" << Valor{Variant(QStringLiteral("3.25"))} << "3.3";
    QTest::newRow("vacío es 0") << "0.00" << Valor{Variant()} << "0.00";
    QTest::newRow("nulo toma el valor por defecto") << "0.00" << Valor{Variant::Null()} << "9.50";
    QTest::newRow("texto no numérico toma el valor por defecto")
        << "0.00" << Valor{Variant(QStringLiteral("abc"))} << "9.50";
}

void TstRedondeo::formatFloatDef()
{
    QFETCH(QString, formato);
    QFETCH(Valor, valor);
    QFETCH(QString, esperado);
    QCOMPARE(lib.FormatFloatDef(formato, valor.v, 9.5L), esperado);
}

// The result has a point and no thousand separator whatever the global settings say, and trailing
// zeros are dropped.
void TstRedondeo::fStFormatearFlotante_data()
{
    QTest::addColumn<long double>("numero");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("3.5") << 3.5L << "3.5";
    QTest::newRow("sin miles") << 1234567.25L << "1234567.25";
    QTest::newRow("negativo") << -0.125L << "-0.125";
    QTest::newRow("entero") << 42.0L << "42";
    QTest::newRow("15 cifras") << 0.1L << "0.1";
}

void TstRedondeo::fStFormatearFlotante()
{
    QFETCH(long double, numero);
    QFETCH(QString, esperado);
    // The comma settings come first because they are the ones that could leak into the text. The
    // next compare proves that the comma is in force; without it the test could pass without
    // testing anything.
    rtl::SetFormatSettings(rtl::TFormatSettings::spanishColombia());
    QCOMPARE(rtl::FormatSettings().DecimalSeparator, QChar(','));
    QCOMPARE(lib.FStFormatearFlotante(numero), esperado);
    rtl::SetFormatSettings(puntoDecimal());
    QCOMPARE(lib.FStFormatearFlotante(numero), esperado);
}

// The integer part, the separator and the rounded decimals are joined as text. Zeros in the
// decimals must survive: 2.05 without separator is "205", not "25".
void TstRedondeo::formatearNumero_data()
{
    QTest::addColumn<long double>("numero");
    QTest::addColumn<QString>("separador");
    QTest::addColumn<int>("decimales");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("1234.5 con coma") << 1234.5L << "," << 2 << "1234,50";
    QTest::newRow("2.05 sin separador") << 2.05L << "" << 2 << "205";
    QTest::newRow("7 entero") << 7.0L << "," << 2 << "7,00";
    QTest::newRow("2.7 con punto") << 2.7L << "." << 2 << "2.70";
    // With no decimals the fraction is dropped, not rounded, and the separator stays: 2.7 gives
    // "2." and 0.999 gives "0.".
    QTest::newRow("0 decimales: texto decimal vacío") << 2.7L << "." << 0 << "2.";
    QTest::newRow("0 decimales no lleva") << 0.999L << "." << 0 << "0.";
    QTest::newRow("3 decimales") << 1.5L << "," << 3 << "1,500";
    QTest::newRow("mitad lejos de cero") << 0.125L << "." << 2 << "0.13";
    QTest::newRow("4 decimales") << 3.14159L << "," << 4 << "3,1416";
    // 0.999 rounds to 100 hundredths, which no longer fits two digits, so one unit is carried into
    // the integer part and the decimals become 00.
    QTest::newRow("fracción que llega a la unidad") << 0.999L << "," << 2 << "1,00";
    QTest::newRow("llevada sobre un entero") << 9.9999L << "." << 3 << "10.000";
    // The integer part of -0.5 is 0 and has no sign of its own, so the minus must come from the
    // whole number.
    QTest::newRow("negativo con entero 0") << -0.5L << "," << 2 << "-0,50";
    QTest::newRow("negativo") << -1234.567L << "." << 2 << "-1234.57";
    QTest::newRow("negativo que lleva") << -2.999L << "." << 2 << "-3.00";
    // A negative count behaves like 0 decimals.
    QTest::newRow("decimales negativos") << 5.5L << "," << -1 << "5,";
    QTest::newRow("separador de varios caracteres") << 12.5L << " y " << 1 << "12 y 5";
}

void TstRedondeo::formatearNumero()
{
    QFETCH(long double, numero);
    QFETCH(QString, separador);
    QFETCH(int, decimales);
    QFETCH(QString, esperado);
    QCOMPARE(lib.FormatearNumero(numero, separador, qint16(decimales)), esperado);
}

void TstRedondeo::corregirLongitud_data()
{
    QTest::addColumn<int>("longitud");
    QTest::addColumn<QString>("cadena");
    QTest::addColumn<QChar>("truncamiento");
    QTest::addColumn<QChar>("relleno");
    QTest::addColumn<QChar>("justificacion");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("corta a la derecha") << 3 << "ABCDE" << QChar('D') << QChar(' ') << QChar('D') << "ABC";
    QTest::newRow("corta a la izquierda") << 3 << "ABCDE" << QChar('I') << QChar(' ') << QChar('D') << "CDE";
    QTest::newRow("rellena a la izquierda") << 5 << "AB" << QChar('D') << QChar('0') << QChar('D') << "000AB";
    QTest::newRow("rellena a la derecha") << 5 << "AB" << QChar('D') << QChar('0') << QChar('I') << "AB000";
    // Codes are case sensitive, and an unknown one gives an empty string instead of the original
    // text.
    QTest::newRow("truncamiento en minúscula") << 3 << "ABCDE" << QChar('d') << QChar(' ') << QChar('D') << "";
    QTest::newRow("justificación en minúscula") << 5 << "AB" << QChar('D') << QChar('0') << QChar('d') << "";
    // A text of the right length comes back before either code is looked at, so even invalid codes
    // do no harm here.
    QTest::newRow("misma longitud ignora los códigos") << 3 << "ABC" << QChar('x') << QChar(' ') << QChar('x') << "ABC";
    QTest::newRow("longitud negativa") << -1 << "" << QChar('D') << QChar(' ') << QChar('D') << "";
    QTest::newRow("longitud 0") << 0 << "ABC" << QChar('I') << QChar(' ') << QChar('D') << "";
    QTest::newRow("texto vacío relleno") << 4 << "" << QChar('D') << QChar('*') << QChar('I') << "****";
}

void TstRedondeo::corregirLongitud()
{
    QFETCH(int, longitud);
    QFETCH(QString, cadena);
    QFETCH(QChar, truncamiento);
    QFETCH(QChar, relleno);
    QFETCH(QChar, justificacion);
    QFETCH(QString, esperado);
    QCOMPARE(lib.CorregirLongitud(qint16(longitud), cadena, truncamiento, relleno, justificacion), esperado);
}

// These tests need no window system, so a core application is enough. The moc include must follow
// the class, because Q_OBJECT is used inside a source file.
QTEST_GUILESS_MAIN(TstRedondeo)
#include "tst_redondeo.moc"
