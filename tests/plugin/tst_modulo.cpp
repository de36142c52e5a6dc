// The accounting-interface module loaded the host's way: by path into zalmor-host's
// window, logging in from inside the loaded module to the real server installed in
// process. The entry points the host never calls are reached with dlsym.
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Ugnproce.h"
#include "host/WideStrings.h"
#include "host/app/HostWindow.h"
#include "library/UGnLibre.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "progress/UEstProc.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include "tests/common/ServerTestEnv.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <dlfcn.h>

using hostapp::THostWindow;

namespace {

// Written to the settings file by initTestCase and compared with what the module reports, so a
// change here reaches both sides. The text must keep a form the module accepts, with braces round
// the id, or the load falls back to its default and the comparisons fail.
const QString kGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kToken = QStringLiteral("00112233aabbccdd");

// Opens the module anew on each call. The loader gives back the same library for a path already
// loaded and only raises its count, and nothing here closes the handle, so the module and its
// static data last for the whole process and pass from one test to the next.
void* modulo()
{
    void* handle = dlopen(CNMITZOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qFatal("no se pudo cargar el módulo: %s", dlerror());
    return handle;
}

// The cast from dlsym is unchecked: Fn must be the exact signature of the routine named, since a
// wrong pair would compile and then call with the wrong arguments.
template <typename Fn> Fn entrada(const char* nombre)
{
    auto fn = reinterpret_cast<Fn>(dlsym(modulo(), nombre));
    if (!fn)
        qFatal("falta el punto de entrada %s", nombre);
    return fn;
}

// Nine arguments of a load; a null entry is a null pointer.
struct Args
{
    // Both load helpers read exactly eight entries without checking the size. Entry i is position
    // i + 2 of the call, so t[0] is position 2 and t[7] is position 9, the version and date.
    QList<std::optional<QString>> t; // positions 2 to 9
};

// Loads through the wide-character entry point and returns the value the module gives back, which
// is the form's window id. The pointers borrow the buffers of the strings in a, which must outlive
// the call. An empty QString still gives a pointer, to its terminator, so an empty text and a null
// one reach the module as different things.
quintptr cargarW(const Args& a)
{
    const char16_t* p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = a.t[i] ? reinterpret_cast<const char16_t*>(a.t[i]->utf16()) : nullptr;
    return entrada<ZOpLoadDllWFn>("ZOpLoadDllW")(nullptr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

// The same load through the OLE entry point. The holders own the strings, and the vector keeps
// them alive until the call has returned; p only borrows from them.
quintptr cargarOle(const Args& a)
{
    std::vector<std::unique_ptr<host::OleStrHolder>> h;
    host::TOleStr p[8];
    for (int i = 0; i < 8; ++i) {
        h.push_back(a.t[i] ? std::make_unique<host::OleStrHolder>(*a.t[i]) : std::make_unique<host::OleStrHolder>());
        p[i] = h.back()->get();
    }
    // A value the module must never read.
    return entrada<ZOpLoadDllFn>("ZOpLoadDll")(reinterpret_cast<void*>(quintptr(0xdead)), p[0], p[1], p[2], p[3], p[4],
                                               p[5], p[6], p[7]);
}

// Called by tests and again by cleanup, so it often runs with nothing loaded; the module has to
// take that as a call with no effect.
void descargar()
{
    entrada<ZOpUnLoadDllFn>("ZOpUnLoadDll")();
}

// The user's query of January 2024 on the types given.
void consultar(TFrmNmItzor& form, std::initializer_list<QCheckBox*> tipos)
{
    // The dates are written in the format in force, so the form can read them back whatever the
    // locale. The boxes given are only ticked, and those a caller ticked earlier stay so. The
    // click runs the query before it returns, which lets callers check the rows at once.
    const QString formato = rtl::FormatSettings().ShortDateFormat;
    form.EdtFecInic->setText(rtl::FormatDateTime(formato, rtl::EncodeDate(2024, 1, 1)));
    form.EdtFecFina->setText(rtl::FormatDateTime(formato, rtl::EncodeDate(2024, 1, 31)));
    for (QCheckBox* tipo : tipos)
        tipo->setChecked(true);
    form.ZRDBQbe1->click();
}

} // namespace

// Drives one module through many loads and unloads in a single process. The tests share the
// server, the recorded dialogs and the session globals: init sets the globals a load logs in with,
// each test loads through the host window or a cargar helper, and cleanup unloads and checks that
// no instance is left. A test that changes the session needs no undo, because init sets it again.
class TstModulo : public QObject
{
    Q_OBJECT
    std::unique_ptr<servertest::SharedServer> m_server;
    // Stands in for the real dialogs, which would wait for a user, and keeps their texts for the
    // tests to read.
    host::RecordingDialogService m_dialogs;

    // Fills in what the load reads to log in. The company is given twice, as text and as the
    // application's Tag, and both must name the same one. Passing a wrong clave makes the load
    // fail at its login.
    void sesion(const QString& clave = QStringLiteral("clave-ana"))
    {
        gStProtocolo = QStringLiteral("DCOM");
        gStAliasCnx = QStringLiteral("ZALMOR");
        gStParSrv.clear();
        gStCodiUsua = QStringLiteral("ana");
        gStPassUsua = clave;
        gStCodiEmpr = QStringLiteral("2");
        host::Application()->Tag = 2;
    }

private slots:
    // The order matters: the server's folder exists first, then the environment variable names it,
    // then the settings file is written there. All of it comes before the first load, because the
    // identity is read once per process and a later change to the file would not be seen.
    void initTestCase()
    {
        // In process only; its folder is the home, laid out as the embedded server's.
        m_server = std::make_unique<servertest::SharedServer>(
            QList<servertest::User>{{"ana", "clave-ana", {1, 2}, false, "A"}}, server::ServerOptions{});
        const QDir home(m_server->dir.path());
        qputenv("ZALMOR_HOME", QFile::encodeName(home.path()));
        QVERIFY(home.mkpath(QStringLiteral("Version")));
        QFile ini(home.filePath(QStringLiteral("Version/Textos.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The bridge's class id is left to its default.
        ini.write("[CNmItzor]\r\nServerGUID=" + kGuid.toLatin1() + "\r\nPublicKeyToken=" + kToken.toLatin1() + "\r\n");
        ini.close();

        // Only the address is handed over; the test object keeps the service and outlives its use
        // by the tests.
        host::SetDialogService(&m_dialogs);
    }
    void init()
    {
        // Without this, the errors of one test would show up in the next one's check that there
        // were none.
        m_dialogs.clear();
        sesion();
    }
    // Runs after failed tests too, so a form left by an early return does not reach the next test.
    void cleanup()
    {
        descargar();
        QVERIFY(!FrmNmItzor && !DtmNmItzor && !DtmGnLibre);
    }

    // Runs first, before any load of the process.
    void unloadBeforeLoadFreesNothing()
    {
        // QtTest runs the slots in the order they are declared, so this one has to stay above
        // every test that loads. With no form, the unload and both resize calls must leave the
        // application's component count as it was.
        const int antes = host::Application()->ComponentCount();
        descargar();
        entrada<CambiarTamanoFn>("CambiarTamano")(800, 600);
        entrada<CambiarAlturaFn>("CambiarAltura")(500);
        QCOMPARE(host::Application()->ComponentCount(), antes);
    }

    // Follows one module through the host from opening to closing: the tab and form, the
    // ownership, the session globals, the identity, a query, and the form's own close button.
    void hostLoadsAndUnloadsTheForm()
    {
        THostWindow w;
        w.resize(1100, 720);
        w.show();
        // The result is kept and checked after the dialogs, so that a failed load is reported with
        // the error text and not just as a false value.
        const bool abierto = w.AbrirModulo(QStringLiteral(CNMITZOR_PLUGIN));
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        QVERIFY(abierto);
        QCOMPARE(w.Tabs()->tabText(0), QStringLiteral("Interfaz TZOR"));

        QPointer<TFrmNmItzor> form = qobject_cast<TFrmNmItzor*>(w.Forma(0));
        QVERIFY(form);
        QCOMPARE(form.data(), FrmNmItzor.data());
        QCOMPARE(form->windowTitle(), QStringLiteral("FrmNmItzor - "));
        // The page's size may reach the form only once events are processed, so the check retries
        // instead of looking once.
        QTRY_COMPARE(form->size(), w.Pagina(0)->size());

        // Owned by the application, in the order of their creation.
        host::TApplication* app = host::Application();
        QCOMPARE(app->FindComponent(QStringLiteral("DtmNmItzor")), DtmNmItzor.data());
        QCOMPARE(app->FindComponent(QStringLiteral("DtmGnLibre")), static_cast<QObject*>(DtmGnLibre.data()));
        QCOMPARE(app->FindComponent(QStringLiteral("FrmNmItzor")), static_cast<QObject*>(form.data()));
        // The cast makes both sides the same interface pointer, which the comparison needs.
        QCOMPARE(DtmNmItzor->CdsNmItzor->RemoteServer(), static_cast<data::IProviderClient*>(form->DCOMCnction));

        // The session and identity as the load left them.
        QCOMPARE(gStNombProg, QStringLiteral("ZNmItzor"));
        QCOMPARE(gStVersionCliente, THostWindow::Version());
        QCOMPARE(gStFechaCliente, THostWindow::FechaVersion());
        QCOMPARE(gStServerGUID, kGuid);
        QCOMPARE(gStServerName, QStringLiteral("ZNmItzor.ZNmItzorDmr"));
        QCOMPARE(gStServerNameNet, QStringLiteral("ZNmItzorBD.ZNmItzor"));
        QCOMPARE(gStPublicKeyToken, kToken);
        // The settings file leaves this id out, so only its form is checked: 32 hexadecimal
        // digits, 4 hyphens and 2 braces make 38 characters.
        QCOMPARE(gStServerGUIDNet.size(), 38);
        QCOMPARE(form->DCOMCnction->ServerGUID(), kGuid);
        // What the host gathered from the module's entry points. The wide and the OLE routines
        // must agree with each other and with the globals.
        const hostapp::ModuleIdentity id = w.Info(0).identity;
        QCOMPARE(id.guidNet, gStServerGUIDNet);
        QCOMPARE(id.nameNet, gStServerNameNet);
        QCOMPARE(id.publicToken, kToken);
        QCOMPARE(id.guidNetOle, id.guidNet);
        QCOMPARE(id.nameNetOle, id.nameNet);
        QCOMPARE(id.publicTokenOle, id.publicToken);

        // The company of the session reached the library module.
        QCOMPARE(DtmGnLibre->gSmCodigoEmpresa, qint16(2));
        QCOMPARE(DtmGnLibre->gStCodUsua, QStringLiteral("ana"));
        QCOMPARE(DtmGnLibre->gStCodProg, QStringLiteral("ZNmItzor"));

        // Opens on the preview, the statistics hidden.
        QCOMPARE(form->PgeProceso->currentWidget(), form->TbsRegistros);
        QVERIFY(!form->PgeProceso->isTabVisible(form->PgeProceso->indexOf(form->TbsProgreso)));
        QVERIFY(!form->BitBtnErrores->isEnabled());
        QVERIFY(form->ZRDBQbe1->isEnabled() && form->cmbEmpresa->isEnabled() && form->DBGFrm->isEnabled());

        // A query on the demo month, as the user makes it.
        const QString formato = rtl::FormatSettings().ShortDateFormat;
        form->EdtFecInic->setText(rtl::FormatDateTime(formato, rtl::EncodeDate(2024, 1, 1)));
        form->EdtFecFina->setText(rtl::FormatDateTime(formato, rtl::EncodeDate(2024, 1, 31)));
        form->chkNomina->setChecked(true);
        form->chkSegSocial->setChecked(true);
        form->EdtTexCabe->setText(QStringLiteral("Interfaz contable enero 2024"));
        form->EdtFilePath->setText(m_server->dir.path());
        form->ZRDBQbe1->click();
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        const int filas = DtmNmItzor->CdsNmItzor->RecordCount();
        // An empty result would let the row count and label checks below pass with nothing shown.
        QVERIFY(filas > 0);
        QCOMPARE(form->DBGFrm->model()->rowCount(), filas);
        QCOMPARE(form->LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(filas));
        // Pictures are taken only when the variable is set. The waits let the window paint before
        // it is grabbed. A path of form.png gives a second picture, form-parametros.png, of the
        // parameters tab.
        const QString shot = qEnvironmentVariable("ZALMOR_FORM_SCREENSHOT");
        if (!shot.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(w.grab().save(shot));
            form->PgeProceso->setCurrentWidget(form->TabSheet1);
            QTest::qWait(50);
            QVERIFY(w.grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-parametros.png"))));
        }

        // The form's own close button closes its tab and unloads the module.
        QPointer<TDtmNmItzor> dtm = DtmNmItzor.data();
        QPointer<TDtmGnLibre> lib = DtmGnLibre.data();
        form->BitBtnCancela->click();
        // The tab may close after the click has returned, so the count is awaited.
        QTRY_COMPARE(w.ModuleCount(), 0);
        QVERIFY(!form && !dtm && !lib);
        QVERIFY(!app->FindComponent(QStringLiteral("FrmNmItzor")));
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
    }

    // Eleven rows: three cases in each of the two string forms, and five more in one form only.
    void loadArguments_data()
    {
        QTest::addColumn<bool>("ole");
        QTest::addColumn<QStringList>("texts");  // positions 2 to 9; "<null>" is a null pointer
        QTest::addColumn<QString>("parHpv");     // gStParHpv after the load
        QTest::addColumn<QStringList>("params"); // gSlParams after the load; "<host's>" untouched
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fecha");
        const QString n = QStringLiteral("<null>");
        const QStringList nulos{n, n, n, n, n, n, n, n};
        const QStringList vacios{"", "", "", "", "", "", "", ""};
        // Takes the list by value, so the base stays as it was for the next row. The position is
        // the argument's place in the call: con(vacios, 9, "2.1") sets index 7.
        auto con = [](QStringList base, int posicion, const QString& valor) {
            base[posicion - 2] = valor;
            return base;
        };
        const QStringList anfitrion{QStringLiteral("<host's>")};
        for (bool ole : {false, true}) {
            const char* forma = ole ? "OLE" : "W";
            QTest::addRow("%s null texts", forma) << ole << nulos << "" << anfitrion << ""
                                                  << "";
            QTest::addRow("%s empty texts", forma) << ole << vacios << "" << anfitrion << ""
                                                   << "";
            // The last argument carries two values split at the semicolon: the version, then the
            // date. The rows further down cover a missing date, a third part and an empty version.
            QTest::addRow("%s version and date", forma)
                << ole << con(vacios, 9, "2.1;2024-02-01") << "" << anfitrion << "2.1"
                << "2024-02-01";
        }
        QTest::newRow("version alone") << false << con(vacios, 9, "2.1") << "" << anfitrion << "2.1"
                                       << "";
        QTest::newRow("third part ignored") << true << con(vacios, 9, "2.1;2024-02-01;x") << "" << anfitrion << "2.1"
                                            << "2024-02-01";
        QTest::newRow("begins with the semicolon") << false << con(vacios, 9, ";2024-02-01") << "" << anfitrion << ""
                                                   << "2024-02-01";
        // A text of blanks alone is kept as it stands in gStParHpv, and no parameter list is made
        // from it.
        QTest::newRow("blank parameter text") << false << con(vacios, 8, " \t ") << " \t " << anfitrion << ""
                                              << "";
        // The quoted part goes to gStParHpv without its quotes, and the words around it become a
        // new list: uno, dos.
        QTest::newRow("conditional parameter text") << true << con(vacios, 8, "uno \"AND COD_EMPL = 7\" dos")
                                                    << "AND COD_EMPL = 7" << QStringList{"uno", "dos"} << ""
                                                    << "";
    }
    void loadArguments()
    {
        QFETCH(bool, ole);
        QFETCH(QStringList, texts);
        QFETCH(QString, parHpv);
        QFETCH(QStringList, params);
        QFETCH(QString, version);
        QFETCH(QString, fecha);
        Args a;
        for (const QString& t : texts)
            a.t << (t == QLatin1String("<null>") ? std::nullopt : std::optional<QString>(t));
        // A list of the caller's own, put in the global before the load, to tell a load that
        // leaves it alone from one that puts another in its place.
        QStringList delAnfitrion{QStringLiteral("<host's>")};
        gSlParams = &delAnfitrion;
        // A marker no row expects, so an empty result proves that the load wrote the value and did
        // not merely leave it.
        gStVersionCliente = gStFechaCliente = QStringLiteral("antes");
        const quintptr wid = ole ? cargarOle(a) : cargarW(a);
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        QVERIFY(FrmNmItzor);
        QCOMPARE(QWidget::find(WId(wid)), static_cast<QWidget*>(FrmNmItzor.data()));
        // sesion had set DCOM, so the empty text found here shows that the load overwrites the
        // protocol even when given a null pointer.
        QCOMPARE(gStProtocolo, texts[0] == QLatin1String("<null>") ? QString() : texts[0]);
        QCOMPARE(gStParHpv, parHpv);
        QVERIFY(gSlParams);
        QCOMPARE(*gSlParams, params);
        // A different address means the load allocated a list, which the test now has to free. The
        // other one is a local variable and must not be deleted.
        if (gSlParams != &delAnfitrion)
            delete gSlParams;
        // The local list ends with this function, so the global must not go on pointing to it.
        gSlParams = nullptr;
        QCOMPARE(gStVersionCliente, version);
        QCOMPARE(gStFechaCliente, fecha);
    }

    void resizesReachTheForm()
    {
        // These are empty strings inside filled optionals, so the module gets pointers to empty
        // texts, not null pointers.
        cargarW(Args{{QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()}});
        TFrmNmItzor* form = FrmNmItzor;
        QVERIFY(form);
        form->show();
        entrada<CambiarTamanoFn>("CambiarTamano")(800, 600);
        QCOMPARE(form->size(), QSize(800, 600));
        // Only the height is passed; the width stays at the 800 of the call before.
        entrada<CambiarAlturaFn>("CambiarAltura")(500);
        QCOMPARE(form->size(), QSize(800, 500));
        // The refresh button stays centred on its tab.
        QCOMPARE(form->BitBtnActualizar->x(), (form->TbsProgreso->width() - form->BitBtnActualizar->width()) / 2);

        auto tamanoW = entrada<CambiarTamanoWFn>("CambiarTamanoW");
        // Passes a size as text. The guard frees both strings even when the module throws, as it
        // does in the five calls below that expect an error.
        auto w = [&](const char* ancho, const char* alto) {
            host::TWideStr a = host::WideStrAlloc(QString::fromLatin1(ancho));
            host::TWideStr b = host::WideStrAlloc(QString::fromLatin1(alto));
            auto liberar = qScopeGuard([&] {
                host::WideStrFree(a);
                host::WideStrFree(b);
            });
            tamanoW(a, b);
        };
        w("810", "610");
        QCOMPARE(form->size(), QSize(810, 610));
        QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, w("ochocientos", "600"));
        QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, w("800", "6x"));
        // The runtime's hexadecimal forms are not sizes.
        QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, w("$20", "600"));
        QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, w("800", "x1"));
        QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, w("0x320", "600"));
        // A bad value in either place must leave the size whole: "800" with "6x" does not apply
        // the width alone.
        QCOMPARE(form->size(), QSize(810, 610));

        // With the form gone, all three resize routines must return quietly, even for sizes that
        // are valid.
        descargar();
        entrada<CambiarTamanoFn>("CambiarTamano")(300, 200);
        w("300", "200");
        entrada<CambiarAlturaFn>("CambiarAltura")(100);
    }

    // Checks each identity text through both of its entry points, which differ in ownership: the
    // wide one lends the module's own text, the OLE one gives the caller a new string. No load is
    // made here.
    void identityRoutines()
    {
        const char16_t* primero = nullptr;
        const char16_t* segundo = nullptr;
        struct Par
        {
            const char* w;
            const char* ole;
            QString esperado;
        };
        // The first expected value comes from the global filled by earlier loads, since the
        // settings file does not fix that id.
        const Par pares[] = {{"getServerGuidNetW", "getServerGuidNet", gStServerGUIDNet},
                             {"getServerNameNetW", "getServerNameNet", QStringLiteral("ZNmItzorBD.ZNmItzor")},
                             {"getServerPublicTW", "getServerPublicT", kToken}};
        for (const Par& p : pares) {
            auto fw = entrada<GetServerTextWFn>(p.w);
            fw(&primero);
            fw(&segundo);
            // One text the module keeps: the same address every time.
            QVERIFY(primero && primero == segundo);
            QCOMPARE(host::PWideCharToQString(primero), p.esperado);

            // The holders take over the returned strings and free them. Both strings are alive
            // when the addresses are compared, so equal addresses could not come from memory freed
            // and used again.
            host::OleStrHolder a, b;
            a.reset(entrada<GetServerTextFn>(p.ole)());
            b.reset(entrada<GetServerTextFn>(p.ole)());
            QVERIFY(a.get() != b.get());
            // The length is in characters, not bytes: a 38-character id must give 38, not 76.
            QCOMPARE(host::SysStringLen(a.get()), quint32(p.esperado.size()));
            QCOMPARE(host::OleStrToQString(a.get()), p.esperado);
        }
    }

    // A refused login leaves the load with its error; what the load created stays
    // referenced until the unload, which frees it once.
    void refusedLoginLeavesTheLoad()
    {
        sesion(QStringLiteral("mala"));
        const int antes = host::Application()->ComponentCount();
        // The exception is caught by hand because its text is checked as well. QFAIL returns from
        // the test and throws nothing, so the handler cannot hide a load that succeeded.
        try {
            cargarW(Args{{QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()}});
            QFAIL("the load did not fail");
        } catch (const rtl::Exception& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Error al iniciar sesión: ")), qPrintable(e.message()));
        }
        // The two data modules exist before the login and the form is not registered until after
        // it, so the count grows by 2 here where a full load adds 3. The dataset is still without
        // a connection.
        QVERIFY(DtmNmItzor && DtmGnLibre);
        QVERIFY(!FrmNmItzor);
        QVERIFY(!host::Application()->FindComponent(QStringLiteral("FrmNmItzor")));
        QCOMPARE(DtmNmItzor->CdsNmItzor->RemoteServer(), nullptr);
        QCOMPARE(host::Application()->ComponentCount(), antes + 2);
        descargar();
        QCOMPARE(host::Application()->ComponentCount(), antes);

        // The host's path: the error shown, the unload right after, nothing left.
        THostWindow w;
        // The host must turn the same exception into a false result and a single dialog, and must
        // unload by itself: the count is back at its start with no call to descargar here.
        QVERIFY(!w.AbrirModulo(QStringLiteral(CNMITZOR_PLUGIN)));
        QCOMPARE(m_dialogs.errors().size(), 1);
        QVERIFY2(m_dialogs.errors().first().contains(QStringLiteral("Error al iniciar sesión: ")),
                 qPrintable(m_dialogs.errors().first()));
        QCOMPARE(host::Application()->ComponentCount(), antes);
        QCOMPARE(w.ModuleCount(), 0);
    }

    // A second load makes a second set; each form works on its own; the unload frees
    // the newest.
    void secondLoadMakesASecondSet()
    {
        const int antes = host::Application()->ComponentCount();
        const Args a{{QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()}};
        // The globals hold only the latest set, so the first set's pointers are taken before the
        // second load replaces them.
        cargarW(a);
        QPointer<TFrmNmItzor> primera = FrmNmItzor.data();
        QPointer<TDtmNmItzor> primerDtm = DtmNmItzor.data();
        QPointer<TDtmGnLibre> primeraLib = DtmGnLibre.data();
        cargarW(a);
        QPointer<TFrmNmItzor> segunda = FrmNmItzor.data();
        QVERIFY(primera && segunda && primera != segunda);
        QCOMPARE(DtmNmItzor->CdsNmItzor->RemoteServer(), static_cast<data::IProviderClient*>(segunda->DCOMCnction));
        // Two sets of three: a form and two data modules each.
        QCOMPARE(host::Application()->ComponentCount(), antes + 6);

        // The second form's preview, then the first form's query of other types: each
        // statement, dataset, count and company stay with their own form.
        consultar(*segunda, {segunda->chkNomina});
        SClientDataSet* suyo = DtmNmItzor->CdsNmItzor;
        // Copies of the second form's statement and row count, taken before the first form's
        // query, to show afterwards that the query did not touch them.
        const QStringList sentencia = suyo->SQL();
        const int filas = suyo->RecordCount();
        QVERIFY(filas > 0);
        consultar(*primera, {primera->chkSegSocial, primera->chkProvisi});
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        SClientDataSet* primero = primerDtm->CdsNmItzor;
        QVERIFY(primero->Active() && primero->RecordCount() > 0);
        // Index 15 is the line that filters by type: S and P for the first form's two boxes, N for
        // the second's. value() gives an empty text if the statement is shorter, so the comparison
        // fails instead of the process stopping.
        QCOMPARE(primero->SQL().value(15), QStringLiteral("AND D.TIP_CONT IN ('S','P')"));
        QVERIFY(suyo->Active());
        QCOMPARE(suyo->SQL(), sentencia);
        QCOMPARE(sentencia.value(15), QStringLiteral("AND D.TIP_CONT IN ('N')"));
        QCOMPARE(segunda->DBGFrm->model()->rowCount(), filas);
        QCOMPARE(primera->LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(primero->RecordCount()));
        QCOMPARE(segunda->LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(filas));
        // Changing the first form's company must reach its own library module only; the second's
        // stays at 2.
        QVERIFY(primera->SeleccionarEmpresa(1));
        QCOMPARE(primeraLib->gSmCodigoEmpresa, qint16(1));
        QCOMPARE(DtmGnLibre->gSmCodigoEmpresa, qint16(2));
        descargar();
        // One set of three is gone, so the count falls from 6 to 3 above the start. The module no
        // longer refers to the first set, which is why the test deletes it below.
        QVERIFY(primera && primerDtm && primeraLib && !segunda);
        QCOMPARE(host::Application()->ComponentCount(), antes + 3);
        // What the module has not freed is the application's.
        delete primera.data();
        delete primeraLib.data();
        delete primerDtm.data();
        QCOMPARE(host::Application()->ComponentCount(), antes);
    }

    // A copy of the module in another folder is another module to the host: closing
    // one's tab frees only that one's form.
    void twoCopiesInTheHost()
    {
        // Declared before the window, so the window is destroyed first and the folder with the
        // copied library is removed after it.
        QTemporaryDir copias;
        const QString copia = copias.filePath(QStringLiteral("libCNmItzorCopia.so"));
        // The loader recognises a library by its file, so a real copy is loaded separately, with
        // static data of its own. A link to the same file would give the first library again.
        QVERIFY(QFile::copy(QStringLiteral(CNMITZOR_PLUGIN), copia));
        THostWindow w;
        w.show();
        QVERIFY(w.AbrirModulo(QStringLiteral(CNMITZOR_PLUGIN)));
        QVERIFY(w.AbrirModulo(copia));
        QCOMPARE(w.ModuleCount(), 2);
        QPointer<TFrmNmItzor> primera = qobject_cast<TFrmNmItzor*>(w.Forma(0));
        QPointer<TFrmNmItzor> segunda = qobject_cast<TFrmNmItzor*>(w.Forma(1));
        QVERIFY(primera && segunda);
        w.CerrarModulo(0);
        QVERIFY(!primera && segunda);
        // The form still open must be able to query after the other module's unload.
        consultar(*segunda, {segunda->chkNomina});
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        // Asks the form for its own data module rather than relying on the global, which two
        // modules have been using.
        QVERIFY(segunda->Movimientos()->CdsNmItzor->RecordCount() > 0);
        // Closing the first tab moved the second to index 0.
        w.CerrarModulo(0);
        QVERIFY(!segunda);
        QCOMPARE(w.ModuleCount(), 0);
    }

    // The refresh button starts the monitor's polling; the unload stops it first.
    void unloadStopsThePolling()
    {
        cargarW(Args{{QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString()}});
        TFrmNmItzor* form = FrmNmItzor;
        gInSessionID = form->SesionConexion();
        form->BitBtnActualizar->click(); // before any run: no monitor, nothing happens
        QVERIFY(!gEstTimer);
        // Sets up the monitor with the form's own gauge and labels. The same click that did
        // nothing before now starts the timer.
        InicializarEstadoProceso(form->GgePorProc, 10, form->LblNomEmpl, form->LblEllapsed, form->LblItemActual,
                                 nullptr, false);
        form->BitBtnActualizar->click();
        QCOMPARE(m_dialogs.errors().join(QLatin1Char('\n')), QString());
        QVERIFY(gEstTimer && gEstTimer->Timer()->isActive());
        // Watches the timer itself: the unload must destroy it, not just clear the global. A timer
        // still running would update labels that went with the form.
        QPointer<QTimer> timer = gEstTimer->Timer();
        descargar();
        QVERIFY(!gEstTimer && !timer);
        QVERIFY(!FrmNmItzor);
    }
};

// Creates the application object that widgets need, then runs the slots in their declared order,
// with init and cleanup around each test.
QTEST_MAIN(TstModulo)
#include "tst_modulo.moc"
