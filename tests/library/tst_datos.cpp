// Flags and record numbering on the module's own connection, set up from the settings
// file, on SQLite and PostgreSQL; the session statements per driver; the server date
// and version settings; territory names through the real server.
#include "LibraryDbTest.h"
#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "rtl/Paths.h"

using namespace librarytest;
using rtl::Variant;

namespace {

const QString kProg = QStringLiteral("ZNmItzor");

// Replaces the whole settings file. A test that cannot write it stops the run, since the library
// would otherwise work with other settings than the test believes.
void writeSettings(const QString& text)
{
    // QFile does not create missing folders, so the folder is made first.
    rtl::ForceDirectories(rtl::ExtractFileDir(rtl::TextosIniPath()));
    QFile f(rtl::TextosIniPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("no se pudo escribir %s", qPrintable(f.fileName()));
    // The file is closed when f goes out of scope, so the text is complete on disk before the
    // library reads it.
    f.write(text.toUtf8());
}

void removeSettings()
{
    // The result is ignored on purpose: a test that wrote no settings has nothing to remove.
    QFile::remove(rtl::TextosIniPath());
}

// The last company number handed out. Tests increase it before use, so the first gets 101, and a
// company of its own keeps a test clear of the rows that earlier ones left in the shared database.
qint16 g_company = 100;

} // namespace

class TstDatos : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // The company the logins name.
    Servers m_servers{[](Env& e) { servertest::addCompanies(e.backend->database(), {1}); }};

    // The first call for a database kind builds its server, later calls return the same one, so
    // rows and users outlive a single test.
    Env& env() { return m_servers.current(); }

    // The settings file names the test database as the module's own connection; the
    // PostgreSQL password comes from the client's environment, never from the file.
    void settingsFor(const Env& e)
    {
        // The prefix is seven characters long, so mid(7) leaves the bare file path. This variant
        // ends its lines with CR LF and the PostgreSQL one with LF, so both kinds of line end get
        // read.
        if (e.spec.startsWith("sqlite:")) {
            writeSettings("[DBGnLibre]\r\nDriverName=SQLITE\r\nDatabase=" + e.spec.mid(7) + "\r\n");
            return;
        }
        // The PostgreSQL spec is a URL whose path is the database name after a slash, hence
        // mid(1).
        const QUrl url(e.spec);
        // The PostgreSQL client library takes the password from PGPASSWORD. The Password key in
        // the file is a decoy: generarRMT checks that it never becomes a parameter of the
        // connection.
        qputenv("PGPASSWORD", url.password().toUtf8());
        writeSettings(QStringLiteral("[DBGnLibre]\nDriverName=PG\nServer=%1\nPort=%2\nDatabase=%3\nUser_Name=%4\n"
                                     "Password=no-se-lee\n")
                          .arg(url.host())
                          .arg(url.port())
                          .arg(url.path().mid(1), url.userName()));
    }

private slots:
    void initTestCase() { qputenv("ZALMOR_HOME", m_home.path().toUtf8()); }
    // Global data: QtTest runs all the tests of the class once for each row, first on SQLite and
    // then on PostgreSQL.
    void initTestCase_data() { databaseRows(); }
    void init()
    {
        LIBRARYTEST_INIT_DATABASE();
        // Written again before each test, because cleanup() removes the file after the previous
        // one.
        settingsFor(env());
    }
    void cleanup() { removeSettings(); }

