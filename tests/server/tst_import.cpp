// The CSV import of znmitzor-server, run as the operator runs it, on SQLite and
// PostgreSQL: what it refuses (with line and column, nothing written), what it reads
// (encodings, quoting, separators, decimal comma) and the replace of a month.
#include "tests/common/ServerTestEnv.h"
#include "server/run/InterfaceFile.h"
#include "server/run/MovementSource.h"
#include "server/db/Statements.h"
#include <QProcess>
#include <QtTest>

using namespace servertest;

namespace {

// A database with company 7 and its two accounts, and a folder for the CSV files.
struct Fixture
{
    // Declared first and therefore destroyed last, after the members that may use files in it.
    QTemporaryDir dir;
    PgDatabase pg;
    QString spec;
    // The test's own connection, used to prepare data and check results while the imports run in a
    // separate process on the same database.
    std::shared_ptr<server::Backend> backend;

    explicit Fixture(const QString& kind)
    {
        // Any kind other than "postgres" gives a SQLite file in the temporary folder. The schema
        // has to exist before company 7 can be added.
        spec = kind == QLatin1String("postgres") ? pg.create() : QStringLiteral("sqlite:") + dir.filePath("host.db");
        backend = server::Backend::open(spec, dir.filePath(QStringLiteral("salida")));
        backend->initSchema();
        addCompany7(backend->database());
    }
    ~Fixture()
    {
        // The connection must go first, since PostgreSQL refuses to drop a database that still has
        // sessions. drop() also runs for SQLite fixtures, for which create() was never called.
        backend.reset();
        pg.drop();
    }

    // Returns the full path. It stops with qFatal because QVERIFY returns without a value and
    // cannot be used in a function that returns one. The file is closed on return, before the
    // caller can pass the path on.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    struct Run
    {
        // Stays -1 after a timeout or a crash; the tests expect 0 or 1, so such a run fails at
        // their first check of the code.
        int code = -1;
        QString out, err;
    };
    // Works in the temporary folder, so a bare name such as "in.csv" is found there. The --db
    // option is put before the caller's arguments.
    Run run(const QStringList& args) const
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(ZNMITZOR_SERVER), QStringList{QStringLiteral("--db"), spec} + args);
        Run r;
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The table name is joined into the SQL as it stands, so pass only fixed names.
    qint64 count(const QString& table) const
    {
        QSqlQuery q = backend->database().query();
        server::Database::exec(q, QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // Compared before and after a run to show that nothing was written. It sees numbers of rows
    // only, not a change within a row.
    QList<qint64> counts() const { return {count("GN_EMPRE"), count("NM_NCMCO"), count("NM_NCMOV")}; }
};

// Eleven columns, the number that the "fields short" refusal quotes. The line end is included, so
// rows can be appended directly.
const QByteArray kMovHeader = "COD_EMPR,FEC_PROC,NRO_DOCU,COD_CLAV,COD_CONT,COD_CUEN,COD_CONC,TIP_CONT,NAT_TRAN,"
                              "OBS_ERVA,VAL_TRAN\n";
// A row the import accepts, with an account that the fixture's company 7 has.
const QByteArray kGoodMov = "7,2024-01-31,D1,K1,1,510506,101,N,D,SUELDO,1000.50\n";

// Calls the given function once per database, so each case is written once and run on both;
// callers put the kind in the row name to keep names distinct.
void addKinds(const std::function<void(const QByteArray&)>& rows)
{
    for (const char* kind : {"sqlite", "postgres"})
        rows(QByteArray(kind));
}

// The example files of the documentation.
QString example(const QString& name)
{
    // ZALMOR_SOURCE_DIR has to be set where the tests run; without it the path starts at /docs and
    // opening the example fails.
    return qEnvironmentVariable("ZALMOR_SOURCE_DIR") + QStringLiteral("/docs/ejemplos/") + name;
}

// Inserts a CSV of the examples row by row with the values bound by hand: they hold no
// quotes, so a comma always separates.
void insertDirectly(server::Database& db, const QString& table, const QString& file)
{
    QFile f(example(file));
    // A failed QVERIFY leaves only this helper; the test is marked as failed, but its caller goes
    // on.
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The example files end their lines with CR LF. Splitting at a bare LF would leave a CR on the
    // last cell of each row; skipping empty parts drops the piece after the final line end.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList header = lines.takeFirst().split(QLatin1Char(','));
    QStringList marks;
    for (qsizetype i = 0; i < header.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q = db.query();
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, header.join(','), marks.join(','))));
    // Columns bound as integers. The value, the date and the logo are converted below, and the
    // remaining columns stay text.
    const QStringList numbers{"COD_EMPR", "PAI_EMPR", "COD_EMSE", "COD_CONT", "COD_CCOS", "COD_CONC"};
    for (const QString& line : std::as_const(lines)) {
        // Guards the plain split at commas: a quoted cell could hold a comma of its own and shift
        // the cells after it.
        QVERIFY(!line.contains(QLatin1Char('"')));
        const QStringList cells = line.split(QLatin1Char(','));
        QCOMPARE(cells.size(), header.size());
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const QString& name = header.at(i);
            QVariant v = cells.at(i);
            if (numbers.contains(name))
                v = cells.at(i).toInt();
            else if (name == QLatin1String("VAL_TRAN"))
                v = cells.at(i).toDouble();
            else if (name == QLatin1String("FEC_PROC"))
                v = QDateTime::fromString(cells.at(i), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            else if (name == QLatin1String("BMP_REPO")) {
                // The cell holds the name of a file beside the CSV; what goes into the table is
                // that file's content.
                QFile logo(example(cells.at(i)));
                QVERIFY(logo.open(QIODevice::ReadOnly));
                v = logo.readAll();
            }
            q.bindValue(int(i), v);
        }
        server::Database::execPrepared(q);
    }
}

