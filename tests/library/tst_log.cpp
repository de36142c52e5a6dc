// The error log and its cache on a real database (SQLite and PostgreSQL), and the
// statements built for "MSSQL" and "ORA" in the connection's recording mode.
#include "LibraryDbTest.h"
#include "library/UGnLibre.h"
#include "rtl/Guid.h"
#include "rtl/Paths.h"
#include "server/db/Statements.h"
#include <QElapsedTimer>

using namespace librarytest;
using rtl::Variant;

namespace {

// The mixed case is how the programs master spells the code, so comparing gStCodProg with it shows
// that InicLog took the master's spelling and not the caller's.
const QString kProg = QStringLiteral("ZNmItzor");

// The user and program are held trimmed, so column padding cannot upset a comparison. The text is
// held exactly as stored, because tests check its leading and trailing line breaks.
struct LogRow
{
    QString user, program, text;
    qint32 thread = 0;
};

// The GN_DLOGE rows of a session, in the order written.
QList<LogRow> logRows(server::Backend& b, qint32 session)
{
    QList<LogRow> out;
    // Tests pick rows by index, such as rows[49] for the fiftieth message, so the order by
    // RMT_ERRO matters. The filter is the session alone: a test that reuses a session number would
    // also see the earlier test's rows.
    for (const QVariantList& r : rows(b,
                                      "SELECT COD_USUA, COD_PROG, TXT_ERRO, RMT_THRD FROM GN_DLOGE WHERE RMT_LOGP = :S "
                                      "ORDER BY RMT_ERRO",
                                      {{"S", session}}))
        out.append({r[0].toString().trimmed(), r[1].toString().trimmed(), r[2].toString(), r[3].toInt()});
    return out;
}

// A connection of the library's own to the test database.
std::unique_ptr<SDatabase> openDatabase(const Env& e)
{
    // This connection is separate from the backend's, which logRows and count read through. What
    // those helpers find has therefore been committed, not just written inside an open
    // transaction.
    auto db = std::make_unique<SDatabase>();
    db->SetFromSpec(e.spec);
    db->Open();
    return db;
}

// Tests increment it before use, so the first session is 1001. Each use gives a fresh number, also
// when the same test runs again on the second database, which keeps the rows of different tests
// apart.
int g_session = 1000;

} // namespace

// A test first calls InicLog or InicLogCache, which fixes the connection and the key (company,
// session, user, program, thread), then sends messages, then reads GN_DLOGE through the backend.
// In direct mode the messages of a key share one row; in cached mode each message becomes a row
// and waits in QryInsGnDlogeCache until it is applied.
class TstLog : public QObject
{
    Q_OBJECT

    Servers m_servers;

    Env& env() { return m_servers.current(); }
    bool postgres() const
    {
        // Reads the global data row the test is running under. Tests branch on it where the two
        // databases need different DDL or lock differently.
        QFETCH_GLOBAL(QString, db);
        return db == QLatin1String("postgres");
    }

private slots:
    void initTestCase_data() { databaseRows(); }
    void init() { LIBRARYTEST_INIT_DATABASE(); }

    // ---- The log on the database ----------------------------------------------------

    void appendsToOneRowPerKey()
    {
        // Three messages under one key must end in a single row: the first inserts it and the
        // others append to its text.
        Env& e = env();
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        // The program code is passed in lower case on purpose, to be replaced by the master's
        // spelling.
        lib.InicLog("znmitzor", 4, session, *db, "ana", rtl::EncodeDate(2024, 1, 31), "sin uso", 0);
        QCOMPARE(lib.gStCodProg, kProg); // as spelled in the programs master
        QCOMPARE(lib.gStCodUsua, QStringLiteral("ana"));
        QVERIFY(!lib.gBoIndErro);
        // At 2000 characters the text is well over the 1024 that a first message with a code may
        // fill, so both the cut and its absence on later messages show.
        const QString longText(2000, 'y');
        lib.GrabarLog(Variant(qint32(1)), longText);
        QVERIFY(lib.gBoIndErro);
        lib.GrabarLog(Variant("E2"), longText);
        lib.GrabarLogQ2("[Phys]sin código");

        QList<LogRow> rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 1);
        // The limit counts the prefix too: "<b>1:</b>  " takes 11 characters, which leaves 1013 of
        // the 2000. The second message is appended whole, and the [Phys] marker is gone from the
        // third.
        const QString first = ("<b>1:</b>  " + longText).left(1024);
        QCOMPARE(rows[0].text, first + "\r\n<b>E2:</b>  " + longText + "\r\nsin código");
        QCOMPARE(rows[0].user, QStringLiteral("ana"));
        QCOMPARE(rows[0].program, kProg);

