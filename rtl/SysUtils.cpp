// Text helpers, integer conversions and Format.
#include "SysUtils.h"
#include "Exceptions.h"
#include "FloatDecimal_p.h"

namespace rtl {

using detail::TextBuffer;

// --- Trimming and letter case ------------------------------------------------------------

QString Trim(const QString& s)
{
    const QChar* p = s.constData();
    qsizetype b = 0;
    qsizetype e = s.size();
    // The test is on the code value, so tabs, line ends and other control characters go too, while
    // a no-break space (U+00A0) stays. In an all-blank text b reaches e and the result is empty.
    while (b < e && p[b].unicode() <= 0x20)
        ++b;
    while (e > b && p[e - 1].unicode() <= 0x20)
        --e;
    if (b == 0 && e == s.size())
        return s;
    return s.mid(b, e - b);
}

QString TrimLeft(const QString& s)
{
    const QChar* p = s.constData();
    qsizetype b = 0;
    while (b < s.size() && p[b].unicode() <= 0x20)
        ++b;
    return b == 0 ? s : s.mid(b);
}

QString TrimRight(const QString& s)
{
    const QChar* p = s.constData();
    qsizetype e = s.size();
    while (e > 0 && p[e - 1].unicode() <= 0x20)
        --e;
    return e == s.size() ? s : s.left(e);
}

namespace {

// Looks for the first letter in the range and returns the input as it is when there is none, which
// saves a copy. delta is the distance between the two cases: 'a' is 97, and 97 - 32 = 65 is 'A'.
template <char16_t From, char16_t To> QString mapAsciiRange(const QString& s, int delta)
{
    const QChar* p = s.constData();
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && !(p[i].unicode() >= From && p[i].unicode() <= To))
        ++i;
    if (i == n)
        return s;
    QString r = s;
    // data() detaches r from s, so the caller's text stays unchanged. Everything before i is
    // already known to need no change.
    QChar* q = r.data();
    for (; i < n; ++i) {
        const char16_t c = q[i].unicode();
        if (c >= From && c <= To)
            q[i] = QChar(static_cast<char16_t>(c + delta));
    }
    return r;
}

} // namespace

QString UpperCase(const QString& s)
{
    return mapAsciiRange<u'a', u'z'>(s, -32);
}

QString LowerCase(const QString& s)
{
    return mapAsciiRange<u'A', u'Z'>(s, 32);
}

QString ReplaceAllCI(const QString& s, const QString& from, const QString& to)
{
    // With an empty search text Qt would insert the replacement around every character, so such a
    // call returns the text unchanged.
    if (from.isEmpty() || s.isEmpty())
        return s;
    QString r = s;
    r.replace(from, to, Qt::CaseInsensitive);
    return r;
}

// --- Integers --------------------------------------------------------------------------

