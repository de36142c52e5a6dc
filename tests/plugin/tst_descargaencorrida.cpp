// The module closed while a run waits. Unloaded at once (a host that does not ask): the
// monitor goes at once; the form, the library module and the movement module only once
// the run has done everything, download and cleanup included. Closed by the user in
// zalmor-host: the form asks, and closes after the run or not at all.
#include "tests/common/RunForm.h"
#include "tests/common/RunServer.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/app/HostWindow.h"
#include "library/UGnLibre.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "progress/UEstProc.h"
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace runtest;

// The tabs the host shows at each message box.
class Dialogos : public host::RecordingDialogService
{
public:
    QPointer<hostapp::THostWindow> ventana;
    QList<int> modulos;

    host::MsgResult MessageBox(const QString& title, const QString& text, host::MsgIcon icon,
                               host::MsgButtons buttons) override
    {
        modulos << (ventana && ventana->isVisible() ? ventana->ModuleCount() : 0);
        return RecordingDialogService::MessageBox(title, text, icon, buttons);
    }
};

class TstDescargaEnCorrida : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    Dialogos m_dialogs;
    std::unique_ptr<hostapp::THostWindow> m_window;
    QPointer<TFrmNmItzor> m_form;
    QPointer<TDtmGnLibre> m_libreria;
    QPointer<TDtmNmItzor> m_movimientos;

    // What the unload left while the run still waited.
    struct Durante
    {
        bool vivos = false, oculta = false, sinMonitor = false, referenciasVacias = false;
    } m_durante;

    void cargar()
    {
        m_server = std::make_unique<Server>(QStringLiteral("sqlite"));
        m_server->session();
        gInSessionID = m_server->hostSession();
        host::Application()->Tag = kEmpresa;
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path();
        m_window = std::make_unique<hostapp::THostWindow>();
        m_window->resize(1000, 700);
        m_window->show();
        QVERIFY(m_window->AbrirModulo(QStringLiteral(CNMITZOR_PLUGIN)));
        m_form = FrmNmItzor;
        m_libreria = DtmGnLibre;
        m_movimientos = DtmNmItzor;
        QVERIFY(m_form && m_libreria && m_movimientos);
        fillForm(*m_form, m_folder);
        m_dialogs.clear();
        m_dialogs.ventana = m_window.get();
        m_dialogs.modulos.clear();
    }

    void anotar()
    {
        m_durante.vivos = m_form && m_libreria && m_movimientos;
        m_durante.oculta = m_form && !m_form->isVisible() && !m_form->parent();
        m_durante.sinMonitor = !gEstTimer;
        m_durante.referenciasVacias = !FrmNmItzor && !DtmGnLibre && !DtmNmItzor;
    }

    void verificarFinal()
    {
        QVERIFY(m_durante.vivos);
        QVERIFY(m_durante.oculta);
        QVERIFY(m_durante.sinMonitor);
        QVERIFY(m_durante.referenciasVacias);
        QVERIFY(!m_form && !m_libreria && !m_movimientos);
        verificarCorrida(2);
    }

    // The run ended well, its result the last of `mensajes` boxes: the file here, none
    // left on the server, the registry cleared.
    void verificarCorrida(int mensajes)
    {
        QCOMPARE(m_dialogs.errors(), QStringList());
        const QStringList msgs = m_dialogs.messages();
        QCOMPARE(msgs.size(), mensajes);
        QVERIFY2(msgs.last().endsWith(QStringLiteral("Proceso Terminado Exitosamente.")), qPrintable(msgs.last()));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 2); // the file and its control
        QCOMPARE(QDir(m_server->env.backend->userFolder(kUser)).entryList(QDir::Files), QStringList());
        QSqlQuery q = m_server->db().query();
        server::Database::exec(q, "SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = :S", {{"S", gInSessionID}});
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

private slots:
    void initTestCase()
    {
        qputenv("ZALMOR_HOME", QFile::encodeName(m_home.path()));
        host::SetDialogService(&m_dialogs);
    }
    void init() { m_durante = {}; }
    void cleanup()
    {
        m_window.reset();
        m_server.reset();
        m_dir.reset();
    }

    // The tab closed while the monitor polls: nothing of the monitor runs after it.
    void tabClosed()
    {
        cargar();
        duringWait(*m_server, m_form->BitBtnAcepta, [this] {
            m_form->BitBtnActualizar->click();
            QVERIFY(gEstTimer && gEstTimer->Timer()->isActive());
            m_window->CerrarModulo(0);
            anotar();
        });

        QTest::mouseClick(m_form->BitBtnAcepta, Qt::LeftButton);

        verificarFinal();
    }

    // The user closes the form while the run waits: by its close button, its tab's
    // close box or the host's window. The run is asked about first; on yes the form
    // and then the window close only once the run has downloaded the file, cleaned up
    // and shown its result; on no nothing closes.
    void closedByTheUser_data()
    {
        QTest::addColumn<QString>("como");
        QTest::addColumn<bool>("si");
        for (const char* como : {"boton", "pestana", "ventana"}) {
            QTest::addRow("%s, si", como) << QString::fromLatin1(como) << true;
            QTest::addRow("%s, no", como) << QString::fromLatin1(como) << false;
        }
    }
    void closedByTheUser()
    {
        QFETCH(QString, como);
        QFETCH(bool, si);
        cargar();
        m_dialogs.queueAnswer(host::MsgResult::Ok); // the information message
        m_dialogs.queueAnswer(si ? host::MsgResult::Yes : host::MsgResult::No);
        bool terminada = false;
        QTimer::singleShot(0, qApp, [&] {
            QTest::mouseClick(m_form->BitBtnAcepta, Qt::LeftButton);
            terminada = true;
        });
        bool enSuPestana = false;
        duringWait(*m_server, m_form->BitBtnAcepta, [&] {
            if (como == QLatin1String("boton"))
                QTest::mouseClick(m_form->BitBtnCancela, Qt::LeftButton);
            else if (como == QLatin1String("pestana"))
                emit m_window->Tabs()->tabCloseRequested(0);
            else
                m_window->close();
            QCoreApplication::processEvents();
            enSuPestana = m_form && m_form->isVisible() && m_form->parentWidget() == m_window->Pagina(0) &&
                          m_window->ModuleCount() == 1 && m_window->isVisible();
        });
        // A loop of the test's own: quitting the application would close the window.
        QEventLoop bucle;
        QTimer::singleShot(20000, &bucle, &QEventLoop::quit);
        QTimer fin;
        QObject::connect(&fin, &QTimer::timeout, &bucle, [&] {
            if (terminada && (!si || m_window->ModuleCount() == 0))
                bucle.quit();
        });
        fin.start(10);
        bucle.exec();

        QVERIFY(terminada);
        QVERIFY(enSuPestana);
        verificarCorrida(3);
        QCOMPARE(m_dialogs.messages().value(1),
                 QStringLiteral("El proceso sigue en el servidor. ¿Desea cerrar la forma al terminar?"));
        QCOMPARE(m_dialogs.modulos, (QList<int>{1, 1, 1}));

        QCOMPARE(m_window->ModuleCount(), si ? 0 : 1);
        QCOMPARE(bool(m_form), !si);
        QCOMPARE(bool(m_libreria), !si);
        QCOMPARE(m_window->isVisible(), !(si && como == QLatin1String("ventana")));
        if (!si) {
            QVERIFY(m_form->BitBtnAcepta->isEnabled());
            QVERIFY(!m_form->CierrePendiente());
        }
    }
};

QTEST_MAIN(TstDescargaEnCorrida)
#include "tst_descargaencorrida.moc"