        // Another thread number starts its own row; a bare first message is never cut.
        lib.InicLog(kProg, 4, session, *db, "otro", rtl::EncodeDate(2024, 1, 31), "", 2);
        QCOMPARE(lib.gStCodUsua, QStringLiteral("ana")); // a user code set before stays
        lib.GrabarLogQ2(longText);
        rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].thread, 2);
        QCOMPARE(rows[1].text, longText);
    }

    // The row that procesar wrote for its run is the key's row: the log appends to it.
    void appendsToTheRowOfARun()
    {
        // The setup gives company 7 just enough data for a run to log one row, which the library
        // must then find by its key and extend.
        Env& e = env();
        // Deleting first lets the insert succeed whether or not the company is already there.
        exec(*e.backend, "DELETE FROM GN_EMPRE WHERE COD_EMPR = 7");
        exec(*e.backend, "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, INI_EMPR) "
                         "VALUES (7, 'EMPRESA PRUEBA', '900123456', 170, 3, 'EPR')");
        exec(*e.backend, "INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, NOM_CUEN) VALUES "
                         "(7, 1, '510506', 'SUELDOS')");
        // A single debit of 100 with no credit against it leaves DOC-1 unbalanced. Its date, 15
        // January, lies inside the period of 1 to 31 January requested below, so the run picks it
        // up.
        exec(*e.backend,
             "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, CAM_ADI1, "
             "COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
             "VALUES (7, :F, 'DOC-1', 'K1', 1, '510506', 10, '', 101, 'N', 'D', 'OK', '80123456', 100, 'CC')",
             {{"F", server::Database::dateValue(rtl::EncodeDate(2024, 1, 15))}});
        e.backend->addUser("contador", "clave-larga-1", {7}, false, "C");
        qint32 session = 0;
        auto c = loggedIn(e, "contador", "clave-larga-1", 7, &session);
        server::statements::MovementTypes types;
        types.nomina = true;
        // The session from the login goes first in the request. The row the run writes is looked
        // up by that same number, and InicLog is given it below.
        Variant request(QList<Variant>{Variant(session), Variant(rtl::CreateGuidString()),
                                       Variant(server::statements::canonicalMovementText(types)),
                                       Variant::fromDate(rtl::EncodeDate(2024, 1, 1)),
                                       Variant::fromDate(rtl::EncodeDate(2024, 1, 31)), Variant("ENCABEZADO"),
                                       Variant(qint32(0)), Variant(qint32(1))});
        Variant out(QList<Variant>{});
        QString error;
        c->AppServer().Call("procesar", request, out, error);
        QList<LogRow> rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 1); // the unbalanced document
        // The run's text is kept as found, so the last check proves that the append left it
        // untouched without depending on its wording.
        const QString written = rows[0].text;

        auto db = openDatabase(e);
        TDtmGnLibre lib;
        // The user code differs from the login in case and has a trailing blank, and must still
        // match the row. Company, session and thread 0 have to equal the row's values, or a second
        // row would appear.
        lib.InicLog(kProg, 7, session, *db, "CONTADOR ", rtl::EncodeDate(2024, 1, 31), "", 0);
        lib.GrabarLog(Variant(qint32(9)), "del cliente");
        rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].text, written + "\r\n<b>9:</b>  del cliente");
    }

    // A null first message stores an empty text, and no NULL text, whoever wrote it,
    // swallows the messages appended after it.
    void nullTextLosesNothing()
    {
        // Each message adds its line break even when its text is null. The sequence null,
        // "después", null therefore gives an empty text, then a break with the entry, then a final
        // break.
        Env& e = env();
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLog(kProg, 1, session, *db, "ana", 0, "", 0);
        lib.GrabarLogQ2(QString());
        QCOMPARE(count(*e.backend, "SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = :S AND TXT_ERRO IS NULL",
                       {{"S", session}}),
                 0);
        lib.GrabarLog(Variant(qint32(1)), "después");
        lib.GrabarLogQ2(QString());
        QCOMPARE(logRows(*e.backend, session).at(0).text, QStringLiteral("\r\n<b>1:</b>  después\r\n"));

        // In SQL, joining a string to NULL generally gives NULL, so a plain append to this row
        // would lose the message. The expected text starts with the line break, as if the column
        // had held an empty string.
        exec(*e.backend, "UPDATE GN_DLOGE SET TXT_ERRO = NULL WHERE RMT_LOGP = :S", {{"S", session}});
        lib.GrabarLogQ2("tras un NULL");
        QCOMPARE(logRows(*e.backend, session).at(0).text, QStringLiteral("\r\ntras un NULL"));
    }

    void programCodeRefused_data()
    {
        // An empty or blank code falls back to the name of the executable, library_tst_log, which
        // the master lacks too. All three rows thus end in the same error, by two routes.
        QTest::addColumn<QString>("program");
        QTest::newRow("empty: the executable, not in the master") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("not in the master") << "NOEXISTE";
    }
    void programCodeRefused()
    {
        QFETCH(QString, program);
        auto db = openDatabase(env());
        TDtmGnLibre lib;
        try {
            lib.InicLog(program, 1, 1, *db, "ana", 0, "", 0);
            QFAIL("InicLog accepted a program code the master lacks");
        } catch (const rtl::EGeneralError& err) {
            QCOMPARE(err.message(), QStringLiteral("Error al iniciar Log de Errores: El código de programa no ha sido "
                                                   "encontrado en el maestro de programas."));
        }
        // The lookup query must be closed after the refusal as well, so that the module is not
        // left with an open dataset.
        QVERIFY(!lib.QryGnProgr->Active());
        // gStCodProg keeps the fallback name after the failure, which shows that the code was
        // replaced before the lookup.
        if (program.trimmed().isEmpty())
            QCOMPARE(lib.gStCodProg, QStringLiteral("library_tst_log"));
    }

    // A failing statement reaches the caller with the log's prefix.
    void failingStatement()
    {
        Env& e = env();
        auto db = openDatabase(e);
        TDtmGnLibre lib;
        lib.InicLog(kProg, 1, ++g_session, *db, "ana", 0, "", 0);
        // Renaming the table makes the next statement fail in the database itself, after InicLog
        // has already succeeded.
        exec(*e.backend, "ALTER TABLE GN_DLOGE RENAME TO GN_DLOGE_FUERA");
        // The message is stored and checked only after the table has its name back. A failed
        // QVERIFY leaves the test at once, and inside the catch it would leave the following tests
        // without GN_DLOGE.
        QString message;
        try {
            lib.GrabarLog(Variant(qint32(1)), "x");
        } catch (const rtl::Exception& err) {
            message = err.message();
        }
        exec(*e.backend, "ALTER TABLE GN_DLOGE_FUERA RENAME TO GN_DLOGE");
        QVERIFY2(message.startsWith("Error GrabarLog: "), qPrintable(message));
        // PostgreSQL folds unquoted names to lower case, so the table may be reported as gn_dloge;
        // hence the comparison without case.
        QVERIFY2(message.contains("gn_dloge", Qt::CaseInsensitive), qPrintable(message));
    }

    // ---- The cache -------------------------------------------------------------------

    // Nothing is written until the fiftieth message, which writes all fifty, each a row
    // of its own, in one transaction.
    void cacheWritesFifty()
    {
        Env& e = env();
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLogCache(kProg, 1, session, *db, "ana", rtl::EncodeDate(2024, 1, 31), "", 0);
        // The messages have 1100 characters, so the first-message limit is tested in the cache
        // too. As each cached message is a row of its own, the limit applies to every one with a
        // code.
        for (int i = 1; i <= 49; ++i)
            lib.GrabarLog(Variant(qint32(i)), QString(1100, 'z'));
        // ChangeCount is the number of rows still waiting: 49 here, and 0 once the fiftieth
        // message has caused them to be applied.
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 49);
        QCOMPARE(logRows(*e.backend, session).size(), 0);
        lib.GrabarLogQ2(QString(1100, 'q'));
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 0);
        const QList<LogRow> rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows[0].text, ("<b>1:</b>  " + QString(1100, 'z')).left(1024));
        QCOMPARE(rows[49].text, QString(1100, 'q')); // a bare message is never cut
        QCOMPARE(rows[0].user, QStringLiteral("ana"));
        QCOMPARE(rows[0].program, kProg);

        // Nothing pending: applying is a no-op; two more rows wait for AplicarLogCache.
        lib.AplicarLogCache();
        // The two messages are identical and must still give two rows, 50 + 2 = 52: the cache does
        // not merge duplicates.
        lib.GrabarLog(Variant(qint32(1)), "a");
        lib.GrabarLog(Variant(qint32(1)), "a");
        lib.AplicarLogCache();
        QCOMPARE(logRows(*e.backend, session).size(), 52);

        // InicLog ends cached mode.
        lib.InicLog(kProg, 1, session, *db, "ana", 0, "", 0);
        lib.GrabarLog(Variant(qint32(2)), "directo");
        QCOMPARE(logRows(*e.backend, session).size(), 52);
        QVERIFY(logRows(*e.backend, session).at(0).text.endsWith("\r\n<b>2:</b>  directo"));
    }

    // A row the database refuses keeps all of them pending; they are written once it
    // accepts them again.
    void cacheKeepsRowsOnFailure()
    {
        // Both branches make the database refuse a text containing RECHAZO, with a check
        // constraint on PostgreSQL and a trigger on SQLite.
        Env& e = env();
        if (postgres())
            exec(*e.backend, "ALTER TABLE GN_DLOGE ADD CONSTRAINT zt_rechazo CHECK (TXT_ERRO NOT LIKE '%RECHAZO%')");
        else
            exec(*e.backend, "CREATE TRIGGER zt_rechazo BEFORE INSERT ON GN_DLOGE WHEN NEW.TXT_ERRO LIKE '%RECHAZO%' "
                             "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLogCache(kProg, 1, session, *db, "ana", 0, "", 0);
        // Only message 20 is refused, yet all 50 rows stay pending and none is stored, since they
        // are applied as one transaction. GrabarLog does not raise for it; the caller only sees
        // the count remain.
        for (int i = 1; i <= 50; ++i)
            lib.GrabarLog(Variant(qint32(i)), i == 20 ? "RECHAZO" : "bien");
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 50);
        QCOMPARE(logRows(*e.backend, session).size(), 0);
        if (postgres())
            exec(*e.backend, "ALTER TABLE GN_DLOGE DROP CONSTRAINT zt_rechazo");
        else
            exec(*e.backend, "DROP TRIGGER zt_rechazo");
        lib.GrabarLog(Variant(qint32(51)), "bien"); // 51 pending: applied again
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 0);
        // Exactly 51 rows means the failed attempt neither lost a row nor left part of the batch
        // behind to be written twice.
        QCOMPARE(logRows(*e.backend, session).size(), 51);
    }

    // A row the database would refuse at every application is refused when it is added:
    // an empty user code raises at once, and a NUL (which PostgreSQL cannot store) is
    // dropped, so the good rows around them are written.
    void cacheRefusesWhatCouldNeverBeWritten()
    {
        // A row that can never be stored would block the whole batch for good, because one refusal
        // keeps all rows pending. The first half covers the empty user code, the second the NUL
        // character.
        Env& e = env();
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLogCache(kProg, 1, session, *db, "", 0, "", 0);
        int refused = 0;
        // Sixty attempts go past the threshold of fifty, so refused rows that were still counted
        // or kept would show up. Each call must raise by itself and leave nothing pending.
        for (int i = 1; i <= 60; ++i) {
            try {
                lib.GrabarLog(Variant(qint32(i)), "sin usuario");
            } catch (const data::EDatabaseError& err) {
                QVERIFY2(err.message().contains("COD_USUA"), qPrintable(err.message()));
                ++refused;
            }
        }
        QCOMPARE(refused, 60);
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 0);

        // The user code is read when a message is added, so setting the field is enough to go on
        // without another InicLogCache.
        lib.gStCodUsua = QStringLiteral("ana");
        for (int i = 1; i <= 50; ++i)
            lib.GrabarLogQ2(i == 10 ? QStringLiteral("con") + QChar(0) + QStringLiteral("nulo")
                                    : QStringLiteral("bien"));
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 0);
        const QList<LogRow> rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 50);
        // Message 10 is at index 9; only the NUL has been dropped from it, and the characters on
        // both sides remain.
        QCOMPARE(rows[9].text, QStringLiteral("connulo"));
    }

    // Applying never touches a transaction of the log's connection. On PostgreSQL the
    // rows go in beside it and survive its rollback; on SQLite its write lock holds the
    // file, so they wait for it.
    void cacheLeavesTheCallersTransaction()
    {
        Env& e = env();
        auto db = openDatabase(e);
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLogCache(kProg, 1, session, *db, "ana", 0, "", 0);
        db->StartTransaction();
        // This insert makes the transaction a writing one, which is what takes the write lock on
        // SQLite. It uses the same session, so the final count of 50 also proves that the rollback
        // removed it.
        db->ExecSQL("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                    "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('otro', :H, 'A', 1, :S, 'otro', 'OTRO', :H, 0, 'suyo')",
                    {Variant::fromDate(rtl::Now()), Variant(session)});
        QElapsedTimer t;
        t.start();
        for (int i = 1; i <= 50; ++i)
            lib.GrabarLog(Variant(qint32(i)), "cacheado");
        // The fiftieth message tries to apply the cache while the lock is held, so the limit
        // bounds how long a logging call may hold up its caller.
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        // Had applying committed or rolled back on the log's own connection, the caller's
        // transaction would be over by now.
        QVERIFY(db->InTransaction());
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), postgres() ? 0 : 50);
        db->Rollback();
        // On SQLite this writes the 50 rows now that the lock is gone. On PostgreSQL nothing is
        // pending any more and the call does nothing.
        lib.AplicarLogCache();
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 0);
        const QList<LogRow> rows = logRows(*e.backend, session);
        QCOMPARE(rows.size(), 50);
        QCOMPARE(rows[0].text, QStringLiteral("<b>1:</b>  cacheado"));
    }

    // A lock held by another connection leaves the rows pending within a second.
    void cacheGivesWayToALock()
    {
        Env& e = env();
        auto db = openDatabase(e);
        auto other = openDatabase(e);
        other->StartTransaction();
        // EXCLUSIVE mode conflicts with the lock an INSERT needs but still allows plain reads. On
        // SQLite a DELETE that matches no row is enough to start a write transaction, which shuts
        // out other writers without changing data.
        if (postgres())
            other->ExecSQL("LOCK TABLE GN_DLOGE IN EXCLUSIVE MODE");
        else
            other->ExecSQL("DELETE FROM GN_DLOGE WHERE 1 = 0");
        const qint32 session = ++g_session;
        TDtmGnLibre lib;
        lib.InicLogCache(kProg, 1, session, *db, "ana", 0, "", 0);
        QElapsedTimer t;
        t.start();
        // With 51 messages the cache is applied twice, at 50 and again at 51. Both failed attempts
        // together have to fit in the second.
        for (int i = 1; i <= 51; ++i)
            lib.GrabarLog(Variant(qint32(i)), "espera");
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(lib.QryInsGnDlogeCache->ChangeCount(), 51);
        other->Rollback();
        lib.AplicarLogCache();
        QCOMPARE(logRows(*e.backend, session).size(), 51);
    }
};

