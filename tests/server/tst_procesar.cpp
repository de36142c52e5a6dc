// procesar and Progreso through the real server, on SQLite and PostgreSQL.
#include "tests/common/ServerTestEnv.h"
#include "remote/OleException.h"
#include "rtl/AtomicFile.h"
#include "rtl/Guid.h"
#include "server/service/Wiring.h"
#include "server/db/Database.h"
#include "server/db/Statements.h"
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>
#include <csignal>
#include <cmath>
#include <limits>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace servertest;
using rtl::Variant;

namespace {

// The name serves as login, as the last part of the Progreso key and as the name of the user's
// output folder.
const QString kUser = QStringLiteral("CONTADOR");
const QString kPass = QStringLiteral("clave-larga-1");

struct Run
{
    // The -1 means that no call has been made; the server's answers seen here are 0 for success
    // and other values for failure. The test of progress relies on it to make its second request
    // just once.
    qint32 result = -1;
    Variant out;
    QString error;
    // The path is the first element of the answer. It is empty when the answer is no array or has
    // no elements, which is how the tests see that no file was offered.
    QString path() const { return out.isArray() && out.arrayCount() > 0 ? out.at(0).toString() : QString(); }
};

// Makes one call and gathers its three answers: the result, the array with the path and the error
// text. The request is copied first because the call takes a variable, and out starts as an empty
// array.
Run procesar(remote::TDCOMConnection& c, const Variant& in)
{
    Run r;
    Variant request = in;
    r.out = Variant(QList<Variant>{});
    r.result = c.AppServer().Call(QStringLiteral("procesar"), request, r.out, r.error).toInt32();
    return r;
}

// Returns the total of rows and the rows done so far, elements 1 and 2 of the answer; element 0 is
// the state as text. The result of the call is dropped, so a refused key shows as two zeros.
QPair<qint32, qint32> progreso(remote::TDCOMConnection& c, qint32 company, qint32 session)
{
    Variant key(QList<Variant>{Variant(company), Variant(session), Variant("ZNmItzor"), Variant(kUser)});
    Variant stats;
    QString text;
    c.AppServer().Call(QStringLiteral("Progreso"), key, stats, text);
    return {stats.at(1).toInt32(), stats.at(2).toInt32()};
}

// A company with two accounts and the given movements.
void fixture(server::Database& db, const QList<Mov>& movs)
{
    addCompany7(db);
    addMovements(db, movs);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker keeps a missing file apart from one that exists and is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<sin archivo>");
}

// Enough rows for a run to be caught halfway, by a full disk or by a kill.
const int kManyRows = 250000;

// The control beside a file, as an importer reads it.
QJsonObject control(const QString& filePath)
{
    QFile f(filePath + ".control.json");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString amount(qint64 cents)
{
    return QString("%1%2.%3")
        .arg(cents < 0 ? "-" : "")
        .arg(qAbs(cents) / 100)
        .arg(qAbs(cents) % 100, 2, 10, QChar('0'));
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries count too: an empty list means that not even a temporary file was
    // left.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TstProcesar : public QObject
{
    Q_OBJECT
private:
    // The connection is declared after the environment and so is destroyed before it, while the
    // server it talks to still exists. A session of 0 says that the start did not get as far as a
    // login.
    struct Fixture
    {
        std::unique_ptr<Env> env;
        std::unique_ptr<remote::TDCOMConnection> conn;
        qint32 session = 0;
    };
    // The order matters: the database and its movements, then the user, then the connection, and
    // the login last, which needs the user and gives the session that each request carries.
    Fixture start(const QString& db, const QList<Mov>& movs)
    {
        Fixture f;
        // With no PostgreSQL configured the fixture comes back with null pointers; the callers
        // check the session before they use them.
        if (db == "postgres" && testsupport::pgUrl().isEmpty())
            return f;
        f.env = std::make_unique<Env>(db, false);
        fixture(f.env->backend->database(), movs);
        f.env->backend->addUser(kUser, kPass, {7}, false, "C");
        f.conn = f.env->connection();
        Variant answer;
        // The login answers 0 when it succeeds, and only then is the first element taken as the
        // session.
        if (login(*f.conn, kUser, kPass, 7, &answer) == 0)
            f.session = answer.at(0).toInt32();
        return f;
    }

private slots:
    void golden_data();
    void golden();
    void controlMatchesTheDatabase_data();
    void controlMatchesTheDatabase();
    void orphanControlRemovedAtStart();
    void killedBetweenTheRenames();
    void unbalancedAndRefusedRowsAreLogged_data() { databases(); }
    void unbalancedAndRefusedRowsAreLogged();
    void onlyTheChosenCompany_data() { databases(); }
    void databaseLostAnsweredInBand();
    void onlyTheChosenCompany();
    void refusals_data();
    void refusals();
    void progresoOfAnotherUser_data() { databases(); }
    void progresoOfAnotherUser();
    void progressRisesDuringLargeRun_data() { databases(); }
    void progressRisesDuringLargeRun();
    void concurrentRuns_data() { databases(); }
    void concurrentRuns();
    void sameIdentifierFromTwoSessions();
    void refusedRequests_data();
    void refusedRequests();
    void failuresAnsweredInBand_data() { databases(); }
    void failuresAnsweredInBand();
    void readerFailureAnsweredInBand_data() { databases(); }
    void readerFailureAnsweredInBand();
    void fullDiskAnsweredInBand();
    void crashedRunPutRightAtStart();
    void outputRootCheckedAtStart();
    void cleanupTestCase() { m_refusing.clear(); }

private:
    // The server of the refusals, one per database, with a second user (OTRO) logged
    // in: a refused request writes nothing, so the rows share it.
    struct Refusing
    {
        Fixture f;
        qint32 otherSession = 0;
    };
    Refusing& refusing(const QString& db);
    std::map<QString, Refusing> m_refusing;

    // The rows shared by the tests that run on both databases. It is an ordinary private function
    // and not a slot, so Qt Test does not run it as a test.
    void databases()
    {
        QTest::addColumn<QString>("db");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgres") << "postgres";
    }
};

// Two balanced documents whose texts hold a semicolon, quotes, a line break and a pipe. The amount
// 200.125 adds a half cent to round.
const QList<Mov> kSmall = {
    {"DOC-1", "D", 1500.5, "NOMINA; ENERO \"Q2\""},
    {"DOC-1", "C", 1500.5, "NOMINA ENERO"},
    {"DOC-2", "D", 200.125, "LINEA1\nLINEA2", 20},
    {"DOC-2", "C", 200.125, "PAGO|BANCO", 20},
};

// Two databases, two types and four separators give sixteen rows, with names such as "sqlite csv
// sep 2".
void TstProcesar::golden_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("sep");
    for (const char* db : {"sqlite", "postgres"})
        for (int type = 0; type < 2; ++type)
            for (int sep = 0; sep < 4; ++sep)
                QTest::addRow("%s %s sep %d", db, type ? "csv" : "txt", sep) << QString(db) << type << sep;
}

void TstProcesar::golden()
{
    QFETCH(QString, db);
    QFETCH(int, type);
    QFETCH(int, sep);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(db, kSmall);
    QVERIFY(f.session > 0);
    const Run r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                           rtl::EncodeDate(2024, 1, 31), type, sep));
    // Type 1 with separator 2 gives "csv_sep2.csv". The database is not part of the name: SQLite
    // and PostgreSQL must produce the same bytes.
    const QString name = QString("%1_sep%2.%3").arg(type ? "csv" : "txt").arg(sep).arg(type ? "csv" : "txt");
    const QString goldenPath = qEnvironmentVariable("ZALMOR_SOURCE_DIR") + "/tests/server/golden/" + name;
    const QByteArray got = readFile(r.path());
    // With this variable set the run writes its own output as the new reference, and the
    // comparison below only reads it back. The inner block closes the file, so its content is on
    // disk before that.
    if (qEnvironmentVariableIsSet("ZALMOR_WRITE_GOLDEN")) {
        QFile g(goldenPath);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(got);
    }
    QCOMPARE(got, readFile(goldenPath));
    QVERIFY2(r.path().endsWith(type ? ".csv" : ".txt"), qPrintable(r.path()));
    // The file goes to a folder named after the user.
    QVERIFY2(QFileInfo(r.path()).absolutePath().endsWith("/" + kUser), qPrintable(r.path()));
    // Every text that holds a separator, a quote or a line break is quoted in CSV; in TXT
    // the rows whose text clashes are left out and logged, so the run reports failure.
    const bool clash = type == 0; // the fixture holds a quote and a line break in any case
    QCOMPARE(r.result != 0, clash);
    QCOMPARE(r.error.isEmpty(), !clash);
    // Rows left out of a TXT file count as done like the others: 4 of 4 in either type.
    const auto counts = progreso(*f.conn, 7, f.session);
    QCOMPARE(counts.first, 4);
    QCOMPARE(counts.second, 4);
}

