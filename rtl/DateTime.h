#pragma once
// TDateTime: days since 1899-12-30 as a double; the fraction is the time of day,
// also for dates before the epoch (-1.25 is 1899-12-29 06:00).
#include <QtGlobal>
#include <QDate>
#include <QDateTime>

namespace rtl {

using TDateTime = double;

// Gregorian, years 1..9999; EInvalidDate otherwise.
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime dt, quint16& year, quint16& month, quint16& day);
// hour 0..23, min 0..59, sec 0..59, msec 0..999; EInvalidTime otherwise.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Rounds to the nearest millisecond.
void DecodeTime(TDateTime dt, quint16& hour, quint16& min, quint16& sec, quint16& msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

TDateTime Now();
TDateTime Date();
TDateTime Time();
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);
TDateTime IncDay(TDateTime dt, int days = 1);
TDateTime IncMonth(TDateTime dt, int months = 1);
// Whole part and time-of-day fraction, honouring the sign rule above.
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Conversions to and from Qt (local time, no zone arithmetic).
QDateTime toQDateTime(TDateTime dt);
TDateTime fromQDateTime(const QDateTime& qdt);
QDate toQDate(TDateTime dt);
TDateTime fromQDate(const QDate& d);

} // namespace rtl
