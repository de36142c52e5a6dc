#pragma once
// The automation variant. Conversions follow the automation rules: empty converts to
// 0, "" and false; null converts to no number; every failed conversion (null,
// unreadable text, out of range, overflow) raises EConvertError. Integer conversions
// of fractional values round halves to even. Texts convert by the user's locale
// (FormatSettings()); numbers convert to text as FloatToStr does.
#include "DateTime.h"
#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace rtl {

enum class VarType {
    Empty,
    Null,
    I2,  // 16-bit signed
    I4,  // 32-bit signed
    I1,  // 8-bit signed
    UI1, // 8-bit unsigned
    UI2,
    UI4,
    I8,
    UI8,
    R4, // single
    R8, // double
    Currency,
    Date,
    Bool,
    Str, // wide text
    ByteArray,
    Array // one dimension, lower bound 0
};

// Fixed four decimals: the value times 10 000.
struct Currency
{
    qint64 scaled = 0;
    static Currency fromScaled(qint64 v) { return Currency{v}; }
    static Currency fromDouble(long double v); // rounds half to even at 4 decimals; EConvertError on overflow
    long double toLongDouble() const { return static_cast<long double>(scaled) / 10000.0L; }
    friend bool operator==(Currency a, Currency b) { return a.scaled == b.scaled; }
};

class Variant
{
public:
    Variant() = default; // empty
    Variant(const Variant& other) : m_type(other.m_type) { copyPayload(other); }
    Variant(Variant&& other) noexcept : m_type(other.m_type) { movePayload(other); }
    Variant& operator=(const Variant& other)
    {
        // Through a copy: other may live inside this variant's own array.
        Variant copy(other);
        return *this = std::move(copy);
    }
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            Variant taken(static_cast<Variant&&>(other));
            destroyPayload();
            m_type = taken.m_type;
            movePayload(taken);
        }
        return *this;
    }
    ~Variant() { destroyPayload(); }
    Variant(qint16 v);
    Variant(qint32 v);
    Variant(qint64 v);
    Variant(quint8 v);
    Variant(quint16 v);
    Variant(quint32 v);
    Variant(quint64 v);
    Variant(qint8 v);
    Variant(long v);          // 64-bit signed (qsizetype, ssize_t)
    Variant(unsigned long v); // 64-bit unsigned (size_t)
    Variant(float v);
    Variant(double v);
    Variant(long double v); // stored as double
    Variant(Currency v);
    Variant(bool v);
    Variant(const QString& v);
    Variant(QString&& v);
    Variant(const char* v);
    Variant(const QByteArray& bytes); // byte array
    Variant(QByteArray&& bytes);
    Variant(const QList<Variant>& items); // array, lower bound 0
    Variant(QList<Variant>&& items);

    static Variant Null();
    static Variant fromDate(TDateTime dt);
    // An array of n empty elements.
    static Variant array(int n);

    VarType type() const { return m_type; }
    bool isEmpty() const { return m_type == VarType::Empty; }
    bool isNull() const { return m_type == VarType::Null; }
    bool isArray() const { return m_type == VarType::Array; }
    bool isByteArray() const { return m_type == VarType::ByteArray; }
    bool isNumeric() const; // integer kinds, R4, R8, Currency (not Bool, not Date)
    bool isString() const { return m_type == VarType::Str; }
    // The automation type name ("Empty", "Null", "Smallint", "Integer", ..., "String", "Array").
    QString typeName() const;

    // Conversions; EConvertError when not possible. Booleans are -1/0 as numbers and
    // "True"/"False" as text; a text converts to a Boolean when it is "True"/"False"
    // (any case) or a number (non-zero is true), but "True" is no number. Dates convert
    // to text by the short date format, followed by the long time when there is a time.
    qint16 toInt16() const;
    qint32 toInt32() const;
    qint64 toInt64() const;
    quint8 toByte() const;
    quint16 toWord() const;
    quint32 toUInt32() const;
    qint8 toInt8() const;
    quint64 toUInt64() const;
    float toSingle() const;
    double toDouble() const;
    long double toExtended() const;
    Currency toCurrency() const;
    TDateTime toDate() const;
    bool toBool() const;
    QString toString() const;
    QByteArray toByteArray() const; // byte arrays, and arrays whose items convert to bytes
    // The variant converted to another kind (VarAsType); EConvertError when not possible.
    Variant asType(VarType t) const;

    // Arrays. Bounds 0..count-1; reading outside raises ERangeError.
    int arrayLowBound() const;  // 0
    int arrayHighBound() const; // count - 1
    int arrayCount() const;
    const Variant& at(int index) const;
    // Element by value; also reads byte arrays (as Byte variants).
    Variant item(int index) const;
    Variant& operator[](int index);
    const QList<Variant>& items() const; // ERangeError when not an array
    QList<Variant>& items();

    // Raw access to the stored value (for marshalling).
    // Kinds that do not store such a value read as 0, 0.0 or an empty text.
    qint64 rawInt() const { return storesInt(m_type) ? m_p.i : 0; }
    quint64 rawUInt() const { return storesUInt(m_type) ? m_p.u : 0; }
    double rawDouble() const { return storesDouble(m_type) ? m_p.d : 0; }
    const QString& rawString() const { return m_type == VarType::Str ? m_p.s : s_noString; }
    const QByteArray& rawBytes() const { return m_type == VarType::ByteArray ? m_p.b : s_noBytes; }

    // Exact equality of kind and value (a round trip test), unlike operator==.
    bool identical(const Variant& other) const;

    // Automation comparison: numbers and dates by value, texts as text, mixed
    // text/number by converting the text. Null is equal to nothing; every ordering
    // with null is false. Empty compares as 0 / "". Booleans order false before true.
    // A text that cannot be converted, or an array next to a scalar, raises
    // EConvertError. Arrays are equal element by element; ordering them raises.
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b);
    friend bool operator<(const Variant& a, const Variant& b);
    friend bool operator<=(const Variant& a, const Variant& b);
    friend bool operator>(const Variant& a, const Variant& b);
    friend bool operator>=(const Variant& a, const Variant& b);

    // Qt bridge: null QVariant -> Null, QString, ints, doubles, bool, QDate/QDateTime
    // (as Date), QByteArray (byte array), QVariantList (array).
    static Variant fromQVariant(const QVariant& v);
    QVariant toQVariant() const;