// Every type, a document of two debits that group into one row (0.1 + 0.2), and amounts
// a float sum would drift on.
const QList<Mov> kTyped = {
    {"N-1", "D", 1500.55, "SUELDOS", 15, "N"},
    {"N-1", "C", 1500.55, "BANCO", 15, "N"},
    {"S-1", "D", 320.10, "SALUD", 16, "S"},
    {"S-1", "C", 320.10, "EPS", 16, "S"},
    {"A-1", "D", 99.99, "SENA", 17, "A"},
    {"A-1", "C", 99.99, "ICBF", 17, "A"},
    {"P-1", "D", 0.01, "PRIMA", 18, "P"},
    {"P-1", "C", 0.01, "PROV", 18, "P"},
    {"N-2", "D", 0.1, "", 20, "N"},
    {"N-2", "D", 0.2, "", 20, "N"},
    {"N-2", "C", 0.3, "CIERRE", 20, "N"},
};

void TstProcesar::controlMatchesTheDatabase_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("sep");
    QTest::addColumn<QString>("sepText");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("sqlite txt tab") << "sqlite" << 0 << 0 << "\t"
                                    << "utf-8";
    QTest::newRow("sqlite csv ;") << "sqlite" << 1 << 1 << ";"
                                  << "utf-8";
    QTest::newRow("sqlite csv | windows-1252") << "sqlite" << 1 << 3 << "|"
                                               << "windows-1252";
    QTest::newRow("postgres txt tab") << "postgres" << 0 << 0 << "\t"
                                      << "utf-8";
    QTest::newRow("postgres csv ;") << "postgres" << 1 << 1 << ";"
                                    << "utf-8";
}

