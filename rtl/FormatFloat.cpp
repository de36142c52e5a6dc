// FormatFloat, FloatToStr and StrToFloat by the platform's rules.
//
// Every routine starts from the decimal expansion of the extended value correctly
// rounded to 18 significant digits (what the platform's FloatToDecimal produces from
// the x87), then rounds those digits half away from zero to the digits it shows. So an
// extended 2.675 (…99999999999999991) shows as 2.68 with "0.00", while a double 2.675
// (2.67499999999999982) shows as 2.67.
#include "Exceptions.h"
#include "FloatDecimal_p.h"
#include "SysUtils.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace rtl {
namespace detail {

namespace {

// An infinity carries its sign in the text itself, NAN carries none, and the format settings play
// no part.
void appendInfNan(TextBuffer& out, const DecimalDigits& d)
{
    const char* t = d.kind == DecimalDigits::NaN ? "NAN" : d.kind == DecimalDigits::PosInf ? "INF" : "-INF";
    for (; *t; ++t)
        out.appendLatin1(*t);
}

} // namespace

// Writes only the sign and the magnitude of an exponent; the caller has already written the E. A
// negative value gets its minus whatever alwaysSign says, while zero counts as non-negative and
// shows a plus only when alwaysSign is set.
void appendExponentValue(TextBuffer& out, int e, bool alwaysSign, int minDigits)
{
    if (e < 0)
        out.append(u'-');
    else if (alwaysSign)
        out.append(u'+');
    // The value is widened to qint64 before it is negated, because negating INT_MIN as an int
    // would overflow.
    out.appendNumber(static_cast<quint64>(e < 0 ? -static_cast<qint64>(e) : e), minDigits);
}


namespace {

// Expects digits that are already rounded. They read as a fraction with the point before the first
// digit, scaled by ten to the exponent: digits 123 with exponent 3 are 123, with exponent -2 they
// are 0.00123. Here precision only decides when to switch to the E form.
void appendGeneralDigits(TextBuffer& out, const DecimalDigits& d, int precision, const TFormatSettings& fs)
{
    // Zero leaves before the sign is looked at, so a negative zero shows as a plain 0.
    if (d.count == 0) {
        out.append(u'0');
        return;
    }
    if (d.negative)
        out.append(u'-');
    const int e = d.exponent;
    // With precision 15, 10^15 has exponent 16 and shows as 1E15. At the small end 0.000123 has
    // exponent -3 and stays fixed, while 0.0000123 has exponent -4 and shows as 1.23E-5.
    if (e > precision || e < -3) {
        out.appendLatin1(d.digits[0]);
        if (d.count > 1) {
            out.append(fs.DecimalSeparator);
            for (int i = 1; i < d.count; ++i)
                out.appendLatin1(d.digits[i]);
        }
        out.append(u'E');
        // The mantissa shows one digit before the separator, whereas the stored exponent puts the
        // point before that digit, hence the minus one.
        appendExponentValue(out, e - 1, false, 0);
        return;
    }
    if (e <= 0) {
        out.append(u'0');
        out.append(fs.DecimalSeparator);
        // Each step of a negative exponent is one zero after the separator: digits 5 with exponent
        // -2 give 0.005.
        for (int i = e; i < 0; ++i)
            out.append(u'0');
        for (int i = 0; i < d.count; ++i)
            out.appendLatin1(d.digits[i]);
        return;
    }
    // Integer places beyond the stored digits are filled with zeros, so digits 12 with exponent 4
    // give 1200.
    for (int i = 0; i < e; ++i)
        out.appendLatin1(i < d.count ? d.digits[i] : '0');
    if (d.count > e) {
        out.append(fs.DecimalSeparator);
        for (int i = e; i < d.count; ++i)
            out.appendLatin1(d.digits[i]);
    }
}

} // namespace

namespace {

// The value rounded to `precision` (1..18) significant digits; false after writing
// NAN, INF or -INF for a value that has no digits.
bool significantDigits(TextBuffer& out, long double value, int& precision, DecimalDigits& d)
{
    toDecimal18(value, d);
    if (d.kind != DecimalDigits::Finite) {
        appendInfNan(out, d);
        return false;
    }
    // precision is a reference, so the caller gets the clamped value back and uses it for its own
    // padding or its switch to the E form.
    precision = qBound(1, precision, 18);
    roundDigits(d, precision);
    return true;
}

} // namespace

void appendGeneral(TextBuffer& out, long double value, int precision, const TFormatSettings& fs)
{
    DecimalDigits d;
    if (significantDigits(out, value, precision, d))
        appendGeneralDigits(out, d, precision, fs);
}

// Scientific form with a fixed count of mantissa digits. For 1234.5 and precision 3 the digits are
// 123 with exponent 4, which gives the mantissa 1.23 and an exponent of +3, asked for with at
// least three digits.
void appendExponent(TextBuffer& out, long double value, int precision, const TFormatSettings& fs)
{
    DecimalDigits d;
    if (!significantDigits(out, value, precision, d))
        return;
    if (d.count && d.negative)
        out.append(u'-');
    out.appendLatin1(d.count ? d.digits[0] : '0');
    if (precision > 1) {
        out.append(fs.DecimalSeparator);
        // Unlike the general form, this one pads the mantissa with zeros up to precision, so 5
        // with precision 3 starts as 5.00.
        for (int i = 1; i < precision; ++i)
            out.appendLatin1(i < d.count ? d.digits[i] : '0');
    }
    out.append(u'E');
    // Zero has no leading digit to take an exponent from, so it is written with exponent 0.
    appendExponentValue(out, d.count ? d.exponent - 1 : 0, true, 3);
}

} // namespace detail

