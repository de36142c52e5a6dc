// Interrupting itzor while the server's procesar runs: the first interrupt waits for it
// and cleans up, a second one leaves at once and says what stays on the server.
#include "tests/common/RunServer.h"
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <thread>

class TstInterrupt : public QObject
{
    Q_OBJECT

private:
    // procesar held on the server until the test lets it go.
    struct Held
    {
        std::shared_ptr<QSemaphore> go = std::make_shared<QSemaphore>();
        std::shared_ptr<QSemaphore> entered = std::make_shared<QSemaphore>();
    };

    static Held hold(runtest::Server& server)
    {
        Held h;
        server.setProcesar([h](server::CallContext& ctx, QList<rtl::Variant>& args, const server::MethodFn& real) {
            h.entered->release();
            h.go->tryAcquire(1, 30000);
            return real(ctx, args);
        });
        return h;
    }

    static void start(QProcess& p, runtest::Server& server, const QString& dir, const QStringList& more = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZALMOR_PASSWORD"), runtest::kPass);
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(ITZOR), QStringList{"run",
                                                   "--from",
                                                   "2024-01-01",
                                                   "--to",
                                                   "2024-01-31",
                                                   "--types",
                                                   "N",
                                                   "--header",
                                                   "CABECERA",
                                                   "--dir",
                                                   dir,
                                                   "--format",
                                                   "txt",
                                                   "--sep",
                                                   "tab",
                                                   "--server",
                                                   server.address(),
                                                   "--user",
                                                   runtest::kUser,
                                                   "--company",
                                                   QString::number(runtest::kEmpresa)} +
                                           more);
    }

    // Reads standard error until it holds `text`.
    static bool waitFor(QProcess& p, QString& err, const QString& text)
    {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text) && t.elapsed() < 30000) {
            p.waitForReadyRead(200);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        return err.contains(text);
    }

    static int registryRows(runtest::Server& server)
    {
        QSqlQuery q = server.db().query();
        server::Database::exec(q, "SELECT COUNT(*) FROM GN_RGPRO");
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    // One interrupt: the run goes to its end and its outcome decides (the file here, the
    // registry clean). A second one: out at once, saying what stays on the server.
    void interrupts_data()
    {
        QTest::addColumn<bool>("twice");
        QTest::newRow("first waits and cleans up") << false;
        QTest::newRow("second leaves at once") << true;
    }

    void interrupts()
    {
        QFETCH(bool, twice);
        runtest::Server server(QStringLiteral("sqlite"));
        Held h = hold(server);
        QTemporaryDir out;
        QProcess p;
        start(p, server, out.path());
        QVERIFY(h.entered->tryAcquire(1, 60000));
        QString err;
        QVERIFY2(waitFor(p, err, QStringLiteral("El proceso sigue en el servidor")), qPrintable(err));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY2(waitFor(p, err, QStringLiteral("no se puede detener")), qPrintable(err));
        QVERIFY(p.state() == QProcess::Running);
        if (twice)
            ::kill(pid_t(p.processId()), SIGTERM);
        else
            h.go->release();
        const bool ended = p.waitForFinished(twice ? 10000 : 60000);
        h.go->release(); // a held server thread ends on its own
        QVERIFY(ended);
        err += QString::fromUtf8(p.readAllStandardError());
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (twice) {
            QCOMPARE(p.exitCode(), 130);
            QVERIFY2(err.contains(QStringLiteral("Quedan en el servidor")), qPrintable(err));
            QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 0);
        } else {
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(lines.size(), 2);
            QVERIFY2(QFile::exists(lines[1]), qPrintable(err));
            QCOMPARE(registryRows(server), 0);
        }
    }

    // The server goes away while the run waits, and no other answers in its place: once
    // the wait for the registry's word is over, the lost connection is told once, in
    // Spanish, naming the server, after itzor's own prefix.
    void serverGoneDuringTheRun()
    {
        runtest::Server server(QStringLiteral("sqlite"));
        Held h = hold(server);
        const QString address = server.address();
        QTemporaryDir out;
        QProcess p;
        start(p, server, out.path(), {"--reconnect-seconds", "2"});
        QVERIFY(h.entered->tryAcquire(1, 60000));
        QString err;
        QVERIFY2(waitFor(p, err, QStringLiteral("El proceso sigue en el servidor")), qPrintable(err));
        // The held call is cancelled when the shutdown's grace ends; then it may return.
        std::thread stopper([&server] { server.host->stop(); });
        QTest::qWait(5500);
        h.go->release();
        stopper.join();
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
        err += QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 6);
        const QString lost =
            QStringLiteral("itzor: No se pudo conectar con el servidor de aplicaciones «%1»: ").arg(address);
        QVERIFY2(err.count(lost) == 1, qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("Error: ")) && !err.contains(QStringLiteral("failed")) &&
                     !err.contains(QStringLiteral("ipv4")) && !err.contains(QStringLiteral("cancelada")),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TstInterrupt)
#include "tst_interrupt.moc"
