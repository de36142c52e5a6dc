// A small plug-in for the host's tests: the twelve entry points with C linkage, a form
// that records the sizes it is given, and switches in the parameter text (argument 8):
// "RAISE" makes the load fail, "FORMA" loads a process form on the host's base form.
#include "host/Application.h"
#include "host/PluginApi.h"
#include "host/Ugnproce.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

// Builds a loadable module whose exported functions create one form, resize it and destroy it.
// Both load functions decode their string arguments in their own way and then share load(), which
// keeps the form in g_form. The resize functions end in tamano(), and ZOpUnLoadDll deletes the
// form. Along the way the calls append short texts to g_events, which a test reads through
// fixture_events() to check what was called and in which order.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

QStringList g_events;
// A QPointer turns null by itself when the form is destroyed from outside, so the checks in
// tamano() and ZOpUnLoadDll never see a dangling pointer.
QPointer<QWidget> g_form;

// These arrays have static storage and a closing zero. The functions with a W suffix hand out
// their addresses directly, and fromUtf16 relies on the zero to find the end.
const char16_t kGuidNet[] = u"{8D0C6A52-3F1E-4B7A-9C2D-5E6F7A8B9C0D}";
const char16_t kNameNet[] = u"ZNmItzorBD.ZNmItzor";
const char16_t kToken[] = u"0123456789abcdef";

class TFrmFixture : public TFrmFormaProcesos
{
public:
    // The base constructor has already run here, so the members that come from it, such as
    // PnlFrmPrncpal, NotasZalmor and DtsFrm, can be used at once.
    TFrmFixture()
    {
        setObjectName(QStringLiteral("FrmFixture"));
        setWindowTitle(QStringLiteral("Interfaz de prueba"));
        NotasZalmor->TituloForma = QStringLiteral("Interfaz de prueba");
        auto* tabs = new QTabWidget(PnlFrmPrncpal);
        auto* page = new QWidget(tabs);
        auto* column = new QVBoxLayout(page);
        auto* layout = new QHBoxLayout;
        column->addLayout(layout);
        auto* fechas = new QGroupBox(QStringLiteral("Fecha Inicial"), page);
        auto* fl = new QHBoxLayout(fechas);
        fl->addWidget(new QLineEdit(QStringLiteral("01/06/2024"), fechas));
        layout->addWidget(fechas);
        auto* tipos = new QGroupBox(QStringLiteral("Tipos de Contabilización"), page);
        auto* tl = new QHBoxLayout(tipos);
        // The literals hold accented letters as UTF-8 bytes, hence fromUtf8.
        for (const char* t : {"Nómina", "Parafiscales", "Seguridad Social", "Provisiones"})
            tl->addWidget(new QCheckBox(QString::fromUtf8(t), tipos));
        layout->addWidget(tipos);
        Grid = new TDBGrid(page);
        Grid->SetDataSource(DtsFrm);
        Grid->Columns().Add(QStringLiteral("COD_EMPR"), 80).Title = QStringLiteral("Código");
        Grid->Columns().Add(QStringLiteral("NOM_EMPR"), 320).Title = QStringLiteral("Empresa");
        Grid->Columns().Add(QStringLiteral("NIT_EMPR"), 140).Title = QStringLiteral("NIT");
        column->addWidget(Grid, 1);
        tabs->addTab(page, QStringLiteral("Parametros"));
        PnlFrmPrncpalLayout->addWidget(tabs);
    }
    // The program name and the dataset are set before the base FormCreate runs, so whatever the
    // base does there already sees them.
    void FormCreate(QObject* Sender) override
    {
        gStNombProg = QStringLiteral("ZFixture");
        DtsFrm->SetDataSet(CdsGnEmpre);
        TFrmFormaProcesos::FormCreate(Sender);
    }
    // The base handler goes first, so the event records the application Tag as it stands after the
    // change; a Tag of 12 gives "empresa 12".
    void cmbEmpresaChange(QObject* Sender) override
    {
        TFrmFormaProcesos::cmbEmpresaChange(Sender);
        g_events << QStringLiteral("empresa %1").arg(host::Application()->Tag);
    }
    TDBGrid* Grid = nullptr;
};

quintptr load(const QString& protocolo, const QString& servidor, const QString& usuario, const QString& empresa,
              const QString& parametros, const QString& version)
{
    // One arg() call with all six values replaces the places in a single pass. With chained calls,
    // a "%1" inside the parameter text would itself be replaced. The call is recorded before the
    // RAISE check, so a failing load still appears in the list.
    g_events
        << QStringLiteral("load %1|%2|%3|%4|%5|%6").arg(protocolo, servidor, usuario, empresa, parametros, version);
    if (parametros.contains(QLatin1String("RAISE")))
        throw rtl::EGeneralError(QStringLiteral("Fallo de prueba al crear la forma"));
    QWidget* form = nullptr;
    if (parametros.contains(QLatin1String("FORMA"))) {
        auto* f = new TFrmFixture;
        // The form has no parent widget, so ZOpUnLoadDll has to delete it. It is registered and
        // stored in g_form before FormCreate, so a form whose FormCreate throws can still be found
        // and deleted by the unload.
        host::Application()->InsertComponent(f);
        g_form = f;
        f->FormCreate(f); // an error here leaves the load
        form = f;
    } else {
        form = new QWidget;
        form->setObjectName(QStringLiteral("FrmFixture"));
        form->setWindowTitle(QStringLiteral("Módulo de prueba"));
        auto* layout = new QHBoxLayout(form);
        layout->addWidget(new QLabel(QStringLiteral("Módulo de prueba"), form));
        host::Application()->InsertComponent(form);
        g_form = form;
    }
    // The connection is made last, so a form whose FormCreate threw gives no "form destroyed"
    // event later. The handler touches only g_events, not the dying form.
    QObject::connect(form, &QObject::destroyed, [] { g_events << QStringLiteral("form destroyed"); });
    // winId() creates the native window if there is none yet, so the caller gets a usable handle
    // before the form is shown.
    return quintptr(form->winId());
}

