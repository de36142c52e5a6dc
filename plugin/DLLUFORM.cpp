#include "DLLUFORM.h"
#include "host/Application.h"
#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "process/Corrida.h"
#include "process/DNmItzor.h"
#include "process/Identidad.h"
#include "process/UNmItzor.h"
#include "progress/UEstProc.h"
#include "rtl/SysUtils.h"
#include <QList>
#include <QStringList>
#include <memory>
#include <string>
#include <type_traits>

namespace {

bool esBlancoOControl(QChar c)
{
    return c.unicode() <= 0x20;
}

// The first position at or after `pos` whose character is not blank or control.
qsizetype saltarBlancos(const QString& texto, qsizetype pos)
{
    while (pos < texto.size() && esBlancoOControl(texto.at(pos)))
        ++pos;
    return pos;
}

bool empiezaConAnd(const QString& entrada)
{
    if (entrada.size() < 3)
        return false;
    const char16_t a = entrada.at(0).unicode() & ~0x20, n = entrada.at(1).unicode() & ~0x20,
                   d = entrada.at(2).unicode() & ~0x20;
    return a == u'A' && n == u'N' && d == u'D';
}

} // namespace

void SepararParametros(QString& pStParHpv)
{
    const QChar blanco(u' ');
    const QChar comillas(u'"');
    auto* lista = new QStringList;
    gSlParams = lista;

    // The text is consumed from the front: a taken token is always a prefix of what
    // remains, and trimming after it only skips blanks at the front, since the end of
    // the trimmed text never moves. Positions are kept as offsets, so a long text costs
    // one pass.
    const QString texto = pStParHpv;
    qsizetype fin = texto.size();
    while (fin > 0 && esBlancoOControl(texto.at(fin - 1)))
        --fin;
    const qsizetype ultimo = fin - 1; // the last character of the trimmed text

    qsizetype pos = 0;
    while (pos < fin) {
        qsizetype i = pos;
        for (;; ++i) {
            const QChar c = texto.at(i);
            if (c == blanco || (c != comillas && i >= ultimo)) {
                // A word: everything before a blank, or up to the end of the text.
                const qsizetype largo = (c == blanco ? i : i + 1) - pos;
                lista->append(rtl::Trim(texto.mid(pos, largo)));
                pos = saltarBlancos(texto, pos + largo);
                break;
            }
            if (c == comillas) {
                // A quote ends the word before it, if any, and opens a phrase.
                const QString palabra = rtl::Trim(texto.mid(pos, i - pos));
                if (!palabra.isEmpty())
                    lista->append(palabra);
                const qsizetype cierre = texto.indexOf(comillas, i + 1);
                if (cierre < 0) {
                    lista->append(rtl::Trim(texto.mid(i + 1)));
                    pos = fin;
                } else {
                    lista->append(rtl::Trim(texto.mid(i + 1, cierre - i - 1)));
                    pos = saltarBlancos(texto, cierre + 1);
                }
                break;
            }
        }
    }

    // Walking backwards leaves the first condition entry in the text.
    pStParHpv.clear();
    for (qsizetype k = lista->size() - 1; k >= 0; --k) {
        if (empiezaConAnd(lista->at(k))) {
            pStParHpv = lista->at(k);
            lista->removeAt(k);
        }
    }
}