// The control's size and hash are the file's, and its sums are the database's rows
// summed here in cents, in total, per type and per company.
void TstProcesar::controlMatchesTheDatabase()
{
    QFETCH(QString, db);
    QFETCH(int, type);
    QFETCH(int, sep);
    QFETCH(QString, sepText);
    QFETCH(QString, encoding);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(db, kTyped);
    QVERIFY(f.session > 0);
    const Variant in = dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31),
                              type, sep);
    if (encoding != "utf-8")
        qputenv("ZALMOR_FILE_ENCODING", encoding.toLatin1());
    const Run r = procesar(*f.conn, in);
    qunsetenv("ZALMOR_FILE_ENCODING");
    QCOMPARE(r.result, 0);
    const QByteArray file = readFile(r.path());
    const QJsonObject c = control(r.path());
    QVERIFY2(!c.isEmpty(), qPrintable(r.path()));

    QCOMPARE(c["formato"].toInt(), 1);
    QCOMPARE(c["archivo"].toString(), QFileInfo(r.path()).fileName());
    QCOMPARE(c["bytes"].toInteger(), qint64(file.size()));
    QCOMPARE(c["sha256"].toString(), QString(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(c["empresa"].toInt(), 7);
    QCOMPARE(c["sesion"].toInt(), f.session);
    QCOMPARE(c["guid"].toString(), in.at(1).toString());
    QCOMPARE(c["desde"].toString(), QString("2024-01-01"));
    QCOMPARE(c["hasta"].toString(), QString("2024-01-31"));
    QCOMPARE(c["tipos"].toVariant().toStringList(), QStringList({"N", "S", "A", "P"}));
    QCOMPARE(c["tipo_archivo"].toString(), QString(type ? "csv" : "txt"));
    QCOMPARE(c["separador"].toString(), sepText);
    QCOMPARE(c["codificacion"].toString(), encoding);
    QVERIFY(QDateTime::fromString(c["generado"].toString(), Qt::ISODate).isValid());
    QVERIFY2(c["servidor"].toString().startsWith("znmitzor-server "), qPrintable(c["servidor"].toString()));
    QCOMPARE(c["resultado"].toInt(), 0);
    QCOMPARE(c["problemas"].toInt(), 0);
    QCOMPARE(c["descuadrados"].toArray().size(), 0);
    QCOMPARE(c["filas"].toInteger(), qint64(file.count("\r\n") - 1));
    QCOMPARE(c["filas"].toInteger(), qint64(kTyped.size() - 1)); // N-2's debits are one row

    std::map<QString, std::pair<qint64, qint64>> sums; // "" total, then per type and company
    QSqlQuery q = f.env->backend->database().query();
    server::Database::exec(q, "SELECT COD_EMPR, TIP_CONT, NAT_TRAN, VAL_TRAN FROM NM_NCMOV");
    while (q.next()) {
        const qint64 cents = qRound64(q.value(3).toDouble() * 100);
        const bool debit = q.value(2).toString().trimmed() == "D";
        for (const QString& k :
             {QString(), "tipo " + q.value(1).toString().trimmed(), "empresa " + q.value(0).toString()})
            (debit ? sums[k].first : sums[k].second) += cents;
    }
    const auto check = [&](const QJsonObject& o, const QString& k) {
        QCOMPARE(o["debitos"].toString(), amount(sums[k].first));
        QCOMPARE(o["creditos"].toString(), amount(sums[k].second));
    };
    check(c, QString());
    QCOMPARE(c["debitos"].toString(), QString("1920.95"));
    const QJsonObject byType = c["por_tipo"].toObject();
    QCOMPARE(byType.keys(), QStringList({"A", "N", "P", "S"}));
    for (const QString& t : byType.keys())
        check(byType[t].toObject(), "tipo " + t);
    QCOMPARE(byType["N"].toObject()["filas"].toInt(), 4);
    const QJsonObject byCompany = c["por_empresa"].toObject();
    QCOMPARE(byCompany.keys(), QStringList({"7"}));
    check(byCompany["7"].toObject(), "empresa 7");
    QCOMPARE(byCompany["7"].toObject()["filas"].toInteger(), c["filas"].toInteger());
}

// A server that stopped between putting the control in place and the file: the next
// start removes the control that has no file, and keeps one that has.
void TstProcesar::orphanControlRemovedAtStart()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("salida");
    auto backend = server::Backend::open("sqlite:" + dir.filePath("host.db"), root);
    backend->initSchema();
    const QString folder = backend->userFolder(kUser);
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"ITZOR_A.txt", "ITZOR_A.txt.control.json", "ITZOR_B.csv.control.json"}) {
        QFile f(QDir(folder).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList notes = server::startUp(*backend);
    QCOMPARE(entries(folder), QStringList({"ITZOR_A.txt", "ITZOR_A.txt.control.json"}));
    QVERIFY2(notes.join("\n").contains("ITZOR_B.csv.control.json"), qPrintable(notes.join("\n")));
}

// A server killed (kill -9) after the control took its name and before the file took
// its own: the next start leaves no control without its file, and no temporary file.
void TstProcesar::killedBetweenTheRenames()
{
#ifndef KILL_AT_RENAME
    QSKIP("sin la biblioteca que detiene el servidor al renombrar (construcción con sanitizadores)");
#else
    QTemporaryDir dir;
    const QString dbSpec = "sqlite:" + dir.filePath("host.db");
    const QString root = dir.filePath("salida");
    {
        auto backend = server::Backend::open(dbSpec, root);
        backend->initSchema();
        fixture(backend->database(), kTyped);
        backend->addUser(kUser, kPass, {7}, false, "C");
    }
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", KILL_AT_RENAME);
    env.insert("ZALMOR_KILL_AT_RENAME", ".csv");
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(ZNMITZOR_SERVER, {"--db", dbSpec, "--output-root", root, "--listen", "127.0.0.1:0"});
    const QString address = testsupport::listenAddress(server);
    QVERIFY2(!address.isEmpty(), "el servidor no dijo dónde escucha");
    {
        remote::TDCOMConnection c;
        c.setComputerName(address);
        c.setServerName(server::kClassicProgId);
        c.Open();
        Variant answer;
        QCOMPARE(login(c, kUser, kPass, 7, &answer), 0);
        try {
            procesar(c, dataIn(answer.at(0).toInt32(), allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                               rtl::EncodeDate(2024, 1, 31), 1, 1));
        } catch (const std::exception&) {
            // the server goes away under the call
        }
    }
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::CrashExit);
    const QString folder = QDir(root).filePath(kUser);
    const QStringList during = entries(folder);
    QCOMPARE(during.size(), 2); // the control in place, the file still under its temporary name
    QVERIFY2(during.filter(QRegularExpression("^ITZOR_.*\\.csv\\.control\\.json$")).size() == 1,
             qPrintable(during.join(", ")));

    auto backend = server::Backend::open(dbSpec, root);
    const QStringList notes = server::startUp(*backend);
    QCOMPARE(entries(folder), QStringList());
    QVERIFY2(notes.join("\n").contains("Control sin su archivo eliminado"), qPrintable(notes.join("\n")));
#endif
}