// What needs no database: the entries of the in-memory list, the statements recorded
// for the drivers whose servers are not here, and the title file.
class TstLogSinBase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // A recording connection finds no rows: the programs master answers here.
    static void answerProgram(TDtmGnLibre& lib)
    {
        // The handler adds the row as soon as the query opens. InicLog opens it, so this must be
        // called before InicLog, or the program code is refused as not in the master.
        lib.QryGnProgr->AfterOpen = [](data::TDataSet& ds) {
            ds.Append();
            ds.FieldByName("COD_PROG")->SetAsString("ZNmItzor");
            ds.Post();
        };
    }

private slots:
    // The title file goes under this directory, so the variable is set before any test runs.
    // QTemporaryDir removes the directory and the files in it at the end.
    void initTestCase() { qputenv("ZALMOR_HOME", m_home.path().toUtf8()); }

    // ---- Entries, without a database ----------------------------------------------

    void entries_data()
    {
        QTest::addColumn<Variant>("code"); // empty: a bare message (the Q2 form)
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("entry");
        QTest::newRow("number rounded") << Variant(7.6) << "falta la cuenta"
                                        << "<b>8:</b>  falta la cuenta";
        QTest::newRow("text code") << Variant("E01") << "x"
                                   << "<b>E01:</b>  x";
        // The bracketed driver markers and the owner prefix "dbo." are removed wherever they
        // stand, while the rest of the message is kept as it is.
        QTest::newRow("markers, any case")
            << Variant(qint32(3)) << "[FireDAC][Phys][ODBC][Microsoft][SQL Server]Nombre de objeto dbo.GN_X no válido"
            << "<b>3:</b>  Nombre de objeto GN_X no válido";
        QTest::newRow("native client markers") << Variant("A")
                                               << "[SQL Server Native Client 11.0][sql server native client 10.0]"
                                                  "[SQL SERVER NATIVE CLIENT 12.0]DBO.t"
                                               << "<b>A:</b>  t";
        QTest::newRow("message trimmed") << Variant("A") << "  dos  "
                                         << "<b>A:</b>  dos";
        QTest::newRow("bare message") << Variant() << " [ODBC]sin código "
                                      << "sin código";
        // The prefix for code A has 11 characters, so 1013 of the 2000 remain: 11 + 1013 = 1024.
        QTest::newRow("cut to 1024") << Variant("A") << QString(2000, 'x') << ("<b>A:</b>  " + QString(1013, 'x'));
    }
    void entries()
    {
        QFETCH(Variant, code);
        QFETCH(QString, message);
        QFETCH(QString, entry);
        TDtmGnLibre lib;
        // An entry is left in the list first, so the checks after InicLog prove that the call
        // without arguments empties it and resets gBoIndErro.
        lib.GrabarLogCli(Variant("previo"), "se borra");
        lib.InicLog();
        QVERIFY(!lib.gBoIndErro);
        QCOMPARE(lib.CdsRptErrores->RecordCount(), 0);
        // An empty code in the data row selects the form without a code, whose entry has no bold
        // prefix.
        if (code.isEmpty())
            lib.GrabarLogQ2Cli(message);
        else
            lib.GrabarLogCli(code, message);
        QVERIFY(lib.gBoIndErro);
        QCOMPARE(lib.CdsRptErrores->RecordCount(), 1);
        lib.CdsRptErrores->First();
        QCOMPARE(lib.CdsRptErrores->FieldByName("TXT_ERRO")->AsString(), entry);
    }

    // The statements of the SQL Server and Oracle drivers, line by line, and what the
    // first message sends.
    void driverStatements_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("appendLine");
        QTest::addColumn<bool>("oracle");
        // On SQL Server a NULL operand makes the whole concatenation NULL, hence the COALESCE. The
        // cast to NVARCHAR(MAX) keeps a long result from being cut at the limit of the ordinary
        // string types.
        QTest::newRow("MSSQL") << "MSSQL"
                               << " TXT_ERRO = COALESCE(CAST(TXT_ERRO AS NVARCHAR(MAX)), N'') + CHAR(13) + CHAR(10) + "
                                  ":PST_TXT_ERRO "
                               << false;
        QTest::newRow("ORA") << "ORA"
                             << " TXT_ERRO = COALESCE(TXT_ERRO, '') || CHR(13)||CHR(10) || :PST_TXT_ERRO " << true;
    }
    void driverStatements()
    {
        QFETCH(QString, driver);
        QFETCH(QString, appendLine);
        QFETCH(bool, oracle);
        SDatabase rec;
        rec.SetDriverName(driver);
        rec.SetRecordingMode(true);
        TDtmGnLibre lib;
        answerProgram(lib);
        lib.InicLog(kProg, 3, 77, rec, "ana", rtl::EncodeDate(2024, 1, 31), "", 5);
        // The WHERE clause spells out the key of a log row. The user and program columns are
        // compared without trailing blanks and in upper case, which is why differently typed codes
        // reach the same row.
        QCOMPARE(
            lib.QryUpdGnDloge->SQL(),
            QStringList({" UPDATE GN_DLOGE SET ", appendLine, " WHERE COD_EMPR = :PSM_COD_EMPR ",
                         "   AND RMT_LOGP = :PIN_RMT_LOGP ", "   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ",
                         "   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ", "   AND RMT_THRD = :PIN_RMT_THRD "}));
        QStringList insert = {" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, ",
                              "                       COD_EMPR, RMT_LOGP, COD_USUA, ",
                              "                       COD_PROG, FEC_PROC, ",
                              "                       RMT_THRD, TXT_ERRO  "};
        // On Oracle the statement names RMT_ERRO itself, so the column and its parameter are added
        // in matching places. For SQL Server the column is left out.
        if (oracle)
            insert << ", RMT_ERRO ";
        insert << ") "
               << " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, "
               << "         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, "
               << "         :PST_COD_PROG, :PDT_FEC_PROC, "
               << "         :PIN_RMT_THRD, :PST_TXT_ERRO  ";
        if (oracle)
            insert << ", :PIN_RMT_ERRO ";
        insert << ") ";
        QCOMPARE(lib.QryGnDlogeIns->SQL(), insert);

        // Drops what InicLog recorded, so that index 0 below is the first statement of GrabarLog.
        rec.ClearRecorded();
        lib.GrabarLog(Variant(qint32(1)), "uno");
        const auto& r = rec.RecordedStatements();
        QCOMPARE(r.size(), 2); // the count, which reads 0, and the insert
        QCOMPARE(r[0].kind, data::TDatabase::Recorded::Kind::Open);
        // Values compare with their types: the company is a 16-bit integer, the session and thread
        // 32-bit ones. The codes are already upper-cased when they are sent.
        QCOMPARE(r[0].values, QList<Variant>({Variant(qint16(3)), Variant(qint32(77)), Variant("ANA"),
                                              Variant("ZNMITZOR"), Variant(qint32(5))}));
        QCOMPARE(r[1].sql, lib.QryGnDlogeIns->SQLText());
        // indexOf gives -1 when the parameter is absent, so the test for >= 0 is true just for
        // Oracle.
        const int erro = r[1].paramNames.indexOf("PIN_RMT_ERRO");
        QCOMPARE(erro >= 0, oracle);
        if (oracle)
            QCOMPARE(r[1].values[erro], Variant(qint32(0)));
        QCOMPARE(r[1].values[r[1].paramNames.indexOf("PST_TXT_ERRO")], Variant("<b>1:</b>  uno"));
    }

    void titleFile()
    {
        SDatabase rec;
        rec.SetDriverName("MSSQL");
        rec.SetRecordingMode(true);
        TDtmGnLibre lib;
        answerProgram(lib);
        lib.InicLog(kProg, 2, 31, rec, "ana", 0, "", 1);
        const QString name = lib.ArchivoTitulos();
        // The name joins program, company, session and thread from the InicLog call, here
        // ZNmItzor, 2, 31 and 1. Runs that differ in one of them write to different files.
        QCOMPARE(name, m_home.path() + "/Log/ZNmItzor_2_31_1.log");
        QVERIFY(!QFile::exists(name)); // nobody has written a title yet
        lib.GrabarTitulo("PROCESO DE PRUEBA");
        lib.GrabarTitulo("línea 2");
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each title ends in a blank and a line feed, and the second call adds to the file instead
        // of replacing it.
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("PROCESO DE PRUEBA \nlínea 2 \n"));

        rtl::TDateTime fin = 0;
        const rtl::TDateTime antes = rtl::Now();
        // The start date is far in the past, so a fin between the two clock readings can only be
        // the time of closing and not a copy of the start.
        lib.CerrarLog(rtl::EncodeDate(1990, 1, 1), fin);
        QVERIFY(fin >= antes && fin <= rtl::Now());
    }

    // Oracle rows carry RMT_ERRO 0; elsewhere the database numbers them.
    void cacheDriverColumns_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::newRow("MSSQL") << "MSSQL";
        QTest::newRow("ORA") << "ORA";
    }
    void cacheDriverColumns()
    {
        QFETCH(QString, driver);
        SDatabase rec;
        rec.SetDriverName(driver);
        rec.SetRecordingMode(true);
        TDtmGnLibre lib;
        answerProgram(lib);
        lib.InicLogCache(kProg, 3, 77, rec, "ana", 0, "", 5);
        rec.ClearRecorded();
        data::TDatabase* cache = lib.QryInsGnDlogeCache->Connection();
        // The cache writes through a connection of its own, which is what lets it apply rows
        // without touching a transaction on the caller's.
        QVERIFY(cache && cache != &rec);
        lib.AplicarLogCache(); // nothing pending: the connection is not touched
        QCOMPARE(cache->RecordedStatements().size(), 0);
        lib.GrabarLog(Variant(qint32(1)), "uno");
        lib.GrabarLog(Variant(qint32(2)), "dos");
        lib.AplicarLogCache();
        QCOMPARE(rec.RecordedStatements().size(), 0);
        // The cache connection records its transaction steps as well, such as the commit checked
        // at the end, so the inserts are picked out by their text before they are counted.
        QList<data::TDatabase::Recorded> inserts;
        for (const auto& r : cache->RecordedStatements())
            if (r.sql.startsWith("INSERT INTO GN_DLOGE"))
                inserts << r;
        QCOMPARE(inserts.size(), 2);
        for (const auto& r : inserts) {
            // The cached insert names its parameters after the columns, without the PIN_ prefix
            // used by the direct insert.
            const int erro = r.paramNames.indexOf("RMT_ERRO");
            QCOMPARE(erro >= 0, driver == QLatin1String("ORA"));
            if (erro >= 0)
                QCOMPARE(r.values[erro], Variant(qint32(0)));
        }
        // The commit must come after both inserts. A commit between them could leave half a batch
        // stored if the second one failed.
        QCOMPARE(cache->RecordedStatements().last().kind, data::TDatabase::Recorded::Kind::Commit);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TstLogSinBase a;
    TstLog b;
    // The single | runs both test classes even when one has failures, where || would skip the
    // second. The exit code is zero only if both passed.
    return QTest::qExec(&a, argc, argv) | QTest::qExec(&b, argc, argv);
}

#include "tst_log.moc"
