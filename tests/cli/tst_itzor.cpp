// itzor as a script runs it: a subprocess against the embedded default in a home of its
// own and against a standalone znmitzor-server, its exit codes, its two output streams.
#include "process/DNmItzor.h"
#include "remote/DCOMConnection.h"
#include "rtl/DateTime.h"
#include "rtl/Guid.h"
#include "tests/common/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using rtl::Variant;

namespace {

// The account initTestCase() creates with access to all companies. The embedded server also names
// the user's output folder after it, which runFailedOnTheServer() relies on.
const QString kUser = QStringLiteral("DEMO");
// Bytes, because it goes as it is to standard input and into the password file, where a newline is
// added; the environment and the direct login take it through fromUtf8.
const QByteArray kPassword = "clave de la demo";

using Result = testsupport::ProgramResult;

} // namespace

// QtTest runs the slots in the order they are declared, and they share one database, so the order
// matters: failedRunAndReport() unbalances a document for good and has to stay after run(), which
// expects balanced totals, and after verificar(), whose untouched rows need a run that exits with
// 0.
class TstItzor : public QObject
{
    Q_OBJECT

private:
    // Holds everything the tests write outside their own temporary folders: the home, the
    // database, the password file, the standalone server's output and the certificates. It goes
    // away with the test object.
    QTemporaryDir m_dir;
    // The standalone server, alive from initTestCase() to cleanupTestCase(). Its standard error is
    // also the log that runLeavesTheRowsOnTheServer() reads.
    QProcess m_server;
    // Known only once the server listens, since it is started on port 0; tests that need the
    // standalone server pass this as --server.
    QString m_address;

    QString home() const { return m_dir.filePath("home"); }
    // The same file the embedded default opens, zalmor.db in ZALMOR_HOME. That is why the user and
    // the movements prepared through znmitzor-server also exist for an itzor run without --server.
    QString db() const { return QStringLiteral("sqlite:") + m_dir.filePath("home/zalmor.db"); }
    QString passwordFile() const { return m_dir.filePath("clave"); }
    // Apart from home/servidor, where the embedded server writes, so blocking the user's folder
    // there does not touch the standalone server.
    QString serverRoot() const { return m_dir.filePath("servidor-tcp"); }

