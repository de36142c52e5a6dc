#pragma once
// Internal to rtl: the decimal expansion of an extended value as the platform's
// FloatToDecimal gives it, and the digit rounding the formatting routines apply.
#include "FormatSettings.h"
#include <QString>
#include <QVarLengthArray>

namespace rtl::detail {

// value = 0.d1 d2 ... dn x 10^exponent; digits carry no trailing zeros; n == 0 is zero.
struct DecimalDigits
{
    enum Kind { Finite, NaN, PosInf, NegInf };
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
    void append(char16_t c) { m_data.append(c); }
    void append(QChar c) { append(c.unicode()); }
    void appendLatin1(char c) { append(static_cast<char16_t>(static_cast<unsigned char>(c))); }
    void append(const QChar* p, qsizetype n) { m_data.append(reinterpret_cast<const char16_t*>(p), n); }
    void append(const QString& s) { append(s.constData(), s.size()); }
    // Decimal number with at least minDigits digits (zero-padded); value >= 0.
    void appendNumber(quint64 value, int minDigits)
    {
        char16_t tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value);
        while (n < minDigits && n < 24)
            tmp[n++] = u'0';
        while (n > 0)
            m_data.append(tmp[--n]);
    }
    qsizetype size() const { return m_data.size(); }
    const QChar* data() const { return reinterpret_cast<const QChar*>(m_data.constData()); }
    QString toString() const { return QString(data(), m_data.size()); }

private:
    QVarLengthArray<char16_t, 128> m_data;
};

// An exponent: '-' when negative, '+' when positive and alwaysSign, at least minDigits digits.
void appendExponentValue(TextBuffer& out, int e, bool alwaysSign, int minDigits);
// General number text (FloatToStrF with ffGeneral): `precision` significant digits,
// exponent form when the decimal exponent is above the precision or below -3.
void appendGeneral(TextBuffer& out, long double value, int precision, const TFormatSettings& fs);
// FormatFloat's pattern engine on a pattern of n characters.
void appendPattern(TextBuffer& out, const QChar* f, qsizetype n, long double value, const TFormatSettings& fs);
// Fixed text with exactly `decimals` decimals (at most 18), optional thousands separators:
// the patterns "0.00…" and "#,##0.00…".
void appendFixed(TextBuffer& out, long double value, int decimals, bool thousands, const TFormatSettings& fs);
// d.dddE+ddd with `precision` significant digits (ffExponent, three exponent digits at least).
void appendExponent(TextBuffer& out, long double value, int precision, const TFormatSettings& fs);

} // namespace rtl::detail
