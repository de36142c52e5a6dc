#pragma once
// Internal to rtl: the decimal expansion of an extended value as the platform's
// FloatToDecimal gives it, and the digit rounding the formatting routines apply.
#include "FormatSettings.h"
#include <QString>

namespace rtl::detail {

// value = 0.d1 d2 ... dn x 10^exponent; digits carry no trailing zeros; n == 0 is zero.
struct DecimalDigits
{
    enum Kind
    {
        Finite,
        NaN,
        PosInf,
        NegInf
    };
    Kind kind = Finite;
    bool negative = false;
    int count = 0;
    int exponent = 0;
    char digits[24] = {};
};

// The value correctly rounded to 18 significant digits (ties to even, as the x87 does).
void toDecimal18(long double value, DecimalDigits& out);
// Keeps the first `keep` digits, rounding the rest half away from zero on those digits.
// keep <= 0 may round to nothing (zero) or carry into a single digit 1.
void roundDigits(DecimalDigits& d, int keep);

// Appends to a UTF-16 buffer without reallocating for the usual sizes.
class TextBuffer
{
public:
    TextBuffer() : m_data(m_local), m_cap(kLocal) {}
    ~TextBuffer()
    {
        if (m_data != m_local)
            delete[] m_data;
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void append(char16_t c)
    {
        if (m_len == m_cap)
            grow(1);
        m_data[m_len++] = c;
    }
    void append(QChar c) { append(c.unicode()); }
    void appendLatin1(char c) { append(static_cast<char16_t>(static_cast<unsigned char>(c))); }
    void append(const QChar* p, qsizetype n)
    {
        if (m_len + n > m_cap)
            grow(n);
        for (qsizetype i = 0; i < n; ++i)
            m_data[m_len + i] = p[i].unicode();
        m_len += n;
    }
    void append(const QString& s) { append(s.constData(), s.size()); }
    // Decimal number with at least minDigits digits (zero-padded); value >= 0.
    void appendNumber(quint64 value, int minDigits);
    qsizetype size() const { return m_len; }
    const QChar* data() const { return reinterpret_cast<const QChar*>(m_data); }
    QString toString() const { return QString(reinterpret_cast<const QChar*>(m_data), m_len); }

private:
    static constexpr qsizetype kLocal = 128;
    void grow(qsizetype extra);
    char16_t m_local[kLocal];
    char16_t* m_data;
    qsizetype m_cap;
    qsizetype m_len = 0;
};

// An exponent: '-' when negative, '+' when positive and alwaysSign, at least minDigits digits.
void appendExponentValue(TextBuffer& out, int e, bool alwaysSign, int minDigits);
// General number text (FloatToStrF with ffGeneral): `precision` significant digits,
// exponent form when the decimal exponent is above the precision or below -3.
void appendGeneral(TextBuffer& out, long double value, int precision, const TFormatSettings& fs);
// FormatFloat's pattern engine on a pattern of n characters.
void appendPattern(TextBuffer& out, const QChar* f, qsizetype n, long double value,
                   const TFormatSettings& fs);
// Fixed text with exactly `decimals` decimals (at most 18), optional thousands separators:
// the patterns "0.00…" and "#,##0.00…".
void appendFixed(TextBuffer& out, long double value, int decimals, bool thousands, const TFormatSettings& fs);
// d.dddE+ddd with `precision` significant digits (ffExponent, three exponent digits at least).
void appendExponent(TextBuffer& out, long double value, int precision, const TFormatSettings& fs);

} // namespace rtl::detail
