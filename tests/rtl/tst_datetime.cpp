/*
 * Checks conversion between calendar values and a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. The slots ending in _data fill a table, and Qt
 * Test runs the slot of the same base name once per row. Valid values are encoded and decoded
 * back, while out-of-range ones must throw. Negative serials get their own cases because their
 * fraction still counts forward from midnight.
 */
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include <QtTest>

using namespace rtl;

class TstDateTime : public QObject
{
    Q_OBJECT
private slots:
    void encodeDecodeDate_data();
    void encodeDecodeDate();
    void invalidDate_data();
    void invalidDate();
    void encodeDecodeTime_data();
    void encodeDecodeTime();
    void invalidTime();
    void beforeEpoch();
    void dayOfWeek_data();
    void dayOfWeek();
    void incMonthClamps();
};

void TstDateTime::encodeDecodeDate_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("d");
    QTest::addColumn<double>("serial");
    QTest::newRow("epoch") << 1899 << 12 << 30 << 0.0;
    QTest::newRow("epoch + 1") << 1899 << 12 << 31 << 1.0;
    // Day 1 is 1899-12-31, January 1900 takes 2 to 32 and a 28-day February ends at 60, so March 1
    // is 61.
    QTest::newRow("1900-03-01 (no false leap day)") << 1900 << 3 << 1 << 61.0;
    QTest::newRow("2000-02-29 century leap") << 2000 << 2 << 29 << 36585.0;
    QTest::newRow("2024-01-31") << 2024 << 1 << 31 << 45322.0;
    QTest::newRow("year 1") << 1 << 1 << 1 << -693593.0;
    QTest::newRow("year 9999 last") << 9999 << 12 << 31 << 2958465.0;
}

void TstDateTime::encodeDecodeDate()
{
    QFETCH(int, y);
    QFETCH(int, m);
    QFETCH(int, d);
    QFETCH(double, serial);
    QCOMPARE(EncodeDate(y, m, d), serial);
    quint16 yy, mm, dd;
    // The time is added away from zero: -693593 - 0.75 still truncates to -693593, while adding
    // 0.75 would land on the next day.
    DecodeDate(serial >= 0 ? serial + 0.75 : serial - 0.75, yy, mm, dd); // a time of day keeps the date
    QCOMPARE(int(yy), y);
    QCOMPARE(int(mm), m);
    QCOMPARE(int(dd), d);
}

void TstDateTime::invalidDate_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("d");
    QTest::newRow("1900-02-29 century not leap") << 1900 << 2 << 29;
    QTest::newRow("day 0") << 2024 << 5 << 0;
    QTest::newRow("month 13") << 2024 << 13 << 1;
    QTest::newRow("year 0") << 0 << 1 << 1;
    QTest::newRow("year 10000") << 10000 << 1 << 1;
    QTest::newRow("april 31") << 2024 << 4 << 31;
}

void TstDateTime::invalidDate()
{
    QFETCH(int, y);
    QFETCH(int, m);
    QFETCH(int, d);
    QVERIFY_THROWS_EXCEPTION(EInvalidDate, EncodeDate(y, m, d));
}

void TstDateTime::encodeDecodeTime_data()
{
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("z");
    QTest::newRow("midnight") << 0 << 0 << 0 << 0;
    QTest::newRow("noon") << 12 << 0 << 0 << 0;
    QTest::newRow("last ms") << 23 << 59 << 59 << 999;
    // A truncating decode gives one millisecond less for these.
    QTest::newRow("10:20:30.001") << 10 << 20 << 30 << 1;
    QTest::newRow("08:30:00.123") << 8 << 30 << 0 << 123;
    // Steps of 37 run from 0 to 999 and vary the last digits, so rounding errors have many chances
    // to show.
    for (int ms = 0; ms < 1000; ms += 37)
        QTest::addRow("13:14:15.%03d", ms) << 13 << 14 << 15 << ms;
}

void TstDateTime::encodeDecodeTime()
{
    QFETCH(int, h);
    QFETCH(int, n);
    QFETCH(int, s);
    QFETCH(int, z);
    quint16 hh, nn, ss, zz;
    // Adding a large day number leaves fewer bits for the fraction, so the decode must round to
    // the nearest millisecond to return the same fields.
    DecodeTime(45322.0 + EncodeTime(h, n, s, z), hh, nn, ss, zz);
    QCOMPARE(QList<int>({hh, nn, ss, zz}), QList<int>({h, n, s, z}));
}

void TstDateTime::invalidTime()
{
    // Each call puts one field just past its last valid value.
    QVERIFY_THROWS_EXCEPTION(EInvalidTime, EncodeTime(24, 0, 0, 0));
    QVERIFY_THROWS_EXCEPTION(EInvalidTime, EncodeTime(0, 60, 0, 0));
    QVERIFY_THROWS_EXCEPTION(EInvalidTime, EncodeTime(0, 0, 0, 1000));
}

void TstDateTime::beforeEpoch()
{
    // The fraction is the time of day whatever the sign: -1.25 is 1899-12-29 06:00.
    quint16 y, m, d, h, n, s, z;
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, z);
    QCOMPARE(QList<int>({y, m, d, h, n}), QList<int>({1899, 12, 29, 6, 0}));
    QCOMPARE(toQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    // The fraction is subtracted from a negative day: -1 - 0.25. A plain sum would give -0.75,
    // which is 18:00 on 1899-12-30.
    QCOMPARE(fromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
}

void TstDateTime::dayOfWeek_data()
{
    QTest::addColumn<double>("dt");
    QTest::addColumn<int>("dow");
    QTest::newRow("epoch saturday") << 0.0 << 7;
    QTest::newRow("sunday") << 1.0 << 1;
    QTest::newRow("2024-01-31 wednesday") << 45322.5 << 4;
    // Days run from 1 for Sunday to 7 for Saturday. -1.5 belongs to day -1, a Friday; flooring it
    // to -2 would give Thursday.
    QTest::newRow("before epoch friday") << -1.5 << 6;
}

void TstDateTime::dayOfWeek()
{
    QFETCH(double, dt);
    QFETCH(int, dow);
    QCOMPARE(DayOfWeek(dt), dow);
}

void TstDateTime::incMonthClamps()
{
    quint16 y, m, d;
    DecodeDate(IncMonth(EncodeDate(2024, 1, 31), 1), y, m, d);
    QCOMPARE(QList<int>({y, m, d}), QList<int>({2024, 2, 29}));
    // Thirteen months back from March 2024 is February 2023, so the year changes and day 31 is cut
    // to 28.
    DecodeDate(IncMonth(EncodeDate(2024, 3, 31), -13), y, m, d);
    QCOMPARE(QList<int>({y, m, d}), QList<int>({2023, 2, 28}));
}

QTEST_APPLESS_MAIN(TstDateTime)
#include "tst_datetime.moc"
