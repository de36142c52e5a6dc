// znmitzor-server --config: the file's settings, the command line over them, and the
// refusals that name the file, the line and the key; the call lines of each log level.
#include "remote/DCOMConnection.h"
#include "tests/common/TestSupport.h"
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Drives the server program as a child process and judges it by its exit code and what it prints.
// Qt Test hands the rows of each data function one by one to the method of the same name:
// settings() writes a configuration file and runs the program once on it, while logLevel()
// prepares a database, starts a listening server and logs in twice. Each row gets its own
// temporary folder, so no row depends on the files of another.
class TstConfig : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void logLevel_data();
    void logLevel();
};

void TstConfig::settings_data()
{
    QTest::addColumn<QString>("file"); // @DIR@ stands for the test's folder
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QStringList>("out"); // lines printed by --print-config
    QTest::addColumn<QStringList>("err"); // texts of the refusal
    QTest::addColumn<QString>("absent");  // in neither stream

    // Leaves out insecure and session-max-age on purpose: the first row still expects "insecure =
    // false" and "session-max-age = 720", which pins the defaults as well.
    const QString servicio = QStringLiteral("; the service's file\n"
                                            "[servidor]\n"
                                            "listen = 0.0.0.0:7443\n"
                                            "db = postgresql://zalmor@127.0.0.1:5432/zalmor\n"
                                            "output-root = /var/lib/zalmor/salida\n"
                                            "tls-cert = /etc/zalmor/servidor.crt\n"
                                            "tls-key = /etc/zalmor/servidor.key\n"
                                            "bridge-target = a.example:7443\n"
                                            "bridge-target = b.example:7443\n"
                                            "session-idle = 30\n"
                                            "max-message-mib = 128\n");
    const QStringList print = {QStringLiteral("--print-config")};
    QTest::newRow("file values") << servicio << print << 0
                                 << QStringList{"[servidor]",
                                                "listen = 0.0.0.0:7443",
                                                "db = postgresql://zalmor@127.0.0.1:5432/zalmor",
                                                "output-root = /var/lib/zalmor/salida",
                                                "tls-cert = /etc/zalmor/servidor.crt",
                                                "tls-key = /etc/zalmor/servidor.key",
                                                "insecure = false",
                                                "bridge-target = a.example:7443",
                                                "bridge-target = b.example:7443",
                                                "session-idle = 30",
                                                "session-max-age = 720",
                                                "max-message-mib = 128"}
                                 << QStringList{} << QString();
    // The file names a.example and b.example, the command line only c.example:1. Were the two
    // lists joined, a.example would still be printed and the row would fail.
    QTest::newRow("command line overrides, bridge list replaced")
        << servicio << QStringList{"--session-idle", "5",           "--bridge-target", "c.example:1",
                                   "--listen",       "127.0.0.1:9", "--print-config"}
        << 0 << QStringList{"listen = 127.0.0.1:9", "session-idle = 5", "bridge-target = c.example:1"} << QStringList{}
        << QStringLiteral("a.example");
    // An address with a password is accepted from the command line and printed without
    // ":secreto3"; the same form inside the file is refused, as a row below checks.
    QTest::newRow("password left out of the address")
        << QStringLiteral("[servidor]\n")
        << QStringList{"--db", "postgresql://zalmor:secreto3@h:5432/z", "--print-config"} << 0
        << QStringList{"db = postgresql://zalmor@h:5432/z"} << QStringList{} << QStringLiteral("secreto3");
    QTest::newRow("file read in any case, insecure as a word")
        << QStringLiteral("[Servidor]\nListen = 127.0.0.1:1\nINSECURE = sí\n") << print << 0
        << QStringList{"listen = 127.0.0.1:1", "insecure = true"} << QStringList{} << QString();

    // --print-config makes the program end by itself, so a file accepted by mistake fails on the
    // exit code instead of leaving a server listening. The empty out list checks nothing about
    // standard output.
    auto refused = [](const char* name, const QString& file, const QStringList& err, const QString& absent = {}) {
        QTest::newRow(name) << file << QStringList{"--print-config"} << 2 << QStringList{} << err << absent;
    };
    refused("repeated key", QStringLiteral("[servidor]\nlisten = 127.0.0.1:1\n\nlisten = 127.0.0.1:2\n"),
            {"línea 4", "«listen» ya se dio en la línea 2"});
    // The misspelling is the point of the row; corrected, it would become the repeated key case.
    refused("unknown key", QStringLiteral("[servidor]\nlisten = 127.0.0.1:1\nlisen = 127.0.0.1:2\n"),
            {"línea 3", "clave «lisen» desconocida"});
    // add-user works as a command line option, as logLevel() uses it, but not as a key of the
    // file.
    refused("action key", QStringLiteral("[servidor]\nadd-user = ANA\n"), {"línea 2", "clave «add-user» desconocida"});
    refused("bad number", QStringLiteral("[servidor]\nsession-idle = diez\n"),
            {"línea 2", "clave «session-idle»", "«diez»"});
    // 4096 is a well-formed number, so this row reaches the range check that "diez" above never
    // gets to.
    refused("number out of range", QStringLiteral("[servidor]\nmax-message-mib = 4096\n"),
            {"línea 2", "clave «max-message-mib»"});
    refused("bad flag", QStringLiteral("[servidor]\ninsecure = quizá\n"), {"línea 2", "clave «insecure»"});
    refused("empty value", QStringLiteral("[servidor]\ndb =\n"), {"línea 2", "«db» no tiene valor"});
    // The refusal has to name the line without quoting its value, hence the password as the absent
    // text.
    refused("password key", QStringLiteral("[servidor]\ndb-password = secreto1\n"), {"línea 2", "PGPASSFILE"},
            QStringLiteral("secreto1"));
    refused("password in the address", QStringLiteral("[servidor]\ndb = postgresql://zalmor:secreto2@h/zalmor\n"),
            {"línea 2", "contraseña", "~/.pgpass"}, QStringLiteral("secreto2"));
    refused("other section", QStringLiteral("[servidor]\nlisten = 127.0.0.1:1\n[cliente]\nuser = ANA\n"),
            {"línea 3", "sección «cliente»"});
    refused("outside any section", QStringLiteral("listen = 127.0.0.1:1\n[servidor]\n"),
            {"línea 1", "fuera de la sección [servidor]"});
    refused("no setting", QStringLiteral("[servidor]\nlisten 127.0.0.1:1\n"), {"línea 2", "clave = valor"});
    refused("unreadable file", QString(), {"No se pudo leer el archivo de configuración"});

    // Work on the database with the service's file: its database, not its listening.
    QTest::newRow("database work ignores the listening settings")
        << QStringLiteral("[servidor]\nlisten = 0.0.0.0:1\ntls-cert = @DIR@/no.crt\ntls-key = @DIR@/no.key\n"
                          "db = sqlite:@DIR@/z.db\n")
        << QStringList{"--init"} << 0 << QStringList{} << QStringList{} << QStringLiteral("Escuchando");
}

