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
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rtl {
namespace detail {

namespace {

using u128 = unsigned __int128;

constexpr quint64 kPow10[20] = {1ULL,
                                10ULL,
                                100ULL,
                                1000ULL,
                                10000ULL,
                                100000ULL,
                                1000000ULL,
                                10000000ULL,
                                100000000ULL,
                                1000000000ULL,
                                10000000000ULL,
                                100000000000ULL,
                                1000000000000ULL,
                                10000000000000ULL,
                                100000000000000ULL,
                                1000000000000000ULL,
                                10000000000000000ULL,
                                100000000000000000ULL,
                                1000000000000000000ULL,
                                10000000000000000000ULL};

u128 pow10u128(int n)
{
    u128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// n = mant * 2^s * 10^k rounded to nearest, ties to even; false when 128 bits do not suffice.
bool scaleRound(quint64 mant, int s, int k, quint64& n)
{
    if (k >= 0) {
        if (k > 19 || s >= 0)
            return false;
        const u128 num = static_cast<u128>(mant) * kPow10[k];
        const int sh = -s;
        if (sh >= 128)
            return false;
        u128 q = num >> sh;
        const u128 rem = num - (q << sh);
        const u128 half = static_cast<u128>(1) << (sh - 1);
        if (rem > half || (rem == half && (q & 1)))
            ++q;
        if (q >> 64)
            return false;
        n = static_cast<quint64>(q);
        return true;
    }
    const int nk = -k;
    if (nk > 38)
        return false;
    u128 den = pow10u128(nk);
    u128 num;
    if (s >= 0) {
        if (s > 63)
            return false;
        num = static_cast<u128>(mant) << s;
    } else {
        const int sh = -s;
        if (sh > 63 || (den >> (126 - sh)) != 0)
            return false;
        den <<= sh;
        num = mant;
    }
    u128 q = num / den;
    const u128 rem = num - q * den;
    const u128 twice = rem * 2;
    if (twice > den || (twice == den && (q & 1)))
        ++q;
    if (q >> 64)
        return false;
    n = static_cast<quint64>(q);
    return true;
}

void setFromInteger(DecimalDigits& out, quint64 n, int exponent)
{
    // n has exactly 18 digits.
    char tmp[18];
    for (int i = 17; i >= 0; --i) {
        tmp[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    int count = 18;
    while (count > 0 && tmp[count - 1] == '0')
        --count;
    std::memcpy(out.digits, tmp, static_cast<size_t>(count));
    out.count = count;
    out.exponent = exponent;
}

bool fastDecimal18(long double x, DecimalDigits& out)
{
#if LDBL_MANT_DIG == 64
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &x, sizeof(long double));
    quint64 mant;
    quint16 se;
    std::memcpy(&mant, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    const int bexp = se & 0x7fff;
    if (bexp == 0 || (mant >> 63) == 0)
        return false; // denormal or unnormal: leave to the C library
    const int b = bexp - 16383;
    const int s = b - 63;
    int e10 = static_cast<int>(std::floor(b * 0.30102999566398119521)) + 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        quint64 n;
        if (!scaleRound(mant, s, 18 - e10, n))
            return false;
        if (n >= kPow10[18]) {
            if (n == kPow10[18]) {
                out.digits[0] = '1';
                out.count = 1;
                out.exponent = e10 + 1;
                return true;
            }
            ++e10;
            continue;
        }
        if (n < kPow10[17]) {
            --e10;
            continue;
        }
        setFromInteger(out, n, e10);
        return true;
    }
    return false;
#else
    Q_UNUSED(x);
    Q_UNUSED(out);
    return false;
#endif
}

void slowDecimal18(long double x, DecimalDigits& out)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", x);
    int count = 0;
    const char* p = buf;
    for (; *p && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '0' && *p <= '9' && count < 18)
            out.digits[count++] = *p;
    }
    int exp10 = 0;
    if (*p)
        exp10 = std::atoi(p + 1);
    while (count > 0 && out.digits[count - 1] == '0')
        --count;
    out.count = count;
    out.exponent = count ? exp10 + 1 : 0;
}

void appendInfNan(TextBuffer& out, const DecimalDigits& d)
{
    const char* t = d.kind == DecimalDigits::NaN ? "NAN" : d.kind == DecimalDigits::PosInf ? "INF" : "-INF";
    for (; *t; ++t)
        out.appendLatin1(*t);
}

} // namespace

void appendExponentValue(TextBuffer& out, int e, bool alwaysSign, int minDigits)
{
    if (e < 0)
        out.append(u'-');
    else if (alwaysSign)
        out.append(u'+');
    out.appendNumber(static_cast<quint64>(e < 0 ? -static_cast<qint64>(e) : e), minDigits);
}

void TextBuffer::grow(qsizetype extra)
{
    qsizetype cap = m_cap * 2;
    if (cap < m_len + extra)
        cap = m_len + extra;
    auto* p = new char16_t[static_cast<size_t>(cap)];
    std::memcpy(p, m_data, static_cast<size_t>(m_len) * sizeof(char16_t));
    if (m_data != m_local)
        delete[] m_data;
    m_data = p;
    m_cap = cap;
}

void TextBuffer::appendNumber(quint64 value, int minDigits)
{
    char16_t tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n < minDigits && n < 24)
        tmp[n++] = u'0';
    if (m_len + n > m_cap)
        grow(n);
    while (n > 0)
        m_data[m_len++] = tmp[--n];
}

void toDecimal18(long double value, DecimalDigits& out)
{
    out = DecimalDigits();
    if (std::isnan(value)) {
        out.kind = DecimalDigits::NaN;
        return;
    }
    if (std::isinf(value)) {
        out.kind = value > 0 ? DecimalDigits::PosInf : DecimalDigits::NegInf;
        out.negative = value < 0;
        return;
    }
    out.negative = std::signbit(value);
    const long double x = std::fabs(value);
    if (x == 0)
        return;
    if (!fastDecimal18(x, out))
        slowDecimal18(x, out);
}

void roundDigits(DecimalDigits& d, int keep)
{
    if (d.count == 0 || keep >= d.count)
        return;
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            d.exponent += 1;
            return;
        }
        d.digits[i] = static_cast<char>(d.digits[i] + 1);
        d.count = i + 1;
        return;
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    if (d.count == 0)
        d.exponent = 0;
}