void tamano(int a, int b)
{
    // The size is recorded even when there is no form to resize.
    g_events << QStringLiteral("tamano %1x%2").arg(a).arg(b);
    // The cast asks for the base class because TFrmFixture has no Q_OBJECT of its own. A plain
    // QWidget fails the cast and is resized directly.
    if (auto* f = qobject_cast<TFrmFormaProcesos*>(g_form.data()))
        f->CambiarTamano(a, b);
    else if (g_form)
        g_form->resize(a, b);
}

} // namespace

// The entry points the host looks up by name, declared as a module's header would.
FIXTURE_EXPORT QStringList* fixture_events();
FIXTURE_EXPORT quintptr ZOpLoadDllW(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                    const char16_t*, const char16_t*, const char16_t*, const char16_t*);
FIXTURE_EXPORT quintptr ZOpLoadDll(void*, host::TOleStr, host::TOleStr, host::TOleStr, host::TOleStr, host::TOleStr,
                                   host::TOleStr, host::TOleStr, host::TOleStr);
FIXTURE_EXPORT void ZOpUnLoadDll();
FIXTURE_EXPORT void CambiarAltura(int h);
FIXTURE_EXPORT void CambiarTamano(int a, int b);
FIXTURE_EXPORT void CambiarTamanoW(host::TWideStr a, host::TWideStr b);
FIXTURE_EXPORT host::TOleStr getServerGuidNet();
FIXTURE_EXPORT host::TOleStr getServerNameNet();
FIXTURE_EXPORT host::TOleStr getServerPublicT();
FIXTURE_EXPORT void getServerGuidNetW(const char16_t** r);
FIXTURE_EXPORT void getServerNameNetW(const char16_t** r);
FIXTURE_EXPORT void getServerPublicTW(const char16_t** r);

FIXTURE_EXPORT QStringList* fixture_events()
{
    return &g_events;
}

// Arguments 1, 3 and 6 are ignored; 2, 4, 5, 7, 8 and 9 become the six values of load(), in that
// order.
FIXTURE_EXPORT quintptr ZOpLoadDllW(void*, const char16_t* p2, const char16_t*, const char16_t* p4, const char16_t* p5,
                                    const char16_t*, const char16_t* p7, const char16_t* p8, const char16_t* p9)
{
    using host::PWideCharToQString;
    return load(PWideCharToQString(p2), PWideCharToQString(p4), PWideCharToQString(p5), PWideCharToQString(p7),
                PWideCharToQString(p8), PWideCharToQString(p9));
}

FIXTURE_EXPORT quintptr ZOpLoadDll(void*, host::TOleStr p2, host::TOleStr, host::TOleStr p4, host::TOleStr p5,
                                   host::TOleStr, host::TOleStr p7, host::TOleStr p8, host::TOleStr p9)
{
    using host::OleStrToQString;
    return load(OleStrToQString(p2), OleStrToQString(p4), OleStrToQString(p5), OleStrToQString(p7), OleStrToQString(p8),
                OleStrToQString(p9));
}

#ifndef FIXTURE_WITHOUT_UNLOAD
// Defining FIXTURE_WITHOUT_UNLOAD drops this body, and the module then has no such entry point.
FIXTURE_EXPORT void ZOpUnLoadDll()
{
    g_events << QStringLiteral("unload");
    if (g_form) {
        g_form->close();
        // The pointer is read again after close(): if closing destroyed the form, it is null and
        // the delete does nothing.
        delete g_form.data();
    }
    g_form = nullptr;
}
#endif

// Keeps the current width: on a form 640 wide, a height of 300 is recorded as "tamano 640x300".
// Without a form there is no width to pass on, so nothing is recorded.
FIXTURE_EXPORT void CambiarAltura(int h)
{
    if (g_form)
        tamano(g_form->width(), h);
}

FIXTURE_EXPORT void CambiarTamano(int a, int b)
{
    tamano(a, b);
}

FIXTURE_EXPORT void CambiarTamanoW(host::TWideStr a, host::TWideStr b)
{
    // Both texts are converted before tamano() is called, so an exception from either one leaves
    // no event and the form unchanged.
    const int ancho = rtl::StrToInt(host::WideStrToQString(a));
    const int alto = rtl::StrToInt(host::WideStrToQString(b));
    tamano(ancho, alto);
}

// Returns a newly allocated string that the caller must release with SysFreeString.
FIXTURE_EXPORT host::TOleStr getServerGuidNet()
{
    return host::SysAllocString(QString::fromUtf16(kGuidNet));
}

FIXTURE_EXPORT host::TOleStr getServerNameNet()
{
    return host::SysAllocString(QString::fromUtf16(kNameNet));
}

FIXTURE_EXPORT host::TOleStr getServerPublicT()
{
    return host::SysAllocString(QString::fromUtf16(kToken));
}

// Gives a pointer into the module itself: the caller must not free it, and it is valid only while
// the module stays loaded.
FIXTURE_EXPORT void getServerGuidNetW(const char16_t** r)
{
    *r = kGuidNet;
}

FIXTURE_EXPORT void getServerNameNetW(const char16_t** r)
{
    *r = kNameNet;
}

FIXTURE_EXPORT void getServerPublicTW(const char16_t** r)
{
    *r = kToken;
}