void TstConfig::settings()
{
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    QFETCH(int, rc);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QString, absent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("znmitzor-server.conf");
    // Null and empty differ here: a null text creates no file, so --config names a path that does
    // not exist, while an empty text would create an empty file.
    if (!file.isNull()) {
        // The inner scope matters: leaving it closes the file and flushes its bytes before the
        // program starts.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString(file).replace(QStringLiteral("@DIR@"), dir.path()).toUtf8());
    }
    QProcess p;
    // The rest of the environment is kept, but ZALMOR_DB is removed and ZALMOR_HOME points into
    // the temporary folder, so settings from the tester's shell do not change the result.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ZALMOR_HOME"), dir.filePath("home"));
    e.remove(QStringLiteral("ZALMOR_DB"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(ZNMITZOR_SERVER), QStringList{"--config", path} + args);
    // A program that started to listen would not end by itself and would fail here after 30
    // seconds.
    QVERIFY(p.waitForFinished(30000));
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), rc);
    const QStringList lines = stdOut.split(QLatin1Char('\n'));
    for (const QString& l : out)
        QVERIFY2(lines.contains(l), qPrintable(l + QStringLiteral(" not in:\n") + stdOut));
    for (const QString& t : err)
        QVERIFY2(stdErr.contains(t), qPrintable(t + QStringLiteral(" not in: ") + stdErr));
    if (rc == 2)
        QVERIFY2(stdErr.contains(path), qPrintable(stdErr));
    // Every string contains the empty string, so without this guard the rows with no forbidden
    // text would fail.
    if (!absent.isEmpty())
        QVERIFY(!stdOut.contains(absent) && !stdErr.contains(absent));
}

