// The host loads a plug-in by path, embeds its window, forwards sizes, reads its
// server identity and unloads it before the tab goes; failures are reported and the
// host keeps running.
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Ugnproce.h"
#include "host/app/HostWindow.h"
#include "host/app/Inicio.h"
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <dlfcn.h>

using hostapp::CerrarConSenales;
using hostapp::THostWindow;

namespace {

// Returns the event list that lives inside the plug-in, so the tests read what the module itself
// recorded about its calls. The module has to be loaded in this process already; otherwise the run
// ends here, because there would be no list to look at.
QStringList& fixtureEvents(const char* path)
{
    // RTLD_NOLOAD gives a handle only for a library that is already resident, so asking for the
    // events can never load the module behind the host's back. The handle is not closed, which
    // keeps the list valid after the host has unloaded the module.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        qFatal("el módulo de prueba no está cargado");
    auto fn = reinterpret_cast<QStringList* (*)()>(dlsym(handle, "fixture_events"));
    return *fn();
}

} // namespace

class TstHostPlugin : public QObject
{
    Q_OBJECT
    host::RecordingDialogService m_dialogs;

private slots:
    void initTestCase()
    {
        // Errors go to a recorder instead of a message box that would block the run; init()
        // empties it so that every test counts its own.
        host::SetDialogService(&m_dialogs);
        gStProtocolo = QStringLiteral("DCOM");
        gStParSrv = QStringLiteral("127.0.0.1:1");
        gStCodiUsua = QStringLiteral("ana");
        gStCodiEmpr = QStringLiteral("7");
    }
    void init() { m_dialogs.clear(); }

    void loadEmbedResizeIdentityUnload()
    {
        THostWindow w;
        w.resize(900, 600);
        w.show();
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
        QCOMPARE(m_dialogs.errors(), QStringList());
        QStringList& events = fixtureEvents(FIXTURE_PLUGIN);
        // The expected text is the four session values set in initTestCase, an empty field, then
        // the host's version and date joined by a semicolon. value(0) gives an empty string for an
        // empty list, so a load that recorded nothing fails the comparison instead of reading out
        // of range.
        QCOMPARE(events.value(0), QStringLiteral("load DCOM|127.0.0.1:1|ana|7||%1;%2")
                                      .arg(THostWindow::Version(), THostWindow::FechaVersion()));

        // QPointer turns null when the widget is deleted, which lets the check after CerrarModulo
        // see the destruction without touching freed memory.
        QPointer<QWidget> form = w.Forma(0);
        QVERIFY(form);
        QCOMPARE(form->parentWidget(), w.Pagina(0));
        QCOMPARE(w.Tabs()->tabText(0), QStringLiteral("Módulo de prueba"));

        // The page's size reaches the module, which sizes its form.
        w.resize(1000, 700);
        // The layout may deliver the new size later, so the macro keeps running the event loop and
        // reads the page again on each attempt. The page's own size is expected, not 1000x700,
        // since the window also holds the tab bar.
        QTRY_VERIFY(
            events.contains(QStringLiteral("tamano %1x%2").arg(w.Pagina(0)->width()).arg(w.Pagina(0)->height())));
        QCOMPARE(form->size(), w.Pagina(0)->size());

        const hostapp::ModuleIdentity id = w.Info(0).identity;
        QCOMPARE(id.guidNet, QStringLiteral("{8D0C6A52-3F1E-4B7A-9C2D-5E6F7A8B9C0D}"));
        QCOMPARE(id.nameNet, QStringLiteral("ZNmItzorBD.ZNmItzor"));
        QCOMPARE(id.publicToken, QStringLiteral("0123456789abcdef"));
        QCOMPARE(id.guidNetOle, id.guidNet);
        QCOMPARE(id.nameNetOle, id.nameNet);
        QCOMPARE(id.publicTokenOle, id.publicToken);
        // The bridge answers with the identity of the module just loaded, so it must agree with
        // what Info(0) holds.
        QCOMPARE(w.Puente().SServerName(), id.nameNet);
        QCOMPARE(w.Puente().PublicKeyToken(), id.publicToken);

        // Opening it again brings the tab forward instead of loading twice.
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
        QCOMPARE(w.ModuleCount(), 1);
        // Also through a symbolic link: a module is known by its canonical path.
        QTemporaryDir dir;
        const QString enlace = dir.filePath(QStringLiteral("libenlace.so"));
        QVERIFY(QFile::link(QStringLiteral(FIXTURE_PLUGIN), enlace));
        // With the list emptied first, an empty list after the second opening proves that the
        // module was not called again.
        events.clear();
        QVERIFY(w.AbrirModulo(enlace));
        QCOMPARE(w.ModuleCount(), 1);
        QCOMPARE(events, QStringList());
        // The stored path is still the real file's, not the link's, although the link was the last
        // path asked for.
        QCOMPARE(w.Info(0).path, QFileInfo(QStringLiteral(FIXTURE_PLUGIN)).canonicalFilePath());

        events.clear();
        w.CerrarModulo(0);
        // The order matters: the module is told to unload while its form still exists, and the
        // form is destroyed afterwards.
        QCOMPARE(events, (QStringList{QStringLiteral("unload"), QStringLiteral("form destroyed")}));
        QVERIFY(!form);
        QCOMPARE(w.ModuleCount(), 0);
        QCOMPARE(w.Tabs()->count(), 0);

        // The library stays mapped: a new load works.
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
        QCOMPARE(w.ModuleCount(), 1);
        w.CerrarModulo(0);
    }

