#pragma once
// Number and date formatting and parsing by the platform's rules, and text helpers.
// Conversions that fail raise EConvertError with a message naming the text.
#include "DateTime.h"
#include "FormatSettings.h"
#include <QString>
#include <QList>

namespace rtl {

// Pattern formatting: '0', '#', '.', ',', 'E+', 'E-', 'e+', 'e-', quoted literals,
// up to three ';' sections (positive, negative, zero). Halves round away from zero,
// decided on the value's 18-digit decimal expansion (so an extended 2.675 gives 2.68 and
// a double 2.675 gives 2.67). An empty negative or zero section falls back to the first
// (with '-' for negatives); a value that rounds to zero uses the zero section, or the
// first without a sign. An empty pattern or first section, NaN, infinities, and more
// than 18 integer digits without E+ give the general format (FloatToStr).
QString FormatFloat(const QString& format, long double value);
QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs);
// Up to 15 significant digits, locale decimal separator, no thousands separators;
// exponent form ("1,5E20", "1E-5") from 1E15 up and below 1E-4; "NAN", "INF", "-INF".
QString FloatToStr(long double value);
QString FloatToStr(long double value, const TFormatSettings& fs);
// Optional sign, digits with the locale's decimal separator, optional exponent;
// surrounding blanks allowed, anything else raises EConvertError
// ("'x' no es un valor numérico válido").
long double StrToFloat(const QString& text);
long double StrToFloat(const QString& text, const TFormatSettings& fs);
bool TryStrToFloat(const QString& text, long double& out);
bool TryStrToFloat(const QString& text, long double& out, const TFormatSettings& fs);
// Decimal (or $hex / 0x hex) 32-bit integer after optional blanks and sign;
// EConvertError ("'x' no es un valor entero válido") otherwise.
qint32 StrToInt(const QString& text);
bool TryStrToInt(const QString& text, qint32& out);
qint64 StrToInt64(const QString& text);
bool TryStrToInt64(const QString& text, qint64& out);
QString IntToStr(qint64 value);
// By the short date format of the settings: its order of d, m and y decides which number
// is which; day and month alone take the current year; a year of one or two digits falls
// in the settings' century window. EConvertError ("'x' no es una fecha válida").
TDateTime StrToDate(const QString& text);
TDateTime StrToDate(const QString& text, const TFormatSettings& fs);
bool TryStrToDate(const QString& text, TDateTime& out, const TFormatSettings& fs);
// Date and optional time (h[:n[:s[,zzz]]], optional am/pm marker), or a time alone.
TDateTime StrToDateTime(const QString& text);
TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs);
bool TryStrToDateTime(const QString& text, TDateTime& out, const TFormatSettings& fs);
// Every pattern letter: c, d..dddddd, m..mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// t, tt, am/pm, a/p, ampm, '/', ':', quoted literals. Letters in either case; m right
// after an hour means minutes; an am/pm, a/p or ampm marker makes the hours 12-hour and
// am/pm, a/p print in the case written. Any other character is copied. An empty pattern is "c".
QString FormatDateTime(const QString& format, TDateTime dt);
QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs);
QString DateToStr(TDateTime dt);
QString DateTimeToStr(TDateTime dt);

// Text helpers.
// Removes every character up to U+0020 at both ends / at one end.
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
// Only 'a'..'z' change.
QString UpperCase(const QString& s);
QString LowerCase(const QString& s);
// Replaces every occurrence, ignoring letter case.
QString ReplaceAllCI(const QString& s, const QString& from, const QString& to);

// A value for Format().
struct FormatArg
{
    enum Kind { Int, Float, Str } kind;
    qint64 i = 0;
    long double f = 0;
    QString s;
    FormatArg(int v) : kind(Int), i(v) {}
    FormatArg(qint64 v) : kind(Int), i(v) {}
    FormatArg(double v) : kind(Float), f(v) {}
    FormatArg(long double v) : kind(Float), f(v) {}
    FormatArg(const QString& v) : kind(Str), s(v) {}
    FormatArg(const char* v) : kind(Str), s(QString::fromUtf8(v)) {}
};
// Format: %s, %d, %.3d (zero-padded to 3), %f, %.2f, %%, width and '-'.
// A mismatched argument raises EConvertError.
QString Format(const QString& format, const QList<FormatArg>& args);

} // namespace rtl
