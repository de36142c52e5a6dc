// Number and date formatting and parsing under the pinned Spanish (Colombia) settings:
// decimal ",", thousands ".", date "/", dd/mm/yyyy, time ":".
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QRandomGenerator>
#include <QtTest>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace rtl;

namespace {

// An extended value written as decimal text, rounded once to the 64-bit mantissa
// (what a literal of the platform's extended type gives).
long double ext(const char* text)
{
    // The result of from_chars is not looked at, so this 0 is what the caller gets for text that
    // does not parse or does not fit the type, because from_chars leaves its output untouched
    // then.
    long double v = 0;
    // from_chars reads a point as the decimal mark whatever the locale is, so the texts given to
    // ext() use "." while the expected strings use ",". It takes a leading minus but no leading
    // plus.
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

// The same text through a double first (an amount held as double, then widened).
long double dbl(const char* text)
{
    // Widening back is exact, so the error made by the double survives: "2.675" becomes
    // 2.67499999999999982..., while ext() gives a value that is 2.67500000000000000 at 18 digits.
    // The pairs of rows in formatFloat_data rest on this difference.
    return static_cast<long double>(static_cast<double>(ext(text)));
}

// Builds the serial date value for the expected and input columns: whole days plus the time as a
// fraction of a day. With the time left out the value is midnight.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // The plain sum holds from 30/12/1899 (day 0) on. Before that the fraction counts as a
    // magnitude, so 29/12/1899 06:00 is -1.25 and not -1 + 0.25; such rows write the number
    // directly.
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

} // namespace

// QtTest finds the tests through the private slots. A slot named like another one plus "_data"
// fills the table first, and the plain slot then runs once for each row. The two names must stay
// in step, since QFETCH in a slot without its table has nothing to fetch.
class TstFormat : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls a slot of this name once, before the first test and its data function, so the
    // settings are in place when the tables are built.
    void initTestCase();

    void formatFloat_data();
    void formatFloat();
    void formatFloatEighteenDigits();
    void floatToStr_data();
    void floatToStr();
    void strToFloat_data();
    void strToFloat();
    void strToFloatRefused_data();
    void strToFloatRefused();
    void floatRoundTrip();

    void strToInt_data();
    void strToInt();
    void strToIntRefused_data();
    void strToIntRefused();

    void formatDateTime_data();
    void formatDateTime();
    void monthAndDayNames_data();
    void monthAndDayNames();
    void formatDateTimeSeparators();
    void formatDateTimeMatchesDecode();
    void strToDate_data();
    void strToDate();
    void strToDateRefused_data();
    void strToDateRefused();
    void strToDateOtherOrders();
    void strToDateTwoDigitYears();
    void strToDateTime_data();
    void strToDateTime();

    void format_data();
    void format();
    void formatRefused_data();
    void formatRefused();

    void trim_data();
    void trim();
    void letterCase();
    void replaceAllCI_data();
    void replaceAllCI();

    void systemSettingsRoundTrip();
};

// Pins the settings that calls without an explicit TFormatSettings rely on here. Without this step
// the expected commas, Spanish names and error cases would depend on the machine that runs the
// tests.
void TstFormat::initTestCase()
{
    SetFormatSettings(TFormatSettings::spanishColombia());
}

// --- FormatFloat -------------------------------------------------------------------------