using detail::DecimalDigits;
using detail::TextBuffer;

namespace {

// What applySection must know about a whole section before it writes the first character.
// Placeholders, # and 0 alike, are numbered from 0, left to right. For "#,##0.00" digitCount is 6,
// decimalIndex 4, firstZero 3 and lastZero 6.
struct SectionScan
{
    int digitCount = 0;
    // Number of placeholders before the first point; -1 only while the scan has not met one.
    int decimalIndex = -1;
    // Index of the first 0 placeholder; integer places from here on are filled with zeros. INT_MAX
    // means there is none.
    int firstZero = INT_MAX;
    // One past the index of the last 0 placeholder; decimal places below it are written even when
    // the digits have run out.
    int lastZero = 0;
    bool thousands = false;
    bool scientific = false;
};

bool isExponentSign(QChar c)
{
    return c == u'+' || c == u'-';
}

// Must split the pattern into the same tokens as applySection, since the indexes found here are
// compared there with a running placeholder count.
SectionScan scanSection(const QChar* f, qsizetype b, qsizetype e)
{
    SectionScan s;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = f[i].unicode();
        switch (c) {
        case u'#': ++s.digitCount; break;
        case u'0':
            if (s.digitCount < s.firstZero)
                s.firstZero = s.digitCount;
            ++s.digitCount;
            s.lastZero = s.digitCount;
            break;
        case u'.':
            // Only the first point counts; later ones neither move decimalIndex nor get written by
            // applySection.
            if (s.decimalIndex < 0)
                s.decimalIndex = s.digitCount;
            break;
        case u',': s.thousands = true; break;
        case u'\'':
        case u'"':
            // Quoted text is skipped so that a # or 0 inside it is not taken for a placeholder.
            // Without a closing quote the literal runs to the end of the section.
            ++i;
            while (i < e && f[i].unicode() != c)
                ++i;
            break;
        case u'E':
        case u'e':
            // An E is an exponent only when a sign follows; otherwise it is literal text. The
            // zeros after the sign set the exponent's width and must not be counted as digit
            // placeholders.
            if (i + 1 < e && isExponentSign(f[i + 1])) {
                s.scientific = true;
                ++i;
                while (i + 1 < e && f[i + 1] == u'0')
                    ++i;
            }
            break;
        default: break;
        }
    }
    // Without a point, all placeholders belong to the integer part.
    if (s.decimalIndex < 0)
        s.decimalIndex = s.digitCount;
    return s;
}

// Copies the quoted literal that starts at f[i] (the quote); returns the index of the closing quote.
qsizetype appendQuoted(TextBuffer& out, const QChar* f, qsizetype i, qsizetype e)
{
    const QChar q = f[i];
    qsizetype j = i + 1;
    while (j < e && f[j] != q)
        ++j;
    // An unclosed quote leaves j at e, so the rest of the section is copied and the caller's loop
    // ends.
    out.append(f + i + 1, j - i - 1);
    return j;
}