// Each entry point has exactly the type the host calls it through.
static_assert(std::is_same_v<decltype(&ZOpLoadDllW), ZOpLoadDllWFn>);
static_assert(std::is_same_v<decltype(&ZOpLoadDll), ZOpLoadDllFn>);
static_assert(std::is_same_v<decltype(&ZOpUnLoadDll), ZOpUnLoadDllFn>);
static_assert(std::is_same_v<decltype(&CambiarAltura), CambiarAlturaFn>);
static_assert(std::is_same_v<decltype(&CambiarTamano), CambiarTamanoFn>);
static_assert(std::is_same_v<decltype(&CambiarTamanoW), CambiarTamanoWFn>);
static_assert(std::is_same_v<decltype(&getServerGuidNet), GetServerTextFn>);
static_assert(std::is_same_v<decltype(&getServerNameNet), GetServerTextFn>);
static_assert(std::is_same_v<decltype(&getServerPublicT), GetServerTextFn>);
static_assert(std::is_same_v<decltype(&getServerGuidNetW), GetServerTextWFn>);
static_assert(std::is_same_v<decltype(&getServerNameNetW), GetServerTextWFn>);
static_assert(std::is_same_v<decltype(&getServerPublicTW), GetServerTextWFn>);

namespace {

QString texto(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

// A size arrives as a decimal integer: the runtime's conversion would also read "$20"
// or "x1" as hexadecimal. Blanks before it and a sign are left to the runtime.
int enteroDecimal(const QString& texto)
{
    qsizetype i = saltarBlancos(texto, 0);
    if (i < texto.size() && (texto.at(i) == u'+' || texto.at(i) == u'-'))
        ++i;
    for (; i < texto.size(); ++i)
        if (texto.at(i) < u'0' || texto.at(i) > u'9')
            throw rtl::EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(texto));
    return rtl::StrToInt(texto);
}

// The form of the resize entry points and of the load's result.
QPointer<TFrmFormaProcesos> gFrmForma;

// The three instances of one load. Each form works on its own modules, so a load never
// touches another's; the module-level references name the newest.
struct Carga
{
    QPointer<TFrmNmItzor> forma;
    QPointer<TDtmGnLibre> libreria;
    QPointer<TDtmNmItzor> movimientos;
};

// The loads of this copy of the module, newest last; an unload frees the newest. Kept
// here rather than in the shared layers, so that another copy's unload never frees them.
QList<Carga>& cargas()
{
    static QList<Carga> lista;
    return lista;
}

// The three instances of a load, form first.
void liberar(const Carga& c)
{
    if (c.forma) {
        c.forma->close();
        delete c.forma.data();
    }
    delete c.libreria.data();
    delete c.movimientos.data();
}

quintptr cargar(const QString& pProtocolo, const QString& pAlias, const QString& pServidor, const QString& pUsuario,
                const QString& pClave, const QString& pEmpresa, const QString& pParametros,
                const QString& pVersionFecha)
{
    gStParSrv = pServidor;
    gStParUsu = pUsuario;
    gStParPas = pClave;
    gStParEmp = pEmpresa;
    gStParHpv = pParametros;
    gStAliasCnx = pAlias;
    if (!rtl::Trim(gStParHpv).isEmpty())
        SepararParametros(gStParHpv);
    gStProtocolo = pProtocolo;

    FijarIdentidadServidor();

    const QStringList partes = pVersionFecha.split(QLatin1Char(';'));
    gStVersionCliente = partes.value(0);
    gStFechaCliente = partes.value(1);

    // What a failed load made stays, as its own load, until the unload that follows.
    cargas().append(Carga{});
    host::TApplication* app = host::Application();
    auto* dtm = new TDtmNmItzor;
    app->InsertComponent(dtm);
    DtmNmItzor = dtm;
    cargas().last().movimientos = dtm;
    auto* lib = new TDtmGnLibre;
    app->InsertComponent(lib);
    DtmGnLibre = lib;
    cargas().last().libreria = lib;

    auto frm = std::make_unique<TFrmNmItzor>();
    app->InsertComponent(frm.get());
    dtm->CdsNmItzor->SetRemoteServer(frm->DCOMCnction);
    try {
        frm->FormCreate(frm.get());
    } catch (...) {
        // The half-built form goes, and with it the movement module's server.
        dtm->CdsNmItzor->SetRemoteServer(nullptr);
        throw;
    }
    FrmNmItzor = frm.release();
    cargas().last().forma = FrmNmItzor.data();
    gFrmForma = FrmNmItzor.data();
    return quintptr(gFrmForma->winId());
}

} // namespace