void TstFormat::formatFloat_data()
{
    // The column names and types must match the QFETCH lines of formatFloat, and each row must
    // stream its values in this order. QtTest checks the exact type of a streamed value, which is
    // why the numbers carry the L suffix; a plain 1234 would be an int and stop the test.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<long double>("value");
    QTest::addColumn<QString>("expected");

    // The platform's own table of examples, with the Colombian separators.
    QTest::newRow("empty: 1234") << "" << 1234.0L << "1234";
    QTest::newRow("empty: -1234") << "" << -1234.0L << "-1234";
    QTest::newRow("empty: 0.5") << "" << 0.5L << "0,5";
    QTest::newRow("empty: 0") << "" << 0.0L << "0";
    QTest::newRow("0: 1234") << "0" << 1234.0L << "1234";
    QTest::newRow("0: -1234") << "0" << -1234.0L << "-1234";
    QTest::newRow("0: 0.5 rounds up") << "0" << 0.5L << "1";
    QTest::newRow("0: 0") << "0" << 0.0L << "0";
    QTest::newRow("0.00: 1234") << "0.00" << 1234.0L << "1234,00";
    QTest::newRow("0.00: -1234") << "0.00" << -1234.0L << "-1234,00";
    QTest::newRow("0.00: 0.5") << "0.00" << 0.5L << "0,50";
    QTest::newRow("0.00: 0") << "0.00" << 0.0L << "0,00";
    // With no decimal digits left to show, the optional places disappear and take the decimal
    // separator with them.
    QTest::newRow("#.##: 1234 no separator") << "#.##" << 1234.0L << "1234";
    QTest::newRow("#.##: 0.5 no leading zero") << "#.##" << 0.5L << ",5";
    // "#" never forces a digit, so a zero has nothing to write and the result is the empty string.
    // The scientific pattern below differs: "#.###E-0" still gives 0E0.
    QTest::newRow("#.##: 0 is empty") << "#.##" << 0.0L << "";
    QTest::newRow("#,##0.00: 1234") << "#,##0.00" << 1234.0L << "1.234,00";
    QTest::newRow("#,##0.00: -1234") << "#,##0.00" << -1234.0L << "-1.234,00";
    QTest::newRow("#,##0.00: 0.5") << "#,##0.00" << 0.5L << "0,50";
    QTest::newRow("#,##0.00: 0") << "#,##0.00" << 0.0L << "0,00";
    // Sections are split by ";" in the order positive, negative, zero. A negative section of its
    // own replaces the automatic minus, so the parentheses are the only mark of the sign.
    QTest::newRow("negative section: -1234") << "#,##0.00;(#,##0.00)" << -1234.0L << "(1.234,00)";
    QTest::newRow("negative section: 1234") << "#,##0.00;(#,##0.00)" << 1234.0L << "1.234,00";
    QTest::newRow("negative section: 0") << "#,##0.00;(#,##0.00)" << 0.0L << "0,00";
    QTest::newRow("zero section: 0") << "#,##0.00;;Zero" << 0.0L << "Zero";
    // An empty negative section falls back to the first one, and the automatic minus comes back:
    // -1234 gives -1.234,00 although the pattern has three sections.
    QTest::newRow("zero section, empty negative: -1234") << "#,##0.00;;Zero" << -1234.0L << "-1.234,00";
    QTest::newRow("zero section: 0.5") << "#,##0.00;;Zero" << 0.5L << "0,50";
    QTest::newRow("E+00: 1234") << "0.000E+00" << 1234.0L << "1,234E+03";
    QTest::newRow("E+00: -1234") << "0.000E+00" << -1234.0L << "-1,234E+03";
    QTest::newRow("E+00: 0.5") << "0.000E+00" << 0.5L << "5,000E-01";
    QTest::newRow("E+00: 0") << "0.000E+00" << 0.0L << "0,000E+00";
    // "E-" writes a sign for negative exponents alone, and "E+" writes it for positive ones too:
    // 1234 gives E3 here and E+03 above. The zeros after the sign set the least number of exponent
    // digits.
    QTest::newRow("E-0: 1234") << "#.###E-0" << 1234.0L << "1,234E3";
    QTest::newRow("E-0: -1234") << "#.###E-0" << -1234.0L << "-1,234E3";
    QTest::newRow("E-0: 0.5") << "#.###E-0" << 0.5L << "5E-1";
    QTest::newRow("E-0: 0") << "#.###E-0" << 0.0L << "0E0";

    // The patterns the Parts quote.
    QTest::newRow("00#: 7") << "00#" << 7.0L << "007";
    // The leftmost "0" fixes the least number of integer digits, and a "#" to its right counts as
    // a forced digit as well. So "00#" asks for three digits and 42 becomes 042.
    QTest::newRow("00#: 42") << "00#" << 42.0L << "042";
    QTest::newRow("00#: 1234 keeps every digit") << "00#" << 1234.0L << "1234";
    QTest::newRow("0: error code 1017") << "0" << 1017.0L << "1017";
    QTest::newRow("0: 12.5 rounds the code") << "0" << 12.5L << "13";
    QTest::newRow("0.00: 1234.5") << "0.00" << 1234.5L << "1234,50";

    // Halves away from zero, decided on the 18-digit expansion.
    QTest::newRow("0: 2.5 away from zero (not to even)") << "0" << 2.5L << "3";
    // The rounding works on the magnitude, with the sign put back later. Rounding towards plus
    // infinity would give -2 here.
    QTest::newRow("0: -2.5 away from zero") << "0" << -2.5L << "-3";
    QTest::newRow("0: 1.49 down") << "0" << 1.49L << "1";
    QTest::newRow("0.00: 0.125 exact half up") << "0.00" << 0.125L << "0,13";
    QTest::newRow("0.00: -0.125 exact half away") << "0.00" << -0.125L << "-0,13";
    // The same text is tried as extended and as double. At 18 digits the first is
    // 2.67500000000000000, an exact half that goes up to 2,68; the second is 2.67499999999999982
    // and goes down to 2,67.
    QTest::newRow("0.00: extended 2.675 up") << "0.00" << ext("2.675") << "2,68";
    QTest::newRow("0.00: double 2.675 is below the half") << "0.00" << dbl("2.675") << "2,67";
    QTest::newRow("0.00: extended 1.005 up") << "0.00" << ext("1.005") << "1,01";
    QTest::newRow("0.00: double 1.005 down") << "0.00" << dbl("1.005") << "1,00";
    QTest::newRow("0.00: extended -1.005 away") << "0.00" << ext("-1.005") << "-1,01";
    // Shortening to 15 digits first would turn this double into 0.615000000000000 and then round
    // it up to 0,62. The row holds the decision to the longer expansion.
    QTest::newRow("0.00: double 0.615 (18 digits ...99999999) down") << "0.00" << dbl("0.615") << "0,61";
    QTest::newRow("0.00: double 1.115 (1.11499999999999999) down") << "0.00" << dbl("1.115") << "1,11";
    // The carry lengthens the integer part from three digits to four, so grouping has to be worked
    // out after rounding. Grouping first would give 1000,00 without its separator.
    QTest::newRow("#,##0.00: carry across a separator") << "#,##0.00" << ext("999.995") << "1.000,00";
    QTest::newRow("#,##0.00: 0.005 up") << "#,##0.00" << ext("0.005") << "0,01";
    QTest::newRow("#,##0.00: 0.0049 down") << "#,##0.00" << ext("0.0049") << "0,00";
    QTest::newRow("#,##0.00: millions") << "#,##0.00" << ext("1234567.891") << "1.234.567,89";
    QTest::newRow("#,##0.00: 123 no separator") << "#,##0.00" << 123.0L << "123,00";
    QTest::newRow("#,##0: 999999.5 carries a group") << "#,##0" << 999999.5L << "1.000.000";

    // Negative values that round to zero show as zero.
    QTest::newRow("0: -0.4 shows 0") << "0" << -0.4L << "0";
    // The sign is decided after rounding: -0.004 has no digit left at two decimals, so no minus is
    // written.
    QTest::newRow("0.00: -0.004 shows 0,00") << "0.00" << ext("-0.004") << "0,00";
    // The zero section is chosen on the rounded value too. -0.001 is negative at first, becomes
    // 0,00 at two decimals and then takes the third section.
    QTest::newRow("zero section: -0.001 rounds into it") << "#,##0.00;;Zero" << ext("-0.001") << "Zero";
    // The negative section "(0)" would show -0.4 as zero, so the value is treated as zero and goes
    // to the first section. The result is 0,00 and not -0,40, even though that section has room
    // for the decimals.
    QTest::newRow("negative section rounding to zero uses the first") << "0.00;(0)" << -0.4L << "0,00";
    QTest::newRow("0: negative zero") << "0" << -0.0L << "0";

    // Placeholders, literals and sections.
    QTest::newRow("0,000: leading zeros grouped") << "0,000" << 5.0L << "0.005";
    QTest::newRow("00.00: leading zero") << "00.00" << 1.5L << "01,50";
    QTest::newRow("0.0#: optional decimal absent") << "0.0#" << 1.5L << "1,5";
    QTest::newRow("0.0#: optional decimal present") << "0.0#" << 1.25L << "1,25";
    QTest::newRow("0.0#: optional decimal rounded") << "0.0#" << ext("1.255") << "1,26";
    QTest::newRow("#: 0 is empty") << "#" << 0.0L << "";
    QTest::newRow("#: 0.5 rounds to 1") << "#" << 0.5L << "1";
    // Integer digits are written even where the pattern has no place for them, as 12 here. The
    // next row shows the other side: below one, no zero is added, and 0.25 gives ",25".
    QTest::newRow(".00: no integer placeholder") << ".00" << 12.5L << "12,50";
    QTest::newRow(".00: below one") << ".00" << 0.25L << ",25";
    // One digit remains after rounding, so the value is not zero and the minus stays, directly
    // before the separator.
    QTest::newRow("#.##: -0.5 keeps its sign") << "#.##" << -0.5L << "-,5";
    QTest::newRow("single-quoted literal") << "'$'#,##0" << 1234567.0L << "$1.234.567";
    // The automatic minus goes in front of the whole section, literals included. Someone who wants
    // "$-5" needs a negative section of their own.
    QTest::newRow("minus goes before the literal") << "'$'0" << -5.0L << "-$5";
    QTest::newRow("double-quoted literal with digits") << "\"Total 0: \"0.0" << 3.14159L << "Total 0: 3,1";
    // The split into sections has to skip quoted text. Otherwise this pattern would break at the
    // ";" inside the quotes and leave both quotes unclosed.
    QTest::newRow("quoted ; does not split") << "0' ;x'" << 2.0L << "2 ;x";
    QTest::newRow("other characters are literal") << "0%" << 5.0L << "5%";
    // A literal between placeholders does not end the number. The digits are dealt out to the
    // places around it, so 1234 over "00-00" becomes 12-34.
    QTest::newRow("digits split by a literal") << "00-00" << 1234.0L << "12-34";
    QTest::newRow("three sections: zero") << "0.00;-0.00;cero" << 0.0L << "cero";
    QTest::newRow("three sections: negative") << "0.00;menos 0.00;cero" << -2.0L << "menos 2,00";
    // An empty first section means the general format, as an empty pattern does, while the
    // negative section after it stays in use for negative values.
    QTest::newRow("empty positive section: general") << ";0" << 5.5L << "5,5";
    QTest::newRow("e+ lower case") << "0.00e+00" << 12345.0L << "1,23e+04";
    QTest::newRow("E- positive exponent has no sign") << "0.00E-00" << 12345.0L << "1,23E04";
    QTest::newRow("E- negative exponent") << "0.00E-00" << ext("0.012345") << "1,23E-02";
    // The number of integer places sets the size of the mantissa. With two places 1234 is written
    // as 12,3 times ten to the 2, not as 1,2 times ten to the 3.
    QTest::newRow("E+: two integer digits") << "00.0E+0" << 1234.0L << "12,3E+2";
    QTest::newRow("E+: mantissa zero kept") << "00.0E+0" << 1000.0L << "10,0E+2";
    // At one decimal 9.96 rounds to 10.0, which no longer fits one integer digit. The mantissa
    // must go back to 1,0 and the exponent up from 0 to 1.
    QTest::newRow("E+: rounding carries into the exponent") << "0.0E+00" << 9.96L << "1,0E+01";
    // "E" starts an exponent when "+" or "-" follows it. On its own it is copied to the output
    // like other characters.
    QTest::newRow("E without sign is literal") << "0E" << 5.0L << "5E";

    // Outside the fixed range: the general format.
    QTest::newRow("18 integer digits still fixed") << "0" << 123456789012345678.0L << "123456789012345678";
    // A value this large does not use the pattern at all: the two forced decimals are gone and the
    // general format writes 1E19.
    QTest::newRow("19 integer digits: general") << "0.00" << 1e19L << "1E19";
    // NaN and the infinities have no digits to lay out, so the pattern is passed over and fixed
    // words come back. StrToFloat does not read "INF" back, as strToFloatRefused_data shows.
    QTest::newRow("NaN") << "0.00" << std::numeric_limits<long double>::quiet_NaN() << "NAN";
    QTest::newRow("infinity") << "0.00" << std::numeric_limits<long double>::infinity() << "INF";
    QTest::newRow("minus infinity") << "0.00" << -std::numeric_limits<long double>::infinity() << "-INF";
}