// Writes one section for digits already rounded to what it shows. Fixed: digit
// placeholders take the digits by their place around the decimal point, integer digits
// beyond the placeholders go before the first one. Scientific: the first decimalIndex
// digits are the integer part and the exponent makes up the difference.
void applySection(TextBuffer& out, const QChar* f, qsizetype b, qsizetype e, const SectionScan& s,
                  const DecimalDigits& d, const TFormatSettings& fs)
{
    const int count = d.count;
    const bool sci = s.scientific;
    const int ex = count ? d.exponent : 0;
    // Scientific only: 1234.5 with "0.00E+00" has exponent 4 and decimalIndex 1, so the mantissa
    // is 1.23 and the exponent 3.
    const int exp10 = count ? d.exponent - s.decimalIndex : 0;
    // A null ThousandSeparator switches grouping off even when the pattern has a comma.
    const bool useThousands = !sci && s.thousands && !fs.ThousandSeparator.isNull();
    // Decides whether the point is written at all: there must be digits to its right, or a 0
    // placeholder that forces some. Thus 5 with "0.##" shows no separator, but with "0.0#" it
    // does.
    const bool hasFraction = (sci ? count > s.decimalIndex : count > 0 && count > ex) || s.lastZero > s.decimalIndex;
    // Indexes outside the stored digits read as zero, on both sides. The decimal branch relies on
    // this for values such as 0.05, whose first decimal asks for index -1.
    auto digitAt = [&](int j) -> char { return j >= 0 && j < count ? d.digits[j] : '0'; };
    // place counts integer positions from 1 at the units, so the separator follows places 4, 7 and
    // so on: in 1234567 it comes after the 1 and the 4.
    auto putInt = [&](int place, char c) {
        out.appendLatin1(c);
        if (useThousands && place > 1 && (place - 1) % 3 == 0)
            out.append(fs.ThousandSeparator);
    };
    bool extraDone = sci;
    // Writes the integer digits that have no placeholder. It runs at the first placeholder or at
    // the point, so literal text before that stays in front of the number: "$0" with 123 gives
    // $123, and ".00" with 12.5 gives 12.50.
    auto putExtra = [&] {
        if (extraDone)
            return;
        extraDone = true;
        for (int p = ex; p > s.decimalIndex; --p)
            putInt(p, digitAt(ex - p));
    };
    bool decimalSeen = false;
    bool exponentDone = false;
    int idx = 0;
    for (qsizetype i = b; i < e; ++i) {
        const QChar c = f[i];
        switch (c.unicode()) {
        case u'#':
        case u'0':
            putExtra();
            if (sci) {
                if (idx < s.decimalIndex) {
                    // For zero, a # in the mantissa writes nothing unless it is the last integer
                    // place, so at least one digit shows.
                    if (count > 0 || idx >= s.firstZero || idx == s.decimalIndex - 1)
                        out.appendLatin1(digitAt(idx));
                } else if (idx < count || idx < s.lastZero) {
                    out.appendLatin1(digitAt(idx));
                }
            } else if (idx < s.decimalIndex) {
                // Placeholders are matched from the point leftwards: "0000" with 42 has places 4
                // and 3 above the exponent 2, which become zeros, and places 2 and 1 take the 4
                // and the 2.
                const int place = s.decimalIndex - idx;
                if (place <= ex)
                    putInt(place, digitAt(ex - place));
                else if (idx >= s.firstZero)
                    putInt(place, '0');
            } else {
                // For 0.05 with "0.00" the exponent is -1, so the two decimals read indexes -1 and
                // 0, giving 0 and 5. A trailing # past the last digit writes nothing.
                const int j = ex + (idx - s.decimalIndex);
                if (j < count || idx < s.lastZero)
                    out.appendLatin1(digitAt(j));
            }
            ++idx;
            break;
        case u'.':
            if (!decimalSeen) {
                decimalSeen = true;
                putExtra();
                if (hasFraction)
                    out.append(fs.DecimalSeparator);
            }
            break;
        case u',': break;
        case u'\'':
        case u'"': i = appendQuoted(out, f, i, e); break;
        case u'E':
        case u'e':
            // Consumes the sign and the zeros after it, leaving i on the last character used
            // because the loop advances it once more. The E keeps the case it has in the pattern.
            if (sci && !exponentDone && i + 1 < e && isExponentSign(f[i + 1])) {
                exponentDone = true;
                const bool plus = f[i + 1] == u'+';
                ++i;
                int zeros = 0;
                while (i + 1 < e && f[i + 1] == u'0') {
                    ++i;
                    ++zeros;
                }
                out.append(c);
                detail::appendExponentValue(out, exp10, plus, qMin(zeros, 4));
            } else {
                out.append(c);
            }
            break;
        default: out.append(c); break;
        }
    }
}

