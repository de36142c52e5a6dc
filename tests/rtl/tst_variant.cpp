// The automation variant: conversions, comparisons, arrays and the Qt bridge,
// under the fixed Spanish (Colombia) settings.
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/Variant.h"

#include <QtTest>

#include <cmath>
#include <limits>

using rtl::Currency;
using rtl::Variant;
using rtl::VarType;

// QTest::addColumn and QFETCH need both types known to the meta-type system. The macro specialises
// a Qt template, so it stands outside any namespace and before the first use.
Q_DECLARE_METATYPE(rtl::Variant)
Q_DECLARE_METATYPE(rtl::VarType)

namespace {

// Compares with identical() because == would accept a Smallint 5 where an Integer 5 is expected.
// It is a macro so that a failing QVERIFY2 returns from the test slot itself. Each argument
// appears twice, so pass expressions without side effects.
#define VERIFY_IDENTICAL(actual, expected)                                                                             \
    QVERIFY2(                                                                                                          \
        (actual).identical(expected),                                                                                  \
        qPrintable(QStringLiteral("got %1, expected %2").arg(rtl::toDebugText(actual), rtl::toDebugText(expected))))

// Takes the amount in ten-thousandths, so 15000 means 1.5 and 1 means 0.0001. The value is built
// from an integer and no binary rounding enters the expectation.
Variant cur(qint64 scaled)
{
    return Variant(Currency::fromScaled(scaled));
}

// Before 1899-12-30 the fraction still is the time of day: it moves away from zero.
Variant date(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    // The sign of the day decides how the time is applied. 1899-12-29 06:00 has day -1 and time
    // 0.25, which gives -1.25; adding would give -0.75, which is 18:00 of that day.
    const rtl::TDateTime day = rtl::EncodeDate(y, m, d);
    const rtl::TDateTime time = rtl::EncodeTime(h, n, s, 0);
    return Variant::fromDate(day >= 0 ? day + time : day - time);
}

// Builds an array whose elements are of kind Integer, which matters where a test compares kinds or
// reads the kind from an error text. An empty list gives an array with no elements, not an Empty
// variant.
Variant ints(std::initializer_list<int> values)
{
    QList<Variant> items;
    for (int v : values)
        items.append(Variant(v));
    return Variant(items);
}

} // namespace

// Qt Test runs initTestCase first and then the slots in the order of declaration. A slot ending in
// _data supplies rows to the slot with the same name before the suffix, and the two agree through
// column names and types alone.
class TestVariant : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void conversion_data();
    void conversion();
    void currencyFromDouble_data();
    void currencyFromDouble();

    void comparison_data();
    void comparison();
    void comparisonThatCannotConvert();

    void arrays();
    void byteArrays();
    void arrayEquality();

    void identity();

    void qtBridge_data();
    void qtBridge();
    void fromQtValues_data();
    void fromQtValues();
};

void TestVariant::initTestCase()
{
    // Number and date texts depend on this global setting. It is made before any rows are built or
    // converted, so the results do not follow the locale of the machine.
    rtl::SetFormatSettings(rtl::TFormatSettings::spanishColombia());
}

