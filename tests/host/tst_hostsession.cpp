// The host's session against the real application server (in process and over TCP),
// and the base process form: its connection logs in, fills the company selector and
// runs the company handler; errors of handlers reach the error display.
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Ugnproce.h"
#include "host/app/HostSession.h"
#include "host/app/HostWindow.h"
#include "host/app/Inicio.h"
#include "rtl/Exceptions.h"
#include "tests/common/ServerTestEnv.h"
#include "tests/common/TestSupport.h"
#include <QScopeGuard>
#include <QComboBox>
#include <QtTest>

namespace {

// A process form whose company handler logs the state it finds and can be made to fail, so that
// the tests see when it ran and with which company.
class TFrmPrueba : public TFrmFormaProcesos
{
public:
    void FormCreate(QObject* Sender) override
    {
        // Set before the base FormCreate, so the whole creation, login included, runs under this
        // program name.
        gStNombProg = QStringLiteral("ZPrueba");
        TFrmFormaProcesos::FormCreate(Sender);
    }
    void cmbEmpresaChange(QObject* Sender) override
    {
        // The base handler runs first, so the entry shows the values it leaves: the application's
        // Tag, gStCodiEmpr and the current row of the company dataset. With company 2 chosen the
        // entry is 2/2/2; a dataset left on another row would show in the third number.
        TFrmFormaProcesos::cmbEmpresaChange(Sender);
        cambios << QStringLiteral("%1/%2/%3")
                       .arg(host::Application()->Tag)
                       .arg(gStCodiEmpr)
                       .arg(CdsGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger());
        // Thrown after the entry is logged and after the base handler has finished, so a failing
        // change has still moved the company.
        if (fallar)
            throw rtl::EGeneralError(QStringLiteral("Fallo del manejador de empresa"));
    }
    QStringList cambios;
    bool fallar = false;
};

} // namespace

class TstHostSession : public QObject
{
    Q_OBJECT
    std::unique_ptr<servertest::SharedServer> m_server;
    host::RecordingDialogService m_dialogs;

    // Writes the session globals by hand, as a finished login would leave them, for the tests that
    // create a process form without THostSession. The company goes in twice, as text in
    // gStCodiEmpr and as a number in Tag, and the two must agree. An empty servidor means the
    // embedded server.
    void setSession(const QString& servidor, const QString& clave)
    {
        gStProtocolo = QStringLiteral("DCOM");
        gStAliasCnx = QStringLiteral("ZALMOR");
        gStParSrv = servidor;
        gStCodiUsua = QStringLiteral("ana");
        gStPassUsua = clave;
        gStCodiEmpr = QStringLiteral("2");
        gStServerName = QStringLiteral("ZNmItzor.ZNmItzorDmr");
        host::Application()->Tag = 2;
    }

private slots:
    void initTestCase()
    {
        host::SetDialogService(&m_dialogs);
        server::ServerOptions options;
        // Port 0 lets the system pick a free port; the tests ask listenAddress() for the real one.
        options.listen = QStringLiteral("127.0.0.1:0");
        // The user may enter companies 1 and 2, which is why company 3 serves below as the refused
        // one.
        m_server = std::make_unique<servertest::SharedServer>(
            QList<servertest::User>{{"ana", "clave-ana", {1, 2}, false, "A"}}, options);
    }
    void init() { m_dialogs.clear(); }

