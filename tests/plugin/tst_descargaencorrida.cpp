// The module unloaded the host's way while a run waits: its tab closed, or the host's
// window closed inside the host's event loop. The monitor goes at once; the form, the
// library module and the movement module only once the run has done everything,
// download and cleanup included.
#include "../process/RunForm.h"
#include "../process/RunServer.h"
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

class TstDescargaEnCorrida : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    host::RecordingDialogService m_dialogs;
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
        QCOMPARE(m_dialogs.errors(), QStringList());
        const QStringList msgs = m_dialogs.messages();
        QCOMPARE(msgs.size(), 2);
        QVERIFY2(msgs[1].endsWith(QStringLiteral("Proceso Terminado Exitosamente.")), qPrintable(msgs[1]));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 1);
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

    // The host's window closed: its event loop returns only after the run has ended.
    void hostWindowClosed()
    {
        cargar();
        bool terminada = false;
        QTimer::singleShot(0, qApp, [&] {
            QTest::mouseClick(m_form->BitBtnAcepta, Qt::LeftButton);
            terminada = true;
            QCoreApplication::quit(); // in case the window's close did not end the loop
        });
        duringWait(*m_server, m_form->BitBtnAcepta, [this] {
            m_window->close();
            anotar();
        });

        QApplication::exec();

        QVERIFY(terminada);
        verificarFinal();
    }
};

QTEST_MAIN(TstDescargaEnCorrida)
#include "tst_descargaencorrida.moc"