void TestVariant::conversion_data()
{
    QTest::addColumn<Variant>("input");
    QTest::addColumn<VarType>("target");
    QTest::addColumn<Variant>("expected");
    // Non-empty: the conversion must raise EConvertError whose message contains this text.
    QTest::addColumn<QString>("error");

    // Both lambdas below work on the same four columns. The empty error text is what marks a row
    // as one that must succeed.
    const QString noError;
    const auto ok = [&](const char* name, const Variant& in, VarType t, const Variant& out) {
        QTest::newRow(name) << in << t << out << noError;
    };
    // The expected column gets a placeholder that conversion() does not read for these rows. The
    // message must not be empty, or the row would be treated as a success. It is decoded as UTF-8
    // because of the accented letters.
    const auto fails = [&](const char* name, const Variant& in, VarType t, const char* message) {
        QTest::newRow(name) << in << t << Variant() << QString::fromUtf8(message);
    };

    // Empty converts to 0, the empty text and false; null to nothing.
    ok("empty to integer", Variant(), VarType::I4, Variant(0));
    ok("empty to double", Variant(), VarType::R8, Variant(0.0));
    ok("empty to text", Variant(), VarType::Str, Variant(QString()));
    ok("empty to boolean", Variant(), VarType::Bool, Variant(false));
    // Day number 0 stands for 1899-12-30, so an Empty variant becomes that date and not an error.
    ok("empty to date", Variant(), VarType::Date, Variant::fromDate(0));
    fails("null to integer", Variant::Null(), VarType::I4,
          "No se puede convertir el tipo de variante (Null) a (Integer)");
    // The row before checks the whole sentence. From here a fragment is enough, as it still pins
    // the source and target kinds named in the message.
    fails("null to double", Variant::Null(), VarType::R8, "(Null) a (Double)");
    fails("null to text", Variant::Null(), VarType::Str, "(Null) a (String)");
    fails("null to boolean", Variant::Null(), VarType::Bool, "(Null) a (Boolean)");
    fails("null to date", Variant::Null(), VarType::Date, "(Null) a (Date)");
    fails("null to currency", Variant::Null(), VarType::Currency, "(Null) a (Currency)");
    // The one target that accepts Null is Null itself.
    ok("null to null", Variant::Null(), VarType::Null, Variant::Null());

    // Fractions to integers: halves to even.
    ok("2.5 to integer", Variant(2.5), VarType::I4, Variant(2));
    ok("3.5 to integer", Variant(3.5), VarType::I4, Variant(4));
    ok("-2.5 to integer", Variant(-2.5), VarType::I4, Variant(-2));
    ok("-3.5 to integer", Variant(-3.5), VarType::I4, Variant(-4));
    // The even rule applies to exact halves only; 2.49 and 2.51 go to the nearest integer.
    ok("2.49 to integer", Variant(2.49), VarType::I4, Variant(2));
    ok("2.51 to integer", Variant(2.51), VarType::I4, Variant(3));
    ok("0.5 single to smallint", Variant(0.5f), VarType::I2, Variant(qint16(0)));
    ok("1.5 single to smallint", Variant(1.5f), VarType::I2, Variant(qint16(2)));
    ok("currency 2.5 to integer", cur(25000), VarType::I4, Variant(2));
    ok("currency 3.5 to integer", cur(35000), VarType::I4, Variant(4));
    ok("currency -2.5 to integer", cur(-25000), VarType::I4, Variant(-2));
    // One ten-thousandth above the half is enough to round up to 3. The remainder must therefore
    // be compared exactly and not cut to fewer decimals first.
    ok("currency 2.5001 to integer", cur(25001), VarType::I4, Variant(3));
    // 2024-12-31 is day 45657 and 18:00 adds 0.75, so 45657.75 rounds up to the next day's number.
    ok("date with time to integer", date(2024, 12, 31, 18), VarType::I4, Variant(45657 + 1));
    ok("text 2,5 to integer", Variant("2,5"), VarType::I4, Variant(2));
    ok("text 3,5 to integer", Variant("3,5"), VarType::I4, Variant(4));
    ok("text with blanks to integer", Variant(" 12 "), VarType::I4, Variant(12));
    // True has all bits set in the automation convention, hence -1 and not the 1 of C++.
    ok("boolean true to integer", Variant(true), VarType::I4, Variant(-1));
    ok("boolean false to integer", Variant(false), VarType::I4, Variant(0));

    // Ranges of the integer kinds.
    ok("32767 to smallint", Variant(32767), VarType::I2, Variant(qint16(32767)));
    // One past the upper limit must raise an error instead of wrapping to -32768.
    fails("32768 to smallint", Variant(32768), VarType::I2, "Desbordamiento");
    fails("-32769 to smallint", Variant(-32769), VarType::I2, "Desbordamiento");
    ok("255 to byte", Variant(255), VarType::UI1, Variant(quint8(255)));
    fails("256 to byte", Variant(256), VarType::UI1, "(Integer) a (Byte)");
    fails("-1 to byte", Variant(-1), VarType::UI1, "Desbordamiento");
    fails("-1 to word", Variant(-1), VarType::UI2, "Desbordamiento");
    // A plain cast would turn -1 into 4294967295; the sign has to be checked before narrowing.
    fails("-1 to longword", Variant(qint64(-1)), VarType::UI4, "Desbordamiento");
    fails("128 to shortint", Variant(128), VarType::I1, "Desbordamiento");
    ok("-128 to shortint", Variant(-128), VarType::I1, Variant(qint8(-128)));
    fails("2^31 double to integer", Variant(2147483648.0), VarType::I4, "(Double) a (Integer)");
    // The two neighbours are 2147483647 and 2147483648, and the even one no longer fits. The range
    // must therefore be checked after rounding, since the unrounded value lies less than one above
    // the limit.
    fails("2^31-0.5 rounds to even 2^31: overflow", Variant(2147483647.5), VarType::I4, "Desbordamiento");
    ok("2^31-1.5 rounds to even", Variant(2147483646.5), VarType::I4, Variant(2147483646));
    ok("int64 max to int64", Variant(std::numeric_limits<qint64>::max()), VarType::I8,
       Variant(std::numeric_limits<qint64>::max()));
    fails("uint64 max to int64", Variant(std::numeric_limits<quint64>::max()), VarType::I8, "Desbordamiento");
    fails("-1 to uint64", Variant(qint64(-1)), VarType::UI8, "Desbordamiento");
    // The value is above the signed range, so going through qint64 would print -1.
    ok("uint64 max to text", Variant(std::numeric_limits<quint64>::max()), VarType::Str,
       Variant("18446744073709551615"));
    fails("1e300 to integer", Variant(1e300), VarType::I4, "Desbordamiento");
    fails("infinity to int64", Variant(std::numeric_limits<double>::infinity()), VarType::I8, "Desbordamiento");
    // As a double this number becomes 2^63, which is out of range. The digits have to be read as
    // an integer for the largest value to survive.
    ok("text int64 max to int64 exactly", Variant("9223372036854775807"), VarType::I8,
       Variant(std::numeric_limits<qint64>::max()));
    // The text is a valid number, so the failure is an overflow and not the message about an
    // invalid number.
    fails("text 1e20 to int64", Variant("1E20"), VarType::I8, "Desbordamiento");

    // Texts read by the user's locale (decimal comma, thousands point refused).
    ok("text 1,5 to double", Variant("1,5"), VarType::R8, Variant(1.5));
    ok("text -0,25 to double", Variant("-0,25"), VarType::R8, Variant(-0.25));
    ok("text 1E3 to double", Variant("1E3"), VarType::R8, Variant(1000.0));
    // Refusing the point avoids a silent misreading: neither 1.5 nor 15 is returned.
    fails("text 1.5 to double (point is thousands)", Variant("1.5"), VarType::R8,
          "'1.5' no es un valor numérico válido");
    fails("text 1.234,50 to double", Variant("1.234,50"), VarType::R8, "'1.234,50' no es un valor numérico válido");
    fails("text abc to double", Variant("abc"), VarType::R8, "'abc' no es un valor numérico válido");
    fails("text abc to integer", Variant("abc"), VarType::I4, "'abc' no es un valor numérico válido");
    // An empty text is not the Empty variant: the latter converts to 0, this one is refused.
    fails("empty text to integer", Variant(""), VarType::I4, "'' no es un valor numérico válido");
    // Texts are not read as a boolean on the way to a number, although the same text does convert
    // to Bool below.
    fails("text True is no number", Variant("True"), VarType::R8, "'True' no es un valor numérico válido");
    fails("text 1e400 to double", Variant("1E400"), VarType::R8, "Desbordamiento");
    // A Single ends near 3.4E38, so the value must raise an error rather than become infinity.
    fails("1e300 to single", Variant(1e300), VarType::R4, "(Double) a (Single)");
    ok("1,5 text to currency", Variant("1,5"), VarType::Currency, cur(15000));
    ok("text 31/12/2024 to date", Variant("31/12/2024"), VarType::Date, date(2024, 12, 31));
    ok("text with time to date", Variant("31/12/2024 10:30:15"), VarType::Date, date(2024, 12, 31, 10, 30, 15));
    // A day that the month lacks is refused and does not roll over into March.
    fails("text 31/02/2024 to date", Variant("31/02/2024"), VarType::Date, "'31/02/2024' no es una fecha válida");
    fails("text abc to date", Variant("abc"), VarType::Date, "'abc' no es una fecha válida");

    // Booleans: -1/0 as numbers, "True"/"False" as text; texts True/False or numbers.
    ok("true to double", Variant(true), VarType::R8, Variant(-1.0));
    ok("true to text", Variant(true), VarType::Str, Variant("True"));
    ok("false to text", Variant(false), VarType::Str, Variant("False"));
    ok("text True to boolean", Variant("True"), VarType::Bool, Variant(true));
    ok("text false to boolean", Variant("false"), VarType::Bool, Variant(false));
    ok("text 0 to boolean", Variant("0"), VarType::Bool, Variant(false));
    // The test is for non-zero on the number as read. Rounding to an integer first would make 0.5
    // zero and the result false.
    ok("text 0,5 to boolean", Variant("0,5"), VarType::Bool, Variant(true));
    fails("text si to boolean", Variant("si"), VarType::Bool, "'si' no es un valor lógico válido");
    ok("2 to boolean", Variant(2), VarType::Bool, Variant(true));
    ok("0.0 to boolean", Variant(0.0), VarType::Bool, Variant(false));

    // Numbers to text as FloatToStr; currency with its four decimals at most.
    ok("integer to text", Variant(-42), VarType::Str, Variant("-42"));
    ok("double to text", Variant(1234.5), VarType::Str, Variant("1234,5"));
    ok("double 0.1 to text", Variant(0.1), VarType::Str, Variant("0,1"));
    // Widened to double, this value is about 0.10000000149. The text must be made with the
    // precision of a Single to come out as 0,1.
    ok("single 0.1 to text", Variant(0.1f), VarType::Str, Variant("0,1"));
    ok("currency 1.5 to text", cur(15000), VarType::Str, Variant("1,5"));
    ok("currency 12.3456 to text", cur(123456), VarType::Str, Variant("12,3456"));
    ok("currency -0.0001 to text", cur(-1), VarType::Str, Variant("-0,0001"));
    // The 19 digits exceed what a double can hold, so the text has to come from the scaled
    // integer.
    ok("currency max to text", cur(std::numeric_limits<qint64>::max()), VarType::Str, Variant("922337203685477,5807"));
    // The smallest qint64 has no positive counterpart. Code that negates it to print the digits
    // would overflow.
    ok("currency min to text", cur(std::numeric_limits<qint64>::min()), VarType::Str, Variant("-922337203685477,5808"));
    // A time of midnight is left out of the text; the rows with a time show it in full.
    ok("date to text", date(2024, 12, 31), VarType::Str, Variant("31/12/2024"));
    ok("date before 1899 to text", date(1850, 3, 1), VarType::Str, Variant("01/03/1850"));
    ok("date with time to text", date(2024, 12, 31, 10, 30, 15), VarType::Str, Variant("31/12/2024 10:30:15"));
    // The stored value is -1.25. Its day part is -1 and its fraction, taken without sign, is
    // 06:00.
    ok("date before 1899 with time to text", date(1899, 12, 29, 6), VarType::Str, Variant("29/12/1899 06:00:00"));
    // Day 0 is still printed as a date, so a bare time does not give a text of the time alone.
    ok("time only to text", Variant::fromDate(0.5), VarType::Str, Variant("30/12/1899 12:00:00"));

    // Numbers and dates.
    ok("double to date", Variant(45657.75), VarType::Date, Variant::fromDate(45657.75));
    ok("date to double", date(2024, 12, 31), VarType::R8, Variant(45657.0));
    // 2958465 is 9999-12-31, the last day that fits; the next number must be refused.
    fails("year 10000 to date", Variant(2958466.0), VarType::Date, "(Double) a (Date)");
    ok("integer to currency", Variant(123), VarType::Currency, cur(1230000));
    // Scaling multiplies by 10000, and 1E19 is above the qint64 limit of about 9.22E18. The check
    // has to cover the scaled value, as the input itself fits.
    fails("int64 1e15 to currency", Variant(qint64(1000000000000000LL)), VarType::Currency, "Desbordamiento");
    fails("double 1e16 to currency", Variant(1e16), VarType::Currency, "(Double) a (Currency)");
    ok("currency to double", cur(-12345), VarType::R8, Variant(-1.2345));

    // Arrays are not scalars; byte arrays and arrays of bytes convert into each other.
    fails("array to integer", ints({1}), VarType::I4, "(Array) a (Integer)");
    fails("array to text", ints({1}), VarType::Str, "(Array) a (String)");
    fails("byte array to text", Variant(QByteArray("ab")), VarType::Str, "(Array Byte) a (String)");
    fails("text to array", Variant("ab"), VarType::Array, "(String) a (Array)");
    // The length is passed because the literal starts with a zero byte, which would otherwise end
    // it at once.
    ok("array of integers to byte array", ints({0, 65, 255}), VarType::ByteArray,
       Variant(QByteArray("\x00\x41\xff", 3)));
    // The message names the element's kinds, Integer and Byte, and not those of the arrays. The
    // conversion thus fails at the element 256 with no partial result.
    fails("array with 256 to byte array", ints({1, 256}), VarType::ByteArray, "(Integer) a (Byte)");
    // Elements come out as Byte. The identical() check would reject Integer elements with the same
    // numbers.
    ok("byte array to array", Variant(QByteArray("\x01\xff", 2)), VarType::Array,
       Variant(QList<Variant>{Variant(quint8(1)), Variant(quint8(255))}));
}