void TstProcesar::unbalancedAndRefusedRowsAreLogged()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(
        db,
        {{"DOC-1", "D", 100, "OK"}, {"DOC-1", "C", 90.25, "OK"}, {"DOC-2", "D", 5, "A|B"}, {"DOC-2", "C", 5, "OK"}});
    QVERIFY(f.session > 0);
    const Run r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                           rtl::EncodeDate(2024, 1, 31), 0, 3));
    QVERIFY(r.result != 0);
    QVERIFY(!r.error.isEmpty());
    QVERIFY2(QFile::exists(r.path()), qPrintable(r.path()));
    const QByteArray file = readFile(r.path());
    QCOMPARE(file.count("\r\n"), 4); // header, DOC-1 twice, DOC-2 credit
    const QString log = logText(f.env->backend->database(), f.session);
    QVERIFY2(log.contains("<b>Documento DOC-1:</b>  ") && log.contains("diferencia 9.75"), qPrintable(log));
    QVERIFY2(log.contains("OBS_ERVA"), qPrintable(log));
    QCOMPARE(log.count("<b>"), 2); // one row per key, both entries in it
    // The control counts the rows the file holds and lists the document that does not balance.
    const QJsonObject c = control(r.path());
    QCOMPARE(c["resultado"].toInt(), 1);
    QCOMPARE(c["problemas"].toInt(), 2);
    QCOMPARE(c["filas"].toInt(), 3);
    QCOMPARE(c["debitos"].toString(), QString("100.00"));
    QCOMPARE(c["creditos"].toString(), QString("95.25"));
    const QJsonArray unbalanced = c["descuadrados"].toArray();
    QCOMPARE(unbalanced.size(), 1);
    const QJsonObject doc = unbalanced[0].toObject();
    QCOMPARE(doc["empresa"].toInt(), 7);
    QCOMPARE(doc["fecha"].toString(), QString("2024-01-15"));
    QCOMPARE(doc["documento"].toString(), QString("DOC-1"));
    QCOMPARE(doc["debitos"].toString(), QString("100.00"));
    QCOMPARE(doc["creditos"].toString(), QString("90.25"));
}

// Requests procesar refuses: an error text, and no file.
void TstProcesar::refusals_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("otherSession");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<int>("sep");
    QTest::addColumn<QString>("error"); // a part of it; empty: any text
    QString changed = allTypesStatement();
    changed.replace("SUM(D.VAL_TRAN)", "SUM(D.VAL_TRAM)");
    for (const char* db : {"sqlite", "postgres"}) {
        QTest::addRow("%s: a range without movements", db)
            << QString(db) << 2023 << allTypesStatement() << false << true << 1 << "No hay movimientos";
        QTest::addRow("%s: a statement one character away", db)
            << QString(db) << 2024 << changed << false << true << 1 << "no es reconocida";
        QTest::addRow("%s: another user's session", db)
            << QString(db) << 2024 << allTypesStatement() << true << true << 1 << "no pertenece";
        QTest::addRow("%s: a request of the wrong shape", db)
            << QString(db) << 2024 << allTypesStatement() << false << false << 1 << QString();
        QTest::addRow("%s: a separator out of range", db)
            << QString(db) << 2024 << allTypesStatement() << false << true << 4 << "Separador";
    }
}

void TstProcesar::refusals()
{
    QFETCH(QString, db);
    QFETCH(int, year);
    QFETCH(QString, statement);
    QFETCH(bool, otherSession);
    QFETCH(bool, wellFormed);
    QFETCH(int, sep);
    QFETCH(QString, error);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Refusing& s = refusing(db);
    QVERIFY(s.f.session > 0 && s.otherSession > 0);
    const qint32 session = otherSession ? s.otherSession : s.f.session;
    const Variant in = wellFormed ? dataIn(session, statement, rtl::EncodeDate(year, 1, 1),
                                           rtl::EncodeDate(year, 1, 31), 1, sep)
                                  : Variant(QList<Variant>{Variant(session)});
    const Run r = procesar(*s.f.conn, in);
    QVERIFY(r.result != 0);
    QVERIFY(!r.error.isEmpty());
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
    QCOMPARE(r.path(), QString());
    QCOMPARE(QDir(s.f.env->backend->userFolder(kUser)).entryList(QDir::Files).size(), 0);
}

// Progreso answers nothing of another user's run.
void TstProcesar::progresoOfAnotherUser()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Refusing& s = refusing(db);
    QVERIFY(s.f.session > 0 && s.otherSession > 0);
    Variant key(QList<Variant>{Variant(qint32(7)), Variant(s.f.session), Variant("ZNmItzor"), Variant("OTRO")});
    Variant stats;
    QString text;
    const qint32 res = s.f.conn->AppServer().Call(QStringLiteral("Progreso"), key, stats, text).toInt32();
    QVERIFY(res != 0);
    QVERIFY2(text.contains("no pertenece"), qPrintable(text));
    QCOMPARE(stats.at(1).toInt32(), 0);
    QCOMPARE(stats.at(2).toInt32(), 0);
}

