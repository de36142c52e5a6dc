/*
 * Reads one driver field as the type its column declares, or refuses it so that the caller can
 * take another way. Numbers are converted here, while dates and texts are only checked in place
 * and passed on as pointers, so the driver's buffer must outlive the decoded value. On refusal the
 * output's kind is left as it was, so only the returned bool tells whether the value may be used.
 */
#include "server/run/RawRow.h"
#include "remote/Marshal.h"
#include "rtl/DateTime.h"
#include <charconv>
#include <cstring>

namespace server {

namespace {

// "yyyy-mm-dd" alone or followed by a midnight time ("T00:00:00", " 00:00:00", with
// zeros after a point): the form both databases give a date in, read as its day.
bool midnightDate(const char* p, qsizetype n)
{
    const auto digit = [&](qsizetype i) { return p[i] >= '0' && p[i] <= '9'; };
    // The length test comes first because the text is not terminated and the fixed positions below
    // must exist.
    if (n < 10 || !digit(0) || !digit(1) || !digit(2) || !digit(3) || p[4] != '-' || !digit(5) || !digit(6) ||
        p[7] != '-' || !digit(8) || !digit(9))
        return false;
    const int month = (p[5] - '0') * 10 + (p[6] - '0');
    const int day = (p[8] - '0') * 10 + (p[9] - '0');
    const int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    // The month is checked before DaysInMonth uses it; 2023-02-29 fails here, as that month has 28
    // days.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > rtl::DaysInMonth(year, month))
        return false;
    if (n == 10)
        return true;
    // Lengths 11 to 18 stop here, before memcmp reads up to position 18.
    if (n < 19 || (p[10] != 'T' && p[10] != ' ') || std::memcmp(p + 11, "00:00:00", 8) != 0)
        return false;
    if (n == 19)
        return true;
    if (p[19] != '.' || n == 20)
        return false;
    for (qsizetype i = 20; i < n; ++i)
        if (p[i] != '0')
            return false;
    return true;
}

// The whole text as one number, nothing else.
template <typename Number> bool parseWhole(const char* p, qsizetype n, Number& out)
{
    // from_chars skips no blanks and stops at the first character it cannot use, so "12 " leaves
    // r.ptr short of the end and is refused.
    const auto r = std::from_chars(p, p + n, out);
    return r.ec == std::errc() && r.ptr == p + n && n > 0;
}

} // namespace

bool isCleanUtf8(const char* p, qsizetype n, bool* ascii)
{
    qsizetype i = 0;
    // Eight bytes at a time while none has its high bit: the fixed-length texts are
    // mostly ASCII and blanks.
    for (quint64 word = 0; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    // Finishes the last bytes, or finds the exact non-ASCII byte within the word that stopped the
    // loop above.
    while (i < n && quint8(p[i]) < 0x80)
        ++i;
    if (ascii)
        *ascii = i == n;
    // Everything before i is ASCII, so validation starts on a character boundary: "Peña" stops at
    // i = 2 and checks the remaining 3 bytes.
    return i == n || remote::validUtf8(p + i, n - i);
}

bool decodeField(MovementColumn column, const RawField& raw, FieldValue& out)
{
    if (raw.kind == RawField::Null) {
        out.kind = FieldValue::Null;
        return true;
    }
    switch (remote::movementColumn(column).type) {
    case data::ftSmallint: {
        qint64 v = 0;
        const bool ok = raw.kind == RawField::Integer ? (v = raw.integer, true)
                                                      : raw.kind == RawField::Text && parseWhole(raw.text, raw.size, v);
        // Parsing into 64 bits lets 40000 be read and refused instead of wrapping.
        if (!ok || v < -32768 || v > 32767)
            return false;
        out.kind = FieldValue::Smallint;
        out.integer = v;
        return true;
    }
    case data::ftFloat: {
        double v = 0;
        if (raw.kind == RawField::Real)
            v = raw.real;
        else if (raw.kind == RawField::Integer)
            v = double(raw.integer);
        else if (raw.kind != RawField::Text || !parseWhole(raw.text, raw.size, v))
            return false;
        out.kind = FieldValue::Float;
        out.real = v;
        return true;
    }
    case data::ftDateTime:
        if (raw.kind != RawField::Text || !midnightDate(raw.text, raw.size))
            return false;
        out.kind = FieldValue::Date;
        out.text = raw.text;
        out.size = raw.size;
        return true;
    case data::ftFixedChar:
    case data::ftString:
        if (raw.kind != RawField::Text || !isCleanUtf8(raw.text, raw.size, &out.ascii))
            return false;
        out.kind = FieldValue::Text;
        out.text = raw.text;
        out.size = raw.size;
        return true;
    default: return false;
    }
}

} // namespace server