void TestVariant::conversion()
{
    QFETCH(Variant, input);
    QFETCH(VarType, target);
    QFETCH(Variant, expected);
    QFETCH(QString, error);

    // The error column selects the path: with no text the result must match in kind and value,
    // otherwise the conversion has to throw.
    if (error.isEmpty()) {
        const Variant actual = input.asType(target);
        VERIFY_IDENTICAL(actual, expected);
        return;
    }
    try {
        const Variant actual = input.asType(target);
        // Reached when asType returned normally, which is the failure here. QFAIL returns from the
        // slot and throws no EConvertError, so the handler below does not swallow it.
        QFAIL(qPrintable(QStringLiteral("expected a conversion error, got %1").arg(rtl::toDebugText(actual))));
    } catch (const rtl::EConvertError& e) {
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
    }
}

void TestVariant::currencyFromDouble_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("scaled");
    // Halves at the fifth decimal, exact in binary, go to the even neighbour.
    QTest::newRow("1/32 = 0.03125") << 0.03125 << qint64(312);
    // 937.5 ten-thousandths goes up to the even 938, while 312.5 in the row above goes down to
    // 312. Together they tell the even rule apart from rounding up or cutting off.
    QTest::newRow("3/32 = 0.09375") << 0.09375 << qint64(938);
    QTest::newRow("-1/32") << -0.03125 << qint64(-312);
    QTest::newRow("12.3456") << 12.3456 << qint64(123456);
    // The scaled amount fits in qint64, but near 2^63 neighbouring doubles lie 1024 apart and this
    // one is not among them. A plain double product would miss the expected digits.
    QTest::newRow("922337203685477") << 922337203685477.0 << qint64(9223372036854770000LL);
}