// The interface file of every accounting type of January 2024 for one company.
QByteArray interfaceFile(server::Database& db, qint32 company, const QString& path)
{
    server::statements::MovementTypes types;
    // All four accounting types are switched on, so the comparison covers every kind of movement.
    types.nomina = types.segSoc = types.parafis = types.provis = true;
    // Both ends of the period are bound by name, from 1 to 31 January 2024, so rows of other
    // months would not reach the file.
    const QVariantMap binds{{"PDTFEC_INIC", server::Database::dateValue(rtl::EncodeDate(2024, 1, 1))},
                            {"PDTFEC_FINA", server::Database::dateValue(rtl::EncodeDate(2024, 1, 31))}};
    server::InterfaceFileOptions options;
    options.header = QStringLiteral("INTERFAZ ENERO 2024");
    server::InterfaceFileWriter writer(options, [](const QString&, const QString&) {});
    std::unique_ptr<server::MovementSource> source = server::MovementSource::open(
        db, server::statements::movementSql(types, company, true), binds);
    while (source->next()) {
        // The file is opened at the first row, so a query without rows never opens it in this
        // loop.
        if (!writer.isOpen())
            writer.open(path);
        // The variants are passed as a function, so a row is converted only if the writer asks for
        // it.
        writer.addRow(source->raw(), [&] { return source->variants(); });
    }
    writer.finish();
    QFile f(path);
    // A file that cannot be opened gives empty bytes instead of a failure, so callers must check
    // that the result is not empty before comparing two of them.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Runs the real import against a new Fixture in each test and looks at the outcome through the
// fixture's own connection. Most tests take the database kind from their rows and call
// ZALMOR_REQUIRE_PG before building a PostgreSQL fixture, because its constructor already creates
// a database. The killed import runs on PostgreSQL only, the progress test on SQLite only.
class TstImport : public QObject
{
    Q_OBJECT
private slots:
    void refusesBadInput_data();
    void refusesBadInput();
    void readsGoodInput_data();
    void readsGoodInput();
    void replaceTwiceKeepsOneSet_data();
    void replaceTwiceKeepsOneSet();
    // Qt Test finds rows by the method's name plus _data, so this forwards to the rows of the
    // other test, which hold just the database kind.
    void examplesGiveTheSeededFile_data() { replaceTwiceKeepsOneSet_data(); }
    void examplesGiveTheSeededFile();
    void killedImportLeavesTablesAsBefore();
    void exportThenImportMovesTheMonth_data();
    void exportThenImportMovesTheMonth();
    void progressOfLargeFiles();
};

void TstImport::refusesBadInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("problem");
    const QByteArray goodFirst = kMovHeader + kGoodMov;
    struct Case
    {
        const char* name;
        const char* table;
        QByteArray csv;
        QStringList args;
        const char* problem;
    };
    const QList<Case> cases = {
        {"missing required column",
         "NM_NCMOV",
         QByteArray(kMovHeader).replace(",VAL_TRAN", "") + "7,2024-01-31,D1,K1,1,510506,101,N,D,X\n",
         {},
         "in.csv:1: columna VAL_TRAN: falta en la cabecera"},
        {"unknown column",
         "NM_NCMOV",
         QByteArray(kMovHeader).replace("\n", ",COLOR\n") + "7,2024-01-31,D1,K1,1,510506,101,N,D,X,1,rojo\n",
         {},
         "in.csv:1: columna COLOR: NM_NCMOV no tiene esa columna"},
        {"text one too long",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31,D1,KKKKKKKKKKKKKKKK,1,510506,101,N,D,X,1\n",
         {},
         "in.csv:3: columna COD_CLAV: el texto tiene 16 caracteres y la columna admite 15"},
        {"bad date",
         "NM_NCMOV",
         goodFirst + "7,2024-02-30,D1,K1,1,510506,101,N,D,X,1\n",
         {},
         "in.csv:3: columna FEC_PROC: «2024-02-30» no es una fecha"},
        {"comma decimal without option",
         "NM_NCMOV",
         kMovHeader + "7,2024-01-31,D1,K1,1,510506,101,N,D,X,\"100,50\"\n",
         {},
         "in.csv:2: columna VAL_TRAN: «100,50» lleva coma decimal: indique --coma-decimal"},
        {"three decimals",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31,D1,K1,1,510506,101,N,D,X,1.005\n",
         {},
         "in.csv:3: columna VAL_TRAN: «1.005» tiene más de dos decimales"},
        {"type not N S A P",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31,D1,K1,1,510506,101,n,D,X,1\n",
         {},
         "in.csv:3: columna TIP_CONT: «n» no es uno de N, S, A, P"},
        {"account does not exist",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31,D1,K1,1,999999,101,N,D,X,1\n",
         {},
         "in.csv:3: columna COD_CUEN: la cuenta 999999"},
        {"company does not exist",
         "NM_NCMCO",
         "cod_empr,cod_cont,cod_cuen,nom_cuen\n8,1,510506,SUELDOS\n",
         {},
         "in.csv:2: columna COD_EMPR: la empresa 8 no existe en GN_EMPRE"},
        {"duplicate key in file",
         "NM_NCMCO",
         "COD_EMPR,COD_CONT,COD_CUEN,NOM_CUEN\n7,1,1105,CAJA\n7,1,1105,CAJA GENERAL\n",
         {},
         "in.csv:3: columna COD_CUEN: clave repetida: ya está en la línea 2"},
        {"duplicate key in database",
         "GN_EMPRE",
         "COD_EMPR,NOM_EMPR,NIT_EMPR,INI_EMPR\n7,OTRA,1,OT\n",
         {},
         "in.csv:2: columna COD_EMPR: clave repetida: ya está en GN_EMPRE"},
        {"quote left open",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31,D1,K1,1,510506,101,N,D,\"sin cierre,1\n",
         {},
         "in.csv:3: unas comillas abiertas"},
        {"fields short",
         "NM_NCMOV",
         goodFirst + "7,2024-01-31\n",
         {},
         "in.csv:3: la fila tiene 2 campos y la cabecera 11"},
        {"not CSV", "GN_EMPRE", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, "in.csv:3: no es un archivo CSV"},
        {"empty file", "NM_NCMOV", "", {}, "in.csv:1: el archivo está vacío"},
        {"logo outside the folder",
         "GN_EMPRE",
         "COD_EMPR,NOM_EMPR,NIT_EMPR,INI_EMPR,BMP_REPO\n9,N,1,I,../logo.png\n",
         {},
         "in.csv:2: columna BMP_REPO: «../logo.png» debe ser el nombre"},
    };
    addKinds([&](const QByteArray& kind) {
        for (const Case& c : cases)
            QTest::newRow(kind + ": " + c.name) << QString(kind) << c.table << c.csv << c.args << c.problem;
    });
}

