// The recording mode of the drivers whose servers are not here: the statements and
// bound values a connection is asked to run are kept, so their SQL text can be tested.
#include "data/Database.h"
#include "data/Query.h"
#include "rtl/DateTime.h"

#include <QtTest>

using namespace data;

// Checks what a connection in recording mode keeps: the order, kind, SQL text and bound values of
// the statements it is asked to run. Each test sets the driver name, turns recording on, attaches
// queries to the connection and then reads the recorded list back. Two of the tests are driven by
// rows from the matching _data slot, so the same steps run once for each driver name. The last
// test covers a driver that refuses recording, and a failed connection with recording off.
class TestRecording : public QObject
{
    Q_OBJECT
private slots:
    void statements_data();
    void statements();
    void cachedInsert_data();
    void cachedInsert();
    void onlyForAbsentServers();
};

// The column names must match the QFETCH names in statements(), and their types must agree. The
// lower-case "mssql" row checks that the name is reported as given while the handler still picks
// the same statements for it.
void TestRecording::statements_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QStringList>("afterConnect");
    QTest::newRow("MSSQL") << "MSSQL" << QStringList{"SET NOCOUNT OFF", "SET DATEFORMAT dmy"};
    QTest::newRow("mssql") << "mssql" << QStringList{"SET NOCOUNT OFF", "SET DATEFORMAT dmy"};
    QTest::newRow("Ora") << "Ora" << QStringList{"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"};
}

void TestRecording::statements()
{
    QFETCH(QString, driver);
    QFETCH(QStringList, afterConnect);
    TDatabase db;
    db.SetDriverName(driver);
    db.SetRecordingMode(true);
    QCOMPARE(db.DriverName(), driver); // reported as given
    db.AfterConnect = [](TDatabase& d) {
        const QString name = d.DriverName().toUpper();
        if (name == QLatin1String("MSSQL")) {
            d.ExecSQL(QStringLiteral("SET NOCOUNT OFF"));
            d.ExecSQL(QStringLiteral("SET DATEFORMAT dmy"));
        } else if (name == QLatin1String("ORA")) {
            d.ExecSQL(QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"));
        }
    };
    TQuery q;
    q.SetConnection(&db);
    q.SQL() << QStringLiteral(" UPDATE GN_DLOGE SET ")
            << QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO ")
            << QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR ");
    q.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(QStringLiteral("x'y"));
    q.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(2);
    q.ExecSQL(); // connects on first use
    QVERIFY(db.Connected());
    const auto& rec = db.RecordedStatements();
    QCOMPARE(rec.size(), afterConnect.size() + 1);
    for (int i = 0; i < afterConnect.size(); ++i)
        QCOMPARE(rec[i].sql, afterConnect[i]);
    const auto& upd = rec.last();
    QCOMPARE(upd.kind, TDatabase::Recorded::Kind::Exec);
    QCOMPARE(upd.sql,
             QStringLiteral(" UPDATE GN_DLOGE SET \r\n"
                            " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO \r\n"
                            " WHERE COD_EMPR = :PSM_COD_EMPR \r\n"));
    QCOMPARE(upd.paramNames, (QStringList{"PST_TXT_ERRO", "PSM_COD_EMPR"}));
    QCOMPARE(upd.values[0].toString(), QStringLiteral("x'y"));
    QCOMPARE(upd.values[1].toInt32(), 2);

    db.StartTransaction();
    db.Commit();
    db.StartTransaction();
    db.Rollback();
    QCOMPARE(rec[rec.size() - 4].kind, TDatabase::Recorded::Kind::StartTransaction);
    QCOMPARE(rec[rec.size() - 3].kind, TDatabase::Recorded::Kind::Commit);
    QCOMPARE(rec.last().kind, TDatabase::Recorded::Kind::Rollback);

    // A query opens empty, with its persistent fields.
    TQuery sel;
    sel.SetConnection(&db);
    sel.SQL() << QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO FROM GN_DLOGE WHERE COD_EMPR = :PSM_COD_EMPR");
    sel.FieldDefs().Add(QStringLiteral("CONTEO"), ftInteger);
    sel.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(1);
    sel.Open();
    QCOMPARE(sel.RecordCount(), 0);
    QCOMPARE(sel.FieldByName(QStringLiteral("CONTEO"))->AsInteger(), 0);
    QCOMPARE(rec.last().kind, TDatabase::Recorded::Kind::Open);

    // The clone records on its own.
    auto other = db.CloneConnection();
    other->ExecSQL(QStringLiteral("DELETE FROM GN_DLOGF"));
    QCOMPARE(other->RecordedStatements().size(), afterConnect.size() + 1);
    QCOMPARE(other->RecordedStatements().last().sql, QStringLiteral("DELETE FROM GN_DLOGF"));
}

void TestRecording::cachedInsert_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("insert");
    QTest::newRow("MSSQL numbers RMT_ERRO")
        << "MSSQL"
        << "INSERT INTO GN_DLOGE (COD_EMPR, FEC_PROC, TXT_ERRO) VALUES (:COD_EMPR, :FEC_PROC, :TXT_ERRO)";
    QTest::newRow("ORA writes RMT_ERRO") << "ORA"
                                         << "INSERT INTO GN_DLOGE (COD_EMPR, FEC_PROC, RMT_ERRO, TXT_ERRO) VALUES "
                                            "(:COD_EMPR, :FEC_PROC, :RMT_ERRO, :TXT_ERRO)";
}