private:
    // -1, 0, 1, or nullopt when unordered (null involved or incomparable).
    static std::optional<int> compare(const Variant& a, const Variant& b);

    static constexpr bool storesInt(VarType t)
    {
        return t == VarType::I2 || t == VarType::I4 || t == VarType::I1 || t == VarType::I8 || t == VarType::Currency ||
               t == VarType::Bool;
    }
    static constexpr bool storesUInt(VarType t)
    {
        return t == VarType::UI1 || t == VarType::UI2 || t == VarType::UI4 || t == VarType::UI8;
    }
    static constexpr bool storesDouble(VarType t) { return t == VarType::R4 || t == VarType::R8 || t == VarType::Date; }
    // Str, ByteArray and Array, the last kinds, own their payload.
    static constexpr bool ownsPayload(VarType t) { return t >= VarType::Str; }

    void copyPayload(const Variant& other)
    {
        if (ownsPayload(m_type))
            copyOwned(other);
        else
            m_p.bits = other.m_p.bits;
    }
    void movePayload(Variant& other) noexcept
    {
        if (ownsPayload(m_type))
            moveOwned(other);
        else
            m_p.bits = other.m_p.bits;
    }
    void destroyPayload() noexcept
    {
        if (ownsPayload(m_type))
            destroyOwned();
    }
    void copyOwned(const Variant& other);
    void moveOwned(Variant& other) noexcept;
    void destroyOwned() noexcept;

    // One value at a time, chosen by m_type: a row of values stays small.
    union Payload
    {
        quint64 bits; // the scalar kinds, whichever they are, for copying
        qint64 i;     // signed integers, currency scaled, bool
        quint64 u;    // unsigned integers
        double d;     // R4, R8, Date
        QString s;
        QByteArray b;
        std::shared_ptr<QList<Variant>> a; // copy on write
        Payload() noexcept : bits(0) {}
        ~Payload() {}
    };

    static const QString s_noString;
    static const QByteArray s_noBytes;

    VarType m_type = VarType::Empty;
    Payload m_p;
};

// "Integer(5)", "String("abc")", "Array([Integer(1), Null()])": for logs and test output.
QString toDebugText(const Variant& v);
QDebug operator<<(QDebug d, const Variant& v);
// QtTest prints a Variant through this (found by argument lookup); the caller frees it.
char* toString(const Variant& v);

} // namespace rtl