void TestVariant::currencyFromDouble()
{
    QFETCH(double, value);
    QFETCH(qint64, scaled);
    QCOMPARE(Currency::fromDouble(value).scaled, scaled);
    // The variant must round by the same rule as the direct conversion, so both are held against
    // one expected value.
    QCOMPARE(Variant(value).toCurrency().scaled, scaled);
}

void TestVariant::comparison_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    // -1, 0, 1; 2 = unordered (null involved: every comparison false, != true).
    QTest::addColumn<int>("order");

    // The order describes a against b. Swapped operands need a row of their own, as with text 10
    // and number 9.
    const auto row = [](const char* name, const Variant& a, const Variant& b, int order) {
        QTest::newRow(name) << a << b << order;
    };
    row("1 < 2", Variant(1), Variant(2), -1);
    row("smallint 5 = double 5", Variant(qint16(5)), Variant(5.0), 0);
    // In eight bits 200 would read as -56 or -1 as 255; both sides must be widened before they are
    // compared.
    row("byte 200 > shortint -1", Variant(quint8(200)), Variant(qint8(-1)), 1);
    // Both numbers become 2^53 as doubles, so two integers must not be compared through floating
    // point.
    row("int64 2^53+1 > 2^53 exactly", Variant(qint64(9007199254740993LL)), Variant(qint64(9007199254740992LL)), 1);
    // Cast to signed, the left value would be -1 and come out smaller.
    row("uint64 max > int64 max", Variant(std::numeric_limits<quint64>::max()),
        Variant(std::numeric_limits<qint64>::max()), 1);
    // Converting the integer to double would lose the 1 and report equality, so mixed comparison
    // needs an exact path too.
    row("int64 2^53+1 > double 2^53", Variant(qint64(9007199254740993LL)), Variant(9007199254740992.0), 1);
    row("currency 1.5 = double 1.5", cur(15000), Variant(1.5), 0);
    row("currency 2 = integer 2", cur(20000), Variant(2), 0);
    row("currency 0.0001 > 0", cur(1), Variant(0), 1);
    row("date < later date", date(2024, 1, 1), date(2024, 1, 2), -1);
    row("date = its number", date(2024, 12, 31), Variant(45657), 0);
    row("date with time > date", date(2024, 12, 31, 0, 0, 1), date(2024, 12, 31), 1);
    row("text abc < abd", Variant("abc"), Variant("abd"), -1);
    // Code units decide, 66 against 97; a dictionary order would put "a" first.
    row("text case-sensitive B < a", Variant("B"), Variant("a"), -1);
    row("text a <> A", Variant("a"), Variant("A"), 1);
    row("text 10 < 9 as text", Variant("10"), Variant("9"), -1);
    // One numeric side makes the text a number, 10 against 9. In the row above both sides are
    // texts and "1" sorts before "9".
    row("text 10 > number 9", Variant("10"), Variant(9), 1);
    row("number 9 < text 10", Variant(9), Variant("10"), -1);
    row("text 2,5 = double 2.5", Variant("2,5"), Variant(2.5), 0);
    row("text date = date", Variant("31/12/2024"), date(2024, 12, 31), 0);
    row("empty = empty", Variant(), Variant(), 0);
    // Empty takes the neutral value of the other side's kind: 0 here, the empty text and false in
    // the rows below.
    row("empty = 0", Variant(), Variant(0), 0);
    row("empty < 1", Variant(), Variant(1), -1);
    row("empty = empty text", Variant(), Variant(""), 0);
    row("empty < text a", Variant(), Variant("a"), -1);
    row("empty = false", Variant(), Variant(false), 0);
    row("true = -1", Variant(true), Variant(-1), 0);
    // True counts as -1 against a number, which places it below 1 and also below false.
    row("true < 1", Variant(true), Variant(1), -1);
    row("false < true", Variant(false), Variant(true), -1);
    row("text True = true", Variant("True"), Variant(true), 0);
    row("null vs null", Variant::Null(), Variant::Null(), 2);
    row("null vs 0", Variant::Null(), Variant(0), 2);
    row("0 vs null", Variant(0), Variant::Null(), 2);
    // Null and Empty are different states: Empty equals 0 or an empty text, Null equals nothing,
    // not even Empty.
    row("null vs empty", Variant::Null(), Variant(), 2);
    row("empty text vs null", Variant(""), Variant::Null(), 2);
    row("date vs null", date(2024, 1, 1), Variant::Null(), 2);
    // NaN follows the same pattern as Null: the ordered comparisons and == are false.
    row("NaN vs 1", Variant(std::nan("")), Variant(1), 2);
}

