// The znmitzor-server program from its command line: database preparation, users with
// the password on standard input, listening on a chosen port, and its refusals.
#include "remote/DCOMConnection.h"
#include "tests/common/TestSupport.h"
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using rtl::Variant;

class TstProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QProcessEnvironment env() const
    {
        // The rest of the environment is inherited; only the home moves into the temporary folder,
        // so a run does not touch the home of whoever starts the tests.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZALMOR_HOME"), m_dir.filePath("home"));
        return e;
    }

    // Runs the program to its end; returns the exit code.
    int run(const QStringList& args, const QByteArray& input = {}, QString* out = nullptr, QString* err = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(ZNMITZOR_SERVER), args);
        if (!p.waitForStarted())
            return -1;
        p.write(input);
        p.closeWriteChannel();
        const testsupport::ProgramResult r = testsupport::finishProgram(p, 120000);
        if (out)
            *out = r.out;
        if (err)
            *err = r.err;
        return r.rc;
    }

    QString db() const { return QStringLiteral("sqlite:") + m_dir.filePath("servidor.db"); }

    // Starts the server on a port of the system's choice, on `database` (db() when
    // empty), with at most `fileLimit` bytes per file written (RLIMIT_FSIZE); its
    // address, or empty when it did not say it listens.
    QString serve(QProcess& server, const QString& database = QString(), rlim_t fileLimit = RLIM_INFINITY)
    {
        server.setProcessEnvironment(env());
        server.setChildProcessModifier([fileLimit] { testsupport::limitFileSize(fileLimit); });
        server.start(QStringLiteral(ZNMITZOR_SERVER),
                     {"--listen", "127.0.0.1:0", "--db", database.isEmpty() ? db() : database, "--output-root",
                      m_dir.filePath("salida")});
        return testsupport::listenAddress(server);
    }

    // The worker's login on a new connection to `address`; the result code.
    static qint32 login(remote::TDCOMConnection& c, const QString& address, const QString& user,
                        const QString& password, qint32 company, Variant* answer = nullptr)
    {
        c.setComputerName(address);
        c.setServerName(QStringLiteral("ZNmItzor.ZNmItzorDmr"));
        Variant out = Variant(QList<Variant>{});
        QString error;
        const Variant request(QList<Variant>{Variant("A"), Variant(user), Variant(password), Variant("A"),
                                             Variant(company), Variant("ZNmItzor"), Variant("::1"), Variant("DCOM"),
                                             Variant("N")});
        const qint32 rc = c.AppServer().Call(QStringLiteral("ProgramLogin"), request, out, error).toInt32();
        if (answer)
            *answer = out;
        return rc;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void help()
    {
        QString out;
        QCOMPARE(run({"--help"}, {}, &out), 0);
        QVERIFY(out.startsWith(QStringLiteral("Uso: znmitzor-server")));
        QVERIFY(out.contains(QStringLiteral("--add-user")));
        QCOMPARE(run({"--version"}, {}, &out), 0);
        QCOMPARE(out, QStringLiteral("znmitzor-server 1.0.0\n"));
    }

    // An existing user is replaced only when asked, and the tool says what changed;
    // the code is compared as logins compare it.
    void addUserRefusesAnExistingCode()
    {
        const QString file = QStringLiteral("sqlite:") + m_dir.filePath("usuarios.db");
        QString out, err;
        // A user's companies must exist.
        QCOMPARE(run({"--db", file, "--add-user", "Luis", "--company", "2,1"}, "clave-1\n", &out, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("La empresa 1 no existe")), qPrintable(err));
        QCOMPARE(run({"--db", file, "--seed-demo"}, {}, &out, &err), 0);
        QCOMPARE(run({"--db", file, "--add-user", "Luis", "--company", "2,1"}, "clave-1\n", &out, &err), 0);
        QCOMPARE(out, QStringLiteral("Usuario Luis creado: empresas 1, 2; tipo U\n"));
        QCOMPARE(run({"--db", file, "--add-user", " LUIS ", "--company", "3", "--type", "A"}, "otra\n", &out, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("El usuario «Luis» ya existe; use --update-user")), qPrintable(err));
        QCOMPARE(run({"--db", file, "--add-user", "LUIS", "--company", "3", "--type", "A", "--update-user"}, "otra\n",
                     &out, &err),
                 0);
        QCOMPARE(out, QStringLiteral("Usuario LUIS actualizado: código Luis → LUIS; clave cambiada; empresas 1, 2 → 3; "
                                     "tipo U → A\n"));
        QCOMPARE(run({"--db", file, "--add-user", "luis", "--company", "all", "--type", "A", "--update-user"}, "otra\n",
                     &out, &err),
                 0);
        QCOMPARE(out, QStringLiteral("Usuario luis actualizado: código LUIS → luis; clave sin cambios; empresas 3 → "
                                     "todas\n"));
    }

    // A SQLite file in a folder that does not exist yet: the folder is made. The file
    // holds the password hashes: only its owner may read what is made for it.
    void sqliteFolderMade()
    {
        const QString file = m_dir.filePath("nueva/carpeta/zalmor.db");
        QString err;
        QCOMPARE(run({"--db", "sqlite:" + file, "--init"}, {}, nullptr, &err), 0);
        QVERIFY2(QFileInfo::exists(file), qPrintable(err));
        QCOMPARE(testsupport::fileMode(file), 0600);
        QCOMPARE(testsupport::fileMode(m_dir.filePath("nueva/carpeta")), 0700);
        QCOMPARE(testsupport::fileMode(m_dir.filePath("nueva")), 0700);
        // A path that cannot be a file is named in the error.
        const QString blocked = m_dir.filePath("nueva/carpeta");
        QCOMPARE(run({"--db", "sqlite:" + blocked, "--init"}, {}, nullptr, &err), 1);
        QVERIFY2(err.contains(QStringLiteral("No se pudo abrir el archivo de base de datos SQLite «%1»").arg(blocked)),
                 qPrintable(err));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--listar"} << "Opción desconocida «--listar»";
        QTest::newRow("nothing to do") << QStringList{} << "Nada que hacer";
        QTest::newRow("missing value") << QStringList{"--db"} << "Falta el valor de --db";
        QTest::newRow("user without companies")
            << QStringList{"--db", db(), "--add-user", "ana"} << "--add-user necesita --company";
        // Only the part that is not a number is named; the 1 before it is accepted.
        QTest::newRow("bad company") << QStringList{"--db", db(), "--add-user", "ana", "--company", "1,x"}
                                     << "Empresa no válida «x»";
        // The loopback address used in the last test is accepted without TLS; this one, which
        // means all interfaces, is not.
        QTest::newRow("open address without TLS") << QStringList{"--db", db(), "--listen", "0.0.0.0:0"} << "sin TLS";
        QTest::newRow("certificate without key")
            << QStringList{"--db", db(), "--listen", "127.0.0.1:0", "--tls-cert", "c.pem"}
            << "Para TLS se necesitan el certificado y su clave privada";
        QTest::newRow("TLS without listen")
            << QStringList{"--db", db(), "--init", "--insecure"} << "solo se usan con --listen";
        QTest::newRow("bad database") << QStringList{"--db", "mysql://x", "--init"} << "";
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QString err;
        const int rc = run(args, {}, nullptr, &err);
        // Above zero rules out success and also the negative codes of run(), so a crash or a hang
        // does not pass as a refusal.
        QVERIFY2(rc > 0, qPrintable(QString::number(rc)));
        QVERIFY2(err.startsWith(QStringLiteral("znmitzor-server: ")) && err.contains(message), qPrintable(err));
    }

    // Prepare a fresh file, add a user, listen on a port of the system's choice, log in
    // through it, stop on SIGTERM.
    void initAddUserAndServe()
    {
        QString out, err;
        const QByteArray password = "clave de prueba ñ";
        QCOMPARE(run({"--db", db(), "--init", "--seed-demo", "--add-user", "Ana", "--company", "1,2", "--type", "A"},
                     password + "\n", &out, &err),
                 0);
        QVERIFY(!out.contains(QString::fromUtf8(password)) && !err.contains(QString::fromUtf8(password)));

        QProcess server;
        const QString address = serve(server);
        QVERIFY2(!address.isEmpty(), qPrintable(QString::fromUtf8(server.readAllStandardError())));

        {
            remote::TDCOMConnection c;
            Variant answer;
            QCOMPARE(login(c, address, "ana", QString::fromUtf8(password), 2, &answer), 0);
            QCOMPARE(answer.at(1).toString(), QStringLiteral("A"));
            QCOMPARE(c.AppServer().Call(QStringLiteral("buscarfechaservidor")).type(), rtl::VarType::Date);
            // SQLite's companions of the file, made while it serves, take its mode.
            const QString file = db().mid(7);
            for (const QString& path : {file, file + "-wal", file + "-shm"})
                QVERIFY2(testsupport::fileMode(path) == 0600,
                         qPrintable(path + QString::number(testsupport::fileMode(path), 8)));
        }

        // A second server on the same port fails instead of sharing it.
        QString secondErr;
        QCOMPARE(run({"--listen", address, "--db", db(), "--output-root", m_dir.filePath("salida")}, {}, nullptr,
                     &secondErr),
                 1);
        QVERIFY2(secondErr.contains(QStringLiteral("ya está en uso")), qPrintable(secondErr));

        ::kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(30000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        const QString log = QString::fromUtf8(server.readAllStandardError());
        QVERIFY2(log.contains(QStringLiteral("ProgramLogin usuario=")), qPrintable(log));
        QVERIFY(!log.contains(QString::fromUtf8(password)));
    }

    // Under a file-size limit (ulimit -f) a write past it fails in band with the
    // system's reason instead of the signal ending the server, which goes on answering.
    void fileSizeLimitAnsweredInBand()
    {
        const QString file = QStringLiteral("sqlite:") + m_dir.filePath("limite.db");
        QCOMPARE(run({"--db", file, "--init", "--seed-demo", "--add-user", "Ana", "--company", "1"}, "clave-limite\n"),
                 0);
        const rlim_t limit = 1024 * 1024;
        QProcess server;
        const QString address = serve(server, file, limit);
        QVERIFY2(!address.isEmpty(), qPrintable(QString::fromUtf8(server.readAllStandardError())));
        remote::TDCOMConnection c;
        QCOMPARE(login(c, address, "ana", "clave-limite", 1), 0);
        QList<Variant> args{Variant(QList<Variant>{Variant("PutFile"), Variant("grande.bin"), Variant(""),
                                                   Variant(QByteArray(qsizetype(3 * limit), 'x'))}),
                            Variant()};
        QCOMPARE(c.AppServer().Invoke(QStringLiteral("Generic"), args).toInt32(), 1);
        const QString error = args[1].at(0).toString();
        QVERIFY2(error.contains(QStringLiteral("el archivo es demasiado grande")), qPrintable(error));
        QDirIterator left(m_dir.filePath("salida"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
        QCOMPARE(c.AppServer().Call(QStringLiteral("buscarfechaservidor")).type(), rtl::VarType::Date);
        ::kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(30000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TstProgram)
#include "tst_program.moc"
