// Several znmitzor-server processes behind HAProxy on one PostgreSQL database and one
// output root: what a client sees through the balancer, and what the others do when
// one server stops.
#include "tests/common/Cluster.h"
#include "tests/common/HealthWatch.h"
#include "tests/common/ServerTestEnv.h"
#include "tests/common/TestSupport.h"
#include "remote/OleException.h"
#include "rtl/AtomicFile.h"
#include "transfer/uTvxDCOMFileTransfer.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>

using namespace servertest;
using rtl::Variant;
using testsupport::Cluster;

namespace {

const QString kUser = QStringLiteral("CONTADOR");
const QString kPass = QStringLiteral("clave-larga-del-contador");
// Company 7's month: long enough that a run is still going while a test acts on it.
const int kLongRows = 300000;

std::unique_ptr<remote::TDCOMConnection> open(const QString& address)
{
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(address);
    c->setServerName(server::kClassicProgId);
    c->Open();
    return c;
}

struct Run
{
    qint32 result = -1;
    Variant out;
    QString error;
    QString path() const { return out.isArray() && out.arrayCount() > 0 ? out.at(0).toString() : QString(); }
};

// procesar of company 7's month under `session`.
Run procesar(remote::TDCOMConnection& c, qint32 session)
{
    Run r;
    Variant request = dataIn(session, allTypesStatement(), rtl::EncodeDate(2024, 1, 1), rtl::EncodeDate(2024, 1, 31), 1,
                             1);
    r.out = Variant(QList<Variant>{});
    r.result = c.AppServer().Call(QStringLiteral("procesar"), request, r.out, r.error).toInt32();
    return r;
}

// Progreso of company 7's run under `session`: its step, total and records done.
struct Progress
{
    QString step;
    qint32 total = 0, done = 0;
};
Progress progreso(remote::TDCOMConnection& c, qint32 session)
{
    Variant key(QList<Variant>{Variant(qint32(7)), Variant(session), Variant("ZNmItzor"), Variant(kUser)});
    Variant stats;
    QString text;
    c.AppServer().Call(QStringLiteral("Progreso"), key, stats, text);
    return {stats.at(0).toString(), stats.at(1).toInt32(), stats.at(2).toInt32()};
}

// A connection to `address` logged in as the user in company 7; its session.
std::unique_ptr<remote::TDCOMConnection> loggedIn(const QString& address, qint32* session = nullptr)
{
    auto c = open(address);
    Variant answer;
    if (login(*c, kUser, kPass, 7, &answer) != 0)
        return nullptr;
    if (session)
        *session = answer.at(0).toInt32();
    return c;
}

using Result = testsupport::ProgramResult;

// procesar on a connection of its own, in the calling thread.
Run procesarOn(const QString& address, qint32 session)
{
    try {
        auto c = loggedIn(address);
        return c ? procesar(*c, session) : Run{};
    } catch (const std::exception& e) {
        Run r;
        r.error = QString::fromUtf8(e.what());
        return r;
    }
}

} // namespace