void TestVariant::comparison()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, order);
    // Six operators are checked against one number. For order 2, != is true and the other five are
    // false, so <= must not be written as the negation of >.
    QCOMPARE(a == b, order == 0);
    QCOMPARE(a != b, order != 0);
    QCOMPARE(a < b, order == -1);
    QCOMPARE(a <= b, order == -1 || order == 0);
    QCOMPARE(a > b, order == 1);
    QCOMPARE(a >= b, order == 1 || order == 0);
}

void TestVariant::comparisonThatCannotConvert()
{
    // A text that does not read as a number cannot be compared with one.
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, (void)(Variant("abc") == Variant(1)));
    // The thousands point is refused in comparisons as in conversions, so "1.000" is read neither
    // as 1 nor as 1000.
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, (void)(Variant(1) < Variant("1.000")));
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, (void)(Variant("abc") < Variant(true)));
    // An array is no scalar.
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, (void)(ints({1}) == Variant(1)));
    // Arrays have equality but no order, so < raises an error even when both sides are arrays.
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, (void)(ints({1}) < ints({2})));
    // Null wins over the array: unequal, no error.
    QVERIFY(ints({1}) != Variant::Null());
}

void TestVariant::arrays()
{
    // The argument is a count, not an upper bound: 3 gives the indexes 0 to 2, and the elements
    // start as Empty.
    Variant request = Variant::array(3);
    QVERIFY(request.isArray());
    QCOMPARE(request.arrayLowBound(), 0);
    QCOMPARE(request.arrayHighBound(), 2);
    QCOMPARE(request.arrayCount(), 3);
    QVERIFY(request.at(2).isEmpty());

    request[0] = Variant(7);
    request[1] = Variant("texto");
    request[2] = Variant(QList<Variant>{Variant(QByteArray("ab")), date(2024, 1, 1)});
    QCOMPARE(request.at(0).toInt32(), 7);
    QCOMPARE(request.at(2).arrayCount(), 2);
    QCOMPARE(request.at(2).at(0).toByteArray(), QByteArray("ab"));

    // Copies are independent.
    Variant copy = request;
    copy[0] = Variant(8);
    // Writes two levels down. The inner array must be separated from the original as well, or the
    // date in request would change with it.
    copy[2][1] = Variant::Null();
    QCOMPARE(request.at(0).toInt32(), 7);
    QVERIFY(request.at(2).at(1).type() == VarType::Date);
    QVERIFY(copy.at(2).at(1).isNull());

    // Reading outside the bounds is a range error.
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, request.at(3));
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, request.at(-1));
    // The writable operator checks its bounds too and does not grow the array.
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, request[3]);
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, request.item(3));

    // An array with no elements: high bound -1.
    const Variant none = Variant(QList<Variant>());
    QCOMPARE(none.arrayCount(), 0);
    // With a low bound of 0 the high bound is the count minus one, so a loop from low to high runs
    // zero times.
    QCOMPARE(none.arrayHighBound(), -1);
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, none.at(0));

    // A scalar has no elements.
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, Variant(1).arrayCount());
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, Variant().at(0));
    // A negative count is a range error; a count of zero is a valid array.
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, Variant::array(-1));
}