namespace {

void appendGeneralDigits(TextBuffer& out, const DecimalDigits& d, int precision, const TFormatSettings& fs)
{
    if (d.count == 0) {
        out.append(u'0');
        return;
    }
    if (d.negative)
        out.append(u'-');
    const int e = d.exponent;
    if (e > precision || e < -3) {
        out.appendLatin1(d.digits[0]);
        if (d.count > 1) {
            out.append(fs.DecimalSeparator);
            for (int i = 1; i < d.count; ++i)
                out.appendLatin1(d.digits[i]);
        }
        out.append(u'E');
        appendExponentValue(out, e - 1, false, 0);
        return;
    }
    if (e <= 0) {
        out.append(u'0');
        out.append(fs.DecimalSeparator);
        for (int i = e; i < 0; ++i)
            out.append(u'0');
        for (int i = 0; i < d.count; ++i)
            out.appendLatin1(d.digits[i]);
        return;
    }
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
        for (int i = 1; i < precision; ++i)
            out.appendLatin1(i < d.count ? d.digits[i] : '0');
    }
    out.append(u'E');
    appendExponentValue(out, d.count ? d.exponent - 1 : 0, true, 3);
}

} // namespace detail

using detail::DecimalDigits;
using detail::TextBuffer;

namespace {

struct SectionScan
{
    int digitCount = 0;
    int decimalIndex = -1;
    int firstZero = INT_MAX;
    int lastZero = 0;
    bool thousands = false;
    bool scientific = false;
};

bool isExponentSign(QChar c)
{
    return c == u'+' || c == u'-';
}

SectionScan scanSection(const QChar* f, qsizetype b, qsizetype e)
{
    SectionScan s;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = f[i].unicode();
        switch (c) {
        case u'#':
            ++s.digitCount;
            break;
        case u'0':
            if (s.digitCount < s.firstZero)
                s.firstZero = s.digitCount;
            ++s.digitCount;
            s.lastZero = s.digitCount;
            break;
        case u'.':
            if (s.decimalIndex < 0)
                s.decimalIndex = s.digitCount;
            break;
        case u',':
            s.thousands = true;
            break;
        case u'\'':
        case u'"':
            ++i;
            while (i < e && f[i].unicode() != c)
                ++i;
            break;
        case u'E':
        case u'e':
            if (i + 1 < e && isExponentSign(f[i + 1])) {
                s.scientific = true;
                ++i;
                while (i + 1 < e && f[i + 1] == u'0')
                    ++i;
            }
            break;
        default:
            break;
        }
    }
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
    const int exp10 = count ? d.exponent - s.decimalIndex : 0;
    const bool useThousands = !sci && s.thousands && !fs.ThousandSeparator.isNull();
    const bool hasFraction =
        (sci ? count > s.decimalIndex : count > 0 && count > ex) || s.lastZero > s.decimalIndex;
    auto digitAt = [&](int j) -> char { return j >= 0 && j < count ? d.digits[j] : '0'; };
    auto putInt = [&](int place, char c) {
        out.appendLatin1(c);
        if (useThousands && place > 1 && (place - 1) % 3 == 0)
            out.append(fs.ThousandSeparator);
    };
    bool extraDone = sci;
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
                    if (count > 0 || idx >= s.firstZero || idx == s.decimalIndex - 1)
                        out.appendLatin1(digitAt(idx));
                } else if (idx < count || idx < s.lastZero) {
                    out.appendLatin1(digitAt(idx));
                }
            } else if (idx < s.decimalIndex) {
                const int place = s.decimalIndex - idx;
                if (place <= ex)
                    putInt(place, digitAt(ex - place));
                else if (idx >= s.firstZero)
                    putInt(place, '0');
            } else {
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
        case u',':
            break;
        case u'\'':
        case u'"':
            i = appendQuoted(out, f, i, e);
            break;
        case u'E':
        case u'e':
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
        default:
            out.append(c);
            break;
        }
    }
}

