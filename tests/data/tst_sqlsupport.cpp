// The helpers every connection to the host database shares: reading an address and
// turning the values a driver hands back into variants.
#include "data/SqlSupport.h"
#include "rtl/DateTime.h"

#include <QtTest>

using namespace data;
using rtl::Variant;

class TestSqlSupport : public QObject
{
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void addressRefused_data();
    void addressRefused();
    void values_data();
    void values();
    void valuesRefused_data();
    void valuesRefused();
};

void TestSqlSupport::address_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::newRow("sqlite file") << "sqlite:/var/lib/zalmor.db" << int(sql::Address::Sqlite) << "/var/lib/zalmor.db"
                                 << "" << 5432 << ""
                                 << ""
                                 << "";
    QTest::newRow("sqlite in other case") << "SQLite:rel/h.db" << int(sql::Address::Sqlite) << "rel/h.db"
                                          << "" << 5432 << ""
                                          << ""
                                          << "";
    QTest::newRow("postgresql, every part")
        << "postgresql://ana:s%40c@db.local:6543/nomina" << int(sql::Address::Postgres) << ""
        << "db.local" << 6543 << "ana"
        << "s@c"
        << "nomina";
    QTest::newRow("postgres scheme, defaults") << "postgres://ana@127.0.0.1" << int(sql::Address::Postgres) << ""
                                               << "127.0.0.1" << 5432 << "ana"
                                               << ""
                                               << "postgres";
}

void TestSqlSupport::address()
{
    QFETCH(QString, spec);
    const sql::Address a = sql::parseAddress(spec);
    QTEST(int(a.kind), "kind");
    QTEST(a.path, "path");
    QTEST(a.host, "host");
    QTEST(a.port, "port");
    QTEST(a.user, "user");
    QTEST(a.password, "password");
    QTEST(a.database, "database");
}

void TestSqlSupport::addressRefused_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("message");
    QTest::newRow("sqlite without a path") << "sqlite:"
                                           << "Falta la ruta del archivo SQLite";
    QTest::newRow("no host is not guessed") << "postgresql://ana:clave-secreta@/nomina"
                                            << "La dirección de PostgreSQL no es válida";
    QTest::newRow("bad port") << "postgresql://ana:clave-secreta@db:puerto/nomina"
                              << "La dirección de PostgreSQL no es válida";
    QTest::newRow("other database") << "mysql://ana:clave-secreta@db/nomina"
                                    << "Base de datos no reconocida";
}

void TestSqlSupport::addressRefused()
{
    QFETCH(QString, spec);
    QFETCH(QString, message);
    try {
        sql::parseAddress(spec);
        QFAIL("se aceptó la dirección");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1String("clave-secreta")));
    }
}

void TestSqlSupport::values_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<Variant>("expected");
    const Variant noon = Variant::fromDate(rtl::EncodeDate(2024, 1, 31) + 0.5);
    const Variant day = Variant::fromDate(rtl::EncodeDate(2024, 1, 31));
    QTest::newRow("null date") << QVariant(QMetaType(QMetaType::QDateTime)) << int(ftDateTime) << Variant::Null();
    QTest::newRow("null text") << QVariant(QMetaType(QMetaType::QString)) << int(ftString) << Variant::Null();
    QTest::newRow("Qt date-time") << QVariant(QDateTime(QDate(2024, 1, 31), QTime(12, 0))) << int(ftDateTime) << noon;
    QTest::newRow("Qt date") << QVariant(QDate(2024, 1, 31)) << int(ftDate) << day;
    QTest::newRow("ISO text with T") << QVariant("2024-01-31T12:00:00.000") << int(ftDateTime) << noon;
    QTest::newRow("ISO text with a blank") << QVariant("2024-01-31 12:00:00") << int(ftDateTime) << noon;
    QTest::newRow("ISO date text") << QVariant("2024-01-31") << int(ftDate) << day;
    QTest::newRow("integer as text") << QVariant(" 42 ") << int(ftInteger) << Variant(qint64(42));
    QTest::newRow("decimal as text, C locale") << QVariant("1234.5") << int(ftFloat) << Variant(1234.5);
    QTest::newRow("text stays text") << QVariant("ab ") << int(ftFixedChar) << Variant("ab ");
}

void TestSqlSupport::values()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(Variant, expected);
    const Variant v = sql::variantFromSql(value, TFieldType(type));
    QCOMPARE(v.type(), expected.type());
    if (!expected.isNull())
        QCOMPARE(v.toString(), expected.toString());
}

void TestSqlSupport::valuesRefused_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::newRow("not a date") << QVariant("31/01/2024") << int(ftDateTime);
    QTest::newRow("impossible date") << QVariant("2024-02-31") << int(ftDate);
    QTest::newRow("not a number") << QVariant("doce") << int(ftInteger);
}

void TestSqlSupport::valuesRefused()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, sql::variantFromSql(value, TFieldType(type)));
}

QTEST_GUILESS_MAIN(TestSqlSupport)
#include "tst_sqlsupport.moc"