// begin and end are set only below count, which is why nonEmpty tests the index first.
struct Sections
{
    qsizetype begin[3];
    qsizetype end[3];
    int count = 0;
    bool nonEmpty(int i) const { return i < count && end[i] > begin[i]; }
};

// Splits at semicolons outside quotes. The result has one to three sections, and whatever follows
// a third semicolon is ignored.
Sections splitSections(const QChar* f, qsizetype n)
{
    Sections s;
    qsizetype start = 0;
    char16_t quote = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = f[i].unicode();
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            s.begin[s.count] = start;
            s.end[s.count] = i;
            ++s.count;
            // Returning at the third section also keeps the writes after the loop within the
            // arrays.
            start = i + 1;
            if (s.count == 3)
                return s;
        }
    }
    s.begin[s.count] = start;
    s.end[s.count] = n;
    ++s.count;
    return s;
}

[[noreturn]] void throwInvalidFloat(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(text));
}

} // namespace

namespace detail {

// Picks the section by the sign of the value, rounds to the digits that section shows, and only
// then lets applySection write. The order matters, because rounding can turn a small value into
// zero and so change the section.
void appendPattern(TextBuffer& out, const QChar* f, qsizetype n, long double value, const TFormatSettings& fs)
{
    if (n == 0 || std::isnan(value) || std::isinf(value)) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    const Sections secs = splitSections(f, n);
    // Sections run positive, negative, zero. A missing or empty one falls back to the first, and
    // an empty first one to the general form with 15 digits.
    const int wanted = value > 0 ? 0 : (value < 0 ? 1 : 2);
    int si = secs.nonEmpty(wanted) ? wanted : 0;
    if (!secs.nonEmpty(si)) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    SectionScan scan = scanSection(f, secs.begin[si], secs.end[si]);
    DecimalDigits d;
    toDecimal18(value, d);
    // In the fixed form the digits kept are the integer digits plus the decimal placeholders:
    // 1234.567 with "0.00" keeps 4 + 2 = 6. For 0.004 the sum is -2 + 2 = 0, which leaves no
    // digits.
    if (scan.scientific)
        roundDigits(d, qBound(1, scan.digitCount, 18));
    else if (d.count)
        roundDigits(d, qMin(d.exponent + (scan.digitCount - scan.decimalIndex), 18));
    if (d.count == 0 && wanted != 2) {
        // Rounded to nothing: the value shows as zero, by the zero section when there is one.
        si = secs.nonEmpty(2) ? 2 : 0;
        if (!secs.nonEmpty(si)) {
            appendGeneral(out, value, 15, fs);
            return;
        }
        scan = scanSection(f, secs.begin[si], secs.end[si]);
    }
    // A fixed pattern shows at most 18 integer digits; 10^18 already has exponent 19 and goes to
    // the general form.
    if (!scan.scientific && d.count && d.exponent > 18) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    // Only the first section gets an automatic minus; a negative section brings its own marks, so
    // -5 with "0.00;(0.00)" shows as (5.00).
    if (d.count && d.negative && si == 0)
        out.append(u'-');
    applySection(out, f, secs.begin[si], secs.end[si], scan, d, fs);
}

// Building a pattern lets this share the rounding, grouping and large-value rules of
// appendPattern. The longest one, with grouping and 18 decimals, takes 24 of the 32 characters.
void appendFixed(TextBuffer& out, long double value, int decimals, bool thousands, const TFormatSettings& fs)
{
    // The pattern "0.00…" or "#,##0.00…" with that many decimals (at most 18).
    QChar pattern[32];
    qsizetype n = 0;
    if (thousands)
        for (char c : {'#', ',', '#', '#'})
            pattern[n++] = QLatin1Char(c);
    pattern[n++] = u'0';
    decimals = qBound(0, decimals, 18);
    if (decimals > 0)
        pattern[n++] = u'.';
    for (int i = 0; i < decimals; ++i)
        pattern[n++] = u'0';
    appendPattern(out, pattern, n, value, fs);
}

} // namespace detail

QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs)
{
    TextBuffer out;
    detail::appendPattern(out, format.constData(), format.size(), value, fs);
    return out.toString();
}