void TstConfig::logLevel_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("succeeded"); // the line of a login that succeeded
    QTest::addColumn<bool>("size");      // the answer's size on each line
    QTest::newRow("quiet: failed calls only") << "quiet" << false << false;
    QTest::newRow("normal: every call") << "normal" << true << false;
    QTest::newRow("detail: every call and its answer's size") << "detail" << true << true;
}

void TstConfig::logLevel()
{
    QFETCH(QString, level);
    QFETCH(bool, succeeded);
    QFETCH(bool, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = QStringLiteral("sqlite:") + dir.filePath("z.db");
    const QByteArray password = "clave-de-ana-17";
    QProcess tool;
    tool.start(QStringLiteral(ZNMITZOR_SERVER), {"--db", db, "--seed-demo", "--add-user", "ANA", "--company", "all"});
    tool.write(password + "\n");
    // Ends the tool's standard input after the password line, so a read up to end of input cannot
    // block it.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(30000) && tool.exitCode() == 0);
    const QString conf = dir.filePath("servidor.conf");
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the real
    // address is then obtained from the running server.
    f.write(QStringLiteral("[servidor]\nlisten = 127.0.0.1:0\ndb = %1\noutput-root = %2\nlog-level = %3\n")
                .arg(db, dir.filePath("salida"), level)
                .toUtf8());
    // Unlike in settings(), the QFile lives until the end of the method, so it must be closed here
    // for the server to read the complete text.
    f.close();

    QProcess server;
    server.start(QStringLiteral(ZNMITZOR_SERVER), {"--config", conf});
    const QString address = testsupport::listenAddress(server);
    QVERIFY(!address.isEmpty());
    // Opens a new connection for each attempt and returns the call's result, 0 for the right
    // password and 1 for the wrong one. The request values go by position, with the user second
    // and the password third.
    auto login = [&](const QByteArray& clave) {
        remote::TDCOMConnection c;
        c.setComputerName(address);
        c.setServerName(QStringLiteral("ZNmItzor.ZNmItzorDmr"));
        rtl::Variant out = rtl::Variant(QList<rtl::Variant>{});
        QString error;
        const rtl::Variant request(QList<rtl::Variant>{
            rtl::Variant("A"), rtl::Variant("ANA"), rtl::Variant(QString::fromUtf8(clave)), rtl::Variant("A"),
            rtl::Variant(1), rtl::Variant("ZNmItzor"), rtl::Variant("::1"), rtl::Variant("DCOM"), rtl::Variant("N")});
        return c.AppServer().Call(QStringLiteral("ProgramLogin"), request, out, error).toInt32();
    };
    QCOMPARE(login(password), 0);
    QCOMPARE(login("otra-clave-99"), 1);
    // The log is read only once the process has ended, so no line can still be on its way.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    const QString err = QString::fromUtf8(server.readAllStandardError());

    const QStringList calls = err.split(QLatin1Char('\n')).filter(QStringLiteral(" ProgramLogin "));
    // At quiet only the refused login leaves a line; the other levels log both.
    QCOMPARE(calls.size(), succeeded ? 2 : 1);
    // A refused login still reads "OK", because the call itself worked, and tells the refusal by
    // resultado=1. The optional group leaves room for the answer's size, and the open end allows
    // text after the port.
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z Invoke ZNmItzor.ZNmItzorDmr ProgramLogin usuario=ANA OK "
                       "resultado=[01]( .*)? \\d+ ms desde=ipv4:127\\.0\\.0\\.1:\\d+"));
    for (const QString& line : calls) {
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(line.contains(QStringLiteral(" respuesta=")), size);
    }
    // The wrong password was sent second, so its line is last at every level; at quiet this also
    // proves that the one line kept is the failed login.
    QVERIFY(calls.last().contains(QStringLiteral("resultado=1")));
    QVERIFY(!err.contains(QString::fromUtf8(password)) && !err.contains(QStringLiteral("otra-clave-99")));
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstConfig)
#include "tst_config.moc"