TstProcesar::Refusing& TstProcesar::refusing(const QString& db)
{
    Refusing& s = m_refusing[db];
    if (!s.f.env) {
        s.f = start(db, kSmall);
        if (!s.f.env)
            return s;
        s.f.env->backend->addUser("OTRO", "otra-clave-2", {7}, false, "C");
        auto other = s.f.env->connection();
        Variant answer;
        if (login(*other, "OTRO", "otra-clave-2", 7, &answer) == 0)
            s.otherSession = answer.at(0).toInt32();
    }
    return s;
}

void TstProcesar::progressRisesDuringLargeRun()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    // Starts without movements, as the bulk of them is added straight to the database below.
    Fixture f = start(db, {});
    QVERIFY(f.session > 0);
    // Enough rows that the run spans many progress intervals on any machine; made by
    // the database itself, two rows (a debit and its credit) per document.
    const int kRows = 250000;
    addBulkMovements(f.env->backend->database(), kRows);
    // Only this flag is read while the worker runs. The worker's Run is written before the flag is
    // set and read after the join.
    std::atomic<bool> done{false};
    Run r;
    // The run blocks its connection until it ends, so it gets one of its own and f.conn stays free
    // for Progreso. It works under f.session, the key that the main thread watches; the login
    // there only identifies the user.
    std::thread worker([&] {
        auto c = f.env->connection();
        QCOMPARE(login(*c, kUser, kPass, 7), 0);
        r = procesar(*c, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                rtl::EncodeDate(2024, 1, 31), 1, 1));
        done = true;
    });
    QList<qint32> seen;
    QStringList names; // NOM_EMPL of rows that carry the third party's number in COD_EMPL
    server::Database& d = f.env->backend->database();
    // Its result stays at -1 until the retry is made, so there is just one. It is sent in the
    // first half of the rows, which leaves the run time to be still going when the request
    // arrives.
    Run second;
    while (!done) {
        const auto p = progreso(*f.conn, 7, f.session);
        // Only values strictly between 0 and the total, and above the last one seen, are kept:
        // what the list proves is that progress was visible in steps and not just at the end.
        if (p.second > 0 && p.second < kRows && (seen.isEmpty() || p.second > seen.last()))
            seen << p.second;
        // A retry of the same key while the run goes is refused, and leaves it alone.
        if (p.second > 0 && p.second < kRows / 2 && second.result < 0)
            second = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                              rtl::EncodeDate(2024, 1, 31), 1, 1));
        QSqlQuery q = d.query();
        server::Database::exec(q, "SELECT COD_EMPL, NOM_EMPL FROM GN_RGPRO WHERE RMT_IPRO = :S", {{"S", f.session}});
        // The registry row is read directly, and only once it carries a third party's number,
        // since before that its name has no account to show.
        if (q.next() && q.value(0).toDouble() > 0)
            names << q.value(1).toString().trimmed();
        QThread::msleep(20);
    }
    // Waits for the worker before its Run is read.
    worker.join();
    QCOMPARE(r.result, 0);
    QCOMPARE(second.result, 1);
    QVERIFY2(second.error.startsWith("Ya hay un proceso en curso para la empresa 7"), qPrintable(second.error));
    QCOMPARE(second.path(), QString());
    // Two different values in between show that the counter is published during the run.
    QVERIFY2(seen.size() >= 2, qPrintable(QString("progreso visto: %1").arg(seen.size())));
    // The account name alone: the number is already in COD_EMPL.
    QVERIFY(!names.isEmpty());
    for (const QString& name : std::as_const(names))
        QVERIFY2(name == "SUELDOS" || name == "SALARIOS POR PAGAR", qPrintable(name));
    // The refused retry has not reset the counters: 250000 of 250000.
    QCOMPARE(progreso(*f.conn, 7, f.session), qMakePair(kRows, kRows));
    // One line for each movement and one for the header: 250001.
    QCOMPARE(readFile(r.path()).count("\r\n"), kRows + 1);
}

// Four runs for the same company and user at the same time. Each has a session of its own, and so
// a key of its own, which is why none is turned away as already in progress.
void TstProcesar::concurrentRuns()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(db, kSmall);
    QVERIFY(f.session > 0);
    struct Result
    {
        qint32 session = 0;
        Run run;
    };
    // Sized beforehand, so each thread writes to its own element and the list never grows under
    // the others.
    QList<Result> results(4);
    std::vector<std::thread> threads;
    // The index is captured by value; by reference the threads would see it change while the loop
    // goes on. It also picks the separator, so each run has a different file to produce.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            auto c = f.env->connection();
            Variant answer;
            // A failed login leaves the result at -1, which the checks in the main thread then
            // catch.
            if (login(*c, kUser, kPass, 7, &answer) != 0)
                return;
            results[i].session = answer.at(0).toInt32();
            results[i].run = procesar(*c, dataIn(results[i].session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                                 rtl::EncodeDate(2024, 1, 31), 1, i));
        });
    for (auto& t : threads)
        t.join();
    QSet<QString> paths;
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(results[i].run.result, 0);
        const QString path = results[i].run.path();
        paths << path;
        // The references are those of the golden test: rows of one run that strayed into another
        // would show as a difference.
        const QString goldenPath = qEnvironmentVariable("ZALMOR_SOURCE_DIR") +
                                   QString("/tests/server/golden/csv_sep%1.csv").arg(i);
        QCOMPARE(readFile(path), readFile(goldenPath));
        QCOMPARE(progreso(*f.conn, 7, results[i].session), qMakePair(4, 4));
    }
    // Four distinct paths: no run wrote over another's file.
    QCOMPARE(paths.size(), 4);
}