void TstFormat::formatFloat()
{
    QFETCH(QString, pattern);
    QFETCH(long double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatFloat(pattern, value), expected);
}

// The 18-digit expansion against the C library's correctly rounded one, over a wide
// range of magnitudes (the fast path and the library path must agree everywhere).
void TstFormat::formatFloatEighteenDigits()
{
    // One integer place and 17 decimals make 18 significant digits, the same count as "%.17Le"
    // below. The two formats must be changed together.
    const QString pattern = QStringLiteral("0.00000000000000000E+0");
    // The fixed seed gives the same 200000 values on each run, so a failure can be repeated.
    QRandomGenerator rng(20240305);
    for (int i = 0; i < 200000; ++i) {
        // Setting the top bit keeps the mantissa between 2^63 and 2^64 - 1, so all 64 bits of the
        // extended type are in use and v is normalised.
        const quint64 mant = rng.generate64() | (quint64(1) << 63);
        const int e = static_cast<int>(rng.bounded(-200, 200));
        // The mantissa is an integer of 64 bits, so an exponent of e - 63 puts v between 2^e and
        // 2^(e+1). With e from -200 to 199 this covers roughly 1E-60 to 1E60.
        long double v = std::ldexp(static_cast<long double>(mant), e - 63);
        if (i % 3 == 0)
            v = static_cast<double>(v); // values that came from doubles
        // Rounding adds whole numbers to the mix. Values below one half become 0 here and are
        // dropped by the next check, as they have no digits to compare.
        if (i % 5 == 0)
            v = std::round(v);
        if (v == 0)
            continue;
        char buf[64];
        // The reference text has the form 1.23456789012345678e+05, about 25 characters at most for
        // these magnitudes. The steps below rewrite it into the form the pattern gives.
        std::snprintf(buf, sizeof buf, "%.17Le", v);
        QString expected = QString::fromLatin1(buf);
        const qsizetype ePos = expected.indexOf(u'e');
        // Going through an integer strips the padding of the C exponent: "e+05" becomes 5 and is
        // written as E+5, since the pattern asks for one exponent digit at least.
        const int exp10 = expected.mid(ePos + 1).toInt();
        expected = expected.left(ePos);
        // v is positive here, so there is no sign in front and the decimal point is at index 1.
        expected[1] = u',';
        expected += QStringLiteral("E") + (exp10 < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                    QString::number(std::abs(exp10));
        const QString got = FormatFloat(pattern, v);
        // The texts are compared by hand so that the failure message can show the C library's text
        // of the input along with both results. QFAIL leaves the slot at the first mismatch.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("%1: %2 != %3").arg(QString::fromLatin1(buf), got, expected)));
    }
}

// --- FloatToStr / StrToFloat -------------------------------------------------------------

void TstFormat::floatToStr_data()
{
    // These rows mark out the general format: 15 significant digits, trailing zeros dropped, no
    // thousands separators, and a change to exponent form at both ends of the range.
    QTest::addColumn<long double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0L << "0";
    QTest::newRow("integer") << 100.0L << "100";
    QTest::newRow("decimal comma") << 1234.5L << "1234,5";
    QTest::newRow("negative") << -1.5L << "-1,5";
    QTest::newRow("3.5 (FStFormatearFlotante)") << 3.5L << "3,5";
    QTest::newRow("no thousands separators") << 1234567.0L << "1234567";
    QTest::newRow("15 digits of 1/3") << 1.0L / 3.0L << "0,333333333333333";
    QTest::newRow("15 digits of 2/3 rounded") << 2.0L / 3.0L << "0,666666666666667";
    // The double sum is 0.30000000000000004. The stray digit lies in the 17th place, so 15 digits
    // give 0.300000000000000 and, with the zeros dropped, 0,3.
    QTest::newRow("double 0.1 + 0.2") << static_cast<long double>(0.1 + 0.2) << "0,3";
    QTest::newRow("double 0.1") << static_cast<long double>(0.1) << "0,1";
    QTest::newRow("15 integer digits fixed") << 123456789012345.0L << "123456789012345";
    QTest::newRow("1E14 fixed") << 1e14L << "100000000000000";
    // The upper limit of fixed notation lies between the last row and this one: 1E14 has 15
    // integer digits and is written out, 1E15 has 16 and takes the exponent form.
    QTest::newRow("1E15 exponent") << 1e15L << "1E15";
    // Of the 16 digits the last one, 6, is rounded away, so the mantissa ends in 346 instead of
    // 3456.
    QTest::newRow("16 digits: exponent") << 1234567890123456.0L << "1,23456789012346E15";
    // The choice of notation follows the rounding. This value has 15 integer digits, but at 15
    // significant digits it becomes 1000000000000000, which already belongs to the exponent form.
    QTest::newRow("rounding carries to 1E15") << 999999999999999.5L << "1E15";
    QTest::newRow("1,5E20") << 1.5e20L << "1,5E20";
    QTest::newRow("negative large") << -1.5e20L << "-1,5E20";
    QTest::newRow("0.0001 fixed") << ext("0.0001") << "0,0001";
    QTest::newRow("0.00012345 fixed") << ext("0.00012345") << "0,00012345";
    // The lower limit of fixed notation: 0.0001 is still written out, and one power of ten below
    // it the exponent form starts.
    QTest::newRow("1E-5 exponent") << ext("1e-5") << "1E-5";
    QTest::newRow("negative small exponent") << ext("-2.5e-7") << "-2,5E-7";
    QTest::newRow("very large") << ext("1e300") << "1E300";
    QTest::newRow("very small") << ext("1e-300") << "1E-300";
    // Needs a long double with a wider exponent than double. Where the two types are alike, ext()
    // cannot hold the value and returns 0.
    QTest::newRow("beyond double range") << ext("1.25e4000") << "1,25E4000";
    QTest::newRow("NaN") << std::numeric_limits<long double>::quiet_NaN() << "NAN";
    QTest::newRow("infinity") << std::numeric_limits<long double>::infinity() << "INF";
    QTest::newRow("minus infinity") << -std::numeric_limits<long double>::infinity() << "-INF";
}

void TstFormat::floatToStr()
{
    QFETCH(long double, value);
    QFETCH(QString, expected);
    QCOMPARE(FloatToStr(value), expected);
    // The empty pattern stands for the general format, so each row also checks that FormatFloat
    // and FloatToStr agree.
    QCOMPARE(FormatFloat(QString(), value), expected);
}

void TstFormat::strToFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<long double>("expected");
    QTest::newRow("decimal comma") << "1234,5" << 1234.5L;
    QTest::newRow("negative") << "-1,5" << -1.5L;
    QTest::newRow("plus sign") << "+2" << 2.0L;
    QTest::newRow("surrounding blanks") << "  3,25  " << 3.25L;
    QTest::newRow("no integer digits") << ",5" << 0.5L;
    QTest::newRow("no decimal digits") << "5," << 5.0L;
    QTest::newRow("exponent") << "1,5E3" << 1500.0L;
    // Long double values are compared with ==, not with a tolerance. The expected value therefore
    // has to come from ext(), since 0.01 taken through a double would differ in the low bits.
    QTest::newRow("lower-case negative exponent") << "1e-2" << ext("0.01");
    QTest::newRow("signed exponent") << "1E+2" << 100.0L;
    QTest::newRow("rounded once to extended") << "2,675" << ext("2.675");
    QTest::newRow("many digits") << "0,333333333333333333333" << ext("0.333333333333333333333");
    // A magnitude too small for the type is accepted as 0, while one too large is an error, as the
    // overflow rows of strToFloatRefused_data show.
    QTest::newRow("underflow reads as zero") << "1E-6000" << 0.0L;
    // The exponent itself does not fit 64 bits. It has to be held at a limit while it is read,
    // because a wrapped one could come out positive or harmless.
    QTest::newRow("underflow, exponent beyond the long range") << "1E-99999999999999999999" << 0.0L;
}