    // The next number is one more than the larger of the stored counter and the highest number in
    // the table. A counter of 10 with 15 in the table gives 16, a counter of 20 with 15 gives 21,
    // and with neither the numbering starts at 1.
    void generarRMT_data()
    {
        QTest::addColumn<QVariant>("counter"); // invalid: no counter row; null: a row without a value
        QTest::addColumn<int>("tableMax");     // 0: no row of the company
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("number");
        QTest::newRow("first number") << QVariant() << 0 << "GN_DLOGF" << 1;
        QTest::newRow("no counter, rows in use") << QVariant() << 7 << "GN_DLOGF" << 8;
        QTest::newRow("counter below the maximum") << QVariant(10) << 15 << "GN_DLOGF" << 16;
        QTest::newRow("counter at the maximum") << QVariant(15) << 15 << "GN_DLOGF" << 16;
        QTest::newRow("counter above the maximum") << QVariant(20) << 15 << "GN_DLOGF" << 21;
        QTest::newRow("lower-case table name") << QVariant(20) << 15 << "gn_dlogf" << 21;
        // This QVariant has a type but no value, so isValid() is true and the test inserts a
        // counter row holding NULL. The plain QVariant() of the first rows is invalid and inserts
        // no row.
        QTest::newRow("counter without a value") << QVariant(QMetaType::fromType<int>()) << 15 << "GN_DLOGF" << 16;
    }
    void generarRMT()
    {
        QFETCH(QVariant, counter);
        QFETCH(int, tableMax);
        QFETCH(QString, table);
        QFETCH(int, number);
        Env& e = env();
        // A new company for each row of data, so the counters and flags of earlier rows cannot
        // change the result.
        const qint16 company = ++g_company;
        if (counter.isValid())
            exec(*e.backend, "INSERT INTO GN_CORMT (COD_EMPR, NOM_TABL, RMT_MAXI) VALUES (:E, 'GN_DLOGF', :M)",
                 {{"E", int(company)}, {"M", counter}});
        if (tableMax > 0)
            exec(*e.backend,
                 "INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                 "FEC_PROC, RMT_FLAG, TXT_FLAG) VALUES ('ana', :H, 'A', :E, 1, 'ana', 'ZNmItzor', :H, :F, 'x')",
                 {{"H", server::Database::dateValue(rtl::Now())}, {"E", int(company)}, {"F", tableMax}});
        // Another company's rows do not count.
        exec(*e.backend,
             "INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
             "RMT_FLAG, TXT_FLAG) VALUES ('ana', :H, 'A', :E, 1, 'ana', 'ZNmItzor', :H, 500, 'x')",
             {{"H", server::Database::dateValue(rtl::Now())}, {"E", int(company) + 1000}});