// One run identifier sent from two sessions of the user at once names one file: the
// second run is refused in band while the first writes it, and the first's file holds
// the first's rows (its separator), not the other's.
void TstProcesar::sameIdentifierFromTwoSessions()
{
    Fixture f = start("sqlite", {});
    QVERIFY(f.session > 0);
    addBulkMovements(f.env->backend->database(), kManyRows);
    const Variant first = dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                 rtl::EncodeDate(2024, 1, 31), 1, 1);
    Variant answer;
    auto other = f.env->connection();
    QCOMPARE(login(*other, kUser, kPass, 7, &answer), 0);
    QList<Variant> items = first.items();
    items[0] = answer.at(0);       // another session
    items[7] = Variant(qint32(3)); // another separator
    const Variant second(items);

    std::atomic<bool> done{false};
    Run r;
    std::thread worker([&] {
        auto c = f.env->connection();
        if (login(*c, kUser, kPass, 7) == 0)
            r = procesar(*c, first);
        done = true;
    });
    const QString folder = f.env->backend->userFolder(kUser);
    const auto writing = [&] {
        const QStringList names = entries(folder);
        return std::any_of(names.begin(), names.end(), &rtl::AtomicFile::isTemporaryName);
    };
    while (!done && !writing())
        QThread::msleep(2);
    const bool overlapped = !done;
    const Run refused = overlapped ? procesar(*other, second) : Run();
    worker.join();
    QVERIFY2(overlapped, "el primer proceso terminó antes de poder enviar el segundo");
    QCOMPARE(r.result, 0);
    QCOMPARE(refused.result, 1);
    QVERIFY2(
        refused.error.startsWith("Ya hay un proceso en curso que genera el archivo " + QFileInfo(r.path()).fileName()),
        qPrintable(refused.error));
    QCOMPARE(refused.path(), QString());
    const QByteArray file = readFile(r.path());
    QCOMPARE(file.count("\r\n"), kManyRows + 1);
    QVERIFY(file.contains(';') && !file.contains('|'));
    // Nothing of either run is left behind.
    QCOMPARE(entries(QDir(f.env->backend->outputRoot()).filePath(".en-curso")), QStringList());
}

// Dates with no calendar date and headers that would add lines: refused before anything runs.
void TstProcesar::refusedRequests_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("error");
    const double jan1 = rtl::EncodeDate(2024, 1, 1);
    const double jan31 = rtl::EncodeDate(2024, 1, 31);
    // The message gives the position in the request, 3 for the first date and 4 for the last.
    const QString notADate = "El elemento %1 de la solicitud no es una fecha válida entre los años 1 y 9999";
    QTest::newRow("NaN") << std::nan("") << jan31 << "H" << notADate.arg(3);
    QTest::newRow("infinite") << jan1 << std::numeric_limits<double>::infinity() << "H" << notADate.arg(4);
    // One day before the first date allowed; the row for year 9999 goes one day past the last.
    // Both are finite numbers, so a check for NaN and infinity alone would let them through.
    QTest::newRow("before year 1") << rtl::EncodeDate(1, 1, 1) - 1 << jan31 << "H" << notADate.arg(3);
    QTest::newRow("after year 9999") << jan1 << rtl::EncodeDate(9999, 12, 31) + 1 << "H" << notADate.arg(4);
    QTest::newRow("header with a line break") << jan1 << jan31 << "ENCABEZADO\r\nOTRA"
                                              << "El encabezado no puede contener saltos de línea";
}

void TstProcesar::refusedRequests()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QString, header);
    QFETCH(QString, error);
    Fixture f = start("sqlite", kSmall);
    QVERIFY(f.session > 0);
    const Run r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), from, to, 1, 1, header));
    QCOMPARE(r.result, 1);
    QCOMPARE(r.error, error);
    // The list includes hidden entries, so the refusal came before even a temporary file was made.
    QCOMPARE(entries(f.env->backend->userFolder(kUser)), QStringList());
}

// What the guarded part cannot reach still answers result 1 and a Spanish text: a
// user folder that cannot be made, a registry that cannot be written.
void TstProcesar::failuresAnsweredInBand()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(db, kSmall);
    QVERIFY(f.session > 0);
    const QString folder = QDir(f.env->backend->outputRoot()).filePath(kUser);
    // The folder has to go before a file can take its name.
    QVERIFY(QDir(folder).removeRecursively());
    {
        QFile blocker(folder); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    Run r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                     rtl::EncodeDate(2024, 1, 31), 1, 1));
    QCOMPARE(r.result, 1);
    // The text names the folder, so whoever reads it knows which path to look at.
    QVERIFY2(r.error.startsWith("No se pudo procesar la solicitud: ") && r.error.contains(folder), qPrintable(r.error));
    // With the obstacle gone, the second request gets past the folder and fails at the registry
    // instead.
    QVERIFY(QFile::remove(folder));

    {
        // The query lives in a block of its own so that it is finished before the next request
        // uses the database.
        QSqlQuery q = f.env->backend->database().query();
        server::Database::exec(q, "DROP TABLE GN_RGPRO");
    }
    r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                 rtl::EncodeDate(2024, 1, 31), 1, 1));
    QCOMPARE(r.result, 1);
    QVERIFY2(r.error.startsWith("No se pudo procesar la solicitud: Error de la base de datos"), qPrintable(r.error));
    QCOMPARE(r.path(), QString());
}