    void hostLoginFillsTheSession_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("embedded") << false;
        QTest::newRow("tcp") << true;
    }
    void hostLoginFillsTheSession()
    {
        QFETCH(bool, tcp);
        hostapp::THostSession session;
        hostapp::Credenciales c;
        c.servidor = tcp ? m_server->host->listenAddress() : QString();
        // The spaces are deliberate: the session is expected to hold the name without them.
        c.usuario = QStringLiteral(" ana ");
        c.clave = QStringLiteral("clave-ana");
        c.empresa = 2;
        // Cleared so that a positive number afterwards can come only from this login and not from
        // an earlier test.
        gInSessionID = 0;
        session.IniciarSesion(c);
        QVERIFY(gInSessionID > 0);
        QCOMPARE(gStTipoUsuario, QStringLiteral("A"));
        QCOMPARE(gStCodiUsua, QStringLiteral("ana"));
        QCOMPARE(gStPassUsua, QStringLiteral("clave-ana"));
        QCOMPARE(gStCodiEmpr, QStringLiteral("2"));
        QCOMPARE(host::Application()->Tag, 2);
        QCOMPARE(gStParSrv, c.servidor);
        QVERIFY(!gStDirIP.isEmpty());

        const QList<hostapp::Empresa> empresas = session.Empresas();
        QCOMPARE(empresas.size(), 2);
        QCOMPARE(empresas[0].codigo, 1);
        QCOMPARE(empresas[1].codigo, 2);
        QVERIFY(!empresas[0].nombre.isEmpty());

        // Another company means a new session of the same user.
        const qint32 before = gInSessionID;
        session.CambiarEmpresa(1);
        QCOMPARE(gStCodiEmpr, QStringLiteral("1"));
        QCOMPARE(host::Application()->Tag, 1);
        QVERIFY(gInSessionID != before);
    }

    void refusedLoginLeavesTheSessionAlone_data()
    {
        QTest::addColumn<QString>("clave");
        QTest::addColumn<int>("empresa");
        QTest::newRow("wrong password") << QStringLiteral("otra") << 1;
        QTest::newRow("company not allowed") << QStringLiteral("clave-ana") << 3;
    }
    void refusedLoginLeavesTheSessionAlone()
    {
        QFETCH(QString, clave);
        QFETCH(int, empresa);
        // Marker values put in before the attempt; finding 77 and 9 again afterwards shows that a
        // refused login wrote nothing over the current session.
        gInSessionID = 77;
        gStCodiEmpr = QStringLiteral("9");
        hostapp::THostSession session;
        hostapp::Credenciales c;
        c.usuario = QStringLiteral("ana");
        c.clave = clave;
        c.empresa = empresa;
        try {
            session.IniciarSesion(c);
            // QFAIL does not throw an rtl::Exception, so an accepted login is not mistaken by the
            // catch below for the expected refusal.
            QFAIL("the login was accepted");
        } catch (const rtl::Exception& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Error al iniciar sesión: ")), qPrintable(e.message()));
        }
        QVERIFY(!session.Activa());
        QCOMPARE(gInSessionID, 77);
        QCOMPARE(gStCodiEmpr, QStringLiteral("9"));
    }

    // A TLS server: without its CA the login says that it asks for TLS; the CA of the
    // login's data reaches it, and stays for the host's later connections.
    void loginWithTheCaOfATlsServer()
    {
        const QString key = m_server->dir.filePath(QStringLiteral("tls.key")),
                      cert = m_server->dir.filePath(QStringLiteral("tls.crt"));
        QVERIFY(testsupport::selfSignedCertificate(key, cert));
        // A second host over the same backend, so the same user and password are valid there and
        // TLS is the one difference the login meets.
        std::unique_ptr<server::ServerHost> secure = server::ServerHost::forBackend(m_server->backend);
        secure->start({QStringLiteral("127.0.0.1:0"), cert, key, false});
        qunsetenv("ZALMOR_TLS_CA");
        // QVERIFY and QFAIL leave the function early, so the variable is removed by a guard that
        // runs on every way out; otherwise later tests would inherit this CA.
        const auto restore = qScopeGuard([] { qunsetenv("ZALMOR_TLS_CA"); });

        hostapp::THostSession session;
        hostapp::Credenciales c;
        c.servidor = secure->listenAddress();
        c.usuario = QStringLiteral("ana");
        c.clave = QStringLiteral("clave-ana");
        try {
            session.IniciarSesion(c);
            QFAIL("a clear-text login reached the TLS server");
        } catch (const rtl::Exception& e) {
            QVERIFY2(e.message().contains(QStringLiteral("el servidor pide una conexión segura (TLS)")),
                     qPrintable(e.message()));
        }
        c.certificadoCa = cert;
        // The same session object is used again after the refusal, so a failed login must leave it
        // able to try once more.
        session.IniciarSesion(c);
        QVERIFY(session.Activa());
        QCOMPARE(qEnvironmentVariable("ZALMOR_TLS_CA"), cert);
    }

    // Cancelling the company list, or a login that names a company that does not exist,
    // leads back to the login; only a cancelled login gives up.
    void companyChoiceGoesBackToTheLogin()
    {
        // This user may enter company 3 only, and the login below asks for 99, which does not
        // exist.
        m_server->backend->addUser(QStringLiteral("sinemp"), QStringLiteral("clave-s"), {3}, false,
                                   QStringLiteral("U"));
        hostapp::THostSession session;
        QStringList logins;
        // The answers to the company lists in order: the first is cancelled, the second takes the
        // entry at index 0.
        QList<std::optional<int>> respuestas{std::nullopt, 0};
        hostapp::PasosInicio pasos;
        // The number of logins so far picks the step: ana enters and cancels the list, sinemp is
        // refused for company 99, ana enters again and chooses from the list. A fourth call gives
        // up.
        pasos.login = [&](hostapp::THostSession& s) {
            hostapp::Credenciales c;
            switch (logins.size()) {
            case 0:
            case 2:
                c.usuario = QStringLiteral("ana");
                c.clave = QStringLiteral("clave-ana");
                c.empresa = 2;
                break;
            case 1:
                c.usuario = QStringLiteral("sinemp");
                c.clave = QStringLiteral("clave-s");
                c.empresa = 99;
                break;
            default: return false;
            }
            // Noted before the login because the login can throw. If it were noted afterwards, the
            // refused attempt would not count and step 1 would repeat without end.
            logins << c.usuario;
            s.IniciarSesion(c);
            return true;
        };
        QStringList listas;
        pasos.elegirEmpresa = [&](const QStringList& items, int actual) {
            // Keeps the items and the preselected position in one string, such as the names
            // followed by @1.
            listas << QStringLiteral("%1@%2").arg(items.join(QLatin1Char('|'))).arg(actual);
            return respuestas.takeFirst();
        };
        QVERIFY(hostapp::IniciarConEmpresa(session, pasos));
        QCOMPARE(logins, (QStringList{"ana", "sinemp", "ana"}));
        QCOMPARE(listas.size(), 2);
        QVERIFY2(listas[0].endsWith(QStringLiteral("@1")), qPrintable(listas[0])); // the asked company first
        QCOMPARE(m_dialogs.errors(), QStringList{QStringLiteral("Error al iniciar sesión: La empresa 99 no existe")});
        // The login asked for company 2, but index 0 of the list is company 1, and the choice from
        // the list wins.
        QCOMPARE(session.Datos().empresa, 1);
        QCOMPARE(gStCodiEmpr, QStringLiteral("1"));

        // Three entries bring the callback to its default branch, so the login is cancelled at
        // once. The list must not be shown now, since respuestas has no answer left to take.
        logins = {"x", "x", "x"};
        QVERIFY(!hostapp::IniciarConEmpresa(session, pasos));
    }

    void baseFormLogsInAndFillsTheCompanies()
    {
        setSession(QString(), QStringLiteral("clave-ana"));
        TFrmPrueba form;
        form.FormCreate(&form);
        QVERIFY(form.DCOMCnction->Connected());
        QVERIFY(form.SesionConexion() > 0);
        QCOMPARE(form.DCOMCnction->ServerName(), QStringLiteral("ZNmItzor.ZNmItzorDmr"));
        QCOMPARE(form.cmbEmpresa->count(), 2);
        // The first fill selects the session's company and runs the handler once.
        QCOMPARE(form.EmpresaActual(), 2);
        QCOMPARE(form.cambios, QStringList{QStringLiteral("2/2/2")});

        // A change sets Tag and gStCodiEmpr and moves the company dataset first.
        form.cmbEmpresa->setCurrentIndex(form.cmbEmpresa->findData(1));
        QCOMPARE(form.cambios.value(1), QStringLiteral("1/1/1"));
        QCOMPARE(host::Application()->Tag, 1);
        QCOMPARE(gStCodiEmpr, QStringLiteral("1"));
        // Company 3 is not among the two in the selector, so the call returns false.
        QVERIFY(!form.SeleccionarEmpresa(3));

        // An error of the handler reaches the error display with its message.
        form.fallar = true;
        // The selection counts as made although the handler throws: the error goes to the display
        // and does not reach this caller. Tag is 2 afterwards because the base handler ran before
        // the throw.
        QVERIFY(form.SeleccionarEmpresa(2));
        QCOMPARE(m_dialogs.errors(), QStringList{QStringLiteral("Fallo del manejador de empresa")});
        QCOMPARE(host::Application()->Tag, 2);
    }

    void baseFormCreationFailsOnARefusedLogin()
    {
        setSession(QString(), QStringLiteral("mala"));
        TFrmPrueba form;
        try {
            form.FormCreate(&form);
            QFAIL("FormCreate did not fail");
        } catch (const rtl::Exception& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Error al iniciar sesión: ")), qPrintable(e.message()));
        }
        QVERIFY(m_dialogs.errors().isEmpty()); // it leaves the call, not the error display
        // The company handler must not run when there is no login behind the form.
        QVERIFY(form.cambios.isEmpty());
    }

    // The host with the fixture's process form, on the real server; kept as the
    // README's picture when ZALMOR_HOST_SCREENSHOT names a file.
    void hostWithAProcessForm()
    {
        setSession(QString(), QStringLiteral("clave-ana"));
        gStCodiUsua = QStringLiteral("ana");
        hostapp::THostWindow w;
        w.resize(1000, 640);
        w.show();
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN), QStringLiteral("FORMA")));
        QCOMPARE(m_dialogs.errors(), QStringList());
        // The cast also checks the kind of form: with the FORMA parameter the fixture has to
        // create a process form, not its plain one.
        auto* form = qobject_cast<TFrmFormaProcesos*>(w.Forma(0));
        QVERIFY(form);
        QCOMPARE(form->cmbEmpresa->count(), 2);
        QTRY_COMPARE(form->size(), w.Pagina(0)->size());
        const QString shot = qEnvironmentVariable("ZALMOR_HOST_SCREENSHOT");
        if (!shot.isEmpty()) {
            // Gives the widgets time to paint before the picture is taken.
            QTest::qWait(100);
            QVERIFY(w.grab().save(shot));
        }
        // Null once the form is deleted, which shows that closing the module destroyed it.
        QPointer<QWidget> guard = form;
        w.CerrarModulo(0);
        QVERIFY(!guard);
    }
};

QTEST_MAIN(TstHostSession)
#include "tst_hostsession.moc"