        TDtmGnLibre lib;
        // The key is an array of company, table and column, in that order. The column is given in
        // lower case in every row, so the library has to accept it that way.
        QCOMPARE(lib.GenerarRMT(Variant(QList<Variant>{Variant(qint32(company)), Variant(table), Variant("rmt_flag")})),
                 number);
        // Read through the server's own connection, so the counter must really be committed by the
        // module's. A single row named GN_DLOGF also shows that a lower-case table name uses the
        // existing counter and does not start a second one.
        const auto counters = rows(*e.backend, "SELECT NOM_TABL, RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = :E",
                                   {{"E", int(company)}});
        QCOMPARE(counters.size(), 1);
        QCOMPARE(counters[0][0].toString(), QStringLiteral("GN_DLOGF"));
        QCOMPARE(counters[0][1].toInt(), number);
        QCOMPARE(lib.DBGnLibre->Param("Password"), QString()); // never taken from the file
    }

    void flags()
    {
        Env& e = env();
        const QString kind = e.spec.startsWith("sqlite:") ? "sqlite" : "postgres";
        auto db = std::make_unique<SDatabase>();
        db->SetFromSpec(e.spec);
        const qint16 company = ++g_company;
        // The folders do not exist yet, so the library has to make them. The database kind is part
        // of the path because m_home is shared by both runs, and the first run's file would spoil
        // the check that nothing exists before closing.
        const QString path = m_home.filePath("banderas/" + kind + "/banderas.txt");
        TDtmGnLibre lib;
        lib.InicLog(kProg, company, 4321, *db, "ana", 0, "", 0);
        // The user given here differs from the one given to InicLog on purpose: the next check
        // shows that the user of the log stays.
        lib.InicBanderas(path, *db, "otro", rtl::EncodeDate(2024, 1, 31));
        QCOMPARE(lib.gStCodUsua, QStringLiteral("ana"));
        QVERIFY(lib.gBoBanderasAbierto);
        lib.GenerarBandera("primera bandera");
        lib.GenerarBandera("segunda, ñandú");
        QVERIFY(!QFile::exists(path)); // in place once complete
        lib.CerrarBanderas(0, 0);
        QVERIFY(!lib.gBoBanderasAbierto);
        QCOMPARE(lib.gQrTemporalB, nullptr);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The text file holds one flag per line in UTF-8, each ended by a bare line feed.
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("primera bandera\nsegunda, ñandú\n"));
        const auto flags = rows(*e.backend,
                                "SELECT RMT_FLAG, TXT_FLAG, COD_USUA, COD_PROG, RMT_LOGP FROM GN_DLOGF "
                                "WHERE COD_EMPR = :E ORDER BY RMT_FLAG",
                                {{"E", int(company)}});
        QCOMPARE(flags.size(), 2);
        // The company is new, so its flags are numbered from 1. The other columns come from
        // InicLog: the user, the program and 4321 as the number of the log they belong to.
        QCOMPARE(flags[0], QVariantList({1, "primera bandera", "ana", "ZNmItzor", 4321}));
        QCOMPARE(flags[1][0].toInt(), 2);

        // Closing again, with no file open, only frees the query.
        lib.CerrarBanderas(0, 0);
        // Once the file is closed a flag has nowhere to go, and the call must raise an error
        // instead of dropping the text.
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, lib.GenerarBandera("sin iniciar"));
    }

    // ---- Territory names through the server ------------------------------------------

    void territory()
    {
        Env& e = env();
        exec(*e.backend, "DELETE FROM gn_divip");
        exec(*e.backend, "DELETE FROM gn_paise");
        exec(*e.backend, "INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (0, 'NINGUNO'), (170, 'COLOMBIA')");
        // One table holds three levels, and nom_mpio carries the name at each of them. Zeros mark
        // the level: 170, 5, 0, 0 is the department, 170, 5, 1, 0 the municipality and 170, 5, 1,
        // 14 the place inside it.
        exec(*e.backend, "INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio) VALUES "
                         "(170, 0, 0, 0, 'NINGUNO'), (170, 5, 0, 0, 'ANTIOQUIA'), (170, 5, 1, 0, 'MEDELLÍN'), "
                         "(170, 5, 1, 14, 'EL POBLADO')");
        e.backend->addUser("ana", "Clave-Ana1", {1}, false, "A");
        auto c = loggedIn(e, "ana", "Clave-Ana1", 1);

        TDtmGnLibre lib;
        struct Case
        {
            QList<Variant> codes;
            QStringList names;
        };
        // Each case gives the four codes and the four names expected. A place that is null or 0
        // gives an empty name, because it is optional, while a code that is not found gives NO
        // EXISTE: municipality 2 is unknown, so place 99 under it is unknown too.
        const QList<Case> cases = {
            {{Variant(qint32(170)), Variant(qint16(5)), Variant(qint16(1)), Variant(qint32(14))},
             {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "EL POBLADO"}},
            {{Variant(qint32(170)), Variant(qint16(5)), Variant(qint16(1)), Variant::Null()},
             {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""}},
            {{Variant(qint32(170)), Variant(qint16(5)), Variant(qint16(1)), Variant(qint32(0))},
             {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""}},
            {{Variant(qint32(170)), Variant(qint16(5)), Variant(qint16(2)), Variant(qint32(99))},
             {"COLOMBIA", "ANTIOQUIA", "NO EXISTE", "NO EXISTE"}},
            // Code 0 is filtered out; a null code matches nothing.
            {{Variant(qint32(0)), Variant(qint16(0)), Variant(qint16(0)), Variant::Null()},
             {"NO EXISTE", "NO EXISTE", "NO EXISTE", ""}},
            {{Variant::Null(), Variant(qint16(5)), Variant(qint16(1)), Variant::Null()},
             {"NO EXISTE", "NO EXISTE", "NO EXISTE", ""}},
        };
        for (const Case& k : cases) {
            QString p, d, m, l;
            // One library object serves all the cases, so the later ones search the data loaded by
            // the first. The names are declared inside the loop, so none can be left over from the
            // case before.
            lib.LocalQuerys(*c, k.codes[0], k.codes[1], k.codes[2], k.codes[3], p, d, m, l);
            QCOMPARE(QStringList({p, d, m, l}), k.names);
        }
        QCOMPARE(lib.QryPais->FieldByName("nom_pais")->DisplayLabel(), QStringLiteral("Nombre Pais"));
        // The department's dataset uses the same nom_mpio column as the municipalities, so its
        // label is what tells the user which level is shown.
        QCOMPARE(lib.QryDpto->FieldByName("nom_mpio")->DisplayLabel(), QStringLiteral("Nombre Departamento"));

        // A second call does not reload, even with another connection.
        exec(*e.backend, "DELETE FROM gn_paise WHERE cod_pais = 170");
        // This connection was never opened and the country's row is already deleted, so COLOMBIA
        // can come only from what the library holds in memory.
        remote::TDCOMConnection nowhere;
        QString p, d, m, l;
        lib.LocalQuerys(nowhere, Variant(qint32(170)), Variant(), Variant(), Variant::Null(), p, d, m, l);
        QCOMPARE(p, QStringLiteral("COLOMBIA"));
    }

    void diviPol()
    {
        Env& e = env();
        // Its own user, because the server is shared with the other tests of the class and keeps
        // the users they add.
        e.backend->addUser("beto", "Clave-Beto2", {1}, false, "B");
        auto c = loggedIn(e, "beto", "Clave-Beto2", 1);
        // The row may or may not be there, depending on what ran before; deleting it first lets
        // the insert succeed in both cases.
        exec(*e.backend, "DELETE FROM gn_paise WHERE cod_pais = 170");
        exec(*e.backend, "INSERT INTO gn_paise (cod_pais, nom_pais) VALUES (170, 'COLOMBIA')");
        SClientDataSet target;
        target.FieldDefs().Add("PAIS", data::ftString, 40);
        target.FieldDefs().Add("DPTO", data::ftString, 40);
        target.CreateDataSet();
        // DiviPol writes into the current record, so one has to be open for writing. The values
        // are read back below without a Post.
        target.Append();
        TDtmGnLibre lib;
        // The null department travels as 0, which names nothing.
        lib.DiviPol(*c, target, {Variant(qint32(170)), Variant::Null()}, {"PAIS", "DPTO"});
        QCOMPARE(target.FieldByName("PAIS")->AsString(), QStringLiteral("COLOMBIA"));
        QCOMPARE(target.FieldByName("DPTO")->AsString(), QStringLiteral("NO EXISTE"));
        try {
            // Four levels are the limit, so five keys must be refused, and the message has to come
            // from DiviPol itself.
            lib.DiviPol(*c, target, {Variant(1), Variant(2), Variant(3), Variant(4), Variant(5)}, {"PAIS"});
            QFAIL("five keys were accepted");
        } catch (const rtl::EGeneralError& err) {
            QVERIFY2(err.message().startsWith("DiviPol espera"), qPrintable(err.message()));
        }
    }
};