void TstImport::refusesBadInput()
{
    QFETCH(QString, kind);
    QFETCH(QString, table);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, args);
    QFETCH(QString, problem);
    if (kind == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(kind);
    const QList<qint64> before = f.counts();
    f.write("in.csv", csv);
    // The bare name works because run() starts the program in the fixture's folder, and it makes
    // the message begin with "in.csv:" whatever the folder is called.
    const Fixture::Run r = f.run(QStringList{"--import", table, "in.csv"} + args);
    QCOMPARE(r.code, 1);
    if (!r.err.contains(problem))
        QFAIL(qPrintable(QStringLiteral("expected «%1» in:\n%2").arg(problem, r.err)));
    // A refused import says nothing on standard output, not even a partial count.
    QVERIFY(r.out.isEmpty());
    QCOMPARE(f.counts(), before);
}

void TstImport::readsGoodInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("obs");
    QTest::addColumn<double>("value");
    QTest::addColumn<QDateTime>("when");
    // Midnight is what a date without a time has to become.
    const QDateTime jan31(QDate(2024, 1, 31), QTime(0, 0));
    addKinds([&](const QByteArray& kind) {
        // No option is given, so the semicolon must be recognised from the file. The header is in
        // mixed case and in another order than the table's. Inside quotes, a doubled quote stands
        // for one, and the semicolon and the CR LF belong to the value instead of ending the field
        // or the row.
        QTest::newRow(kind + ": UTF-8 with BOM, CR LF, semicolons, quotes and a line break")
            << QString(kind)
            << QByteArray("\xEF\xBB\xBFval_tran;Obs_Erva;cod_conc;TIP_CONT;nat_tran;cod_empr;fec_proc;cod_cont;"
                          "COD_CUEN\r\n1234.5;\"AÑO \"\"uno\"\"\r\nsegunda; línea\";101;N;D;7;2024-01-31;1;510506\r\n")
            << QStringList{} << QStringLiteral("AÑO \"uno\"\r\nsegunda; línea") << 1234.5 << jan31;
        // In Windows-1252 the byte D1 is Ñ, 80 is € and 93 and 94 are the curly quotes; alone like
        // this they are not valid UTF-8, and no option names the encoding. "-0,05" must arrive as
        // -0.05 and 31/01/2024 14:30 must keep its time. When editing, mind that a hex escape
        // swallows any hex digits that follow it.
        QTest::newRow(kind + ": Windows-1252, tab given, decimal comma, day first with a time")
            << QString(kind)
            << QByteArray("COD_EMPR\tFEC_PROC\tCOD_CONT\tCOD_CUEN\tCOD_CONC\tTIP_CONT\tNAT_TRAN\tOBS_ERVA\tVAL_TRAN\n"
                          "7\t31/01/2024 14:30\t1\t510506\t101\tP\tC\tMU\xD1OZ \x80 \x93x\x94\t-0,05\n")
            << QStringList{"--separador", "tab", "--coma-decimal"} << QStringLiteral("MUÑOZ € “x”") << -0.05
            << QDateTime(QDate(2024, 1, 31), QTime(14, 30));
    });
}