// Inserts two cached rows and checks the SQL that applying them generates. With RMT_ERRO generated
// by the server the column is left out of the insert; once the caller writes it, it appears in the
// order of the select.
void TestRecording::cachedInsert()
{
    QFETCH(QString, driver);
    QFETCH(QString, insert);
    TDatabase db;
    db.SetDriverName(driver);
    db.SetRecordingMode(true);
    TQuery cache;
    cache.SetConnection(&db);
    cache.SQL() << QStringLiteral("SELECT COD_EMPR, FEC_PROC, RMT_ERRO,") << QStringLiteral("TXT_ERRO")
                << QStringLiteral("FROM GN_DLOGE") << QStringLiteral("WHERE 1 = 0");
    cache.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    cache.FieldDefs().Add(QStringLiteral("FEC_PROC"), ftDateTime, 0, true);
    cache.FieldDefs().Add(QStringLiteral("RMT_ERRO"), ftInteger, 0, true);
    cache.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftMemo);
    // Named before Open, so that the field already reports arAutoInc when it is looked up below.
    cache.SetAutoIncFields({QStringLiteral("RMT_ERRO")});
    cache.SetCachedUpdates(true);
    cache.Open();
    TField* rmt = cache.FieldByName(QStringLiteral("RMT_ERRO"));
    QCOMPARE(rmt->AutoGenerateValue(), arAutoInc);
    const bool ora = driver == QLatin1String("ORA");
    if (ora) {
        // On Oracle it is an ordinary column the caller writes.
        rmt->SetAutoGenerateValue(arNone);
        rmt->SetReadOnly(false);
    }
    const rtl::TDateTime d = rtl::EncodeDate(2024, 5, 31);
    for (int i = 0; i < 2; ++i) {
        cache.Append();
        cache.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
        cache.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(d);
        if (ora)
            rmt->SetAsInteger(0);
        else
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, rmt->SetAsInteger(0));
        cache.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(QStringLiteral("m%1").arg(i));
        cache.Post(); // a generated required column need not have a value
    }
    // Drops what opening the query recorded, so that the indexes below start at the transaction.
    db.ClearRecorded();
    db.StartTransaction();
    QCOMPARE(cache.ApplyUpdates(), 0);
    db.Commit();
    cache.CommitUpdates();
    const auto& rec = db.RecordedStatements();
    // Entry 0 is the transaction start, 1 and 2 are the inserts for "m0" and "m1", and 3 is the
    // commit.
    QCOMPARE(rec.size(), 4);
    QCOMPARE(rec[1].sql, insert);
    QCOMPARE(rec[2].values.last().toString(), QStringLiteral("m1"));
    QCOMPARE(rec[1].values[1].toDate(), d);
    // Index 2 is RMT_ERRO only on ORA; on MSSQL the column is absent and that place holds
    // TXT_ERRO.
    if (ora)
        QCOMPARE(rec[1].values[2].toInt32(), 0);
    QCOMPARE(cache.ChangeCount(), 0);
}

void TestRecording::onlyForAbsentServers()
{
    TDatabase db;
    db.SetDriverName(QStringLiteral("SQLITE"));
    // The refusal must also leave the mode off, which the next check confirms.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.SetRecordingMode(true));
    QVERIFY(!db.RecordingMode());
    // Without recording an absent server fails with a clear error.
    TDatabase ms;
    ms.SetDriverName(QStringLiteral("MSSQL"));
    ms.SetParam(QStringLiteral("Database"), QStringLiteral("DRIVER={NoExiste};SERVER=127.0.0.1"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ms.Open());
    QVERIFY(!ms.Connected());
}

// Supplies main() and runs the slots. The moc output is included below because the Q_OBJECT class
// is declared in a .cpp file rather than a header.
QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