// What needs no database: the session statements, the connection's setup from the
// settings, the server date format and the SQL Server version.
class TstSesion : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("ZALMOR_HOME", m_home.path().toUtf8()); }
    void cleanup()
    {
        removeSettings();
        // connectionSettings points this global at a remote server. Left set, it would make the
        // later tests look like clients of that server.
        gStParSrv.clear();
    }

    void afterConnect_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("MSSQL") << "MSSQL" << QStringList{"SET NOCOUNT OFF", "SET DATEFORMAT dmy"};
        // The driver's name is matched without regard to case.
        QTest::newRow("mssql") << "mssql" << QStringList{"SET NOCOUNT OFF", "SET DATEFORMAT dmy"};
        QTest::newRow("Ora") << "Ora" << QStringList{"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"};
    }
    void afterConnect()
    {
        QFETCH(QString, driver);
        QFETCH(QStringList, statements);
        TDtmGnLibre lib;
        lib.DBGnLibre->SetDriverName(driver);
        // In recording mode statements are kept in a list and no database has to answer. It is set
        // before Open() because the session statements run as part of opening.
        lib.DBGnLibre->SetRecordingMode(true);
        lib.DBGnLibre->Open();
        QStringList run;
        for (const auto& r : lib.DBGnLibre->RecordedStatements())
            run << r.sql;
        // The lists are compared whole, so the order counts and an extra statement would fail the
        // test as well.
        QCOMPARE(run, statements);
    }
    void afterConnectOthers()
    {
        QTemporaryDir dir;
        SDatabase db;
        db.SetFromSpec("sqlite:" + dir.filePath("x.db"));
        int statements = 0;
        TDtmGnLibre lib;
        // The library's handler is called by hand on a connection that is not its own, here
        // SQLite, and a plain statement follows to show that the connection still works.
        db.AfterConnect = [&](data::TDatabase& d) {
            lib.DBGnLibreAfterConnect(d);
            statements = d.ExecSQL("SELECT 1");
        };
        db.Open(); // nothing for another driver: the connection works on
        QVERIFY(db.Connected());
        QCOMPARE(statements, 0);
    }

    void connectionSettings()
    {
        // No section and the embedded server: its own file.
        {
            TDtmGnLibre lib;
            SDatabase db;
            db.SetFromSpec("sqlite:" + m_home.filePath("x.db"));
            // Starting the flags is enough to apply the settings. The connection stays closed, as
            // checked below, so the parameters can be examined without any database.
            lib.InicBanderas(m_home.filePath("b1.txt"), db, "ana", 0);
            QCOMPARE(lib.DBGnLibre->DriverName(), QStringLiteral("SQLITE"));
            // With no section and an empty gStParSrv, the database is zalmor.db in the program's
            // home folder.
            QCOMPARE(lib.DBGnLibre->Param("Database"), m_home.path() + "/zalmor.db");
            QVERIFY(!lib.DBGnLibre->Connected());
            lib.CerrarBanderas(0, 0);
        }
        // No section and a remote server: refused at first use.
        gStParSrv = "servidor.empresa.local:50051";
        {
            TDtmGnLibre lib;
            try {
                // Creating the library raises nothing; the missing configuration shows only when a
                // number is asked for.
                lib.GenerarRMT(Variant(QList<Variant>{Variant(1), Variant("GN_DLOGF"), Variant("RMT_FLAG")}));
                QFAIL("an unconfigured connection was used");
            } catch (const rtl::EGeneralError& e) {
                QCOMPARE(e.message(), QStringLiteral("No se ha configurado la conexión a la base de datos"));
            }
        }
        // A section without a driver: SQL Server, with the keys given and never a password.
        writeSettings("[dbgnlibre]\nServer=sqlsrv\nPort=1433\nDatabase=ZALMOR\nUser_Name=zalmor\nPassword=secreto\n");
        {
            TDtmGnLibre lib;
            lib.DBGnLibre->SetRecordingMode(false);
            SDatabase db;
            db.SetFromSpec("sqlite:" + m_home.filePath("x.db"));
            lib.InicBanderas(m_home.filePath("b2.txt"), db, "ana", 0);
            // The file names no driver, so this value is the default for a section that is
            // present. Without a section and with the embedded server the default was SQLITE.
            QCOMPARE(lib.DBGnLibre->DriverName(), QStringLiteral("MSSQL"));
            QCOMPARE(lib.DBGnLibre->Param("Server"), QStringLiteral("sqlsrv"));
            QCOMPARE(lib.DBGnLibre->Param("Port"), QStringLiteral("1433"));
            QCOMPARE(lib.DBGnLibre->Param("Database"), QStringLiteral("ZALMOR"));
            QCOMPARE(lib.DBGnLibre->Param("User_Name"), QStringLiteral("zalmor"));
            QCOMPARE(lib.DBGnLibre->Param("Password"), QString());
            lib.CerrarBanderas(0, 0);
        }
    }

    // Names are checked before any statement is sent.
    void generarRMTRefusesNonIdentifiers_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        // Table and column names cannot be sent as bound values and become part of the SQL text,
        // so anything that is not a plain identifier has to be refused. The rows try a second
        // statement, an expression, quotes, an empty name and a leading digit.
        QTest::newRow("statement in the table") << "GN_DLOGF; DROP TABLE GN_CORMT"
                                                << "RMT_FLAG";
        QTest::newRow("expression as column") << "GN_DLOGF"
                                              << "RMT_FLAG) FROM GN_USUAR --";
        QTest::newRow("quoted") << "\"GN_DLOGF\""
                                << "RMT_FLAG";
        QTest::newRow("empty") << "GN_DLOGF"
                               << "";
        QTest::newRow("leading digit") << "1GN"
                                       << "RMT_FLAG";
    }
    void generarRMTRefusesNonIdentifiers()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        TDtmGnLibre lib;
        lib.DBGnLibre->SetDriverName("MSSQL");
        // Recording gives the proof: opening an MSSQL connection would by itself record the two
        // SET statements, so an empty list means the names were refused before the connection was
        // even opened.
        lib.DBGnLibre->SetRecordingMode(true);
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError,
                                 lib.GenerarRMT(Variant(QList<Variant>{Variant(1), Variant(table), Variant(column)})));
        QCOMPARE(lib.DBGnLibre->RecordedStatements().size(), 0);
    }

    void fechaServidor()
    {
        TDtmGnLibre lib;
        try {
            // No settings file exists at this point, and there is no default format to fall back
            // on, so the call must fail with a message.
            lib.FechaServidor(rtl::EncodeDate(2024, 1, 31));
            QFAIL("a date without a configured format");
        } catch (const rtl::EGeneralError& e) {
            QCOMPARE(e.message(), QStringLiteral("No se ha configurado un formato para fecha de servidor"));
        }
        writeSettings("[FormatoFechaServidor]\r\nFormato=dd/mm/yyyy hh:nn\r\n");
        // The same object succeeds once the file exists, so the format is read at the time of the
        // call. In this format mm is the month and nn the minutes, which turns 13:05 on 31 January
        // 2024 into 31/01/2024 13:05.
        QCOMPARE(lib.FechaServidor(rtl::EncodeDate(2024, 1, 31) + rtl::EncodeTime(13, 5, 0, 0)),
                 QStringLiteral("31/01/2024 13:05"));
    }

    void versionMSSQL_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("version");
        // A missing file, a missing section and a value that is not a number all give 65. The null
        // QString marks the case without a file.
        QTest::newRow("no file") << QString() << 65;
        QTest::newRow("no section") << "[OTRA]\nMSSQL=90\n" << 65;
        QTest::newRow("letters") << "[VERSION]\nMSSQL=noventa\n" << 65;
        QTest::newRow("set, any case") << "[version]\nmssql=110\n" << 110;
    }
    void versionMSSQL()
    {
        QFETCH(QString, settings);
        QFETCH(int, version);
        // isNull() rather than isEmpty(), so that only the row without a file skips the writing.
        if (!settings.isNull())
            writeSettings(settings);
        TDtmGnLibre lib;
        QCOMPARE(lib.VersionMSSQL(), qint16(version));
    }
};

// Written by hand because QtTest's main macros run a single class. One application object serves
// both.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TstSesion a;
    TstDatos b;
    // The single bar evaluates both sides, so both classes run even when one fails, and the exit
    // code is nonzero if either does. C++ does not fix which side runs first, so neither class may
    // count on the other: each sets its own ZALMOR_HOME in initTestCase.
    return QTest::qExec(&a, argc, argv) | QTest::qExec(&b, argc, argv);
}

#include "tst_datos.moc"