    void quittingUnloadsFirst()
    {
        // Declared outside the block because it is read after the window has gone; the list
        // belongs to the library, not to the window.
        QStringList* events = nullptr;
        {
            THostWindow w;
            w.show();
            QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
            events = &fixtureEvents(FIXTURE_PLUGIN);
            events->clear();
            w.close();
            QCOMPARE(*events, (QStringList{QStringLiteral("unload"), QStringLiteral("form destroyed")}));
        }
        QCOMPARE(events->size(), 2); // nothing more when the window is destroyed
    }

    // "Cerrar módulo" is offered only while a module is open; a termination signal
    // closes the window as "Salir" does, unloading the module first.
    void closeActionAndSignals()
    {
        THostWindow w;
        w.show();
        QAction* cerrar = nullptr;
        // The action is found by its text, which includes the mnemonic's ampersand.
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == QStringLiteral("&Cerrar módulo"))
                cerrar = a;
        QVERIFY(cerrar);
        QVERIFY(!cerrar->isEnabled());
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
        QVERIFY(cerrar->isEnabled());

        QStringList& events = fixtureEvents(FIXTURE_PLUGIN);
        events.clear();
        CerrarConSenales(&w);
        // raise() delivers the signal to this thread before it returns. Without the handlers
        // installed just before, SIGTERM would end the test process.
        QVERIFY(::raise(SIGTERM) == 0);
        // The window may close later, from the event loop, so the count is polled rather than
        // compared once.
        QTRY_COMPARE(w.ModuleCount(), 0);
        QCOMPARE(events, (QStringList{QStringLiteral("unload"), QStringLiteral("form destroyed")}));
        QVERIFY(!w.isVisible());
        QVERIFY(!cerrar->isEnabled());
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parametros");
        QTest::addColumn<QString>("message");
        QTest::newRow("entry point missing") << QStringLiteral(FIXTURE_MISSING) << QString()
                                             << QStringLiteral("le falta el punto de entrada ZOpUnLoadDll");
        QTest::newRow("load raises") << QStringLiteral(FIXTURE_PLUGIN) << QStringLiteral("RAISE")
                                     << QStringLiteral("Fallo de prueba al crear la forma");
        // TEXTFILE is a marker, not a path: the test swaps it for a file in its own temporary
        // directory, which does not exist yet when the rows are built.
        QTest::newRow("not a library") << QStringLiteral("TEXTFILE") << QString()
                                       << QStringLiteral("No se pudo cargar el módulo");
        QTest::newRow("no such file") << QStringLiteral("/nonexistent/libx.so") << QString()
                                      << QStringLiteral("No se encontró el módulo /nonexistent/libx.so");
    }
    void failuresAreReported()
    {
        QFETCH(QString, path);
        QFETCH(QString, parametros);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (path == QLatin1String("TEXTFILE")) {
            path = dir.filePath(QStringLiteral("libtexto.so"));
            // The file object ends with this block, which flushes and closes the file before the
            // host tries to load it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no es una biblioteca\n");
        }
        THostWindow w;
        w.show();
        QVERIFY(!w.AbrirModulo(path, parametros));
        // One failure gives exactly one message, and neither a module nor an empty tab is left
        // behind.
        QCOMPARE(m_dialogs.errors().size(), 1);
        QVERIFY2(m_dialogs.errors().first().contains(message), qPrintable(m_dialogs.errors().first()));
        QCOMPARE(w.ModuleCount(), 0);
        QCOMPARE(w.Tabs()->count(), 0);
        if (parametros == QLatin1String("RAISE"))
            QVERIFY(fixtureEvents(FIXTURE_PLUGIN).contains(QStringLiteral("unload")));
        // The host keeps working after the failure.
        QVERIFY(w.AbrirModulo(QStringLiteral(FIXTURE_PLUGIN)));
        w.CerrarModulo(0);
    }
};

QTEST_MAIN(TstHostPlugin)
#include "tst_hostplugin.moc"