void TstImport::readsGoodInput()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, args);
    QFETCH(QString, obs);
    QFETCH(double, value);
    QFETCH(QDateTime, when);
    if (kind == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(kind);
    // The table name is given in lower case, while the output names it in upper case.
    const Fixture::Run r = f.run(QStringList{"--import", "nm_ncmov", f.write("in.csv", csv)} + args);
    // Compared before the exit code, so a failure shows the program's own message.
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("NM_NCMOV: 1 filas añadidas\n"));
    QSqlQuery q = f.backend->database().query();
    server::Database::exec(q, "SELECT OBS_ERVA, VAL_TRAN, FEC_PROC, SUB_CUE1, NRO_DOCU FROM NM_NCMOV");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString().trimmed(), obs);
    QCOMPARE(q.value(1).toDouble(), value);
    QCOMPARE(q.value(2).toDateTime(), when);
    QCOMPARE(q.value(3).toString(), QString(""));
    // SUB_CUE1 is not in the CSV and has to be stored as empty text. The comparison above cannot
    // tell, because a null value also reads as a string equal to "".
    QVERIFY(!q.value(3).isNull());
}

void TstImport::replaceTwiceKeepsOneSet_data()
{
    QTest::addColumn<QString>("kind");
    addKinds([](const QByteArray& kind) { QTest::newRow(kind) << QString(kind); });
}