void TestVariant::byteArrays()
{
    // The explicit length keeps the leading zero byte. The values 0x7f and 0x80 sit on both sides
    // of the signed limit.
    const QByteArray content("\x00\x7f\x80\xff", 4);
    const Variant bytes(content);
    QVERIFY(bytes.isByteArray());
    QCOMPARE(bytes.arrayLowBound(), 0);
    QCOMPARE(bytes.arrayHighBound(), 3);
    // Elements read as unsigned Byte: 0xff is 255, where a signed char would give -1.
    VERIFY_IDENTICAL(bytes.item(3), Variant(quint8(255)));
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, bytes.item(4));
    QCOMPARE(bytes.toByteArray(), content);
    // Goes through an array of Byte elements and back without loss.
    QCOMPARE(bytes.asType(VarType::Array).toByteArray(), content);
    QCOMPARE(Variant(QByteArray()).arrayCount(), 0);
    // A text is not taken as its characters' bytes; the caller must supply a byte array or an
    // array of values that fit a byte.
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, Variant("ab").toByteArray());
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, Variant::Null().toByteArray());
}

void TestVariant::arrayEquality()
{
    QVERIFY(ints({1, 2}) == ints({1, 2}));
    QVERIFY(ints({1, 2}) != ints({1, 3}));
    QVERIFY(ints({1, 2}) != ints({1, 2, 3}));
    QVERIFY(Variant(QByteArray("ab")) == Variant(QByteArray("ab")));
    // The two array forms compare by element values, "a" being 97 and "b" 98, although identical()
    // keeps them apart.
    QVERIFY(Variant(QByteArray("ab")) == ints({97, 98}));
    // Element comparison follows the Null rule, so an array holding Null does not equal another
    // with the same contents. Use identical() to match such arrays.
    QVERIFY(Variant(QList<Variant>{Variant::Null()}) != Variant(QList<Variant>{Variant::Null()}));
}