    // The environment of each child process. What the developer's own shell may hold is taken out,
    // or the rows about a missing password or a missing CA would depend on who runs the tests.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZALMOR_HOME"), home());
        e.remove(QStringLiteral("ZALMOR_PASSWORD"));
        e.remove(QStringLiteral("ZALMOR_TLS_CA"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM")); // itzor picks its platform itself
        // Without a display to connect to, itzor has to manage with no graphical session, as under
        // cron.
        e.remove(QStringLiteral("DISPLAY"));
        return e;
    }

    // Runs a program to its end with `input` as its whole standard input. Tests that must look at
    // the process while it runs, or prepare the child, use a QProcess of their own instead.
    static Result exec(const QString& program, const QStringList& args, const QProcessEnvironment& e,
                       const QByteArray& input = {})
    {
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(program, args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        // The channel closes once the pending input has been written, so the child reads end of
        // file instead of waiting. With no input it sees the end at once, which the row "empty
        // password on stdin" needs.
        p.closeWriteChannel();
        return testsupport::finishProgram(p, 240000);
    }

    Result itzor(const QStringList& args, const QByteArray& input = {}) const
    {
        return exec(QStringLiteral(ITZOR), args, env(), input);
    }

    // The session options with the password file; server empty is the embedded default.
    QStringList session(const QString& server = QString()) const
    {
        // The password comes from a file, so standard input stays free and empty.
        QStringList a{"--user", kUser, "--company", "1", "--password-file", passwordFile()};
        if (!server.isEmpty())
            a << "--server" << server;
        return a;
    }

    // The one set of run parameters, in both spellings, "--from=X" and "--to X", so that both are
    // parsed in a real run. procesarDirecto() repeats the dates, the header and the types, and
    // runCopy() looks up "--format=csv" and "semicolon" by their exact text: a change here has to
    // be made there too.
    QStringList runArgs(const QString& dir, const QString& server = QString()) const
    {
        return QStringList{"run",      "--from=2024-01-01",  "--to",  "2024-01-31", "--types",      "NSAP",
                           "--header", "CABECERA DE PRUEBA", "--dir", dir,          "--format=csv", "--sep",
                           "semicolon"} +
               session(server);
    }

    // What procesar writes for the request a run of runArgs sends, called directly on the
    // standalone server.
    QByteArray procesarDirecto()
    {
        // Logs in, builds the query with the same data module the program uses, calls procesar and
        // reads the file it leaves. A failure comes back as text in place of the content, so the
        // comparison in run() fails showing the reason.
        remote::TDCOMConnection c;
        c.setComputerName(m_address);
        c.setServerName(QStringLiteral("ZNmItzor.ZNmItzorDmr"));
        c.Open();
        // The server reads these by position, so the order and the number of elements count, the
        // empty one included.
        Variant request(QList<Variant>{Variant("alias"), Variant(kUser), Variant(QString::fromUtf8(kPassword)),
                                       Variant(""), Variant(1), Variant("ZNmItzor"), Variant("127.0.0.1"),
                                       Variant("DCOM"), Variant("N")});
        Variant answer = Variant(QList<Variant>{});
        QString text;
        if (c.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, text).toInt32() != 0)
            return "login: " + text.toUtf8();
        TDtmNmItzor dtm;
        // The four flags go with the four letters NSAP in runArgs(): both must select the same
        // movements, or run() would compare different files. The SQL text is read only after this
        // call and the BeforeOpen handler have run.
        dtm.CambiarSQL(true, true, true, true);
        dtm.CdsNmItzorBeforeOpen(*dtm.CdsNmItzor);
        // The first element is what the login answered, which ties this call to its session; the
        // GUID is new on each call. Dates and header are those of runArgs().
        Variant dataIn(QList<Variant>{
            answer.at(0), Variant(rtl::CreateGuidString()), Variant(dtm.CdsNmItzor->SQLText()),
            Variant::fromDate(rtl::EncodeDate(2024, 1, 1)), Variant::fromDate(rtl::EncodeDate(2024, 1, 31)),
            Variant("CABECERA DE PRUEBA"), Variant(1), Variant(1)});
        Variant dataOut = Variant(QList<Variant>{});
        c.AppServer().Call(QStringLiteral("procesar"), dataIn, dataOut, text);
        // The path is one on the server's disk. It can be opened here because the server runs on
        // this same machine.
        QFile f(dataOut.at(0).toString());
        if (!f.open(QIODevice::ReadOnly))
            return "sin archivo: " + text.toUtf8();
        return f.readAll();
    }

    // A standalone server on this test's database; its address, or empty when it did not
    // start listening.
    QString startServer(QProcess& server, const QStringList& extra) const
    {
        // The caller owns `server` and has to stop it: the address returned is only good while
        // that process lives. Port 0 lets several servers run side by side without agreeing on a
        // number.
        server.setProcessEnvironment(env());
        server.start(QStringLiteral(ZNMITZOR_SERVER),
                     QStringList{"--listen", "127.0.0.1:0", "--db", db(), "--output-root", serverRoot()} + extra);
        // The port is chosen by the system, so the address has to be taken from what the server
        // prints.
        const QString address = testsupport::listenAddress(server);
        if (address.isEmpty())
            qWarning("%s", server.readAllStandardError().constData());
        return address;
    }

    static QString lastLine(const QString& text)
    {
        // Empty parts are skipped, so a closing newline does not count as a line: "a\nb\n" gives
        // "b". Text without any line gives an empty string.
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

private slots:
    // The order is needed: the database is made and seeded first, then the user is added to it,
    // then the server opens it. When a check fails here, QtTest runs none of the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // SQLite creates the database file but not the folder it lies in.
        QDir().mkpath(home());
        const QProcessEnvironment e = env();
        // The movements of January 2024 that the later runs find come from this demo data.
        Result r = exec(QStringLiteral(ZNMITZOR_SERVER), {"--db", db(), "--init", "--seed-demo"}, e);
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        // The new password is read from standard input, up to the newline. "all" covers company 1,
        // the one session() asks for.
        r = exec(QStringLiteral(ZNMITZOR_SERVER), {"--db", db(), "--add-user", kUser, "--company", "all"}, e,
                 kPassword + "\n");
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QFile f(passwordFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kPassword + "\n");
        f.close();
        // Under a common umask the new file would be readable by the group, and itzor refuses such
        // a file, as passwordFileWithGroupBitsRefused() shows.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        m_address = startServer(m_server, {});
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        // A request to end, with up to 10 seconds to do so, so the server has let go of its files
        // before m_dir is deleted.
        m_server.terminate();
        m_server.waitForFinished(10000);
    }

    // Each row is a command line refused with exit code 2; `message` is a part of the expected
    // text, not the whole.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "Falta la orden";
        QTest::newRow("unknown command") << QStringList{"correr"} << "Orden desconocida «correr»";
        QTest::newRow("unknown option") << QStringList{"run", "--desde", "x"} << "Opción desconocida «--desde»";
        QTest::newRow("missing value") << QStringList{"run", "--user"} << "Falta el valor de --user";
        QTest::newRow("no user") << QStringList{"preview", "--types", "N"} << "Falta --user";
        QTest::newRow("bad format") << QStringList{"run", "--user", "x", "--format", "xls"} << "--format";
        QTest::newRow("bad separator") << QStringList{"run", "--user", "x", "--sep", "space"} << "--sep";
        // N is a valid type, so the message has to name just the letter that is not.
        QTest::newRow("bad type") << QStringList{"preview", "--user", "x", "--types", "NX"} << "Tipo no válido «X»";
        QTest::newRow("report without output") << QStringList{"report", "--user", "x", "--session", "1"} << "--pdf";
        QTest::newRow("option of another command")
            << QStringList{"preview", "--user", "x", "--header", "h"} << "Opción desconocida «--header»";
        // What follows an unknown option's sign may be a password: only the name comes back.
        QTest::newRow("unknown option with a value")
            << QStringList{"run", "--user", "x", "--password=SECRETO"}
            << "Opción desconocida «--password» para run; ¿quiso decir --password-";
        // usage() looks for SECRETO in the output of each row: a stray word may be a password
        // typed in the wrong place, so the message must not repeat it.
        QTest::newRow("stray argument") << QStringList{"run", "--user", "x", "SECRETO"} << "Argumento inesperado";
        QTest::newRow("nearest option") << QStringList{"preview", "--user", "x", "--form", "2024-01-01"}
                                        << "¿quiso decir --from?";
        QTest::newRow("flag with a value")
            << QStringList{"preview", "--user", "x", "--csv=si"} << "La opción --csv no lleva valor";
        // An option left out is a usage error with code 2. The same option given but empty,
        // "--to=", gets past this and is refused by the form's validation with code 5, in
        // refusedParameters_data().
        QTest::newRow("missing --to") << QStringList{"preview", "--user", "x", "--from=2024-01-01", "--types", "N"}
                                      << "Falta --to FECHA";
        QTest::newRow("missing --dir") << QStringList{"run",     "--user",     "x",
                                                      "--from",  "2024-01-01", "--to=2024-01-31",
                                                      "--types", "N",          "--header=h"}
                                       << "Falta --dir CARPETA";
        QTest::newRow("protocol the worker cannot speak")
            << QStringList{"preview", "--user", "x", "--protocol", "SOAP"} << "Valor no válido «SOAP» en --protocol";
    }

