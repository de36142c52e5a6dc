/*
 * Converts between calendar values, Qt types and a day count held in a double. Encoding does its
 * own calendar arithmetic, while decoding goes through QDate. Throughout, the whole part is
 * truncated toward zero and the time is the absolute fraction, so code that joins a date and a
 * time must subtract the time when the date is negative.
 */
#include "DateTime.h"
#include "Exceptions.h"
#include <cmath>

namespace rtl {

namespace {
constexpr qint64 kMsecsPerDay = 86400000;
// Days from 0001-01-01 to 1899-12-30.
constexpr qint64 kDateDelta = 693594;
constexpr qint64 kJulianOfEpoch = 2415019; // QDate(1899, 12, 30).toJulianDay()

const int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

QString invalidDateText(int y, int m, int d)
{
    return QStringLiteral("Fecha no válida: año %1, mes %2, día %3").arg(y).arg(m).arg(d);
}
} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

// Returns 0 for a month outside 1..12, which makes a day check against it fail.
int DaysInMonth(int year, int month)
{
    if (month < 1 || month > 12)
        return 0;
    return kDaysInMonth[IsLeapYear(year) ? 1 : 0][month - 1];
}

// On failure out is left untouched.
bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // Counts 0001-01-01 as day 1. For 1900-01-01 the sum is 1 + 1899 * 365 + 474 - 18 + 4 =
    // 693596, giving 2.0.
    qint64 days = day;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    const qint64 y = year - 1;
    days += y * 365 + y / 4 - y / 100 + y / 400;
    out = static_cast<double>(days - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EInvalidDate(invalidDateText(year, month, day));
    return r;
}

// A date outside years 1..9999 yields three zeros instead of an exception.
void DecodeDate(TDateTime dt, quint16& year, quint16& month, quint16& day)
{
    const QDate d = toQDate(dt);
    if (!d.isValid() || d.year() < 1 || d.year() > 9999) {
        year = month = day = 0;
        return;
    }
    year = static_cast<quint16>(d.year());
    month = static_cast<quint16>(d.month());
    day = static_cast<quint16>(d.day());
}

// 06:00 becomes 21600000 / 86400000 = 0.25; like the date version, it writes out only on success.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out)
{
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
        return false;
    out = static_cast<double>(qint64(hour) * 3600000 + qint64(min) * 60000 + qint64(sec) * 1000 + msec) /
          static_cast<double>(kMsecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EInvalidTime(QStringLiteral("Hora no válida: %1:%2:%3.%4")
                               .arg(hour)
                               .arg(min, 2, 10, QLatin1Char('0'))
                               .arg(sec, 2, 10, QLatin1Char('0'))
                               .arg(msec, 3, 10, QLatin1Char('0')));
    return r;
}

void DecodeTime(TDateTime dt, quint16& hour, quint16& min, quint16& sec, quint16& msec)
{
    double whole;
    const double frac = std::fabs(std::modf(dt, &whole));
    qint64 ms = std::llround(frac * static_cast<double>(kMsecsPerDay));
    // Rounding can reach a full day, as with 0.999999999. Holding it at 23:59:59.999 keeps the
    // hour below 24 and agrees with toQDate, which does not carry into the next day.
    if (ms >= kMsecsPerDay)
        ms = kMsecsPerDay - 1;
    hour = static_cast<quint16>(ms / 3600000);
    min = static_cast<quint16>(ms / 60000 % 60);
    sec = static_cast<quint16>(ms / 1000 % 60);
    msec = static_cast<quint16>(ms % 1000);
}

TDateTime DateOf(TDateTime dt)
{
    return std::trunc(dt);
}

TDateTime TimeOf(TDateTime dt)
{
    double whole;
    return std::fabs(std::modf(dt, &whole));
}

TDateTime Now()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

// Date() and Time() each read the clock, so a pair of calls can straddle midnight; split one Now()
// value instead.
TDateTime Date()
{
    return std::trunc(Now());
}

TDateTime Time()
{
    return TimeOf(Now());
}

int DayOfWeek(TDateTime dt)
{
    const qint64 d = static_cast<qint64>(std::trunc(dt));
    // Day 0 is a Saturday. The second modulo keeps negative days in 0..6: day -1 gives 6, a
    // Friday.
    const int r = static_cast<int>(((d % 7) + 7) % 7);
    return r == 0 ? 7 : r;
}

TDateTime IncDay(TDateTime dt, int days)
{
    return dt + days;
}

TDateTime IncMonth(TDateTime dt, int months)
{
    quint16 y, m, d;
    DecodeDate(dt, y, m, d);
    // Months are counted from zero so that division carries the year: January 2023 plus 1 gives
    // 24277, which splits into 2023 and month 2.
    qint64 total = qint64(y) * 12 + (m - 1) + months;
    int ny = static_cast<int>(total / 12);
    int nm = static_cast<int>(total % 12) + 1;
    // The day is cut to the new month's length, so 31 January 2023 becomes 28 February. An
    // undecodable date arrives as day 0, and EncodeDate then throws.
    int nd = qMin<int>(d, DaysInMonth(ny, nm));
    TDateTime date = EncodeDate(ny, nm, nd);
    const TDateTime t = TimeOf(dt);
    return date >= 0 ? date + t : date - t;
}

QDate toQDate(TDateTime dt)
{
    return QDate::fromJulianDay(kJulianOfEpoch + static_cast<qint64>(std::trunc(dt)));
}

TDateTime fromQDate(const QDate& d)
{
    return static_cast<double>(d.toJulianDay() - kJulianOfEpoch);
}

QDateTime toQDateTime(TDateTime dt)
{
    quint16 h, n, s, z;
    DecodeTime(dt, h, n, s, z);
    return QDateTime(toQDate(dt), QTime(h, n, s, z));
}

TDateTime fromQDateTime(const QDateTime& qdt)
{
    const double day = fromQDate(qdt.date());
    const QTime t = qdt.time();
    const double frac = static_cast<double>(t.msecsSinceStartOfDay()) / static_cast<double>(kMsecsPerDay);
    // Two days before the epoch at 06:00 is -2.25, not -1.75.
    return day >= 0 ? day + frac : day - frac;
}

} // namespace rtl
