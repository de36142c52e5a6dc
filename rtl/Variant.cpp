/*
 * Implements a tagged value that holds one scalar, text, byte array or shared list at a time, and
 * converts it, compares it and exchanges it with QVariant. The integer getters pass through a
 * 128-bit whole number that is range checked last, while the floating getters pass through a long
 * double. Comparison first settles on a common ground for the two kinds (text, Boolean, date,
 * exact scaled integer or real), and the operators only interpret its optional result. Copies of
 * an array share one list until the non-const items() detaches it, so element writes have to go
 * through there. Values that cannot be converted raise EConvertError; wrong indexes and non-arrays
 * raise ERangeError.
 */
#include "Variant.h"
#include "Exceptions.h"
#include "SysUtils.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

namespace rtl {

namespace {

using i128 = __int128;

// Valid dates: 0001-01-01 up to the end of 9999-12-31.
constexpr double kMinDate = -693593.0;
// Exclusive, so that a time on the last day still passes: 2958465.75 is 18:00 on 9999-12-31.
constexpr double kMaxDateExclusive = 2958466.0;

QString kindName(VarType t)
{
    switch (t) {
    case VarType::Empty: return QStringLiteral("Empty");
    case VarType::Null: return QStringLiteral("Null");
    case VarType::I2: return QStringLiteral("Smallint");
    case VarType::I4: return QStringLiteral("Integer");
    case VarType::I1: return QStringLiteral("ShortInt");
    case VarType::UI1: return QStringLiteral("Byte");
    case VarType::UI2: return QStringLiteral("Word");
    case VarType::UI4: return QStringLiteral("LongWord");
    case VarType::I8: return QStringLiteral("Int64");
    case VarType::UI8: return QStringLiteral("UInt64");
    case VarType::R4: return QStringLiteral("Single");
    case VarType::R8: return QStringLiteral("Double");
    case VarType::Currency: return QStringLiteral("Currency");
    case VarType::Date: return QStringLiteral("Date");
    case VarType::Bool: return QStringLiteral("Boolean");
    case VarType::Str: return QStringLiteral("String");
    case VarType::ByteArray: return QStringLiteral("Array Byte");
    case VarType::Array: return QStringLiteral("Array");
    }
    // Reached only when the value is none of the enumerators, since each of them has a case above.
    return QStringLiteral("Unknown");
}

// Being noreturn, this can end a non-void function such as toWhole without a return after it.
[[noreturn]] void castError(const Variant& v, VarType target)
{
    throw EConvertError(
        QStringLiteral("No se puede convertir el tipo de variante (%1) a (%2)").arg(v.typeName(), kindName(target)));
}

// For a kind that can convert but whose value does not fit the target; roundReal also reports NaN
// and infinities this way.
[[noreturn]] void overflowError(const Variant& v, VarType target)
{
    throw EConvertError(QStringLiteral("Desbordamiento al convertir el tipo de variante (%1) a (%2)")
                            .arg(v.typeName(), kindName(target)));
}

[[noreturn]] void notANumber(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(text));
}

[[noreturn]] void notADate(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
}

[[noreturn]] void notABoolean(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' no es un valor lógico válido").arg(text));
}

// A byte array has a count and readable elements, but they are not stored as variants, so items()
// cannot hand out references to them and gets its own message here.
[[noreturn]] void notAnArray(const Variant& v)
{
    if (v.type() == VarType::ByteArray)
        throw ERangeError(QStringLiteral("Los elementos de una matriz de bytes no son variantes"));
    throw ERangeError(QStringLiteral("La variante de tipo (%1) no es una matriz").arg(v.typeName()));
}

[[noreturn]] void outOfBounds(int index, int count)
{
    throw ERangeError(QStringLiteral("Índice %1 fuera de los límites de la matriz (0..%2)").arg(index).arg(count - 1));
}

bool isSignedKind(VarType t)
{
    return t == VarType::I1 || t == VarType::I2 || t == VarType::I4 || t == VarType::I8;
}

bool isUnsignedKind(VarType t)
{
    return t == VarType::UI1 || t == VarType::UI2 || t == VarType::UI4 || t == VarType::UI8;
}

bool isArrayKind(VarType t)
{
    return t == VarType::Array || t == VarType::ByteArray;
}

// Raises on unreadable text, so callers need no check. toBool calls TryStrToFloat itself because
// it reports a Boolean error instead.
long double parseNumber(const QString& text)
{
    long double x = 0;
    if (!TryStrToFloat(text, x, FormatSettings()))
        notANumber(text);
    return x;
}

// Nearest whole number, halves to even (the default rounding mode).
i128 roundReal(long double x, const Variant& v, VarType target)
{
    // Must come before the cast below: converting NaN or an infinity to an integer is undefined.
    if (!std::isfinite(x))
        overflowError(v, target);
    // In the default mode 2.5 gives 2 and 3.5 gives 4.
    const long double r = std::nearbyintl(x);
    // Only a coarse bound that keeps the cast defined; the exact limits of the target are applied
    // by toIntegerKind.
    if (std::fabs(r) >= 1.8446744073709551616e19L) // 2^64: beyond every integer kind
        overflowError(v, target);
    return static_cast<i128>(r);
}

// Scaled currency to a whole number, halves to even.
i128 roundCurrency(qint64 scaled)
{
    const i128 s = scaled;
    i128 q = s / 10000;
    const i128 rem = s % 10000;
    // The sign comes from the input because the quotient may have lost it: -7500 (-0.75) has q = 0
    // and must still round to -1.
    const i128 sign = s < 0 ? -1 : 1;
    const i128 absRem = rem < 0 ? -rem : rem;
    // Ties move only an odd quotient: 25000 (2.5) stays 2, 35000 (3.5) becomes 4, -35000 becomes
    // -4. The parity test is "not 0" because q % 2 is -1 for a negative odd q.
    if (absRem * 2 > 10000 || (absRem * 2 == 10000 && (q % 2) != 0))
        q += sign;
    return q;
}

// The value as a whole number (before the range check of the target kind).
i128 toWhole(const Variant& v, VarType target)
{
    switch (v.type()) {
    case VarType::Empty: return 0;
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::I8: return v.rawInt();
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: return v.rawUInt();
    // True is stored as 1 but counts as -1, so an unsigned target rejects it in the later range
    // check.
    case VarType::Bool: return v.rawInt() != 0 ? -1 : 0;
    case VarType::R4:
    case VarType::R8:
    case VarType::Date: return roundReal(v.rawDouble(), v, target);
    case VarType::Currency: return roundCurrency(v.rawInt());
    case VarType::Str: return roundReal(parseNumber(v.rawString()), v, target);
    // Null and both array kinds end here; they have no numeric reading.
    default: castError(v, target);
    }
}

template <typename T> T toIntegerKind(const Variant& v, VarType target)
{
    // The 128-bit value holds the full signed and unsigned 64-bit ranges, so one comparison serves
    // every target: 300 for a quint8 exceeds 255 and raises instead of wrapping to 44.
    const i128 r = toWhole(v, target);
    if (r < static_cast<i128>(std::numeric_limits<T>::min()) || r > static_cast<i128>(std::numeric_limits<T>::max()))
        overflowError(v, target);
    return static_cast<T>(r);
}

// The value as a real number (before the range check of the target kind).
long double toReal(const Variant& v, VarType target)
{
    switch (v.type()) {
    case VarType::Empty: return 0;
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::I8: return static_cast<long double>(v.rawInt());
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: return static_cast<long double>(v.rawUInt());
    case VarType::Bool: return v.rawInt() != 0 ? -1 : 0;
    case VarType::R4:
    case VarType::R8:
    case VarType::Date: return v.rawDouble();
    // The stored integer is the amount times 10 000, so 12345 reads as 1.2345.
    case VarType::Currency: return static_cast<long double>(v.rawInt()) / 10000.0L;
    case VarType::Str: return parseNumber(v.rawString());
    default: castError(v, target);
    }
}

// Exact value times 10 000 for the kinds that hold one (integers, Boolean, currency, empty).
bool exactScaled(const Variant& v, i128& out)
{
    // The output needs 128 bits, as the largest UI8 times 10 000 is far beyond 64. For reals,
    // dates, texts, null and arrays the function returns false and leaves out untouched; callers
    // then go on to toReal, which raises for null and arrays.
    const VarType t = v.type();
    if (isSignedKind(t))
        out = static_cast<i128>(v.rawInt()) * 10000;
    else if (isUnsignedKind(t))
        out = static_cast<i128>(v.rawUInt()) * 10000;
    else if (t == VarType::Bool)
        out = v.rawInt() != 0 ? -10000 : 0;
    else if (t == VarType::Currency)
        out = v.rawInt();
    else if (t == VarType::Empty)
        out = 0;
    else
        return false;
    return true;
}

// Two unordered values would come out as 0, that is equal, so NaN has to be filtered out first, as
// compareReals does.
template <typename T> int sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::optional<int> compareReals(long double a, long double b)
{
    // With no result, a NaN operand makes ==, <, <=, > and >= false and != true.
    if (std::isnan(a) || std::isnan(b))
        return std::nullopt;
    return sign(a, b);
}

QString currencyText(qint64 scaled)
{
    // Works on integers throughout, so no digit is lost to floating point: -12500 splits into 1
    // and 2500, and gives "-1", the user's decimal separator and "25".
    const bool negative = scaled < 0;
    // Through unsigned so that the most negative value has a magnitude.
    const quint64 magnitude = negative ? (~static_cast<quint64>(scaled) + 1) : static_cast<quint64>(scaled);
    QString text = QString::number(magnitude / 10000);
    const quint64 frac = magnitude % 10000;
    if (frac != 0) {
        // The zero padding keeps the decimal places: a fraction of 50 must become "0050", then
        // "005", not "5".
        QString digits = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        // Stops by itself, because a fraction other than 0 has at least one other digit.
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += FormatSettings().DecimalSeparator + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString dateText(TDateTime dt)
{
    // A whole number of days prints as a date alone, so midnight shows no time; 1.5 prints the
    // date followed by the time for noon.
    QString text = FormatDateTime(QStringLiteral("ddddd"), dt);
    // The fraction is the time of day whatever the sign of the whole part.
    if (std::fabs(dt - std::trunc(dt)) != 0)
        text += QLatin1Char(' ') + FormatDateTime(QStringLiteral("tt"), dt);
    return text;
}

} // namespace

// ---- Currency

Currency Currency::fromDouble(long double v)
{
    // The scaling comes before the rounding, so the rounding falls on the fourth decimal: 0.03125
    // becomes 312.5 and then 312, that is 0.0312.
    const long double r = std::nearbyintl(v * 10000.0L);
    // The upper bound is exclusive because 2^63 itself does not fit a qint64, while -2^63 does.
    // The test has to precede the cast, which is undefined outside that range.
    if (!std::isfinite(r) || r < -9223372036854775808.0L || r >= 9223372036854775808.0L)
        throw EConvertError(QStringLiteral("Desbordamiento al convertir el tipo de variante (Double) a (Currency)"));
    return Currency{static_cast<qint64>(r)};
}

// ---- Construction

const QString Variant::s_noString;
// rawString() and rawBytes() return references, so kinds without such a payload need a lasting
// object to refer to.
const QByteArray Variant::s_noBytes;

// Signed kinds of every width are sign-extended into the same 64-bit slot; only m_type remembers
// the width, so tag and slot must be set together.
Variant::Variant(qint16 v) : m_type(VarType::I2)
{
    m_p.i = v;
}
Variant::Variant(qint32 v) : m_type(VarType::I4)
{
    m_p.i = v;
}
Variant::Variant(qint64 v) : m_type(VarType::I8)
{
    m_p.i = v;
}
// long and long long are distinct types even where both have 64 bits; without this overload a long
// argument would be ambiguous.
Variant::Variant(long v) : m_type(VarType::I8)
{
    m_p.i = v;
}
// Unsigned kinds use the other 64-bit slot. The tag decides which raw accessor returns the value;
// the wrong one returns 0.
Variant::Variant(quint8 v) : m_type(VarType::UI1)
{
    m_p.u = v;
}
Variant::Variant(quint16 v) : m_type(VarType::UI2)
{
    m_p.u = v;
}
Variant::Variant(quint32 v) : m_type(VarType::UI4)
{
    m_p.u = v;
}
Variant::Variant(quint64 v) : m_type(VarType::UI8)
{
    m_p.u = v;
}
Variant::Variant(unsigned long v) : m_type(VarType::UI8)
{
    m_p.u = v;
}
Variant::Variant(qint8 v) : m_type(VarType::I1)
{
    m_p.i = v;
}
// Widening to double is exact, and the R4 tag is what later makes toString limit itself to 7
// digits.
Variant::Variant(float v) : m_type(VarType::R4)
{
    m_p.d = v;
}
Variant::Variant(double v) : m_type(VarType::R8)
{
    m_p.d = v;
}
Variant::Variant(long double v) : m_type(VarType::R8)
{
    m_p.d = static_cast<double>(v);
}
// Stores the scaled integer, so rawInt() of 1.25 returns 12500.
Variant::Variant(Currency v) : m_type(VarType::Currency)
{
    m_p.i = v.scaled;
}
// Stored as 1, not as the -1 that numeric conversions give; identical() compares this slot
// directly, so it has to stay normalized.
Variant::Variant(bool v) : m_type(VarType::Bool)
{
    m_p.i = v ? 1 : 0;
}
Variant::Variant(const QString& v) : m_type(VarType::Str)
{
    // The union starts with its plain bits active, so the text must be constructed in place;
    // assigning to it would use a QString that does not exist yet.
    new (&m_p.s) QString(v);
}
// Without this overload a string literal would convert to bool, which C++ prefers over a
// user-defined conversion to QString.
Variant::Variant(const char* v) : m_type(VarType::Str)
{
    new (&m_p.s) QString(QString::fromUtf8(v));
}
Variant::Variant(const QByteArray& bytes) : m_type(VarType::ByteArray)
{
    new (&m_p.b) QByteArray(bytes);
}
Variant::Variant(const QList<Variant>& items) : m_type(VarType::Array)
{
    // The elements move into a list of their own here; later copies of this variant share that
    // list through the pointer.
    new (&m_p.a) std::shared_ptr<QList<Variant>>(std::make_shared<QList<Variant>>(items));
}
Variant::Variant(QString&& v) : m_type(VarType::Str)
{
    new (&m_p.s) QString(std::move(v));
}
Variant::Variant(QByteArray&& bytes) : m_type(VarType::ByteArray)
{
    new (&m_p.b) QByteArray(std::move(bytes));
}
Variant::Variant(QList<Variant>&& items) : m_type(VarType::Array)
{
    new (&m_p.a) std::shared_ptr<QList<Variant>>(std::make_shared<QList<Variant>>(std::move(items)));
}

// Expects m_type to be set already and no live object in the union, as anything there would be
// overwritten without being destroyed. The default case is Array, the remaining kind that
// ownsPayload admits.
void Variant::copyOwned(const Variant& other)
{
    switch (m_type) {
    case VarType::Str: new (&m_p.s) QString(other.m_p.s); break;
    case VarType::ByteArray: new (&m_p.b) QByteArray(other.m_p.b); break;
    // Shares the list and raises its use count, which items() tests before a write.
    default: new (&m_p.a) std::shared_ptr<QList<Variant>>(other.m_p.a); break;
    }
}

// The source keeps its kind and a moved-from object, which its own destructor still has to
// destroy. A moved-from array holds a null pointer, so it may only be destroyed or assigned to.
void Variant::moveOwned(Variant& other) noexcept
{
    switch (m_type) {
    case VarType::Str: new (&m_p.s) QString(std::move(other.m_p.s)); break;
    case VarType::ByteArray: new (&m_p.b) QByteArray(std::move(other.m_p.b)); break;
    default: new (&m_p.a) std::shared_ptr<QList<Variant>>(std::move(other.m_p.a)); break;
    }
}

// A union does not run the destructors of its members, so the tag has to select one. The tag
// itself stays as it was: a caller that goes on using the variant must set a new tag and payload
// at once.
void Variant::destroyOwned() noexcept
{
    switch (m_type) {
    case VarType::Str: m_p.s.~QString(); break;
    case VarType::ByteArray: m_p.b.~QByteArray(); break;
    default: m_p.a.~shared_ptr(); break;
    }
}

Variant Variant::Null()
{
    Variant v;
    v.m_type = VarType::Null;
    return v;
}

// Sets the tag by hand because the constructor for a plain double gives R8. The value is not range
// checked here, unlike a number that goes through toDate.
Variant Variant::fromDate(TDateTime dt)
{
    Variant v;
    v.m_type = VarType::Date;
    v.m_p.d = dt;
    return v;
}

// The elements start as Empty. A count of 0 is accepted and gives an array whose high bound is -1.
Variant Variant::array(int n)
{
    if (n < 0)
        throw ERangeError(QStringLiteral("Número de elementos de matriz no válido: %1").arg(n));
    return Variant(QList<Variant>(n));
}

bool Variant::isNumeric() const
{
    return isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == VarType::R4 || m_type == VarType::R8 ||
           m_type == VarType::Currency;
}

QString Variant::typeName() const
{
    return kindName(m_type);
}

// ---- Conversions

qint16 Variant::toInt16() const
{
    // The kind passed along serves only the error messages; it must be kept in step with the
    // template type, which sets the real limits.
    return toIntegerKind<qint16>(*this, VarType::I2);
}
qint32 Variant::toInt32() const
{
    return toIntegerKind<qint32>(*this, VarType::I4);
}
qint64 Variant::toInt64() const
{
    return toIntegerKind<qint64>(*this, VarType::I8);
}
quint8 Variant::toByte() const
{
    return toIntegerKind<quint8>(*this, VarType::UI1);
}
quint16 Variant::toWord() const
{
    return toIntegerKind<quint16>(*this, VarType::UI2);
}
quint32 Variant::toUInt32() const
{
    return toIntegerKind<quint32>(*this, VarType::UI4);
}
qint8 Variant::toInt8() const
{
    return toIntegerKind<qint8>(*this, VarType::I1);
}
quint64 Variant::toUInt64() const
{
    return toIntegerKind<quint64>(*this, VarType::UI8);
}

float Variant::toSingle() const
{
    const long double x = toReal(*this, VarType::R4);
    // NaN and infinities pass through unchanged; only a finite value beyond the range, such as
    // 1e39, is an overflow.
    if (std::isfinite(x) && std::fabs(x) > FLT_MAX)
        overflowError(*this, VarType::R4);
    return static_cast<float>(x);
}

double Variant::toDouble() const
{
    const long double x = toReal(*this, VarType::R8);
    // Of the stored kinds only a text can exceed this, and only where long double is wider than
    // double.
    if (std::isfinite(x) && std::fabs(x) > DBL_MAX)
        overflowError(*this, VarType::R8);
    return static_cast<double>(x);
}

long double Variant::toExtended() const
{
    // Applies no range check, and errors name Double because there is no wider kind.
    return toReal(*this, VarType::R8);
}

Currency Variant::toCurrency() const
{
    if (m_type == VarType::Currency)
        return Currency{m_p.i};
    i128 scaled = 0;
    // Integers are scaled exactly instead of through a real. The Integer 922337203685477 still
    // fits as 9223372036854770000, while 922337203685478 overflows.
    if (exactScaled(*this, scaled)) {
        if (scaled < std::numeric_limits<qint64>::min() || scaled > std::numeric_limits<qint64>::max())
            overflowError(*this, VarType::Currency);
        return Currency{static_cast<qint64>(scaled)};
    }
    const long double x = toReal(*this, VarType::Currency);
    // Reals and texts arrive here; null and arrays have already raised in toReal.
    const long double r = std::nearbyintl(x * 10000.0L);
    if (!std::isfinite(r) || r < -9223372036854775808.0L || r >= 9223372036854775808.0L)
        overflowError(*this, VarType::Currency);
    return Currency{static_cast<qint64>(r)};
}

TDateTime Variant::toDate() const
{
    double dt = 0;
    // Dates and texts return from inside the switch; only the numeric kinds and Boolean reach the
    // range check below.
    switch (m_type) {
    case VarType::Empty: return 0;
    case VarType::Date: return m_p.d;
    case VarType::Str: {
        TDateTime out = 0;
        if (!TryStrToDateTime(m_p.s, out, FormatSettings()))
            notADate(m_p.s);
        return out;
    }
    case VarType::Null:
    case VarType::ByteArray:
    case VarType::Array: castError(*this, VarType::Date);
    default: dt = static_cast<double>(toReal(*this, VarType::Date)); break;
    }
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is rejected
    // too.
    if (!(dt >= kMinDate && dt < kMaxDateExclusive))
        overflowError(*this, VarType::Date);
    return dt;
}

bool Variant::toBool() const
{
    switch (m_type) {
    case VarType::Empty: return false;
    case VarType::Bool:
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::I8:
    case VarType::Currency: return m_p.i != 0;
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: return m_p.u != 0;
    case VarType::R4:
    case VarType::R8:
    // No rounding takes place: 0.4 is true although toInt32 gives 0 for it, and NaN is true as
    // well.
    case VarType::Date: return m_p.d != 0;
    case VarType::Str: {
        // The automation layer's Boolean texts, then any number (non-zero is true).
        const QString t = Trim(m_p.s);
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        long double x = 0;
        // Gets the original text, not the trimmed copy, and reports a Boolean error rather than a
        // numeric one.
        if (!TryStrToFloat(m_p.s, x, FormatSettings()))
            notABoolean(m_p.s);
        return x != 0;
    }
    default: castError(*this, VarType::Bool);
    }
}

QString Variant::toString() const
{
    switch (m_type) {
    case VarType::Empty: return QString();
    case VarType::I1:
    case VarType::I2:
    case VarType::I4:
    case VarType::I8: return QString::number(m_p.i);
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: return QString::number(m_p.u);
    case VarType::R4:
        // A single holds about 7 digits; widening it first would print its binary noise (0.1 -> 0,100000001490116).
        return FloatToStr(static_cast<long double>(QString::number(m_p.d, 'g', 7).toDouble()));
    case VarType::R8: return FloatToStr(static_cast<long double>(m_p.d));
    case VarType::Currency: return currencyText(m_p.i);
    case VarType::Date: return dateText(m_p.d);
    // Fixed words whatever the locale, the same ones toBool accepts back.
    case VarType::Bool: return m_p.i != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Str: return m_p.s;
    default: castError(*this, VarType::Str);
    }
}

QByteArray Variant::toByteArray() const
{
    if (m_type == VarType::ByteArray)
        return m_p.b;
    if (m_type != VarType::Array)
        castError(*this, VarType::ByteArray);
    QByteArray out;
    out.reserve(m_p.a->size());
    // Items follow the rules of toByte: Empty gives 0 and the text "65" gives 65, while 256 or
    // null raises and the bytes gathered so far are dropped.
    for (const Variant& item : *m_p.a) {
        if (isArrayKind(item.type()))
            castError(item, VarType::UI1);
        out.append(static_cast<char>(item.toByte()));
    }
    return out;
}

Variant Variant::asType(VarType t) const
{
    // Also what lets null convert to null; an array returned here still shares its list with this
    // variant.
    if (t == m_type)
        return *this;
    switch (t) {
    // Converting to Empty or Null succeeds from any kind and simply drops the value.
    case VarType::Empty: return Variant();
    case VarType::Null: return Null();
    case VarType::I2: return Variant(toInt16());
    case VarType::I4: return Variant(toInt32());
    case VarType::I1: return Variant(toInt8());
    case VarType::UI1: return Variant(toByte());
    case VarType::UI2: return Variant(toWord());
    case VarType::UI4: return Variant(toUInt32());
    case VarType::I8: return Variant(toInt64());
    case VarType::UI8: return Variant(toUInt64());
    case VarType::R4: return Variant(toSingle());
    case VarType::R8: return Variant(toDouble());
    case VarType::Currency: return Variant(toCurrency());
    case VarType::Date: return fromDate(toDate());
    case VarType::Bool: return Variant(toBool());
    case VarType::Str: return Variant(toString());
    case VarType::ByteArray: return Variant(toByteArray());
    case VarType::Array: {
        // Only bytes expand into a list; a scalar is not wrapped into an array of one element.
        if (m_type != VarType::ByteArray)
            castError(*this, VarType::Array);
        QList<Variant> items;
        items.reserve(m_p.b.size());
        // The cast matters because char may be signed: the byte 0xFF has to become 255, not -1.
        for (char c : m_p.b)
            items.append(Variant(static_cast<quint8>(c)));
        return Variant(items);
    }
    }
    castError(*this, t);
}

// ---- Arrays

int Variant::arrayLowBound() const
{
    if (!isArrayKind(m_type))
        notAnArray(*this);
    return 0;
}

int Variant::arrayHighBound() const
{
    // An empty array gives -1, so a loop from the low to the high bound runs zero times.
    return arrayCount() - 1;
}

int Variant::arrayCount() const
{
    if (m_type == VarType::Array)
        return static_cast<int>(m_p.a->size());
    if (m_type == VarType::ByteArray)
        return static_cast<int>(m_p.b.size());
    notAnArray(*this);
}

// The reference points into the list, which copies may share, and lasts only as long as that list
// is unchanged. Byte arrays raise here; item() reads them.
const Variant& Variant::at(int index) const
{
    const QList<Variant>& list = items();
    if (index < 0 || index >= list.size())
        outOfBounds(index, static_cast<int>(list.size()));
    return list.at(index);
}

Variant Variant::item(int index) const
{
    if (m_type == VarType::ByteArray) {
        if (index < 0 || index >= m_p.b.size())
            outOfBounds(index, static_cast<int>(m_p.b.size()));
        return Variant(static_cast<quint8>(m_p.b.at(index)));
    }
    return at(index);
}

// Detaches the list even when the caller only reads. Do not keep the reference across a copy of
// this variant: the copy shares the list again, and a write through the old reference would show
// in both.
Variant& Variant::operator[](int index)
{
    QList<Variant>& list = items();
    if (index < 0 || index >= list.size())
        outOfBounds(index, static_cast<int>(list.size()));
    return list[index];
}

// Never detaches, so reading through a const variant avoids the copy that the other overload may
// make.
const QList<Variant>& Variant::items() const
{
    if (m_type != VarType::Array)
        notAnArray(*this);
    return *m_p.a;
}

QList<Variant>& Variant::items()
{
    if (m_type != VarType::Array)
        notAnArray(*this);
    // Copy on write: copies of this variant keep their elements.
    if (m_p.a.use_count() > 1)
        m_p.a = std::make_shared<QList<Variant>>(*m_p.a);
    // The detached copy is one level deep: a nested array still shares its own list until it is
    // written to in turn.
    return *m_p.a;
}

// ---- Identity and comparison

bool Variant::identical(const Variant& other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case VarType::Empty:
    case VarType::Null: return true;
    case VarType::R4:
    case VarType::R8:
    // Compares bits, not values: 0.0 and -0.0 differ, and a NaN is identical to one with the same
    // bits.
    case VarType::Date: return std::bit_cast<quint64>(m_p.d) == std::bit_cast<quint64>(other.m_p.d);
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: return m_p.u == other.m_p.u;
    case VarType::Str: return m_p.s == other.m_p.s;
    case VarType::ByteArray: return m_p.b == other.m_p.b;
    case VarType::Array: {
        if (m_p.a->size() != other.m_p.a->size())
            return false;
        for (qsizetype i = 0; i < m_p.a->size(); ++i) {
            if (!m_p.a->at(i).identical(other.m_p.a->at(i)))
                return false;
        }
        return true;
    }
    // Signed integers, currency and Boolean, which share the signed slot.
    default: return m_p.i == other.m_p.i;
    }
}

std::optional<int> Variant::compare(const Variant& a, const Variant& b)
{
    const VarType ta = a.m_type;
    const VarType tb = b.m_type;
    // Tested before the arrays, so that null next to an array is unordered instead of an error.
    if (ta == VarType::Null || tb == VarType::Null)
        return std::nullopt;
    if (isArrayKind(ta))
        castError(a, tb);
    if (isArrayKind(tb))
        castError(b, ta);

    if (ta == VarType::Empty && tb == VarType::Empty)
        return 0;

    // Texts as text; empty is the empty text next to a text.
    if ((ta == VarType::Str || ta == VarType::Empty) && (tb == VarType::Str || tb == VarType::Empty)) {
        // For Empty, rawString() yields the shared empty text, so no conversion is needed. The
        // result may be any integer and is reduced to -1, 0 or 1 next.
        const int c = a.rawString().compare(b.rawString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

    // Booleans order false before true; a text or empty next to one converts to a Boolean.
    const bool boolA = ta == VarType::Bool, boolB = tb == VarType::Bool;
    // Needs a Boolean on one side and a Boolean, text or empty on the other. A Boolean next to a
    // number skips this and counts as -1 or 0 further down, so True equals -1 there.
    if ((boolA || boolB) && (boolA || ta == VarType::Str || ta == VarType::Empty) &&
        (boolB || tb == VarType::Str || tb == VarType::Empty)) {
        // toBool gives 0 or 1, which puts false first; the numeric reading of True as -1 would
        // reverse the order.
        return sign(int(a.toBool()), int(b.toBool()));
    }

    // A text next to a date converts to a date.
    if ((ta == VarType::Str && tb == VarType::Date) || (ta == VarType::Date && tb == VarType::Str))
        return compareReals(a.toDate(), b.toDate());

    // Numbers (and a text next to one, converted to a number) by value.
    i128 sa = 0, sb = 0;
    // Exact for integers and currency of any size: Currency 1.5 (15000) next to Integer 2 (20000)
    // gives -1. Empty takes part as 0.
    if (exactScaled(a, sa) && exactScaled(b, sb))
        return sign(sa, sb);
    // At least one side is a real, a date or a text. A Single is widened as it is, so Single 0.1
    // does not equal Double 0.1.
    return compareReals(toReal(a, VarType::R8), toReal(b, VarType::R8));
}

bool operator==(const Variant& a, const Variant& b)
{
    // Two arrays never reach compare(), which raises for them. An array next to a scalar does, and
    // an array next to null gives false there.
    if (isArrayKind(a.type()) && isArrayKind(b.type())) {
        // Arrays are equal when they have the same elements in the same order.
        if (a.type() == VarType::ByteArray && b.type() == VarType::ByteArray)
            return a.rawBytes() == b.rawBytes();
        if (a.arrayCount() != b.arrayCount())
            return false;
        for (int i = 0; i < a.arrayCount(); ++i) {
            // item() reads both array kinds, so a byte array can equal a list holding the same
            // numbers. A null element makes the arrays unequal, even when both have null in that
            // place.
            if (!(a.item(i) == b.item(i)))
                return false;
        }
        return true;
    }
    const std::optional<int> c = Variant::compare(a, b);
    return c && *c == 0;
}

bool operator!=(const Variant& a, const Variant& b)
{
    // As a negation this is true when the operands are unordered, so null != null holds.
    return !(a == b);
}

bool operator<(const Variant& a, const Variant& b)
{
    const std::optional<int> c = Variant::compare(a, b);
    // No result means false here and in the three operators below, so a false a < b does not imply
    // a >= b. Arrays raise, even two equal ones.
    return c && *c < 0;
}

bool operator<=(const Variant& a, const Variant& b)
{
    const std::optional<int> c = Variant::compare(a, b);
    return c && *c <= 0;
}

bool operator>(const Variant& a, const Variant& b)
{
    const std::optional<int> c = Variant::compare(a, b);
    return c && *c > 0;
}

bool operator>=(const Variant& a, const Variant& b)
{
    const std::optional<int> c = Variant::compare(a, b);
    return c && *c >= 0;
}

// ---- Qt bridge

Variant Variant::fromQVariant(const QVariant& v)
{
    // Has to precede the null test, because an invalid QVariant also reports itself as null and
    // would lose its reading as Empty.
    if (!v.isValid())
        return Variant();
    if (v.isNull())
        return Null();
    // Each integer type maps to the kind of its own width and sign, so a value keeps its kind on
    // the way back from toQVariant.
    switch (v.typeId()) {
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Short: return Variant(static_cast<qint16>(v.value<short>()));
    case QMetaType::UShort: return Variant(static_cast<quint16>(v.value<ushort>()));
    case QMetaType::Int: return Variant(static_cast<qint32>(v.toInt()));
    case QMetaType::UInt: return Variant(static_cast<quint32>(v.toUInt()));
    case QMetaType::Long: return Variant(static_cast<long>(v.value<long>()));
    case QMetaType::ULong: return Variant(static_cast<unsigned long>(v.value<ulong>()));
    case QMetaType::LongLong: return Variant(static_cast<qint64>(v.toLongLong()));
    case QMetaType::ULongLong: return Variant(static_cast<quint64>(v.toULongLong()));
    case QMetaType::Char:
    case QMetaType::SChar: return Variant(static_cast<qint8>(v.value<signed char>()));
    case QMetaType::UChar: return Variant(static_cast<quint8>(v.value<uchar>()));
    case QMetaType::Float: return Variant(v.toFloat());
    case QMetaType::Double: return Variant(v.toDouble());
    case QMetaType::QString:
    case QMetaType::QChar: return Variant(v.toString());
    case QMetaType::QByteArray: return Variant(v.toByteArray());
    case QMetaType::QDate: return fromDate(fromQDate(v.toDate()));
    case QMetaType::QDateTime: return fromDate(fromQDateTime(v.toDateTime()));
    // A time becomes the fraction of a day with whole part 0: 06:00 is 21600000 ms, or 0.25.
    case QMetaType::QTime: return fromDate(v.toTime().msecsSinceStartOfDay() / 86400000.0);
    case QMetaType::Nullptr: return Null();
    case QMetaType::QStringList: {
        QList<Variant> items;
        for (const QString& s : v.toStringList())
            items.append(Variant(s));
        return Variant(items);
    }
    case QMetaType::QVariantList: {
        QList<Variant> items;
        // Recursive, so nested lists become nested arrays, and an element that cannot be converted
        // fails the whole list.
        for (const QVariant& e : v.toList())
            items.append(fromQVariant(e));
        return Variant(items);
    }
    default: break;
    }
    // Last resort for other types that Qt can turn into text, such as QUrl; their original type is
    // not kept.
    if (v.canConvert<QString>())
        return Variant(v.toString());
    throw EConvertError(QStringLiteral("No se puede convertir el valor de tipo (%1) a una variante")
                            .arg(QString::fromLatin1(v.typeName())));
}

// Reads the raw values instead of calling Variant::toString, so null and arrays do not raise and
// the user's locale has no influence.
QString toDebugText(const Variant& v)
{
    QString value;
    switch (v.type()) {
    case VarType::Empty:
    case VarType::Null: break;
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: value = QString::number(v.rawUInt()); break;
    case VarType::R4:
    case VarType::R8:
    // 17 digits tell any two doubles apart, so 0.1 prints as 0.10000000000000001. A date shows as
    // its day number.
    case VarType::Date: value = QString::number(v.rawDouble(), 'g', 17); break;
    case VarType::Str: value = QLatin1Char('"') + v.rawString() + QLatin1Char('"'); break;
    case VarType::ByteArray: value = QString::fromLatin1(v.rawBytes().toHex()); break;
    case VarType::Array: {
        QStringList parts;
        for (const Variant& e : v.items())
            parts << toDebugText(e);
        value = QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
        break;
    }
    // Shows the stored integer: Currency 1.25 prints as 12500 and True as 1.
    default: value = QString::number(v.rawInt()); break;
    }
    return v.typeName() + QLatin1Char('(') + value + QLatin1Char(')');
}

QDebug operator<<(QDebug d, const Variant& v)
{
    // Restores the stream's settings on return; noquote() would otherwise stay in force for what
    // the caller prints next.
    QDebugStateSaver saver(d);
    d.noquote() << toDebugText(v);
    return d;
}

char* toString(const Variant& v)
{
    // The UTF-8 buffer is a temporary that dies with this statement, hence the copy; qstrdup
    // allocates with new[], so it is released with delete[].
    return qstrdup(toDebugText(v).toUtf8().constData());
}

QVariant Variant::toQVariant() const
{
    switch (m_type) {
    case VarType::Empty: return QVariant();
    // A null pointer value keeps Null distinct from Empty, and fromQVariant turns each back into
    // its own kind.
    case VarType::Null: return QVariant::fromValue(nullptr);
    case VarType::I2: return QVariant::fromValue(static_cast<short>(m_p.i));
    case VarType::I4: return QVariant(static_cast<int>(m_p.i));
    case VarType::I1: return QVariant::fromValue(static_cast<signed char>(m_p.i));
    case VarType::UI1: return QVariant::fromValue(static_cast<uchar>(m_p.u));
    case VarType::UI2: return QVariant::fromValue(static_cast<ushort>(m_p.u));
    case VarType::UI4: return QVariant(static_cast<uint>(m_p.u));
    case VarType::I8: return QVariant(static_cast<qlonglong>(m_p.i));
    case VarType::UI8: return QVariant(static_cast<qulonglong>(m_p.u));
    case VarType::R4: return QVariant(static_cast<float>(m_p.d));
    case VarType::R8: return QVariant(m_p.d);
    // Leaves as a double, so it comes back as R8 rather than Currency, and very large amounts can
    // lose their last decimals.
    case VarType::Currency: return QVariant(static_cast<double>(Currency{m_p.i}.toLongDouble()));
    case VarType::Date: return QVariant(toQDateTime(m_p.d));
    case VarType::Bool: return QVariant(m_p.i != 0);
    case VarType::Str: return QVariant(m_p.s);
    case VarType::ByteArray: return QVariant(m_p.b);
    case VarType::Array: {
        QVariantList list;
        list.reserve(m_p.a->size());
        for (const Variant& e : *m_p.a)
            list.append(e.toQVariant());
        return list;
    }
    }
    return QVariant();
}

} // namespace rtl