    // Usage errors go to standard error alone, so a script that captures standard output gets
    // nothing it could take for data.
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Result r = itzor(args);
        QCOMPARE(r.rc, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("itzor: ")) && r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("SECRETO")), qPrintable(r.err));
        QCOMPARE(r.out, QString());
    }

    void helpAndVersion()
    {
        Result r = itzor({"--help"});
        QCOMPARE(r.rc, 0);
        QVERIFY(r.out.startsWith(QStringLiteral("Uso: itzor")));
        r = itzor({"--version"});
        QCOMPARE(r.rc, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("itzor ")), qPrintable(r.out));
    }

    // The form's validation messages, in the form's order, with exit code 5.
    void refusedParameters_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // A folder that exists, so the rows about other parameters are not refused for the folder.
        const QString dir = m_dir.path();
        const QStringList tail{"--format", "txt", "--sep", "tab"};
        // Given but empty: the command line is well formed, and the refusal comes from the form's
        // rules.
        QTest::newRow("no start date") << QStringList{"run", "--from",   "",  "--to",  "2024-01-31", "--types",
                                                      "N",   "--header", "h", "--dir", dir} +
                                              tail
                                       << "Por favor seleccione la fecha inicial de proceso";
        // Written as a date should be, but February has no day 30.
        QTest::newRow("start not a date")
            << QStringList{"run", "--from",   "2024-02-30", "--to",  "2024-01-31", "--types",
                           "N",   "--header", "h",          "--dir", dir}
            << "Formato o fecha no válida por favor verifique,";
        QTest::newRow("no end date") << QStringList{"run", "--from",   "2024-01-01", "--to=", "--types",
                                                    "N",   "--header", "h",          "--dir", dir}
                                     << "Por favor seleccione la fecha final de proceso";
        QTest::newRow("start after end") << QStringList{"run",        "--from",  "2024-01-31", "--to",
                                                        "2024-01-01", "--types", "N",          "--header",
                                                        "h",          "--dir",   dir}
                                         << "La fecha inicial es posterior a la fecha final";
        QTest::newRow("preview start after end")
            << QStringList{"preview", "--from", "2024-01-31", "--to", "2024-01-01", "--types", "N"}
            << "La fecha inicial es posterior a la fecha final";
        QTest::newRow("no types") << QStringList{"run", "--from",   "2024-01-01", "--to",  "2024-01-31", "--types",
                                                 "",    "--header", "h",          "--dir", dir}
                                  << "Debe seleccionar por lo menos un tipo de contabilización";
        // Two blanks count as no header at all.
        QTest::newRow("blank header") << QStringList{"run", "--from",   "2024-01-01", "--to",  "2024-01-31", "--types",
                                                     "N",   "--header", "  ",         "--dir", dir}
                                      << "El campo de texto cabecera es obligatorio";
        QTest::newRow("no folder") << QStringList{"run",     "--from", "2024-01-01", "--to", "2024-01-31",
                                                  "--types", "N",      "--header",   "h",    "--dir="}
                                   << "El campo de directorio final se encuentra vacío";
        // itzor does not create the target folder; it has to be there before the run.
        QTest::newRow("missing folder") << QStringList{"run",   "--from",          "2024-01-01",
                                                       "--to",  "2024-01-31",      "--types",
                                                       "N",     "--header",        "h",
                                                       "--dir", dir + "/no-existe"}
                                        << "El directorio final no existe por favor verifique";
        // All the parameters are valid here; the refusal comes from the query, since the demo data
        // has no movements in 2030.
        QTest::newRow("no movements") << QStringList{"run", "--from",   "2030-01-01", "--to",  "2030-01-31", "--types",
                                                     "N",   "--header", "h",          "--dir", dir}
                                      << "Por favor seleccione un conjunto de datos a procesar...";
    }

    void refusedParameters()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // Runs on the embedded default with a valid login, so what is refused is the parameters
        // and not the session.
        const Result r = itzor(args + session());
        QVERIFY2(r.rc == 5, qPrintable(QString::number(r.rc) + r.err));
        // Only the last line is compared, as other lines may come before it; the reason has to be
        // what a user reads at the end.
        QVERIFY2(lastLine(r.err).contains(message), qPrintable(r.err));
        QCOMPARE(r.out, QString());
    }

    // The rows bring their own source for the password instead of using session(), because that
    // source is what several of them test. The exit codes tell the causes apart: 2 usage, 3
    // connection, 4 login, 5 refused data.
    void loginAndServer_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("message");
        const QStringList preview{"preview", "--from", "2024-01-01", "--to", "2024-01-31",
                                  "--types", "N",      "--user",     kUser};
        QTest::newRow("wrong password") << preview + QStringList{"--password-stdin"} << QByteArray("otra\n") << 4
                                        << "Error al iniciar sesión: ";
        // Nothing is expected to listen on port 1 of this machine, so the connection is refused at
        // once. The empty message is contained in any text: this row checks only the exit code.
        QTest::newRow("unreachable server")
            << preview + QStringList{"--password-stdin", "--server", "127.0.0.1:1"} << QByteArray("x\n") << 3 << "";
        // Counts on env() having removed ZALMOR_PASSWORD, which would otherwise serve as the
        // source.
        QTest::newRow("no password source") << preview << QByteArray() << 2 << "--password-stdin";
        // The password is right here, so the login passes and the code is 5, not 4.
        QTest::newRow("report of a session that does not exist")
            << QStringList{"report", "--session", "999999", "--text", "--user", kUser, "--password-stdin"}
            << kPassword + "\n"
            << 5 << "La sesión 999999 no existe";
        // Reading nothing is a usage error, code 2; it is not sent to the server as an empty
        // password, which would end in a 4.
        QTest::newRow("empty password on stdin")
            << preview + QStringList{"--password-stdin"} << QByteArray() << 2 << "No se leyó ninguna clave";
    }

    void loginAndServer()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, rc);
        QFETCH(QString, message);
        const Result r = itzor(args, input);
        QVERIFY2(r.rc == rc, qPrintable(QString::number(r.rc) + r.err));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // A TLS server: itzor reaches it with --tls-ca (the run's worker and download too);
    // without a CA it says that the server asks for TLS and how to give it, and with
    // another CA that the server's certificate is not that CA's.
    void tlsServer()
    {
        // A self-signed certificate for this machine, and another one.
        const QString cert = m_dir.filePath("tls.crt"), key = m_dir.filePath("tls.key");
        // A self-signed certificate is its own authority, so the same file serves as the server's
        // --tls-cert and as itzor's --tls-ca.
        QVERIFY(testsupport::selfSignedCertificate(key, cert) &&
                testsupport::selfSignedCertificate(m_dir.filePath("otra.key"), m_dir.filePath("otra.crt"),
                                                   QStringLiteral("/CN=otra")));

        // A second server next to m_server, on the same database and output root.
        QProcess server;
        // Each QVERIFY that fails returns from the method at once; the guard stops the server on
        // those paths too. It is declared after `server`, so it runs before the process object is
        // destroyed.
        const auto stop = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished(10000);
        });
        const QString address = startServer(server, {"--tls-cert", cert, "--tls-key", key});
        QVERIFY(!address.isEmpty());

        const QString dir = m_dir.filePath("salida-tls");
        QVERIFY(QDir().mkpath(dir));
        Result r = itzor(runArgs(dir, address) + QStringList{"--tls-ca", cert});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY2(QFile::exists(lastLine(r.out)), qPrintable(r.out));

        const QStringList preview = QStringList{"preview",    "--from",  "2024-01-01", "--to",
                                                "2024-01-31", "--types", "N"} +
                                    session(address);
        // No CA is given, and env() has removed ZALMOR_TLS_CA, so itzor has nothing to check the
        // certificate against.
        r = itzor(preview);
        QCOMPARE(r.rc, 3);
        QVERIFY2(r.err.contains(QStringLiteral("el servidor pide una conexión segura (TLS)")) &&
                     r.err.contains(QStringLiteral("--tls-ca ARCHIVO")),
                 qPrintable(r.err));
        // A well-formed certificate that did not sign the server's: the failure has to be about
        // the authority and not about the file. Both cases share code 3 with a server that cannot
        // be reached.
        r = itzor(preview + QStringList{"--tls-ca", m_dir.filePath("otra.crt")});
        QCOMPARE(r.rc, 3);
        QVERIFY2(r.err.contains(QStringLiteral("no está firmado por la autoridad dada")), qPrintable(r.err));
    }

    void passwordFileWithGroupBitsRefused()
    {
        const QString file = m_dir.filePath("clave-abierta");
        // A copy with the right password, so only the permissions can be the cause of the refusal.
        QVERIFY(QFile::copy(passwordFile(), file));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const Result r = itzor({"preview", "--from", "2024-01-01", "--to", "2024-01-31", "--types", "N", "--user",
                                kUser, "--password-file", file});
        QCOMPARE(r.rc, 2);
        QVERIFY2(r.err.contains(QStringLiteral("sin permisos para el grupo")), qPrintable(r.err));
    }

    void passwordFromEnvironment()
    {
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("ZALMOR_PASSWORD"), QString::fromUtf8(kPassword));
        // Neither --password-file nor --password-stdin is given, so the environment is the only
        // source left.
        const Result r = exec(
            QStringLiteral(ITZOR),
            {"preview", "--from", "2024-01-01", "--to", "2024-01-31", "--types", "P", "--csv", "--user", kUser}, e);
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        // The CSV on standard output ends its lines with CR LF. The first line holds the titles,
        // so the count on standard error is one less than the lines: 11 lines are 10 records.
        const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1);
        QVERIFY(lines[0].startsWith(QStringLiteral("COD_EMPR,FEC_PROC,")));
        // Data on standard output, the count on standard error.
        QVERIFY2(r.err.contains(QStringLiteral("Nro. Registros ( %1)").arg(lines.size() - 1)), qPrintable(r.err));
    }

    // The embedded default makes its home and its database (which holds the password
    // hashes) for the user alone.
    void embeddedHomeIsPrivate()
    {
        QProcessEnvironment e = env();
        // Two levels that do not exist yet, so the mode of the parent folder is checked as well as
        // that of the home itself.
        const QString fresh = m_dir.filePath("casa-nueva/zalmor");
        e.insert(QStringLiteral("ZALMOR_HOME"), fresh);
        const Result r = exec(QStringLiteral(ITZOR),
                              {"preview", "--from", "2024-01-01", "--to", "2024-01-31", "--types", "N", "--user", kUser,
                               "--password-stdin"},
                              e, "otra\n");
        // The new database does not have this user, so code 4 is the expected end: itzor got as
        // far as the login, and so had already made the home and the database.
        QVERIFY2(r.rc == 4, qPrintable(QString::number(r.rc) + r.err));
        QCOMPARE(testsupport::fileMode(m_dir.filePath("casa-nueva")), 0700);
        QCOMPARE(testsupport::fileMode(fresh), 0700);
        QCOMPARE(testsupport::fileMode(fresh + "/zalmor.db"), 0600);
    }

    // Once read, the password is gone from the environment the system shows of the
    // process, while itzor still waits for a server that accepts and never answers.
    void passwordErasedFromEnvironment()
    {
        // The system completes the connection for a listening socket, but nothing here ever reads
        // or answers, so itzor stays in its wait while its environment is examined.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QByteArray secret = "clave-que-nadie-debe-ver-4711";
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("ZALMOR_PASSWORD"), QString::fromLatin1(secret));
        // Started directly, since exec() would return only after the process had ended.
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(ITZOR),
                {"preview", "--from", "2024-01-01", "--to", "2024-01-31", "--types", "N", "--user", kUser, "--server",
                 QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())});
        QVERIFY(p.waitForStarted());
        // itzor is still waiting when the test is over, whether it passed or not, so it is killed
        // instead of asked.
        const auto stop = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        // itzor connects only after it has read the password.
        QVERIFY2(silent.waitForNewConnection(30000), qPrintable(QString::fromUtf8(p.readAllStandardError())));
        // Linux shows here the memory in which the process received its environment. Unsetting the
        // variable leaves that text in place; it has to be overwritten to disappear from this
        // file.
        QFile shownFile(QStringLiteral("/proc/%1/environ").arg(p.processId()));
        QVERIFY(shownFile.open(QIODevice::ReadOnly));
        const QByteArray shown = shownFile.readAll();
        // Shows that the text read really is itzor's environment: an empty read would make the
        // next check pass without proving anything.
        QVERIFY(shown.contains("ZALMOR_HOME="));
        QVERIFY(!shown.contains(secret));
    }

    // A whole run on the embedded default and on the standalone server: exit 0, the
    // session and the path on standard output, the file what procesar writes.
    void run_data()
    {
        QTest::addColumn<bool>("standalone");
        QTest::newRow("embedded") << false;
        QTest::newRow("standalone") << true;
    }

    void run()
    {
        QFETCH(bool, standalone);
        QTemporaryDir out;
        // An empty address leaves out --server, which selects the embedded default.
        const Result r = itzor(runArgs(out.path(), standalone ? m_address : QString()));
        QVERIFY2(r.rc == 0, qPrintable(QString::number(r.rc) + r.err));
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // toInt() gives 0 for text that is not a number, so this also rejects anything but a
        // session number in the first line.
        QVERIFY(lines[0].toInt() > 0);
        QVERIFY2(QFileInfo(lines[1]).dir() == QDir(out.path()) && lines[1].endsWith(QStringLiteral(".csv")),
                 qPrintable(lines[1]));
        QFile file(lines[1]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The reference always comes from the standalone server, also for the embedded row, as
        // both work on the same database. The comparison is byte for byte between two separate
        // runs, so nothing that differs from run to run may enter the file.
        QCOMPARE(file.readAll(), procesarDirecto());
        QVERIFY(QFile::exists(lines[1] + ".control.json"));
        // The control's three totals close standard error.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("\\n\\d+ filas, débitos \\d+\\.\\d\\d, créditos \\d+\\.\\d\\d, cuadrado\\n"))
                     .match(r.err)
                     .hasMatch(),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Proceso Terminado Exitosamente.")), qPrintable(r.err));
        // Its own words for the wait: there is no tab here.
        QVERIFY2(r.err.contains(QStringLiteral("El proceso sigue en el servidor")) &&
                     !r.err.contains(QStringLiteral("Estadísticas del Proceso")),
                 qPrintable(r.err));
        // No terminal: plain progress lines with the counts.
        QVERIFY2(QRegularExpression(QStringLiteral("\\n\\d+ de \\d+  \\d+D:")).match(r.err).hasMatch() ||
                     QRegularExpression(QStringLiteral("(^|\\n)\\d+ de \\d+ ")).match(r.err).hasMatch(),
                 qPrintable(r.err));
        // A carriage return would mean the bar meant for terminals, which progressOnTerminal()
        // checks; in a redirected log it would garble the lines.
        QVERIFY(!r.err.contains(QLatin1Char('\r')));

        // The report of a run without errors still has its titles under the letterhead.
        const Result report = itzor(QStringList{"report", "--session", lines[0], "--text"} +
                                    session(standalone ? m_address : QString()));
        QVERIFY2(report.rc == 0, qPrintable(report.err));
        QVERIFY2(report.out.contains(QStringLiteral("Reporte Errores")) &&
                     report.out.contains(QStringLiteral("Interfaz TZOR - Sesión ") + lines[0]),
                 qPrintable(report.out));
    }

    // A run asks the server only whether the query finds movements: the rows stay there
    // (a month may hold millions), and the progress takes their count from the server.
    void runLeavesTheRowsOnTheServer()
    {
        // The server's log so far, from its standard error.
        const auto serverLog = [this] {
            // waitForReadyRead() waits on the current read channel only, so standard error has to
            // be selected first and standard output put back afterwards.
            m_server.setReadChannel(QProcess::StandardError);
            QString log;
            // The log counts as complete after 300 ms without new text.
            while (m_server.waitForReadyRead(300))
                log += QString::fromUtf8(m_server.readAllStandardError());
            m_server.setReadChannel(QProcess::StandardOutput);
            return log;
        };
        // Empties the log, so that the queries counted below are only those of this run.
        serverLog(); // the tests before
        QTemporaryDir out;
        const Result r = itzor(runArgs(out.path(), m_address));
        QVERIFY2(r.rc == 0, qPrintable(QString::number(r.rc) + r.err));
        const QString log = serverLog();
        const QStringList queries = log.split(QLatin1Char('\n')).filter(QStringLiteral(" DtsPNmItzor "));
        // Exactly one query, and one that asks whether rows exist: a second entry would mean that
        // the rows were fetched as well.
        QCOMPARE(queries.size(), 1);
        QVERIFY2(queries[0].contains(QStringLiteral(" OpenStream ")) &&
                     queries[0].contains(QStringLiteral(" OK existe=1 ")),
                 qPrintable(queries[0]));
        // The total has to start with a digit other than 0: since itzor has no rows of its own to
        // count, a real total can only have come from the server.
        QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)\\d+ de [1-9]\\d* ")).match(r.err).hasMatch(),
                 qPrintable(r.err));
    }

    // The file of a run and its control, copied into `into` and changed there by `change`.
    QString runCopy(const QString& format, const QString& into)
    {
        // This folder is deleted on return, so the file has to be copied into `into`, which
        // belongs to the caller. The copy is returned as the run wrote it; verificar() makes the
        // changes.
        QTemporaryDir out;
        QStringList args = runArgs(out.path());
        // Replaced by position after a search for the exact text, so runArgs() must keep both
        // "--format=csv" and "semicolon" as elements of their own.
        args[args.indexOf("--format=csv")] = "--format=" + format;
        if (format == "txt")
            args[args.indexOf("semicolon")] = "tab";
        const Result r = itzor(args);
        if (r.rc != 0) {
            qWarning("itzor run: %d\n%s", r.rc, qPrintable(r.err));
            return {};
        }
        // value(1) is the second line, the path, and gives an empty string when there is none,
        // where an index would stop the test program.
        const QString file = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(1);
        const QString copy = QDir(into).filePath(QFileInfo(file).fileName());
        QFile::copy(file, copy);
        // The control is looked for under the file's name plus ".control.json", so both copies
        // keep their names and lie side by side.
        QFile::copy(file + ".control.json", copy + ".control.json");
        return copy;
    }

    // --json: the control on standard output in place of the session and the path.
    void runJson()
    {
        QTemporaryDir out;
        const Result r = itzor(runArgs(out.path()) << "--json");
        QVERIFY2(r.rc == 0, qPrintable(QString::number(r.rc) + r.err));
        QJsonParseError error;
        // The whole of standard output is parsed, so one extra line, such as the session or the
        // path, would be a parse error.
        const QJsonObject c = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The control's file name is resolved against the folder of the run.
        const QString file = QDir(out.path()).filePath(c["archivo"].toString());
        QVERIFY2(QFile::exists(file) && file.endsWith(".csv"), qPrintable(file));
        QFile control(file + ".control.json");
        QVERIFY(control.open(QIODevice::ReadOnly));
        QCOMPARE(r.out.toUtf8(), control.readAll());
    }

    // itzor verificar on the file of a real run, untouched and changed each way an
    // importer has to catch.
    void verificar_data()
    {
        // `change` picks the branch in verificar(): empty leaves the file as it is, and "usage"
        // changes the arguments instead. Code 1 is a file that does not match its control, 6 a
        // control that cannot be read, 2 a wrong command line.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("says");
        QTest::newRow("csv untouched") << "csv"
                                       << "" << 0 << "conforme";
        QTest::newRow("txt untouched") << "txt"
                                       << "" << 0 << "conforme";
        // The size and the number of rows stay the same, so only adding up the amounts can find
        // this change.
        QTest::newRow("one amount digit") << "csv"
                                          << "digit" << 1 << "el archivo suma";
        QTest::newRow("txt one amount digit") << "txt"
                                              << "digit" << 1 << "el archivo suma";
        QTest::newRow("last line removed") << "csv"
                                           << "cut" << 1 << "filas: el control dice";
        QTest::newRow("a byte added") << "csv"
                                      << "byte" << 1 << "tamaño: el control dice";
        QTest::newRow("control missing") << "csv"
                                         << "nocontrol" << 6 << "No se puede leer el control";
        QTest::newRow("two files") << "csv"
                                   << "usage" << 2 << "un solo archivo";
    }

    void verificar()
    {
        QFETCH(QString, format);
        QFETCH(QString, change);
        QFETCH(int, rc);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // Each row makes a run of its own, because the changes spoil the copy.
        const QString file = runCopy(format, dir.path());
        QVERIFY(!file.isEmpty());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        // Where the last row starts. The search begins 3 bytes before the end, so it passes over
        // the CR LF that closes the file: in "ab\r\ncd\r\n", 8 bytes, it goes back from 5, finds
        // the break at 2 and gives 4, the "c". The file needs at least two lines. In this method
        // the name hides the function lastLine().
        const qsizetype lastLine = bytes.lastIndexOf("\r\n", bytes.size() - 3) + 2;
        if (change == "digit") {
            // The amount of the last row: a field of digits, a point and two decimals.
            const QByteArray sep = format == "txt" ? "\t" : ";";
            // A match uses up the separators on both sides, so of two amounts next to each other
            // only the first is found: ";1.00;2.00;" gives 1.00.
            const QRegularExpression amount(QRegularExpression::escape(QString::fromLatin1(sep)) + "(-?\\d+\\.\\d\\d)" +
                                            QRegularExpression::escape(QString::fromLatin1(sep)));
            QRegularExpressionMatch last;
            for (const QRegularExpressionMatch& m : amount.globalMatch(QString::fromUtf8(bytes.mid(lastLine))))
                last = m;
            QVERIFY(last.hasMatch());
            // The match counts characters and `bytes` holds UTF-8, so the text before the amount
            // is turned back into UTF-8 and measured: an "Ñ" there is one character but two bytes.
            const qsizetype at = lastLine +
                                 QString::fromUtf8(bytes.mid(lastLine)).left(last.capturedStart(1)).toUtf8().size();
            // Changes the first digit for another one without altering the length: 125.00 becomes
            // 225.00, and 925.00 becomes 125.00, because the character after "9" is not a digit.
            bytes[at] = bytes[at] == '9' ? '1' : char(bytes[at] + 1);
        } else if (change == "cut") {
            bytes.truncate(lastLine);
        } else if (change == "byte") {
            bytes += "x";
        } else if (change == "nocontrol") {
            QVERIFY(QFile::remove(file + ".control.json"));
        }
        // WriteOnly empties the file first, so a shortened content leaves no old bytes behind it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QStringList args{"verificar", file};
        if (change == "usage")
            args << file;
        const Result r = itzor(args);
        QVERIFY2(r.rc == rc, qPrintable(QString::number(r.rc) + "\n" + r.out + r.err));
        // Both streams are searched, since a verdict on the file and an error need not come out on
        // the same one.
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        if (rc == 0)
            QCOMPARE(r.out, QString("conforme\n"));
    }

    // A file-size limit (ulimit -f) that the download passes: the download fails with
    // the system's reason and exit code 6, instead of the signal ending itzor.
    void fileSizeLimitFailsTheDownload()
    {
        QTemporaryDir out;
        QProcess p;
        p.setProcessEnvironment(env());
        // Runs in the child between fork and exec, so the limit of 4096 bytes binds itzor and
        // neither this test nor the server.
        p.setChildProcessModifier([] { testsupport::limitFileSize(4096); });
        // The standalone server is used on purpose: the embedded one works inside itzor, so its
        // own files would run into the limit before the download did.
        p.start(QStringLiteral(ITZOR), runArgs(out.path(), m_address));
        QVERIFY(p.waitForFinished(240000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // A process ended by the file-size signal would show as CrashExit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 6, qPrintable(QString::number(p.exitCode()) + err));
        QVERIFY2(err.contains(QStringLiteral("demasiado grande")), qPrintable(err));
        // Neither a finished file nor a partial one may remain. The partial name begins with a
        // dot, so it is listed only with QDir::Hidden.
        QCOMPARE(QDir(out.path()).entryList({"*.csv", ".*.part"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // Under a pseudo-terminal the progress is one bar redrawn in place.
    void progressOnTerminal()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
            QSKIP("script (util-linux) no está instalado");
        QTemporaryDir out;
        QStringList quoted;
        // script takes the command as one string for a shell, so each argument goes in single
        // quotes, which keeps the blanks of the header together; a quote inside is written '\''.
        for (const QString& a : QStringList{QStringLiteral(ITZOR)} + runArgs(out.path()))
            quoted << QLatin1Char('\'') + QString(a).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                          QLatin1Char('\'');
        // The order of the redirections matters: standard error first goes to the terminal, then
        // standard output is dropped. The other way round both would end in /dev/null. With -e,
        // script returns itzor's own exit code.
        const Result r = exec(
            QStringLiteral("script"),
            {"-qefc", quoted.join(QLatin1Char(' ')) + QStringLiteral(" 2>&1 >/dev/null"), "/dev/null"}, env());
        QVERIFY2(r.rc == 0, qPrintable(QString::number(r.rc) + r.out + r.err));
        // script copies what the terminal shows to its standard output, so the bar is looked for
        // in r.out; the carriage return before "[" is what redraws it in place.
        QVERIFY2(r.out.contains(QStringLiteral("\r[")) && r.out.contains(QStringLiteral("] ")), qPrintable(r.out));
    }

    // A run whose server logs a problem: exit 1, the file still downloaded, the error
    // report beside it; report --pdf gives the logged rows of that session.
    void failedRunAndReport()
    {
        {
            // A connection with its own name, inside a block: the database and query objects have
            // to be gone before removeDatabase(), or Qt warns that the connection is still in use.
            QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("desbalance"));
            sql.setDatabaseName(m_dir.filePath("home/zalmor.db"));
            QVERIFY(sql.open());
            QSqlQuery q(sql);
            // One unit more on a single movement of company 1 is enough to unbalance its document.
            // The change stays in the database for the tests that follow.
            QVERIFY2(q.exec(QStringLiteral("UPDATE NM_NCMOV SET VAL_TRAN = VAL_TRAN + 1 WHERE rowid = "
                                           "(SELECT MIN(rowid) FROM NM_NCMOV WHERE COD_EMPR = 1)")),
                     qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("desbalance"));
        QTemporaryDir out;
        Result r = itzor(runArgs(out.path()));
        // Code 1 means that the run finished and logged problems; a run that could not be carried
        // out ends with 6, as in runFailedOnTheServer().
        QVERIFY2(r.rc == 1, qPrintable(QString::number(r.rc) + r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")), qPrintable(r.err));
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(QFile::exists(lines[1]));
        // The report takes the file's name without its extension: "x.csv" goes with
        // "x_errores.pdf".
        const QString beside = lines[1].left(lines[1].lastIndexOf(QLatin1Char('.'))) + QStringLiteral("_errores.pdf");
        QVERIFY2(QFile::exists(beside), qPrintable(r.err));

        const QString pdf = out.filePath("reporte.pdf");
        // Another process, which has only the session number to go by, so the errors must have
        // been stored in the database.
        r = itzor(QStringList{"report", "--session", lines[0], "--pdf", pdf} + session());
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QProcess text;
        // The text inside a PDF is usually compressed, so pdftotext extracts it; "-" sends it to
        // standard output.
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString content = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(content.contains(QStringLiteral("Documento desbalanceado")), qPrintable(content));

        r = itzor(QStringList{"report", "--session", lines[0], "--text"} + session());
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Documento desbalanceado")), qPrintable(r.out));
    }

    // A run the server cannot carry out (the user's folder there is a file): the reason
    // on standard error, and in the session's report for a later itzor report.
    void runFailedOnTheServer()
    {
        // The user's folder under the embedded server's output root. Earlier runs have created it,
        // so it is removed to make room for a file of the same name.
        const QString folder = m_dir.filePath("home/servidor/") + kUser;
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath("home/servidor")));
        {
            // A file in the folder's place makes its creation fail for any user, root included,
            // which taking away permissions would not. The block closes it before the run.
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QTemporaryDir out;
        Result r = itzor(runArgs(out.path()));
        // Removed before the checks, so a failed check does not leave the user's folder blocked.
        QFile::remove(folder);
        const QString reason = QStringLiteral("No se pudo crear la carpeta del usuario");
        QVERIFY2(r.rc == 6, qPrintable(QString::number(r.rc) + r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("itzor: Error en la ejecución del hilo de Liquidación: ")) &&
                     r.err.contains(reason),
                 qPrintable(r.err));
        // The session number is printed even though the run failed, and it is what makes the later
        // report possible.
        const QString sessionId = r.out.section(QLatin1Char('\n'), 0, 0);
        r = itzor(QStringList{"report", "--session", sessionId, "--text"} + session());
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(reason), qPrintable(r.out));
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The include of the .moc file
// has to follow because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstItzor)
#include "tst_itzor.moc"