void TestVariant::identity()
{
    // == compares values across kinds; identical() compares kind and value.
    QVERIFY(Variant(qint16(5)) == Variant(5));
    QVERIFY(!Variant(qint16(5)).identical(Variant(5)));
    QVERIFY(!Variant(1.0f).identical(Variant(1.0)));
    QVERIFY(!Variant(QString()).identical(Variant()));
    QVERIFY(Variant::Null().identical(Variant::Null()));
    QVERIFY(!Variant::Null().identical(Variant()));
    QVERIFY(!Variant::fromDate(5).identical(Variant(5.0)));
    QVERIFY(!Variant(QByteArray("a")).identical(ints({97})));
    const Variant nested(QList<Variant>{Variant(1), Variant(QList<Variant>{Variant("x"), Variant::Null()})});
    Variant same = nested;
    QVERIFY(same.identical(nested));
    // Changes the nested element of the copy from Null to Empty, which identical() must notice at
    // depth.
    same[1][1] = Variant();
    QVERIFY(!same.identical(nested));
    // The debug text gives the kind around each value and nests for arrays, so failure messages
    // show differences that a plain value would hide.
    QCOMPARE(rtl::toDebugText(nested), QStringLiteral("Array([Integer(1), Array([String(\"x\"), Null()])])"));

    QVERIFY(Variant(2).isNumeric());
    QVERIFY(cur(1).isNumeric());
    // Booleans and dates convert to numbers, yet isNumeric() goes by kind and leaves them out, as
    // it does a text of digits.
    QVERIFY(!Variant(true).isNumeric());
    QVERIFY(!Variant::fromDate(1).isNumeric());
    QVERIFY(!Variant("1").isNumeric());
    QCOMPARE(Variant(qint16(1)).typeName(), QStringLiteral("Smallint"));
    QCOMPARE(Variant(1).typeName(), QStringLiteral("Integer"));
    QCOMPARE(Variant("a").typeName(), QStringLiteral("String"));
    QCOMPARE(ints({}).typeName(), QStringLiteral("Array"));

    // Sizes from Qt containers are 64-bit.
    QVERIFY(Variant(QList<int>{1, 2}.size()).identical(Variant(qint64(2))));
}