// The movements cannot be read (nor counted): the run answers in band, leaves no file,
// and the server goes on serving.
void TstProcesar::readerFailureAnsweredInBand()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f = start(db, kSmall);
    QVERIFY(f.session > 0);
    // The names are put into the text because a table name cannot be bound as a parameter.
    auto rename = [&](const char* from, const char* to) {
        QSqlQuery q = f.env->backend->database().query();
        server::Database::exec(q, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
    };
    // Kept in a variable because the same request is sent twice: once with the table away and once
    // with it back.
    const Variant request = dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                   rtl::EncodeDate(2024, 1, 31), 1, 1);
    rename("NM_NCMOV", "NM_NCMOV_FUERA");
    Run r = procesar(*f.conn, request);
    QCOMPARE(r.result, 1);
    QVERIFY2(r.error.contains("Error de la base de datos"), qPrintable(r.error));
    QCOMPARE(r.path(), QString());
    // The failure left nothing behind, neither a file nor a temporary one.
    QCOMPARE(entries(f.env->backend->userFolder(kUser)), QStringList());
    rename("NM_NCMOV_FUERA", "NM_NCMOV");
    // Same connection, same session, same request: success here shows that the failed run did not
    // leave its key marked as in progress.
    r = procesar(*f.conn, request);
    QCOMPARE(r.result, 0);
    QVERIFY(QFile::exists(r.path()));
}

// A disk that fills while the file is written: result 1 with the system's reason in
// Spanish, no file left, and the log says why. The database is PostgreSQL's own process,
// out of reach of the limit that stands in for the full disk here.
void TstProcesar::fullDiskAnsweredInBand()
{
    ZALMOR_REQUIRE_PG();
    Fixture f = start("postgres", {});
    QVERIFY(f.session > 0);
    addBulkMovements(f.env->backend->database(), kManyRows);
    const QString folder = f.env->backend->userFolder(kUser);
    Run r;
    {
        // The limit is 262144 bytes. The 250000 rows need at least 4.5 million, counting only the
        // 16 separators and the line end of each, so the write fails well inside the run. The
        // limit ends with the block, before the folder and the log are read.
        testsupport::FileSizeLimit limit(256 * 1024);
        r = procesar(*f.conn, dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                     rtl::EncodeDate(2024, 1, 31), 1, 1));
    }
    QCOMPARE(r.result, 1);
    QVERIFY2(r.error.contains("el archivo es demasiado grande"), qPrintable(r.error));
    QCOMPARE(r.path(), QString());
    QCOMPARE(entries(folder), QStringList());
    // The log can still be written after the failure, as it goes to the database and not to the
    // disk that filled.
    QVERIFY2(logText(f.env->backend->database(), f.session).contains("demasiado grande"),
             qPrintable(logText(f.env->backend->database(), f.session)));
}