struct Sections
{
    qsizetype begin[3];
    qsizetype end[3];
    int count = 0;
    bool nonEmpty(int i) const { return i < count && end[i] > begin[i]; }
};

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

void appendPattern(TextBuffer& out, const QChar* f, qsizetype n, long double value, const TFormatSettings& fs)
{
    if (n == 0 || std::isnan(value) || std::isinf(value)) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    const Sections secs = splitSections(f, n);
    const int wanted = value > 0 ? 0 : (value < 0 ? 1 : 2);
    int si = secs.nonEmpty(wanted) ? wanted : 0;
    if (!secs.nonEmpty(si)) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    SectionScan scan = scanSection(f, secs.begin[si], secs.end[si]);
    DecimalDigits d;
    toDecimal18(value, d);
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
    if (!scan.scientific && d.count && d.exponent > 18) {
        appendGeneral(out, value, 15, fs);
        return;
    }
    if (d.count && d.negative && si == 0)
        out.append(u'-');
    applySection(out, f, secs.begin[si], secs.end[si], scan, d, fs);
}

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
    if (e - b + 2 > static_cast<qsizetype>(sizeof local)) {
        heap.resize(static_cast<size_t>(e - b + 2));
        buf = heap.data();
    }
    int len = 0;
    qsizetype i = b;
    bool negative = false;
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
        const long lead = first < intDigits ? intDigits - first : -(first - intDigits - 1);
        if (lead + exp10 > 0)
            return false;
        v = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

bool TryStrToFloat(const QString& text, long double& out)
{
    return TryStrToFloat(text, out, FormatSettings());
}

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