void TstImport::replaceTwiceKeepsOneSet()
{
    QFETCH(QString, kind);
    if (kind == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(kind);
    // Two movements of the same company on other days of the month.
    addMovements(f.backend->database(), {{"OTRO", "D", 5, "QUEDA", 30}, {"OTRO", "C", 5, "QUEDA", 1}});
    // Both rows fall on 31 January, one without a time and one at 23:00. With no range given, the
    // removal covers the whole day of the file's dates, so the late row is replaced too.
    const QString path = f.write("mes.csv",
                                 kMovHeader + kGoodMov + "7,2024-01-31 23:00,D1,K1,1,250505,101,N,C,X,1000.50\n");
    const QStringList args{"--import", "NM_NCMOV", path, "--reemplazar"};
    const Fixture::Run first = f.run(args);
    QCOMPARE(first.code, 0);
    // Nothing is removed the first time, as the movements already there are of other days.
    QCOMPARE(first.out, QStringLiteral("NM_NCMOV: 2 filas añadidas, 0 borradas antes\n"));
    const Fixture::Run second = f.run(args);
    QCOMPARE(second.code, 0);
    QCOMPARE(second.out, QStringLiteral("NM_NCMOV: 2 filas añadidas, 2 borradas antes\n"));
    QVERIFY2(second.err.contains("Se borran los movimientos de NM_NCMOV de la empresa 7 del 31/01/2024 00:00:00 al "
                                 "31/01/2024 23:59:59"),
             qPrintable(second.err));
    // The file's two rows, present once despite two imports, plus the two movements of other days.
    QCOMPARE(f.count("NM_NCMOV"), 4);

    // Given a range, the replace takes exactly that range.
    const Fixture::Run ranged = f.run(args + QStringList{"--desde", "2024-01-01", "--hasta", "31/01/2024"});
    QCOMPARE(ranged.code, 0);
    // The whole month now includes the movements of other days, so all four go and only the file's
    // two remain.
    QCOMPARE(ranged.out, QStringLiteral("NM_NCMOV: 2 filas añadidas, 4 borradas antes\n"));
    QCOMPARE(f.count("NM_NCMOV"), 2);
}

// The example month imported gives the interface file of the same rows written directly,
// byte for byte, for each of its companies.
void TstImport::examplesGiveTheSeededFile()
{
    QFETCH(QString, kind);
    if (kind == "postgres")
        ZALMOR_REQUIRE_PG();
    // One database is filled by the import and the other by insertDirectly(), so an error in the
    // import's conversions shows as a difference between the two interface files.
    Fixture imported(kind), direct(kind);
    // One command runs the three imports in order: accounts need their company and movements need
    // their account.
    const Fixture::Run r = imported.run({"--import", "GN_EMPRE", example("empresas.csv"), "--import", "NM_NCMCO",
                                         example("cuentas.csv"), "--import", "NM_NCMOV", example("movimientos.csv")});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("GN_EMPRE: 2 filas añadidas\nNM_NCMCO: 90 filas añadidas\n"
                                   "NM_NCMOV: 288 filas añadidas\n"));
    insertDirectly(direct.backend->database(), "GN_EMPRE", "empresas.csv");
    insertDirectly(direct.backend->database(), "NM_NCMCO", "cuentas.csv");
    insertDirectly(direct.backend->database(), "NM_NCMOV", "movimientos.csv");
    for (qint32 company : {1, 2}) {
        const QByteArray want = interfaceFile(direct.backend->database(), company, direct.dir.filePath("directo.txt"));
        const QByteArray got = interfaceFile(imported.backend->database(), company, imported.dir.filePath("csv.txt"));
        // Guards the comparison below, since two missing or empty files would also be equal.
        QVERIFY(want.count('\n') > 100);
        QCOMPARE(got, want);
    }
    QSqlQuery q = imported.backend->database().query();
    server::Database::exec(q, "SELECT BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = 2");
    QVERIFY(q.next());
    QFile logo(example("logo-2.png"));
    QVERIFY(logo.open(QIODevice::ReadOnly));
    // The CSV gives only the logo's file name, so equal bytes show that the import stored the
    // picture itself.
    QCOMPARE(q.value(0).toByteArray(), logo.readAll());
}