class TstBalancer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    testsupport::PgDatabase m_pg;
    QString m_db;
    std::shared_ptr<server::Backend> m_backend;
    std::unique_ptr<Cluster> m_cluster;

    QString root() const { return m_dir.filePath(QStringLiteral("salida")); }
    QString userFolder() const { return QDir(root()).filePath(kUser); }
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("clave")); }

    Result itzor(const QStringList& args)
    {
        QProcess p;
        startItzor(p, args);
        return testsupport::finishProgram(p, 180000);
    }

    // `itzor run` of January 2024 of a company (1: the demo month; 7: the long one)
    // through the balancer into `dir`.
    QStringList runArgs(const QString& dir, int company = 1) const
    {
        return {"run",
                "--server",
                m_cluster->balancer(),
                "--user",
                kUser,
                "--company",
                QString::number(company),
                "--from",
                "2024-01-01",
                "--to",
                "2024-01-31",
                "--types",
                "NSAP",
                "--header",
                "INTERFAZ VARIOS",
                "--dir",
                dir,
                "--format",
                "txt",
                "--sep",
                "tab",
                "--password-file",
                passwordFile()};
    }

    void startItzor(QProcess& p, const QStringList& args)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("ZALMOR_HOME"), m_dir.filePath(QStringLiteral("home")));
        e.remove(QStringLiteral("ZALMOR_PASSWORD"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(ITZOR), args);
    }

    // The session of company 7's run in progress, 0 when there is none.
    qint32 runningSession()
    {
        QSqlQuery q = m_backend->database().query();
        server::Database::exec(q, "SELECT RMT_IPRO FROM GN_RGPRO WHERE COD_EMPR = 7 AND RES_RGPR = '1' AND "
                                  "DES_RGPR NOT IN ('Terminado', 'Terminado con errores', 'Interrumpido')");
        return q.next() ? q.value(0).toInt() : 0;
    }
    QString registryStep(qint32 session)
    {
        QSqlQuery q = m_backend->database().query();
        server::Database::exec(q, "SELECT DES_RGPR FROM GN_RGPRO WHERE COD_EMPR = 7 AND RMT_IPRO = :S",
                               {{"S", session}});
        return q.next() ? q.value(0).toString().trimmed() : QString();
    }
    QString logText(qint32 session)
    {
        QSqlQuery q = m_backend->database().query();
        server::Database::exec(q, "SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 7 AND RMT_LOGP = :S",
                               {{"S", session}});
        return q.next() ? q.value(0).toString() : QString();
    }

    // A connection logged in through the balancer, and the server that took it.
    std::pair<std::unique_ptr<remote::TDCOMConnection>, int> loggedInThroughBalancer(qint32* session = nullptr)
    {
        const qsizetype logins = m_cluster->calls(0, QStringLiteral("ProgramLogin"), kUser).size();
        auto c = loggedIn(m_cluster->balancer(), session);
        return {std::move(c), m_cluster->calls(0, QStringLiteral("ProgramLogin"), kUser).size() > logins ? 0 : 1};
    }

    // A file of `size` bytes `fill` in the user's folder of the servers; its path.
    QString served(const QString& name, qint64 size, char fill)
    {
        const QString path = QDir(userFolder()).filePath(name);
        QDir().mkpath(userFolder());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(size, fill)) != size)
            return QString();
        return path;
    }

    static void removeRun(const Run& r)
    {
        QFile::remove(r.path());
        QFile::remove(r.path() + QStringLiteral(".control.json"));
    }