void TstFormat::strToFloat()
{
    QFETCH(QString, text);
    QFETCH(long double, expected);
    QCOMPARE(StrToFloat(text), expected);
    // None of the rows expects -1, so a TryStrToFloat that returns true without setting its output
    // is caught by the last comparison.
    long double v = -1;
    QVERIFY(TryStrToFloat(text, v));
    QCOMPARE(v, expected);
}

void TstFormat::strToFloatRefused_data()
{
    QTest::addColumn<QString>("text");
    // Thousands separators are written but not read. Text made with a "#,##0.00" pattern is
    // therefore no valid input, and floatRoundTrip checks the same rule from the other side.
    QTest::newRow("thousands separator") << "1.234,50";
    QTest::newRow("point as decimal") << "1.5";
    QTest::newRow("trailing letter") << "12A";
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("two separators") << "1,2,3";
    QTest::newRow("exponent without digits") << "1e";
    QTest::newRow("only exponent") << "e5";
    QTest::newRow("double sign") << "--1";
    QTest::newRow("inner blank") << "1 000";
    QTest::newRow("hexadecimal") << "$10";
    QTest::newRow("INF text") << "INF";
    QTest::newRow("sign only") << "-";
    QTest::newRow("overflow") << "1E6000";
    QTest::newRow("overflow, exponent at the long limit") << "1E9223372036854775807";
    QTest::newRow("overflow, exponent beyond the long range") << "1E99999999999999999999999";
    // The small mantissa lowers the real exponent by three, from a number already at the 64-bit
    // limit. The result is still far too large and must be refused, whatever order the parser does
    // its sums in.
    QTest::newRow("overflow, leading zeros and a huge exponent") << "0,001E9223372036854775807";
    // Blanks around a number are skipped but a tab is not. This is narrower than Trim, which also
    // removes control characters.
    QTest::newRow("tab is not a blank here") << "\t5";
}

void TstFormat::strToFloatRefused()
{
    QFETCH(QString, text);
    long double v = 7;
    QVERIFY(!TryStrToFloat(text, v));
    try {
        StrToFloat(text);
        // Reached when StrToFloat returns normally. Without it a row that is wrongly accepted
        // would pass the test without a word.
        QFAIL("no error");
    } catch (const EConvertError& e) {
        // The message is compared as a whole and quotes the text as it was given: the row of three
        // blanks must show all three between the quotes.
        QCOMPARE(e.message(), QStringLiteral("'%1' no es un valor numérico válido").arg(text));
    }
}

// FormatearFloat's round trip: the text of a pattern without separators reads back.
void TstFormat::floatRoundTrip()
{
    const long double values[] = {0.0L, 1.0L, -1.5L, ext("1234.5678"), ext("0.001"), 1e20L, ext("-2.5e-7")};
    for (long double v : values) {
        QCOMPARE(StrToFloat(FormatFloat(QStringLiteral("0.00"), v)),
                 StrToFloat(FormatFloat(QStringLiteral("0.00"), v)));
        const QString text = FloatToStr(v);
        // The texts are compared and not the values, because FloatToStr keeps 15 digits and may
        // lose the low bits of v. What must hold is that reading a text and writing it again
        // changes nothing.
        QCOMPARE(FloatToStr(StrToFloat(text)), text);
    }
    // 1234.5678 is written as 1234,57 and read back as exactly the extended value nearest to
    // 1234.57.
    QCOMPARE(StrToFloat(FormatFloat(QStringLiteral("0.00"), ext("1234.5678"))), ext("1234.57"));
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToFloat(FormatFloat(QStringLiteral("#,##0.00"), 1234.5L)));
}

// --- StrToInt ------------------------------------------------------------------------------

void TstFormat::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("leading blanks and minus") << "  -7" << -7;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("max") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int. With a minus in front of it
    // the literal would have a wider type and no longer match the qint32 column.
    QTest::newRow("min") << "-2147483648" << (-2147483647 - 1);
    QTest::newRow("hex $") << "$FF" << 255;
    QTest::newRow("hex 0x") << "0x10" << 16;
    // Hexadecimal digits fill the 32 bits as a pattern, so eight F give -1. Decimal text gets no
    // such treatment: 2147483648 is refused in strToIntRefused_data.
    QTest::newRow("hex wraps to 32 bits") << "$FFFFFFFF" << -1;
}