// A replace killed once its removal has begun: the transaction never commits, so the
// month that was there stays and nothing of the file is added.
void TstImport::killedImportLeavesTablesAsBefore()
{
    ZALMOR_REQUIRE_PG();
    Fixture f(QStringLiteral("postgres"));
    // Dated on the same day as the file's rows, so the replace does remove them before it is
    // killed.
    addMovements(f.backend->database(), {{"VIEJO", "D", 5, "QUEDA", 31}, {"VIEJO", "C", 5, "QUEDA", 31}});
    QByteArray csv = kMovHeader;
    // Enough rows to keep the import busy after the removal, so that the kill arrives before it
    // ends.
    for (int i = 0; i < 100000; ++i)
        csv += "7,2024-01-31,D" + QByteArray::number(i) + ",K1,1,510506,101,N,D,X,1.25\n";
    const QString path = f.write("grande.csv", csv);
    const QList<qint64> before = f.counts();

    QProcess p;
    // waitForReadyRead() watches only the current read channel, which is standard output by
    // default, while the awaited message comes on standard error.
    p.setReadChannel(QProcess::StandardError);
    p.start(QStringLiteral(ZNMITZOR_SERVER), {"--db", f.spec, "--import", "NM_NCMOV", path, "--reemplazar"});
    QByteArray err;
    // Stops once the removal is announced, or when the process ends or stays silent for 30
    // seconds; the check after the loop tells these apart.
    while (!err.contains("Borrados") && p.waitForReadyRead(30000))
        err += p.readAllStandardError();
    QVERIFY2(err.contains("Borrados 2 movimientos"), err.constData());
    p.kill();
    QVERIFY(p.waitForFinished(10000));
    // Proves that the kill ended the process; an import that had finished by itself would give
    // NormalExit.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QCOMPARE(f.counts(), before);
    QSqlQuery q = f.backend->database().query();
    // Equal counts do not say which rows are there, so the old movements are looked for by their
    // own document number.
    server::Database::exec(q, "SELECT COUNT(*) FROM NM_NCMOV WHERE NRO_DOCU = 'VIEJO'");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
}