private slots:
    void initTestCase()
    {
        ZALMOR_REQUIRE_PG();
        ZALMOR_REQUIRE_HAPROXY();
        QVERIFY(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        m_db = m_pg.create();
        m_backend = server::Backend::open(m_db, root());
        m_backend->initSchema();
        m_backend->seedDemo();
        addCompany7(m_backend->database());
        addBulkMovements(m_backend->database(), kLongRows);
        m_backend->addUser(kUser, kPass, {}, true, QStringLiteral("C"));
        QFile f(passwordFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kPass.toUtf8() + "\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        Cluster::Settings s;
        s.serverProgram = QStringLiteral(ZNMITZOR_SERVER);
        s.sourceDir = QStringLiteral(ZALMOR_SOURCE);
        s.db = m_db;
        s.outputRoot = root();
        // A dead server's runs are looked for every two seconds, not every thirty.
        s.serverArgs = {"--run-check-seconds", "2"};
        m_cluster = std::make_unique<Cluster>(s);
        QVERIFY2(m_cluster->start(2), qPrintable(m_cluster->error()));
    }

    // Every test starts with both servers up: one stopped by the test before is started
    // again on its port, and the balancer has seen it back.
    void init()
    {
        bool restarted = false;
        for (int i = 0; i < m_cluster->count(); ++i)
            if (!m_cluster->running(i)) {
                QVERIFY2(m_cluster->startServer(i), qPrintable(m_cluster->error()));
                restarted = true;
            }
        if (restarted)
            QThread::msleep(1000);
    }

    void cleanupTestCase()
    {
        m_cluster.reset();
        m_backend.reset();
        m_pg.drop();
    }

    // One client's run through the balancer: each of its connections keeps to the server
    // that took it, so the run's login and procesar land on one server while the login,
    // the preview, Progreso and the download of the other connection land on the other,
    // which serves and deletes the file the first one wrote.
    void aRunThroughTheBalancer()
    {
        QTemporaryDir out;
        const Result r = itzor(runArgs(out.path()));
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        const QString file = r.out.split(QLatin1Char('\n')).value(1);
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(r.out));
        const Result check = itzor({"verificar", file});
        QVERIFY2(check.rc == 0 && check.out.contains(QLatin1String("conforme")), qPrintable(check.out + check.err));

        const int runner = m_cluster->serverOf(QStringLiteral("procesar"), kUser);
        QVERIFY2(runner >= 0, qPrintable(m_cluster->log(0) + m_cluster->log(1)));
        const int other = 1 - runner;
        QCOMPARE(m_cluster->calls(runner, QStringLiteral("ProgramLogin"), kUser).size(), 1);
        QCOMPARE(m_cluster->calls(other, QStringLiteral("ProgramLogin"), kUser).size(), 1);
        const QStringList elsewhere = {"DtsPNmItzor", "Progreso", "ReadFile", "Generic"};
        for (const QString& call : elsewhere)
            QVERIFY2(!m_cluster->calls(other, call, kUser).isEmpty() && m_cluster->calls(runner, call, kUser).isEmpty(),
                     qPrintable(call + QStringLiteral(":\n") + m_cluster->log(runner) + m_cluster->log(other)));
        // Deleted on the server by the other one.
        QCOMPARE(QDir(userFolder()).entryList(QDir::Files), QStringList());
    }

    // The calls that only read, by the name the server's log gives them.
    void aReadGoesOnOnTheOtherServer_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("Progreso") << QStringLiteral("Progreso");
        QTest::newRow("proveedor") << QStringLiteral("DtsPGnEmpre");
        QTest::newRow("lista de archivos") << QStringLiteral("Generic");
        QTest::newRow("descarga") << QStringLiteral("ReadFile");
        QTest::newRow("inicio de sesión") << QStringLiteral("ProgramLogin");
    }

    // A logged-in connection whose server dies goes on through the balancer on the other
    // one, with its session and connection id: its next call that only reads finds the
    // connection broken (the balancer tells an idle one only once it is used) and is made
    // once more on a fresh connection, which the other server answers.
    void aReadGoesOnOnTheOtherServer()
    {
        QFETCH(QString, call);
        const QByteArray content(2 * 1024 * 1024 + 17, 'x');
        const QString file = served(QStringLiteral("lectura.txt"), content.size(), 'x');
        QVERIFY(!file.isEmpty());
        qint32 session = 0;
        const auto [c, first] = loggedInThroughBalancer(&session);
        QVERIFY(c);
        const QString id = c->connectionId();
        m_cluster->signal(first, SIGKILL);
        QVERIFY(m_cluster->waitForExit(first, 10000));
        const int other = 1 - first;
        const qsizetype before = m_cluster->calls(other, call, kUser).size();

        QString error;
        if (call == QLatin1String("Progreso")) {
            QCOMPARE(progreso(*c, session).total, 0);
        } else if (call == QLatin1String("DtsPGnEmpre")) {
            QVERIFY(!c->OpenProvider(call, QString(), {}).rows.isEmpty());
        } else if (call == QLatin1String("Generic")) {
            QVERIFY(TvxDCOMFileTransfer::GetFileListFromServer(userFolder(), *c, error).contains(file));
        } else if (call == QLatin1String("ReadFile")) {
            QTemporaryDir here;
            const QString local = here.filePath(QStringLiteral("lectura.txt"));
            QVERIFY2(TvxDCOMFileTransfer::GetFileFromServer(file, local, *c, error), qPrintable(error));
            QFile f(local);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == content);
        } else {
            QCOMPARE(login(*c, kUser, kPass, 7), 0);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(m_cluster->calls(other, call, kUser).size(), before + 1);
        QCOMPARE(c->connectionId(), id);
        QFile::remove(file);
    }

    // Streams whose server dies after their first part.
    void aStreamCutAfterItsFirstPart_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("descarga") << QStringLiteral("ReadFile");
        QTest::newRow("proveedor") << QStringLiteral("DtsPNmItzor");
    }

    // A download whose server dies after its first chunk starts over on the other server,
    // its receiver told to forget what came; a provider's rows already handed over are not
    // fetched again, and the open fails as a lost connection. Both are larger than what
    // the transport lets run ahead of a receiver that is busy killing the server.
    void aStreamCutAfterItsFirstPart()
    {
        QFETCH(QString, call);
        const std::string content(48 * 1024 * 1024 + 5, 'g');
        const QString file = call == QLatin1String("ReadFile")
                                 ? served(QStringLiteral("grande.txt"), qint64(content.size()), 'g')
                                 : QStringLiteral("-");
        QVERIFY(!file.isEmpty());
        const auto [c, first] = loggedInThroughBalancer();
        QVERIFY(c);
        const qsizetype before = m_cluster->calls(1 - first, call, kUser).size();
        bool killed = false;
        const auto killFirst = [&] {
            if (!killed) {
                m_cluster->signal(first, SIGKILL);
                killed = m_cluster->waitForExit(first, 10000);
            }
        };

        if (call == QLatin1String("ReadFile")) {
            std::string got;
            int restarts = 0;
            const remote::FileCallResult r = c->ReadFile(
                file, [](qint64) {},
                [&](std::string& data) {
                    killFirst();
                    got += data;
                },
                [&] {
                    ++restarts;
                    got.clear();
                });
            QFile::remove(file);
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(restarts, 1);
            QVERIFY(got == content);
            QCOMPARE(m_cluster->calls(1 - first, call, kUser).size(), before + 1);
        } else {
            const QList<data::ProviderParam> range{
                {QStringLiteral("PDTFEC_INIC"), QStringLiteral("date"), Variant::fromDate(rtl::EncodeDate(2024, 1, 1))},
                {QStringLiteral("PDTFEC_FINA"), QStringLiteral("date"),
                 Variant::fromDate(rtl::EncodeDate(2024, 1, 31))}};
            qsizetype rows = 0;
            try {
                c->OpenProviderStream(
                    call, allTypesStatement(), range, [](const QList<data::ProviderField>&) {},
                    [&](QList<QList<Variant>>& part) {
                        killFirst();
                        rows += part.size();
                    });
                QFAIL(qPrintable(QStringLiteral("%1 filas sin error").arg(rows)));
            } catch (const remote::EOleException& e) {
                QVERIFY2(e.connectionLost(), qPrintable(e.message()));
            }
            QVERIFY(rows > 0);
            QCOMPARE(m_cluster->calls(1 - first, call, kUser).size(), before);
        }
        QVERIFY(killed);
    }

    // Progreso on one server follows a run that the other executes.
    void aRunPolledOnTheOtherServer()
    {
        qint32 session = 0;
        auto onB = loggedIn(m_cluster->address(1), &session);
        QVERIFY(onB);
        Run run;
        std::thread worker([&] { run = procesarOn(m_cluster->address(0), session); });
        QDeadlineTimer deadline(60000);
        Progress seen;
        while ((seen = progreso(*onB, session)).total == 0 && !deadline.hasExpired())
            QThread::msleep(10);
        worker.join();
        QCOMPARE(run.result, 0);
        QVERIFY2(seen.done < seen.total, qPrintable(QStringLiteral("%1 de %2").arg(seen.done).arg(seen.total)));
        QCOMPARE(seen.step, QStringLiteral("Generando archivo"));
        const Progress done = progreso(*onB, session);
        QCOMPARE(done.done, done.total);
        QCOMPARE(done.step, QStringLiteral("Terminado"));
        removeRun(run);
    }

    // The same run key started on both servers at once runs once; the other is refused
    // in-band.
    void theSameKeyOnBothServersAtOnce()
    {
        qint32 session = 0;
        QVERIFY(loggedIn(m_cluster->address(0), &session));
        Run a, b;
        std::atomic<int> ready{0};
        auto start = [&](const QString& address, Run& r) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            r = procesarOn(address, session);
        };
        std::thread onAThread([&] { start(m_cluster->address(0), a); });
        std::thread onBThread([&] { start(m_cluster->address(1), b); });
        onAThread.join();
        onBThread.join();
        const Run& ran = a.result == 0 ? a : b;
        const Run& refused = a.result == 0 ? b : a;
        QCOMPARE(ran.result, 0);
        QVERIFY(QFileInfo(ran.path()).isFile());
        QCOMPARE(refused.result, 1);
        QVERIFY2(refused.error.startsWith(QStringLiteral("Ya hay un proceso en curso para la empresa 7 y la sesión")),
                 qPrintable(refused.error));
        QCOMPARE(refused.path(), QString());
        removeRun(ran);
    }

    // kill -9 of the server that runs a long procesar: another one marks the run
    // "Interrumpido" in the registry and logs it under its key within 60 seconds, and
    // `itzor run` through the balancer ends with exit 1 and the interruption's text.
    void aKilledServersRunIsInterrupted()
    {
        QTemporaryDir out;
        QProcess client;
        startItzor(client, runArgs(out.path(), 7));
        // The server that writes the run's file is the one that runs it.
        int runner = -1;
        QString written;
        QDeadlineTimer deadline(120000);
        while (runner < 0 && !deadline.hasExpired() && client.state() != QProcess::NotRunning) {
            for (const QString& f : QDir(userFolder()).entryList(QDir::Files | QDir::Hidden))
                if (rtl::AtomicFile::isTemporaryName(f) &&
                    (runner = m_cluster->serverHolding(userFolder() + '/' + f)) >= 0)
                    written = f;
            QThread::msleep(20);
        }
        QVERIFY2(runner >= 0, qPrintable(QString::fromUtf8(client.readAllStandardError())));
        const qint32 session = runningSession();
        QVERIFY(session > 0);
        const qsizetype runsElsewhere = m_cluster->calls(1 - runner, QStringLiteral("procesar"), kUser).size();
        m_cluster->signal(runner, SIGKILL);
        QVERIFY(m_cluster->waitForExit(runner, 10000));

        // The client removes the row once it has read the step: by the next look it may
        // be gone, but then the interruption's log row says a server marked it.
        QDeadlineTimer notice(60000);
        QString step;
        while ((step = registryStep(session)) == QLatin1String("Generando archivo") && !notice.hasExpired())
            QThread::msleep(20);
        QVERIFY2(step == QLatin1String("Interrumpido") || step.isEmpty(), qPrintable(step));
        QVERIFY2(logText(session).contains(QStringLiteral("<b>Interrumpido:</b>  El servidor de aplicaciones se "
                                                          "detuvo antes de terminar el proceso")),
                 qPrintable(logText(session)));
        QVERIFY(!QFileInfo::exists(userFolder() + '/' + written));

        QVERIFY(client.waitForFinished(60000));
        const QString err = QString::fromUtf8(client.readAllStandardError());
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("El servidor de aplicaciones se detuvo antes de terminar el proceso")),
                 qPrintable(err));
        // A procesar that lost its server is never made again: its end is the registry's.
        QCOMPARE(m_cluster->calls(1 - runner, QStringLiteral("procesar"), kUser).size(), runsElsewhere);
    }

    // SIGTERM of a server during a run: its health turns NOT_SERVING at once, while the
    // run goes on to its end, and the file is whole. The port closes with the stop, so
    // the health is watched, as the balancer's open connection would see it.
    void aStoppedServerFinishesItsRun()
    {
        testsupport::HealthWatch watch(m_cluster->address(0));
        QTRY_VERIFY(!watch.seen().empty());
        qint32 session = 0;
        auto onB = loggedIn(m_cluster->address(1), &session);
        QVERIFY(onB);
        Run run;
        std::thread worker([&] { run = procesarOn(m_cluster->address(0), session); });
        QDeadlineTimer deadline(60000);
        while (progreso(*onB, session).total == 0 && !deadline.hasExpired())
            QThread::msleep(10);
        m_cluster->signal(0, SIGTERM);
        while (!watch.sawNotServing() && !deadline.hasExpired())
            QThread::msleep(5);
        const Progress when = progreso(*onB, session);
        worker.join();
        QVERIFY(watch.sawNotServing());
        QVERIFY2(when.done < when.total, qPrintable(QStringLiteral("%1 de %2").arg(when.done).arg(when.total)));
        QCOMPARE(run.result, 0);
        QFile file(run.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count("\r\n"), kLongRows + 1);
        file.close();
        const Result check = itzor({"verificar", run.path()});
        QVERIFY2(check.rc == 0, qPrintable(check.out + check.err));
        QVERIFY(m_cluster->waitForExit(0, 30000));
        removeRun(run);
    }

    // Failed logins count for the whole deployment: twelve wrong passwords of one user,
    // alternating between the two servers, are slowed down as on one server (the first six
    // checked and refused, the rest answered at once with the wait).
    void wrongPasswordsOnBothServers()
    {
        const QString user = QStringLiteral("ADIVINA");
        m_backend->addUser(user, QStringLiteral("la-clave-que-nadie-sabe"), {7}, false, QStringLiteral("C"));
        std::unique_ptr<remote::TDCOMConnection> c[2] = {open(m_cluster->address(0)), open(m_cluster->address(1))};
        QStringList answers;
        for (int i = 0; i < 12; ++i) {
            QString text;
            QCOMPARE(login(*c[i % 2], user, QStringLiteral("intento-%1").arg(i), 7, nullptr, &text), 1);
            answers << text;
        }
        for (int i = 0; i < 12; ++i)
            QVERIFY2(answers[i].startsWith(i < 6 ? QStringLiteral("Usuario o clave inválidos")
                                                 : QStringLiteral("Demasiados intentos fallidos")),
                     qPrintable(QStringLiteral("intento %1: %2").arg(i + 1).arg(answers[i])));
    }
};

QTEST_GUILESS_MAIN(TstBalancer)
#include "tst_balancer.moc"