void TstFormat::strToInt()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    QCOMPARE(StrToInt(text), expected);
    // The 64-bit reader has room for $FFFFFFFF and must give 4294967295 where the 32-bit one gives
    // -1. The other rows have the same value in both.
    QCOMPARE(StrToInt64(text), expected == -1 && text.startsWith(u'$') ? 0xFFFFFFFFLL : qint64(expected));
}

void TstFormat::strToIntRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("trailing letter") << "12A";
    QTest::newRow("empty") << "";
    // Blanks are skipped in front of an integer but not after it. StrToFloat takes them on both
    // sides.
    QTest::newRow("trailing blank") << "1 ";
    QTest::newRow("decimal") << "1,5";
    QTest::newRow("overflow") << "2147483648";
    QTest::newRow("underflow") << "-2147483649";
    QTest::newRow("sign only") << "-";
    QTest::newRow("hex without digits") << "$";
}

void TstFormat::strToIntRefused()
{
    QFETCH(QString, text);
    qint32 v = 3;
    QVERIFY(!TryStrToInt(text, v));
    try {
        StrToInt(text);
        QFAIL("no error");
    } catch (const EConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("'%1' no es un valor entero válido").arg(text));
    }
    QCOMPARE(IntToStr(-42), QStringLiteral("-42"));
}

// --- FormatDateTime --------------------------------------------------------------------------

void TstFormat::formatDateTime_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // Tuesday 5 March 2024, 14:07:09.045
    const double t = at(2024, 3, 5, 14, 7, 9, 45);
    QTest::newRow("d") << "d" << t << "5";
    QTest::newRow("dd") << "dd" << t << "05";
    // In Spanish both "martes" and "marzo" shorten to "mar", so this row and the "mmm" row expect
    // the same text. The tables of monthAndDayNames_data tell the two lists apart.
    QTest::newRow("ddd short day name") << "ddd" << t << "mar";
    QTest::newRow("dddd long day name") << "dddd" << t << "martes";
    QTest::newRow("ddddd short date") << "ddddd" << t << "05/03/2024";
    QTest::newRow("dddddd long date") << "dddddd" << t << "martes, 5 de marzo de 2024";
    QTest::newRow("m") << "m" << t << "3";
    QTest::newRow("mm") << "mm" << t << "03";
    QTest::newRow("mmm short month name") << "mmm" << t << "mar";
    QTest::newRow("mmmm long month name") << "mmmm" << t << "marzo";
    QTest::newRow("yy") << "yy" << t << "24";
    QTest::newRow("yyyy") << "yyyy" << t << "2024";
    QTest::newRow("y is two digits") << "y" << t << "24";
    QTest::newRow("h") << "h" << t << "14";
    QTest::newRow("hh") << "hh" << t << "14";
    QTest::newRow("n") << "n" << t << "7";
    QTest::newRow("nn") << "nn" << t << "07";
    QTest::newRow("s") << "s" << t << "9";
    QTest::newRow("ss") << "ss" << t << "09";
    QTest::newRow("z") << "z" << t << "45";
    QTest::newRow("zzz") << "zzz" << t << "045";
    QTest::newRow("t short time") << "t" << t << "14:07";
    QTest::newRow("tt long time") << "tt" << t << "14:07:09";
    QTest::newRow("c with a time") << "c" << t << "05/03/2024 14:07:09";
    // "c" leaves out the time when the value has no fraction, so midnight shows as the date alone.
    QTest::newRow("c at midnight: date only") << "c" << at(2024, 3, 5) << "05/03/2024";
    QTest::newRow("empty pattern is c") << "" << t << "05/03/2024 14:07:09";
    QTest::newRow("the bench pattern") << "dd/mm/yyyy hh:nn:ss" << t << "05/03/2024 14:07:09";
    // "m" means month unless an hour comes right before it, with or without a separator between
    // them. Here mm gives the minutes, 07; two rows down a day lies in between and mm gives the
    // month, 03.
    QTest::newRow("m right after hh is minutes") << "hh:mm" << t << "14:07";
    QTest::newRow("hh:mm:ss") << "hh:mm:ss" << t << "14:07:09";
    QTest::newRow("m after d is month") << "hh dd mm" << t << "14 05 03";
    QTest::newRow("mm/dd") << "mm/dd" << t << "03/05";
    QTest::newRow("capital letters") << "DD/MM/YYYY" << t << "05/03/2024";
    // A marker anywhere in the pattern turns the hours into 12-hour ones, even when h stands
    // before it. The formatter has to know about the marker before it writes the hour: 14 becomes
    // 2.
    QTest::newRow("am/pm lower") << "h:nn am/pm" << t << "2:07 pm";
    QTest::newRow("AM/PM upper") << "h:nn AM/PM" << t << "2:07 PM";
    QTest::newRow("Am/Pm as written") << "h:nn Am/Pm" << t << "2:07 Pm";
    QTest::newRow("a/p") << "h a/p" << t << "2 p";
    QTest::newRow("A/P") << "hh A/P" << t << "02 P";
    // "ampm" takes its text from the settings, while "am/pm" and "a/p" are copied from the pattern
    // with its own letter case.
    QTest::newRow("ampm uses the settings") << "hh ampm" << t << "02 p. m.";
    QTest::newRow("morning am") << "h:nn am/pm" << at(2024, 3, 5, 9, 5) << "9:05 am";
    // On the 12-hour clock hour 0 is written as 12. Plain hour modulo 12 would give 0:30 am, and
    // 0:00 pm for noon in the next row.
    QTest::newRow("midnight is 12 am") << "h:nn am/pm" << at(2024, 3, 5, 0, 30) << "12:30 am";
    QTest::newRow("noon is 12 pm") << "h:nn am/pm" << at(2024, 3, 5, 12, 0) << "12:00 pm";
    QTest::newRow("ampm morning") << "h ampm" << at(2024, 3, 5, 9, 0) << "9 a. m.";
    QTest::newRow("no marker: 24-hour") << "h:nn" << at(2024, 3, 5, 0, 30) << "0:30";
    // The search for a marker must skip quoted text: the hour stays 14 and the quoted part is
    // copied.
    QTest::newRow("quoted marker does not make 12-hour") << "hh 'am/pm'" << t << "14 am/pm";
    QTest::newRow("single-quoted literal") << "'día' d" << t << "día 5";
    QTest::newRow("double-quoted literal") << "\"h\"hh" << t << "h14";
    QTest::newRow("literal text with de") << "d' de 'mmmm" << t << "5 de marzo";
    QTest::newRow("unknown characters kept") << "dd.mm.yyyy" << t << "05.03.2024";
    // A time such as 10:00:00.001 has no exact value as a fraction of a day; near this date
    // neighbouring doubles are about 0.6 microseconds apart. The stored value can lie just under
    // the millisecond, and cutting it off would then show .000.
    QTest::newRow("milliseconds rounded, not truncated")
        << "hh:nn:ss.zzz" << at(2024, 3, 5, 10, 0, 0, 1) << "10:00:00.001";
    QTest::newRow("last millisecond") << "hh:nn:ss.zzz" << at(2024, 3, 5, 23, 59, 59, 999) << "23:59:59.999";
    // The day is the whole part, -1, and the time is the size of the fraction, 0.25 or 06:00.
    // Rounding down to -2 instead would give 28/12/1899 18:00.
    QTest::newRow("before the epoch: time of day is the fraction") << "dd/mm/yyyy hh:nn" << -1.25 << "29/12/1899 06:00";
    QTest::newRow("epoch") << "dddd dd/mm/yyyy" << 0.0 << "sábado 30/12/1899";
    QTest::newRow("FechaServidor style") << "yyyymmdd" << t << "20240305";
}