namespace {

// Leading blanks, an optional sign, decimal digits or a hexadecimal number after '$',
// "0x" or 'x'; nothing after. Hexadecimal takes the bits as they stand (wrapping).
bool parseInteger(const QString& text, qint64& out, qint64 minValue, qint64 maxValue, quint64 hexMax)
{
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Only U+0020 is skipped here, so a leading tab makes the conversion fail.
    while (i < n && p[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (p[i] == u'+' || p[i] == u'-')) {
        negative = p[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && p[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (p[i] == u'x' || p[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && p[i] == u'0' && (p[i + 1] == u'x' || p[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Rejects an empty or blank text, and a sign or prefix with no digit after it.
    if (i >= n)
        return false;
    if (hex) {
        quint64 v = 0;
        for (; i < n; ++i) {
            const char16_t c = p[i].unicode();
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            // Tested before the shift, so that no bit is lost. With hexMax 0xFFFFFFFF the bound is
            // 0x0FFFFFFF: an eighth digit still fits, a ninth only when there are leading zeros.
            if (v > (hexMax >> 4))
                return false;
            v = (v << 4) | static_cast<quint64>(d);
        }
        // In the 32-bit case the top bit becomes the sign, so "$FFFFFFFF" gives -1.
        qint64 s = hexMax == 0xFFFFFFFFULL ? static_cast<qint32>(static_cast<quint32>(v)) : static_cast<qint64>(v);
        out = negative ? -s : s;
        return true;
    }
    // The largest magnitude allowed. Negating INT64_MIN itself would overflow, hence the detour by
    // one: for 32 bits, 2147483647 + 1 = 2147483648.
    const quint64 limit = negative ? static_cast<quint64>(-(minValue + 1)) + 1 : static_cast<quint64>(maxValue);
    quint64 v = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        const quint64 d = c - u'0';
        // Means v * 10 + d > limit, but cannot overflow. With limit 2147483647 and v 214748364, a
        // 7 passes because (limit - 7) / 10 is 214748364; an 8 fails because the quotient drops to
        // 214748363.
        if (v > (limit - d) / 10)
            return false;
        v = v * 10 + d;
    }
    // Unsigned subtraction wraps, so the magnitude 2^63 becomes INT64_MIN without a signed
    // overflow.
    out = negative ? static_cast<qint64>(0 - v) : static_cast<qint64>(v);
    return true;
}

[[noreturn]] void throwInvalidInteger(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
}

} // namespace

bool TryStrToInt(const QString& text, qint32& out)
{
    qint64 v;
    // On failure out keeps its earlier value, since it is assigned only after a successful parse.
    if (!parseInteger(text, v, INT32_MIN, INT32_MAX, 0xFFFFFFFFULL))
        return false;
    out = static_cast<qint32>(v);
    return true;
}

qint32 StrToInt(const QString& text)
{
    qint32 v;
    // throwInvalidInteger does not return, so v is never read unset below.
    if (!TryStrToInt(text, v))
        throwInvalidInteger(text);
    return v;
}

bool TryStrToInt64(const QString& text, qint64& out)
{
    return parseInteger(text, out, INT64_MIN, INT64_MAX, ~0ULL);
}

qint64 StrToInt64(const QString& text)
{
    qint64 v;
    if (!TryStrToInt64(text, v))
        throwInvalidInteger(text);
    return v;
}

QString IntToStr(qint64 value)
{
    return QString::number(value);
}

// --- Format ----------------------------------------------------------------------------

namespace {

[[noreturn]] void throwInvalidFormat(const QString& format)
{
    throw EConvertError(QStringLiteral("Formato '%1' no válido o incompatible con el argumento").arg(format));
}

[[noreturn]] void throwMissingArgument(const QString& format)
{
    throw EConvertError(QStringLiteral("Sin argumento para el formato '%1'").arg(format));
}

void appendPadded(TextBuffer& out, const TextBuffer& item, int width, bool left)
{
    // The width is a minimum: an item at least that long is appended uncut.
    const qsizetype pad = width > item.size() ? width - item.size() : 0;
    if (!left)
        for (qsizetype k = 0; k < pad; ++k)
            out.append(u' ');
    out.append(item.data(), item.size());
    if (left)
        for (qsizetype k = 0; k < pad; ++k)
            out.append(u' ');
}

} // namespace

QString Format(const QString& format, const QList<FormatArg>& args)
{
    const TFormatSettings& fs = FormatSettings();
    TextBuffer out;
    const QChar* f = format.constData();
    const qsizetype n = format.size();
    qsizetype argIndex = 0;
    qsizetype i = 0;
    // Each pass copies one plain character, turns "%%" into '%', or handles one whole specifier:
    // its parts are parsed, its argument is rendered into item, and item is padded into out.
    while (i < n) {
        const QChar c = f[i];
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        ++i;
        if (i < n && f[i] == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        // Reads digits, or for '*' takes the next Int argument, moving i and argIndex of the
        // enclosing function. When neither is there it returns false and leaves value alone, so
        // the callers' -1 goes on meaning "not given".
        auto readNumber = [&](int& value) -> bool {
            if (i < n && f[i] == u'*') {
                ++i;
                if (argIndex >= args.size())
                    throwMissingArgument(format);
                const FormatArg& a = args.at(argIndex++);
                if (a.kind != FormatArg::Int)
                    throwInvalidFormat(format);
                value = static_cast<int>(a.i);
                return true;
            }
            if (i >= n || f[i] < u'0' || f[i] > u'9')
                return false;
            value = 0;
            while (i < n && f[i] >= u'0' && f[i] <= u'9') {
                value = value * 10 + (f[i].unicode() - u'0');
                // Checked at each digit, which keeps value * 10 far from overflowing an int.
                if (value > 100000)
                    throwInvalidFormat(format);
                ++i;
            }
            return true;
        };
        int width = -1;
        int precision = -1;
        bool left = false;
        // [index ":"] ["-"] [width] ["." precision] type
        {
            // Leading digits may be an index or a width, so j looks ahead while i waits. In "%1:d"
            // the ':' makes 1 the index; in "%5d" i does not move and the 5 is read again as the
            // width.
            qsizetype j = i;
            int number = 0;
            while (j < n && f[j] >= u'0' && f[j] <= u'9' && number < 100000)
                number = number * 10 + (f[j++].unicode() - u'0');
            if (j > i && j < n && f[j] == u':') {
                // Indexes count from 0, and later specifiers go on from here: after "%0:s" a plain
                // "%s" takes argument 1.
                argIndex = number;
                i = j + 1;
            }
        }
        if (i < n && f[i] == u'-') {
            left = true;
            ++i;
        }
        readNumber(width);
        if (i < n && f[i] == u'.') {
            ++i;
            // A dot without a number means precision 0, whereas no dot leaves -1 and lets the type
            // choose its default.
            if (!readNumber(precision))
                precision = 0;
        }
        // A pattern that ends before its type letter, such as a lone '%' at the end, raises
        // EConvertError.
        if (i >= n)
            throwInvalidFormat(format);
        // Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64), so type letters work in either case.
        const char16_t type = f[i].unicode() | 0x20; // lower-case ASCII letter
        ++i;
        // Checked only now because a '*' may have used up arguments: "%*d" needs two, the width
        // first and then the value.
        if (argIndex >= args.size())
            throwMissingArgument(format);
        const FormatArg& a = args.at(argIndex++);
        TextBuffer item;
        switch (type) {
        case u'd':
        case u'u': {
            if (a.kind != FormatArg::Int)
                throwInvalidFormat(format);
            quint64 mag;
            bool negative = false;
            if (type == u'u') {
                // A negative value within 32 bits prints as its 32-bit pattern: -1 gives
                // 4294967295, not the 64-bit 18446744073709551615.
                mag = (a.i >= INT32_MIN && a.i <= INT32_MAX) ? static_cast<quint32>(static_cast<qint32>(a.i))
                                                             : static_cast<quint64>(a.i);
            } else {
                negative = a.i < 0;
                // Negating after the cast to unsigned also works for the smallest qint64, whose
                // magnitude does not fit a qint64.
                mag = negative ? 0 - static_cast<quint64>(a.i) : static_cast<quint64>(a.i);
            }
            if (negative)
                item.append(u'-');
            item.appendNumber(mag, precision);
            break;
        }
        case u'x': {
            if (a.kind != FormatArg::Int)
                throwInvalidFormat(format);
            // The same 32-bit rule as for 'u', so -1 gives FFFFFFFF rather than sixteen F's.
            quint64 v = (a.i >= INT32_MIN && a.i <= INT32_MAX) ? static_cast<quint32>(static_cast<qint32>(a.i))
                                                               : static_cast<quint64>(a.i);
            char16_t tmp[16];
            int len = 0;
            // Runs at least once, so that 0 still yields a digit. Digits come out lowest first and
            // are appended in reverse below; 64 bits need at most the 16 places of tmp.
            do {
                const int dgt = static_cast<int>(v & 15);
                tmp[len++] = static_cast<char16_t>(dgt < 10 ? u'0' + dgt : u'A' + dgt - 10);
                v >>= 4;
            } while (v);
            // Precision is the least number of digits: 255 with precision 4 gives 00FF.
            for (int k = len; k < precision; ++k)
                item.append(u'0');
            while (len > 0)
                item.append(tmp[--len]);
            break;
        }
        case u'f':
        case u'n':
            // Integers are not converted here: an argument built from 3 raises, one built from 3.0
            // is accepted.
            if (a.kind != FormatArg::Float)
                throwInvalidFormat(format);
            detail::appendFixed(item, a.f, precision < 0 ? 2 : precision, type == u'n', fs);
            break;
        case u'e':
            if (a.kind != FormatArg::Float)
                throwInvalidFormat(format);
            detail::appendExponent(item, a.f, precision < 0 ? 15 : precision, fs);
            break;
        case u'g':
            if (a.kind != FormatArg::Float)
                throwInvalidFormat(format);
            detail::appendGeneral(item, a.f, precision < 0 ? 15 : precision, fs);
            break;
        case u's':
            if (a.kind != FormatArg::Str)
                throwInvalidFormat(format);
            // For text the precision is a maximum length: "%.3s" of "enero" gives "ene".
            item.append(a.s.constData(), precision >= 0 && precision < a.s.size() ? precision : a.s.size());
            break;
        default: throwInvalidFormat(format);
        }
        // Padding comes last, so the width counts the sign and leading zeros too.
        appendPadded(out, item, width, left);
    }
    return out.toString();
}

} // namespace rtl