// A server killed in the middle of a run: at the next start its temporary file is gone,
// the registry row says "Interrumpido" (also through Progreso) and the log has an entry
// under the run's key.
void TstProcesar::crashedRunPutRightAtStart()
{
    QTemporaryDir dir;
    const QString dbSpec = "sqlite:" + dir.filePath("host.db");
    const QString root = dir.filePath("salida");
    {
        auto backend = server::Backend::open(dbSpec, root);
        backend->initSchema();
        fixture(backend->database(), {});
        addBulkMovements(backend->database(), kManyRows);
        backend->addUser(kUser, kPass, {7}, false, "C");
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(ZNMITZOR_SERVER, {"--db", dbSpec, "--output-root", root, "--listen", "127.0.0.1:0"});
    const QString address = testsupport::listenAddress(server);
    QVERIFY2(!address.isEmpty(), "el servidor no dijo dónde escucha");

    auto open = [&](const QString& at) {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(at);
        c->setServerName(server::kClassicProgId);
        c->Open();
        return c;
    };
    auto watcher = open(address);
    Variant answer;
    QCOMPARE(login(*watcher, kUser, kPass, 7, &answer), 0);
    const qint32 session = answer.at(0).toInt32();
    std::thread worker([&] {
        try {
            auto c = open(address);
            if (login(*c, kUser, kPass, 7) == 0)
                procesar(*c, dataIn(session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                                    rtl::EncodeDate(2024, 1, 31), 1, 1));
        } catch (const std::exception&) {
            // the server goes away under the call
        }
    });
    const QString folder = QDir(root).filePath(kUser);
    QDeadlineTimer deadline(30000);
    while (progreso(*watcher, 7, session).second == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    QStringList during = entries(folder);
    const qint64 pid = server.processId();
    ::kill(pid_t(pid), SIGKILL);
    server.waitForFinished(10000);
    worker.join();
    QCOMPARE(during.size(), 1);
    QVERIFY2(rtl::AtomicFile::isTemporaryName(during[0]), qPrintable(during[0]));
    // Named after this machine and the server's process, as no other machine's can be.
    QVERIFY2(during[0].contains(QStringLiteral(".~%1-%2-").arg(QSysInfo::machineHostName()).arg(pid)),
             qPrintable(during[0]));

    auto backend = server::Backend::open(dbSpec, root);
    auto host = server::ServerHost::forBackend(backend);
    QCOMPARE(entries(folder), QStringList());
    // The run's markers, of its key and of its file, went with it.
    QCOMPARE(entries(QDir(root).filePath(".en-curso")), QStringList());
    QSqlQuery q = backend->database().query();
    server::Database::exec(q, "SELECT DES_RGPR FROM GN_RGPRO WHERE RMT_IPRO = :S", {{"S", session}});
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString().trimmed(), QString("Interrumpido"));
    q = QSqlQuery();
    QVERIFY2(logText(backend->database(), session).contains("<b>Interrumpido:</b>"),
             qPrintable(logText(backend->database(), session)));
    host->start({});
    host->installAsInProcess();
    auto local = open("local");
    QCOMPARE(login(*local, kUser, kPass, 7), 0);
    Variant key(QList<Variant>{Variant(qint32(7)), Variant(session), Variant("ZNmItzor"), Variant(kUser)});
    Variant stats;
    QString text;
    local->AppServer().Call(QStringLiteral("Progreso"), key, stats, text);
    QCOMPARE(stats.at(0).toString(), QString("Interrumpido"));
    // A second start finds nothing more to put right.
    QCOMPARE(server::startUp(*backend), QStringList());
}

// An output root the server cannot write is said at start, naming it, not at the first run.
void TstProcesar::outputRootCheckedAtStart()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("raiz");
    {
        // A plain file stands where the parent folder should be. Unlike a folder without write
        // permission, this also stops a test run by the superuser.
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    auto backend = server::Backend::open("sqlite:" + dir.filePath("host.db"), root + "/salida");
    backend->initSchema();
    try {
        // The exception has to come from here, before the host is started or any user connects.
        server::ServerHost::forBackend(backend);
        QFAIL("el servidor arrancó sin poder escribir su carpeta de salida");
    } catch (const rtl::Exception& e) {
        // The message must give the full path that was configured, not just the part that exists.
        QVERIFY2(e.message().contains(root + "/salida"), qPrintable(e.message()));
    }
}

// A user of companies 1 and 2 of the demo: the preview, the file and its name hold the
// company chosen (the login's, or the one each call names), never the other's rows.
void TstProcesar::onlyTheChosenCompany()
{
    QFETCH(QString, db);
    if (db == "postgres" && testsupport::pgUrl().isEmpty())
        QSKIP("sin PostgreSQL de pruebas");
    Env e(db);
    e.backend->addUser(kUser, kPass, {1, 2}, false, "C");
    const rtl::TDateTime from = rtl::EncodeDate(2024, 1, 1), to = rtl::EncodeDate(2024, 1, 31);
    QList<QByteArray> files;
    for (qint32 company : {1, 2}) {
        auto c = e.connection();
        Variant answer;
        QCOMPARE(login(*c, kUser, kPass, company, &answer), 0);
        const Run r = procesar(*c, dataIn(answer.at(0).toInt32(), allTypesStatement(), from, to, 0, 0));
        QVERIFY2(r.result == 0 || r.error.contains("novedades"), qPrintable(r.error));
        QVERIFY2(QFileInfo(r.path()).fileName().startsWith(QStringLiteral("ITZOR_%1_").arg(company)),
                 qPrintable(r.path()));
        const QList<QByteArray> lines = readFile(r.path()).split('\n');
        QVERIFY(lines.size() > 2);
        for (const QByteArray& line : lines.mid(1))
            if (!line.isEmpty())
                QVERIFY2(line.startsWith(QByteArray::number(company) + '\t'), line.constData());
        files << readFile(r.path());
    }
    QVERIFY(files[0] != files[1]);

    // The preview of a connection that logged in with company 1 and then names another.
    auto c = e.connection();
    QCOMPARE(login(*c, kUser, kPass, 1), 0);
    const QList<data::ProviderParam> params{
        {QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), Variant::fromDate(from)},
        {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), Variant::fromDate(to)}};
    for (qint32 company : {0, 2, 1}) {
        c->setCompany(company);
        const data::ProviderResult rows = c->OpenProvider("DtsPNmItzor", allTypesStatement(), params);
        QVERIFY(!rows.rows.isEmpty());
        for (const auto& row : rows.rows)
            QCOMPARE(row.at(0).toInt32(), company == 0 ? 1 : company);
    }
    c->setCompany(3);
    try {
        c->OpenProvider("DtsPNmItzor", allTypesStatement(), params);
        QFAIL("the rows of a company the user may not use were answered");
    } catch (const remote::EOleException& err) {
        QCOMPARE(err.code(), grpc::StatusCode::PERMISSION_DENIED);
        QCOMPARE(err.message(), QStringLiteral("El usuario no tiene acceso a la empresa 3"));
    }

    // A company that does not exist: refused at login, even for a user of every company,
    // and when a user is added for it.
    e.backend->addUser("TODAS", kPass, {}, true, "C");
    auto all = e.connection();
    QString error;
    QCOMPARE(login(*all, "TODAS", kPass, 9, nullptr, &error), 1);
    QCOMPARE(error, QStringLiteral("La empresa 9 no existe"));
    QVERIFY(!all->hasSession());
    try {
        e.backend->addUser("NUEVE", kPass, {1, 9}, false, "C");
        QFAIL("a user was added for a company that does not exist");
    } catch (const rtl::Exception& err) {
        QCOMPARE(err.message(), QStringLiteral("La empresa 9 no existe"));
    }
}

// The database ends every connection of the server and takes no new one (as while it
// restarts): procesar answers in-band, in Spanish; once it is back the next call works.
void TstProcesar::databaseLostAnsweredInBand()
{
    if (testsupport::pgUrl().isEmpty())
        QSKIP("sin PostgreSQL de pruebas");
    Fixture f = start("postgres", {{"D1", "D", 100, "NOMINA"}, {"D1", "C", 100, "NOMINA"}});
    QVERIFY(f.session);
    const QString name = f.env->pg.name();
    PgDatabase::adminExec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(name));
    PgDatabase::adminExec(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(name));
    // Gone once the database lists none of them.
    QTRY_COMPARE_WITH_TIMEOUT(
        PgDatabase::adminExec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%1'").arg(name))
            .toInt(),
        0, 10000);
    const auto request = [&] {
        return dataIn(f.session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31), 0, 0);
    };
    Run r = procesar(*f.conn, request());
    QCOMPARE(r.result, 1);
    QCOMPARE(r.error, QStringLiteral("No se pudo comprobar la sesión: la base de datos del servidor de aplicaciones "
                                     "no respondió; inténtelo de nuevo en unos momentos"));
    PgDatabase::adminExec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(name));
    r = procesar(*f.conn, request());
    QVERIFY2(r.result == 0, qPrintable(r.error));
    // This thread's own connection was ended too: its next query runs on a new one.
    QSqlQuery q = f.env->backend->database().query();
    server::Database::exec(q, "SELECT 1");
    QVERIFY(q.next());
}

QTEST_GUILESS_MAIN(TstProcesar)
#include "tst_procesar.moc"