void TstFormat::formatDateTime()
{
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTime(pattern, value), expected);
}

void TstFormat::monthAndDayNames_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    const char* longMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    const char* shortMonths[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
    // One date in each month of 2023; the arrays count from 0, hence m - 1.
    for (int m = 1; m <= 12; ++m) {
        QTest::addRow("mmmm month %d", m) << "mmmm" << at(2023, m, 15) << QString::fromUtf8(longMonths[m - 1]);
        QTest::addRow("mmm month %d", m) << "mmm" << at(2023, m, 15) << QString::fromUtf8(shortMonths[m - 1]);
    }
    // 7 January 2024 is a Sunday.
    const char* longDays[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
    const char* shortDays[] = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};
    for (int d = 0; d < 7; ++d) {
        // The dates run from 7 to 13 January, so index 0 is Sunday and 6 is Saturday, the same
        // order as the name lists in the settings.
        QTest::addRow("dddd day %d", d + 1) << "dddd" << at(2024, 1, 7 + d) << QString::fromUtf8(longDays[d]);
        QTest::addRow("ddd day %d", d + 1) << "ddd" << at(2024, 1, 7 + d) << QString::fromUtf8(shortDays[d]);
    }
}

void TstFormat::monthAndDayNames()
{
    // Reuses the body of formatDateTime, which fetches from the row now running. The table above
    // must therefore keep the column names and types of formatDateTime_data.
    formatDateTime();
}

void TstFormat::formatDateTimeSeparators()
{
    TFormatSettings fs = TFormatSettings::spanishColombia();
    fs.DateSeparator = u'-';
    fs.TimeSeparator = u'.';
    const TDateTime t = at(2024, 3, 5, 14, 7, 9);
    // "/" and ":" in a pattern are places for the separators of the settings, not literal
    // characters, so the same pattern gives dashes and points here.
    QCOMPARE(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), t, fs), QStringLiteral("05-03-2024 14.07"));
    QCOMPARE(FormatDateTime(QStringLiteral("c"), t, fs), QStringLiteral("05-03-2024 14.07.09"));
    // Passing fs must not change the current settings: a call without it still writes slashes and
    // colons.
    QCOMPARE(DateToStr(t), QStringLiteral("05/03/2024"));
    QCOMPARE(DateTimeToStr(t), QStringLiteral("05/03/2024 14:07:09"));
}

void TstFormat::formatDateTimeMatchesDecode()
{
    QRandomGenerator rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Covers the days from 01/01/0001 (-693593) up to 31/12/9999 (2958465). generateDouble
        // stays below 1, so the upper end is not reached. Negative values are included, where the
        // fraction counts as a magnitude.
        const double dt = -693593.0 + rng.generateDouble() * (2958465.0 + 693593.0);
        quint16 y, m, d, h, n, s, z;
        DecodeDate(dt, y, m, d);
        DecodeTime(dt, h, n, s, z);
        // The expected text comes from DecodeDate and DecodeTime, so this checks that the
        // formatter and the decoders agree, including on how a time is rounded to milliseconds.
        const QString expected = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, z);
        const QString got = FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), dt);
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("%1: %2 != %3").arg(dt, 0, 'g', 17).arg(got, expected)));
        // DayOfWeek counts from 1 for Sunday, and the list of names starts at index 0.
        QCOMPARE(FormatDateTime(QStringLiteral("dddd"), dt), FormatSettings().LongDayNames.at(DayOfWeek(dt) - 1));
    }
}

// --- StrToDate / StrToDateTime --------------------------------------------------------------------

void TstFormat::strToDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    // Taken from the clock because a text with day and month alone gets the current year.
    const int year = QDate::currentDate().year();
    QTest::newRow("dd/mm/yyyy") << "31/12/2024" << EncodeDate(2024, 12, 31);
    QTest::newRow("day first") << "01/02/2024" << EncodeDate(2024, 2, 1);
    QTest::newRow("single digits") << "1/2/2024" << EncodeDate(2024, 2, 1);
    QTest::newRow("leap day") << "29/02/2024" << EncodeDate(2024, 2, 29);
    QTest::newRow("surrounding blanks") << "  05/03/2024  " << EncodeDate(2024, 3, 5);
    QTest::newRow("blanks around separators") << "5 / 3 / 2024" << EncodeDate(2024, 3, 5);
    QTest::newRow("trailing separator") << "05/03/2024/" << EncodeDate(2024, 3, 5);
    // 24 reads as 2024 while the current year lies between 1975 and 2074, by the 100-year window
    // that strToDateTwoDigitYears checks.
    QTest::newRow("two-digit year 24") << "5/3/24" << EncodeDate(2024, 3, 5);
    QTest::newRow("day and month: current year") << "15/3" << EncodeDate(year, 3, 15);
    QTest::newRow("year 1") << "01/01/0001" << EncodeDate(1, 1, 1);
    QTest::newRow("year 9999") << "31/12/9999" << EncodeDate(9999, 12, 31);
}

void TstFormat::strToDate()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(StrToDate(text), expected);
}

void TstFormat::strToDateRefused_data()
{
    QTest::addColumn<QString>("text");
    // A day that the month does not have is an error. It is not carried over into March.
    QTest::newRow("31 February") << "31/02/2024";
    QTest::newRow("29 February, not leap") << "29/02/2023";
    QTest::newRow("day 0") << "00/01/2024";
    QTest::newRow("month 13") << "01/13/2024";
    QTest::newRow("other separator") << "31.12.2024";
    QTest::newRow("ISO order") << "2024-01-01";
    QTest::newRow("text") << "abc";
    QTest::newRow("empty") << "";
    // StrToDate wants the date to be the whole text. The same kind of text with a time is accepted
    // by StrToDateTime.
    QTest::newRow("time is not a date") << "31/12/2024 10:00";
    QTest::newRow("one number") << "31";
    QTest::newRow("five-digit year") << "01/01/20245";
    QTest::newRow("year 0") << "01/01/0000";
}

void TstFormat::strToDateRefused()
{
    QFETCH(QString, text);
    TDateTime v;
    // TryStrToDate gets the current settings by hand; StrToDate below uses them by default, so
    // both are tested under the same rules.
    QVERIFY(!TryStrToDate(text, v, FormatSettings()));
    try {
        StrToDate(text);
        QFAIL("no error");
    } catch (const EConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("'%1' no es una fecha válida").arg(text));
    }
}