void TestVariant::qtBridge_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<Variant>("back");

    // Puts one value in both columns, so the round trip must return the same kind and value.
    const auto same = [](const char* name, const Variant& v) { QTest::newRow(name) << v << v; };
    same("empty", Variant());
    same("null", Variant::Null());
    same("smallint", Variant(qint16(-7)));
    same("integer", Variant(123456));
    same("shortint", Variant(qint8(-5)));
    same("byte", Variant(quint8(250)));
    same("word", Variant(quint16(65535)));
    same("longword", Variant(quint32(4000000000u)));
    // The limits of the 64-bit kinds would not survive a detour through double.
    same("int64", Variant(std::numeric_limits<qint64>::min()));
    same("uint64", Variant(std::numeric_limits<quint64>::max()));
    same("single", Variant(0.25f));
    same("double", Variant(-1.5e-7));
    same("boolean", Variant(true));
    same("text", Variant(QStringLiteral("año ñandú")));
    same("byte array", Variant(QByteArray("\x00\x01", 2)));
    same("date with time", date(2024, 2, 29, 23, 59, 58));
    // The negative day number needs its fraction moved away from zero again on the way back from
    // Qt.
    same("date before 1899", date(1850, 3, 1, 6));
    same("nested array", Variant(QList<Variant>{Variant(1), Variant(QList<Variant>{Variant("x")}), Variant::Null()}));
    // A currency leaves its kind behind in the QVariant and returns as Double 1.5, so this row has
    // two different columns.
    QTest::newRow("currency becomes double") << cur(15000) << Variant(1.5);
}

void TestVariant::qtBridge()
{
    QFETCH(Variant, value);
    QFETCH(Variant, back);
    // The bridge is tested as a pair; fromQtValues() checks the incoming half on its own with
    // values made by Qt.
    const Variant roundTrip = Variant::fromQVariant(value.toQVariant());
    VERIFY_IDENTICAL(roundTrip, back);
    // Qt Sql binds a null variant as SQL NULL.
    if (value.isNull())
        QVERIFY(value.toQVariant().isNull());
}

void TestVariant::fromQtValues_data()
{
    QTest::addColumn<QVariant>("qt");
    QTest::addColumn<Variant>("expected");
    QTest::newRow("invalid is empty") << QVariant() << Variant();
    // A QVariant built from a type alone is null but valid, which maps to Null. The invalid one
    // above has no type and maps to Empty.
    QTest::newRow("typed SQL null is null") << QVariant(QMetaType::fromType<int>()) << Variant::Null();
    QTest::newRow("null text column is null") << QVariant(QMetaType::fromType<QString>()) << Variant::Null();
    // In Qt 6 a variant holding a null QString is not itself null, so this stays a text and
    // differs from the row above.
    QTest::newRow("empty text is text") << QVariant(QString()) << Variant(QString());
    QTest::newRow("date") << QVariant(QDate(2024, 12, 31)) << date(2024, 12, 31);
    QTest::newRow("date time") << QVariant(QDateTime(QDate(2024, 12, 31), QTime(6, 0))) << date(2024, 12, 31, 6);
    // 18 of 24 hours is 0.75, placed on day 0 because a QTime carries no date.
    QTest::newRow("time") << QVariant(QTime(18, 0)) << Variant::fromDate(0.75);
    QTest::newRow("character") << QVariant(QChar(u'x')) << Variant("x");
    // The list becomes a general array with String elements, not one joined text.
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                 << Variant(QList<Variant>{Variant("a"), Variant("b")});
}

void TestVariant::fromQtValues()
{
    QFETCH(QVariant, qt);
    QFETCH(Variant, expected);
    VERIFY_IDENTICAL(Variant::fromQVariant(qt), expected);
}

// Provides a QCoreApplication but no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestVariant)
#include "tst_variant.moc"