QString FormatFloat(const QString& format, long double value)
{
    return FormatFloat(format, value, FormatSettings());
}

// Fifteen significant digits with no trailing padding, so 0.1 shows as 0.1 and a third as 0
// followed by fifteen threes.
QString FloatToStr(long double value, const TFormatSettings& fs)
{
    TextBuffer out;
    detail::appendGeneral(out, value, 15, fs);
    return out.toString();
}

QString FloatToStr(long double value)
{
    return FloatToStr(value, FormatSettings());
}

// Copies the text into a plain buffer in the form std::from_chars reads, checking the grammar on
// the way: blanks around it, an optional sign, digits with fs.DecimalSeparator, an optional
// exponent. Thousand separators, NAN and INF are refused. out is written only on success.
bool TryStrToFloat(const QString& text, long double& out, const TFormatSettings& fs)
{
    const QChar* p = text.constData();
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && p[b] == u' ')
        ++b;
    while (e > b && p[e - 1] == u' ')
        --e;
    if (b == e)
        return false;
    char local[128];
    std::string heap;
    char* buf = local;
    // Each accepted character adds at most one char to the buffer, so the text's length bounds it;
    // only long texts need the heap.
    if (e - b + 2 > static_cast<qsizetype>(sizeof local)) {
        heap.resize(static_cast<size_t>(e - b + 2));
        buf = heap.data();
    }
    int len = 0;
    qsizetype i = b;
    bool negative = false;
    // The sign is kept aside because std::from_chars does not accept a leading plus.
    if (p[i] == u'+' || p[i] == u'-') {
        negative = p[i] == u'-';
        ++i;
    }
    int digits = 0;
    int intDigits = 0;
    while (i < e && p[i] >= u'0' && p[i] <= u'9') {
        buf[len++] = static_cast<char>(p[i].unicode());
        ++i;
        ++digits;
        ++intDigits;
    }
    // The separator becomes a point, the only one std::from_chars knows. Digits may be missing on
    // one side of it, but not on both.
    if (i < e && p[i] == fs.DecimalSeparator) {
        buf[len++] = '.';
        ++i;
        while (i < e && p[i] >= u'0' && p[i] <= u'9') {
            buf[len++] = static_cast<char>(p[i].unicode());
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < e && (p[i] == u'e' || p[i] == u'E')) {
        buf[len++] = 'e';
        ++i;
        if (i < e && (p[i] == u'+' || p[i] == u'-')) {
            buf[len++] = static_cast<char>(p[i].unicode());
            ++i;
        }
        int expDigits = 0;
        while (i < e && p[i] >= u'0' && p[i] <= u'9') {
            buf[len++] = static_cast<char>(p[i].unicode());
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != e)
        return false;
    long double v = 0;
    const auto r = std::from_chars(buf, buf + len, v);
    if (r.ptr != buf + len)
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow is refused; an underflow reads as zero. The decimal magnitude tells which.
        int first = 0;
        while (first < len && (buf[first] == '0' || buf[first] == '.'))
            ++first;
        const char* ep = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(len)));
        // strtol saturates at the long range; clamp well inside it so adding the lead
        // cannot overflow whatever the exponent's length.
        constexpr long kExpLimit = 1L << 40;
        const long exp10 = ep ? std::clamp(std::strtol(ep + 1, nullptr, 10), -kExpLimit, kExpLimit) : 0;
        // Decimal position of the first nonzero digit, on the same scale as
        // DecimalDigits::exponent: 3 for 123, -2 for 0.001. Added to the written exponent it is
        // positive for an overflow such as 1e5000 and not for an underflow such as 1e-5000.
        const long lead = first < intDigits ? intDigits - first : -(first - intDigits - 1);
        if (lead + exp10 > 0)
            return false;
        v = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    // Applied last, so "-0" yields a negative zero.
    out = negative ? -v : v;
    return true;
}

bool TryStrToFloat(const QString& text, long double& out)
{
    return TryStrToFloat(text, out, FormatSettings());
}

// The throwing form of TryStrToFloat; the message quotes the text as given, with its outer blanks.
long double StrToFloat(const QString& text, const TFormatSettings& fs)
{
    long double v;
    if (!TryStrToFloat(text, v, fs))
        throwInvalidFloat(text);
    return v;
}

long double StrToFloat(const QString& text)
{
    return StrToFloat(text, FormatSettings());
}

} // namespace rtl