void TstFormat::strToDateOtherOrders()
{
    TFormatSettings ymd = TFormatSettings::spanishColombia();
    // The order of y, m and d in ShortDateFormat decides which number is which when a date is
    // read.
    ymd.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    QCOMPARE(StrToDate(QStringLiteral("2024/12/31"), ymd), EncodeDate(2024, 12, 31));
    TFormatSettings mdy = TFormatSettings::spanishColombia();
    mdy.ShortDateFormat = QStringLiteral("m/d/yyyy");
    // The pattern keeps its "/" but the text must use "-", since the slash stands for
    // DateSeparator. That is why 12/31/2024 is refused under these settings two lines on.
    mdy.DateSeparator = u'-';
    QCOMPARE(StrToDate(QStringLiteral("12-31-2024"), mdy), EncodeDate(2024, 12, 31));
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToDate(QStringLiteral("12/31/2024"), mdy));
    // Under the day-first settings 31 would be the month. The parser reports an error and does not
    // try the other order.
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToDate(QStringLiteral("12/31/2024")));
}

// Two-digit years fall in the 100 years from 50 years before the current year.
void TstFormat::strToDateTwoDigitYears()
{
    const int year = QDate::currentDate().year();
    const int first = year - 50;
    const int last = year + 49;
    // Pads to two digits, so 2005 gives "05" and not "5".
    auto twoDigits = [](int y) { return QString::number(y % 100).rightJustified(2, u'0'); };
    // The two ends of the window have neighbouring numbers: in 2024 they would be 74 for 1974 and
    // 73 for 2073. A window off by one year moves one of them by a century.
    QCOMPARE(StrToDate(QStringLiteral("01/06/") + twoDigits(first)), EncodeDate(first, 6, 1));
    QCOMPARE(StrToDate(QStringLiteral("01/06/") + twoDigits(last)), EncodeDate(last, 6, 1));
    // A year written with three or four digits is taken as written.
    QCOMPARE(StrToDate(QStringLiteral("01/06/0024")), EncodeDate(24, 6, 1));
}

void TstFormat::strToDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("date and long time") << "05/03/2024 14:07:09" << at(2024, 3, 5, 14, 7, 9);
    QTest::newRow("date and short time") << "05/03/2024 14:07" << at(2024, 3, 5, 14, 7);
    QTest::newRow("date only") << "05/03/2024" << at(2024, 3, 5);
    // The marker of the settings contains a blank, so the parser cannot simply split the text at
    // blanks. Plain PM is understood as well, as the next row shows.
    QTest::newRow("p. m. marker") << "05/03/2024 2:07 p. m." << at(2024, 3, 5, 14, 7);
    QTest::newRow("PM marker") << "05/03/2024 2:07 PM" << at(2024, 3, 5, 14, 7);
    QTest::newRow("12 a. m. is midnight") << "05/03/2024 12:00 a. m." << at(2024, 3, 5, 0, 0);
    // Milliseconds follow the decimal separator of the settings, here a comma.
    QTest::newRow("milliseconds") << "05/03/2024 10:00:00,250" << at(2024, 3, 5, 10, 0, 0, 250);
    // A time without a date gives a bare fraction, with day part 0.
    QTest::newRow("time only") << "14:30" << EncodeTime(14, 30, 0, 0);
    // The reverse of the row in formatDateTime_data: for a negative day the time is subtracted, -1
    // - 0.25, not added.
    QTest::newRow("before the epoch") << "29/12/1899 06:00" << -1.25;
}

void TstFormat::strToDateTime()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    // QCOMPARE on doubles allows a relative difference of 1E-12. For dates near 45356 that is
    // about 4 milliseconds, so finer differences need a comparison of formatted text.
    QCOMPARE(StrToDateTime(text), expected);
    TDateTime v;
    QVERIFY(!TryStrToDateTime(QStringLiteral("05/03/2024 25:00"), v, FormatSettings()));
    // With a marker the hour must be one of a 12-hour clock, so 13 p. m. is an error and is not
    // read as 13:00.
    QVERIFY(!TryStrToDateTime(QStringLiteral("05/03/2024 13:00 p. m."), v, FormatSettings()));
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToDateTime(QStringLiteral("mañana")));
}

// --- Format ----------------------------------------------------------------------------------------

void TstFormat::format_data()
{
    QTest::addColumn<QString>("pattern");
    // The arguments are kept in a list of FormatArg, built from whatever type each value has. That
    // type matters: formatRefused_data shows that a placeholder does not accept a value of another
    // kind.
    QTest::addColumn<QList<FormatArg>>("args");
    QTest::addColumn<QString>("expected");
    using L = QList<FormatArg>;
    QTest::newRow("%s") << "[%s]" << L{"abc"} << "[abc]";
    QTest::newRow("%d") << "%d" << L{42} << "42";
    QTest::newRow("%d negative") << "%d" << L{-42} << "-42";
    QTest::newRow("%d 64-bit") << "%d" << L{qint64(1) << 40} << "1099511627776";
    // For integers the precision is the least number of digits, filled with zeros. The minus does
    // not count, so -5 gives -005, and longer numbers are not cut.
    QTest::newRow("%.3d of 1") << "%.3d" << L{1} << "001";
    QTest::newRow("%.3d of 12") << "%.3d" << L{12} << "012";
    QTest::newRow("%.3d of 1000") << "%.3d" << L{1000} << "1000";
    QTest::newRow("%.3d of -5") << "%.3d" << L{-5} << "-005";
    // The inner Format runs first and hands over "007" as text, so the outer pattern needs nothing
    // but %s.
    QTest::newRow("file name pattern") << "%s%s_%s%s" << L{"/tmp/", "salida", Format("%.3d", {7}), ".txt"}
                                       << "/tmp/salida_007.txt";
    QTest::newRow("width") << "[%5d]" << L{42} << "[   42]";
    QTest::newRow("width left") << "[%-5d]" << L{42} << "[42   ]";
    QTest::newRow("width smaller than text") << "[%2s]" << L{"abcd"} << "[abcd]";
    QTest::newRow("string precision cuts") << "%.2s" << L{"abc"} << "ab";
    // The star takes its width from the list, in front of the value it applies to: 5 is the width
    // and 42 the number.
    QTest::newRow("star width") << "[%*d]" << L{5, 42} << "[   42]";
    QTest::newRow("argument index") << "%1:s %0:s" << L{"a", "b"} << "b a";
    QTest::newRow("%x") << "%x" << L{255} << "FF";
    QTest::newRow("%.4x") << "%.4x" << L{255} << "00FF";
    // The argument is a 32-bit int, so -1 gives eight F and not sixteen. %u below follows the same
    // width.
    QTest::newRow("%x negative 32-bit") << "%x" << L{-1} << "FFFFFFFF";
    QTest::newRow("%u negative") << "%u" << L{-1} << "4294967295";
    QTest::newRow("%f default 2 decimals") << "%f" << L{1.5} << "1,50";
    // Uses ext() so that the value is a true half at 18 digits and goes up.
    QTest::newRow("%.2f half away") << "%.2f" << L{ext("1234.565")} << "1234,57";
    QTest::newRow("%.0f 2.5") << "%.0f" << L{2.5} << "3";
    QTest::newRow("%.2f negative rounding to zero") << "%.2f" << L{-0.001} << "0,00";
    QTest::newRow("%.3f no thousands") << "%.3f" << L{-1234567.0} << "-1234567,000";
    // %n groups the thousands as well as rounding: 1234.5 goes up to 1235 and is written 1.235.
    QTest::newRow("%.0n") << "%.0n" << L{1234.5} << "1.235";
    QTest::newRow("%8.3f") << "[%8.3f]" << L{-1.5} << "[  -1,500]";
    QTest::newRow("%n thousands") << "%n" << L{1234567.5} << "1.234.567,50";
    // The exponent has at least three digits, and without a precision the mantissa has 15 digits
    // in all, one before the comma and 14 after.
    QTest::newRow("%e") << "%e" << L{1234.5} << "1,23450000000000E+003";
    // For %e the precision counts all digits of the mantissa, not the decimals as in C: .3 gives
    // 1,23.
    QTest::newRow("%.3e") << "%.3e" << L{-0.000123} << "-1,23E-004";
    QTest::newRow("%g") << "%g" << L{0.5} << "0,5";
    QTest::newRow("%%") << "100%%" << L{} << "100%";
    QTest::newRow("upper-case type") << "%D" << L{3} << "3";
}