extern "C" {

quintptr ZOpLoadDllW(void*, const char16_t* pProtocolo, const char16_t* pAlias, const char16_t* pServidor,
                     const char16_t* pUsuario, const char16_t* pClave, const char16_t* pEmpresa,
                     const char16_t* pParametros, const char16_t* pVersionFecha)
{
    using host::PWideCharToQString;
    return cargar(PWideCharToQString(pProtocolo), PWideCharToQString(pAlias), PWideCharToQString(pServidor),
                  PWideCharToQString(pUsuario), PWideCharToQString(pClave), PWideCharToQString(pEmpresa),
                  PWideCharToQString(pParametros), PWideCharToQString(pVersionFecha));
}

quintptr ZOpLoadDll(void*, host::TOleStr pProtocolo, host::TOleStr pAlias, host::TOleStr pServidor,
                    host::TOleStr pUsuario, host::TOleStr pClave, host::TOleStr pEmpresa, host::TOleStr pParametros,
                    host::TOleStr pVersionFecha)
{
    using host::OleStrToQString;
    return cargar(OleStrToQString(pProtocolo), OleStrToQString(pAlias), OleStrToQString(pServidor),
                  OleStrToQString(pUsuario), OleStrToQString(pClave), OleStrToQString(pEmpresa),
                  OleStrToQString(pParametros), OleStrToQString(pVersionFecha));
}

void ZOpUnLoadDll()
{
    // The monitor points at the form's gauge, labels and connection.
    LiberarEstadoProceso();
    if (cargas().isEmpty())
        return;
    const Carga c = cargas().takeLast();
    // A reference to what goes is cleared now, also when it goes only later.
    if (FrmNmItzor.data() == c.forma.data())
        FrmNmItzor = nullptr;
    if (gFrmForma.data() == c.forma.data())
        gFrmForma = nullptr;
    if (DtmGnLibre.data() == c.libreria.data())
        DtmGnLibre = nullptr;
    if (DtmNmItzor.data() == c.movimientos.data())
        DtmNmItzor = nullptr;
    // A run waiting below this call (the unload arrived while it processed messages)
    // still uses the form, its connection and both modules: they go as the run's last
    // act, and a new load meanwhile makes a set of its own.
    if (TCorrida* corrida = TCorrida::EnCurso(c.forma.data())) {
        c.forma->hide();
        corrida->LiberarAlTerminar([c] { liberar(c); });
    } else {
        liberar(c);
    }
}

void CambiarAltura(int pInAltura)
{
    if (gFrmForma)
        gFrmForma->CambiarAltura(pInAltura);
}

void CambiarTamano(int pInAncho, int pInAltura)
{
    if (gFrmForma)
        gFrmForma->CambiarTamano(pInAncho, pInAltura);
}

void CambiarTamanoW(host::TWideStr pStAncho, host::TWideStr pStAltura)
{
    const int ancho = enteroDecimal(host::WideStrToQString(pStAncho));
    const int alto = enteroDecimal(host::WideStrToQString(pStAltura));
    CambiarTamano(ancho, alto);
}

host::TOleStr getServerGuidNet()
{
    return host::SysAllocString(texto(IdentidadServidor().guidNet));
}

host::TOleStr getServerNameNet()
{
    return host::SysAllocString(texto(IdentidadServidor().nameNet));
}

host::TOleStr getServerPublicT()
{
    return host::SysAllocString(texto(IdentidadServidor().token));
}

void getServerGuidNetW(const char16_t** pResultado)
{
    *pResultado = IdentidadServidor().guidNet.c_str();
}

void getServerNameNetW(const char16_t** pResultado)
{
    *pResultado = IdentidadServidor().nameNet.c_str();
}

void getServerPublicTW(const char16_t** pResultado)
{
    *pResultado = IdentidadServidor().token.c_str();
}
}