void TstImport::exportThenImportMovesTheMonth_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("sqlite to sqlite") << "sqlite"
                                      << "sqlite";
    QTest::newRow("postgres to sqlite") << "postgres"
                                        << "sqlite";
    QTest::newRow("sqlite to postgres") << "sqlite"
                                        << "postgres";
}

// What one database exports the other imports, and exports again byte for byte (logos
// included); the fixture's company 7 travels with the examples' two.
void TstImport::exportThenImportMovesTheMonth()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    // Either side may need PostgreSQL, so both are looked at before any fixture is built.
    if (from == "postgres" || to == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture a(from), b(to);
    QCOMPARE(a.run({"--import", "GN_EMPRE", example("empresas.csv"), "--import", "NM_NCMCO", example("cuentas.csv"),
                    "--import", "NM_NCMOV", example("movimientos.csv")})
                 .code,
             0);
    QSqlQuery q = b.backend->database().query();
    // The export of the first database includes its own company 7, and importing that here would
    // be refused as a repeated key. The accounts go before the company they belong to.
    server::Database::exec(q, "DELETE FROM NM_NCMCO WHERE COD_EMPR = 7");
    server::Database::exec(q, "DELETE FROM GN_EMPRE WHERE COD_EMPR = 7");
    QStringList import;
    // The order serves the import, with companies before accounts and accounts before movements;
    // the export loop builds the import's arguments in the same order.
    const QStringList tables{"GN_EMPRE", "NM_NCMCO", "NM_NCMOV"};
    for (const QString& t : tables) {
        const Fixture::Run r = a.run({"--exportar", t, a.dir.filePath(t + ".csv")});
        QCOMPARE(r.code, 0);
        import << "--import" << t << a.dir.filePath(t + ".csv");
    }
    // Runs in the second fixture's folder with CSV paths in the first one's, so the logos have to
    // be found beside the CSV, not in the working directory.
    const Fixture::Run r = b.run(import);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    for (const QString& t : tables) {
        QCOMPARE(b.run({"--exportar", t, b.dir.filePath(t + ".csv")}).code, 0);
        QFile first(a.dir.filePath(t + ".csv")), second(b.dir.filePath(t + ".csv"));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        // Equal bytes require the second database to give back the same values, row order and
        // formats, whichever engine holds them.
        QCOMPARE(second.readAll(), first.readAll());
    }
    // The export writes each logo to a file named after the table and the company. Only the two
    // example companies are compared.
    for (const char* logo : {"GN_EMPRE-1.png", "GN_EMPRE-2.png"}) {
        QFile first(a.dir.filePath(logo)), second(b.dir.filePath(logo));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), first.readAll());
    }
}

// A file of thousands of rows tells its progress on standard error, in a pipe as plain
// lines (here its last one); a small one says nothing there.
void TstImport::progressOfLargeFiles()
{
    Fixture f("sqlite");
    // One size on each side of the point where progress begins. Both imports go into the same
    // table without a replace, so the second adds to the first.
    for (const int rows : {100, 6000}) {
        QByteArray csv = kMovHeader;
        for (int i = 0; i < rows; ++i)
            csv += "7,2024-01-31,D" + QByteArray::number(i) + ",K1,1,510506,101,N,D,SUELDO,1000.50\n";
        const Fixture::Run r = f.run({"--import", "NM_NCMOV", f.write(QStringLiteral("mov%1.csv").arg(rows), csv)});
        QCOMPARE(r.code, 0);
        if (rows < 5000) {
            QCOMPARE(r.err, QString());
        } else {
            const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Standard error is a pipe here, not a terminal, and exactly one line is expected,
            // that of the final state. The middle of the line is left unchecked; only its start
            // and end are fixed.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QStringLiteral("6000 de 6000  ")) &&
                         lines[0].endsWith(QStringLiteral("  escribiendo NM_NCMOV")),
                     qPrintable(lines[0]));
        }
    }
}

QTEST_GUILESS_MAIN(TstImport)
#include "tst_import.moc"