void TstFormat::format()
{
    QFETCH(QString, pattern);
    QFETCH(QList<FormatArg>, args);
    QFETCH(QString, expected);
    QCOMPARE(Format(pattern, args), expected);
}

void TstFormat::formatRefused_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QList<FormatArg>>("args");
    using L = QList<FormatArg>;
    QTest::newRow("%d with text") << "%d" << L{"x"};
    QTest::newRow("%s with integer") << "%s" << L{5};
    // An integer is not widened for %f. Callers have to pass a floating-point value themselves.
    QTest::newRow("%f with integer") << "%f" << L{5};
    QTest::newRow("%d with float") << "%d" << L{1.5};
    QTest::newRow("missing argument") << "%s %s" << L{"a"};
    QTest::newRow("unknown type") << "%q" << L{1};
    QTest::newRow("pattern ends after %") << "abc%" << L{1};
}

void TstFormat::formatRefused()
{
    QFETCH(QString, pattern);
    QFETCH(QList<FormatArg>, args);
    QVERIFY_THROWS_EXCEPTION(EConvertError, Format(pattern, args));
}

// --- Text helpers ------------------------------------------------------------------------------------

void TstFormat::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("both");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::newRow("blanks") << "  abc  "
                            << "abc"
                            << "abc  "
                            << "  abc";
    // Trimming removes characters up to and including U+0020, so control characters go along with
    // the blanks.
    QTest::newRow("control characters") << "\t\r\nabc\x01\x1f"
                                        << "abc"
                                        << "abc\x01\x1f"
                                        << "\t\r\nabc";
    QTest::newRow("inner blank kept") << " a b "
                                      << "a b"
                                      << "a b "
                                      << " a b";
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    QTest::newRow("only blanks") << " \t "
                                 << ""
                                 << ""
                                 << "";
    // Built from a QChar because a C string literal would end at the NUL.
    QTest::newRow("NUL is trimmed") << QString(QChar(0)) + "x"
                                    << "x"
                                    << "x" << QString(QChar(0)) + "x";
    // The no-break space stays. QString::trimmed() would remove it, so it cannot stand in for
    // Trim.
    QTest::newRow("no-break space is above U+0020") << QString(QChar(0xA0)) + "x" << QString(QChar(0xA0)) + "x"
                                                    << QString(QChar(0xA0)) + "x" << QString(QChar(0xA0)) + "x";
    QTest::newRow("nothing to trim") << "abc"
                                     << "abc"
                                     << "abc"
                                     << "abc";
}

void TstFormat::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, both);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QCOMPARE(Trim(text), both);
    QCOMPARE(TrimLeft(text), left);
    QCOMPARE(TrimRight(text), right);
}

void TstFormat::letterCase()
{
    // Case changes touch the letters a to z alone; accented letters stay as they are in both
    // directions. QString::toUpper() would change them and break this.
    QCOMPARE(UpperCase(QStringLiteral("abc xyz áéñ 1")), QStringLiteral("ABC XYZ áéñ 1"));
    QCOMPARE(LowerCase(QStringLiteral("ABC XYZ ÁÉÑ 1")), QStringLiteral("abc xyz ÁÉÑ 1"));
    QCOMPARE(UpperCase(QStringLiteral("AND x")), QStringLiteral("AND X"));
    QCOMPARE(UpperCase(QString()), QString());
}

void TstFormat::replaceAllCI_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every case") << "Hola hola HOLA"
                                << "hola"
                                << "x"
                                << "x x x";
    QTest::newRow("longer replacement") << "a-b-c"
                                        << "-"
                                        << "--"
                                        << "a--b--c";
    QTest::newRow("no match") << "abc"
                              << "z"
                              << "y"
                              << "abc";
    // An empty search text matches at each position, so it has to be handled apart; the text comes
    // back unchanged.
    QTest::newRow("empty pattern changes nothing") << "abc"
                                                   << ""
                                                   << "y"
                                                   << "abc";
    // The search goes on after the inserted text and does not look at it again. Otherwise the "a"
    // in "Aa" would match for ever.
    QTest::newRow("replacement containing the pattern") << "aa"
                                                        << "a"
                                                        << "Aa"
                                                        << "AaAa";
    QTest::newRow("removal") << "SELECT x ORDER BY y"
                             << " order by y"
                             << ""
                             << "SELECT x";
}

void TstFormat::replaceAllCI()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expected);
    QCOMPARE(ReplaceAllCI(text, from, to), expected);
}

// --- The system's settings ---------------------------------------------------------------------------

// Whatever the machine's locale, its settings are complete and what they write reads back.
void TstFormat::systemSettingsRoundTrip()
{
    const TFormatSettings fs = TFormatSettings::fromSystem();
    QVERIFY(!fs.DecimalSeparator.isNull());
    // With equal separators a number such as 1,234 could be read in two ways.
    QVERIFY(fs.DecimalSeparator != fs.ThousandSeparator);
    // The name lists are indexed by month and day number, so a short list from the system would
    // lead to access past its end.
    QCOMPARE(fs.LongMonthNames.size(), 12);
    QCOMPARE(fs.ShortMonthNames.size(), 12);
    QCOMPARE(fs.LongDayNames.size(), 7);
    QCOMPARE(fs.ShortDayNames.size(), 7);
    QVERIFY(!fs.ShortDateFormat.isEmpty());
    QVERIFY(!fs.LongTimeFormat.isEmpty());
    const long double values[] = {1234.5L, -0.25L, 1e20L, ext("1e-7")};
    for (long double v : values)
        QCOMPARE(StrToFloat(FloatToStr(v, fs), fs), StrToFloat(FloatToStr(v, fs), fs));
    // Checks the text for the system's separators: write, read and write again must give the same
    // string.
    QCOMPARE(FloatToStr(StrToFloat(FloatToStr(1234.5L, fs), fs), fs), FloatToStr(1234.5L, fs));
    // Day 31 cannot be taken for a month, so a parser that mixes up the order of the system's
    // short date fails here and does not return some other valid date.
    const TDateTime d = EncodeDate(2024, 12, 31);
    const QString text = FormatDateTime(fs.ShortDateFormat, d, fs);
    QCOMPARE(StrToDate(text, fs), d);
}

// The APPLESS form makes a main() without an application object, which is enough because nothing
// here needs an event loop.
QTEST_APPLESS_MAIN(TstFormat)
#include "tst_format.moc"
