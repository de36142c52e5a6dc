#include "process/Corrida.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "process/Liquidador.h"
#include "host/SComponents.h"
#include "remote/DCOMConnection.h"
#include "remote/OleException.h"
#include "remote/WireNames.h"
#include "rtl/Guid.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include "transfer/uTvxDCOMFileTransfer.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimer>

using rtl::Variant;

namespace {

const QChar CR(u'\r');

// The runs between their worker's start and their own end, newest last.
QList<TCorrida*>& corridas()
{
    static QList<TCorrida*> lista;
    return lista;
}

QString TituloAplicacion()
{
    const QString titulo = host::Application()->Title();
    return titulo.isEmpty() ? QCoreApplication::applicationName() : titulo;
}

} // namespace

QString TVistaCorrida::AvisoInicio() const
{
    return QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".") + CR +
           QStringLiteral("Una vez terminado el proceso se indicará la finalización del mismo.");
}

void TitulosReporteErrores(TDtmGnLibre& libreria, qint32 sesion)
{
    libreria.gStTituloRpt = QStringLiteral(" ");
    libreria.gStRptDefinicion = QStringLiteral("Interfaz TZOR - Sesión %1").arg(sesion);
}

TCorrida::TCorrida(TVistaCorrida& vista, const QObject* dueno) : m_vista(vista), m_dueno(dueno) {}

TCorrida::~TCorrida()
{
    corridas().removeAll(this);
    AbandonarHilo();
}

TCorrida* TCorrida::EnCurso(const QObject* dueno)
{
    if (!dueno)
        return nullptr;
    for (TCorrida* c : corridas())
        if (c->m_dueno == dueno)
            return c;
    return nullptr;
}

void TCorrida::LiberarAlTerminar(std::function<void()> liberar)
{
    m_liberar = std::move(liberar);
}

void TCorrida::ProcesarMensajes()
{
    QCoreApplication::processEvents();
}

rtl::TDateTime TCorrida::FechaServidor()
{
    return m_vista.Conexion().AppServer().Call(QStringLiteral("buscarfechaservidor")).toDate();
}

// A worker that must not be waited for ends on its own and frees itself then.
void TCorrida::AbandonarHilo()
{
    if (!m_hilo)
        return;
    TThLiquidador* hilo = m_hilo.release();
    if (hilo->isFinished()) {
        delete hilo;
        return;
    }
    QObject::connect(hilo, &QThread::finished, hilo, &QObject::deleteLater);
    if (hilo->isFinished()) // it may have ended before the connection
        hilo->deleteLater();
}

TResultadoCorrida TCorrida::Ejecutar()
{
    TResultadoCorrida r;
    m_vista.ValidarParametros();

    m_dtHorInic = FechaServidor();
    m_vista.FijarHoraInicio(m_dtHorInic);

    // One company for the key and both cleanups: the selector may change during the run.
    m_empresa = host::Application()->Tag;
    m_sesion = gInSessionID;
    m_usuario = gStCodiUsua;
    m_programa = gStNombProg;
    TDtmGnLibre& libreria = m_vista.Libreria();
    libreria.LimpiarLogErrores(m_vista.Conexion(), qint16(m_empresa), m_sesion, m_usuario, m_programa);
    libreria.InicLog();

    r.Guid = rtl::CreateGuidString();
    const TParametrosCorrida p = m_vista.Parametros();
    const Variant dataIn(QList<Variant>{Variant(m_sesion), Variant(r.Guid), Variant(p.Sentencia),
                                        Variant::fromDate(p.FecInic), Variant::fromDate(p.FecFina), Variant(p.TexCabe),
                                        Variant(p.TipoArchivo), Variant(p.Separador)});

    // Not owned by any widget: the run frees it, after it has finished.
    m_hilo = std::make_unique<TThLiquidador>(true);
    QObject::connect(m_hilo.get(), &QThread::finished, &m_despertador, [] {});
    m_hilo->SetDataIn(dataIn);
    m_hilo->start(QThread::HighPriority);
    corridas().append(this);

    try {
        host::Dialogs().MessageBox(m_vista.Titulo(), m_vista.AvisoInicio(), host::MsgIcon::Information);
        if (TVistaCorrida* v = Vista())
            v->PrepararMonitor();
        if (TVistaCorrida* v = Vista())
            v->MostrarProgreso();
        ProcesarMensajes();
        if (TVistaCorrida* v = Vista())
            v->ActivarProgreso();
    } catch (...) {
        corridas().removeAll(this);
        AbandonarHilo();
        Liberar();
        throw;
    }

    try {
        if (TVistaCorrida* v = Vista())
            v->HabilitarAceptar(false);
        Esperar();
        if (m_hilo->connectionLost())
            m_veredicto = EsperarVeredicto();
        Informar(r);
        Descargar(r);
        ProcesarMensajes();
    } catch (...) {
        r.Fallos << host::ExceptionMessage(std::current_exception());
    }
    Terminar(r);
    return r;
}

// No pause and no busy loop: the thread sleeps until a message arrives, and the
// worker's end is one (its finished signal, queued to this thread's receiver). A
// worker that has already ended is seen before any sleep; a quit does not end the wait.
void TCorrida::Esperar()
{
    while (!m_hilo->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The run's key as Progreso and the registry name it.
Variant TCorrida::Llave() const
{
    return Variant(QList<Variant>{Variant(m_empresa), Variant(m_sesion), Variant(m_programa), Variant(m_usuario)});
}

// The run may still be going on its server, or have been found without one by another
// server: the registry row's step once the run is no longer under way; empty when the
// registry has no row of it (procesar never reached a server), or when the wait ends
// with no server to ask. The timer wakes the thread, which otherwise sleeps and keeps
// serving the form and its progress display.
QString TCorrida::EsperarVeredicto()
{
    const QDeadlineTimer plazo(m_verdictWaitMs);
    const Variant llave = Llave();
    for (;;) {
        try {
            Variant estadisticas;
            QString texto;
            m_vista.Conexion().AppServer().Call(QStringLiteral("Progreso"), llave, estadisticas, texto);
            const QString paso = rtl::Trim(estadisticas.at(0).toString());
            if (paso != remote::kRunningStep)
                return paso;
        } catch (const remote::EOleException& e) {
            // No server answers yet; behind a balancer the next call may reach another one.
            if (!e.connectionLost())
                return QString();
        } catch (const std::exception&) {
            return QString(); // an answer that refuses will not change: the run's end says it
        }
        if (plazo.hasExpired())
            return QString();
        bool despierto = false;
        QTimer::singleShot(int(std::min<qint64>(1000, plazo.remainingTime())), &m_despertador,
                           [&despierto] { despierto = true; });
        while (!despierto)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The reason a living server logged under the run's key, without its code's markup.
QString TCorrida::MotivoInterrupcion()
{
    const QString codigo = QStringLiteral("<b>") + remote::kInterruptedStep + QStringLiteral(":</b>");
    QString motivo;
    try {
        SClientDataSet log;
        log.SetName(QStringLiteral("CdsLogInterrupcion"));
        log.SetProviderName(QStringLiteral("DtsPGnDloge"));
        log.SetRemoteServer(&m_vista.Conexion());
        log.Params().CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(qint16(m_empresa));
        log.Params().CreateParam(data::ftInteger, QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(m_sesion);
        log.Params().CreateParam(data::ftString, QStringLiteral("PST_COD_PROG")).SetAsString(m_programa);
        log.Open();
        for (; !log.Eof(); log.Next())
            for (const QString& entrada :
                 log.FieldByName(QStringLiteral("TXT_ERRO"))->AsString().split(QStringLiteral("\r\n")))
                if (entrada.startsWith(codigo))
                    motivo = entrada.mid(codigo.size()).trimmed();
    } catch (const std::exception&) {
        // the step alone says it
    }
    return motivo.isEmpty()
               ? QStringLiteral("El servidor de aplicaciones marcó el proceso como «%1»").arg(remote::kInterruptedStep)
               : motivo;
}

void TCorrida::Informar(TResultadoCorrida& r)
{
    const Variant dataOut = m_hilo->DataOut();

    Variant estadisticas;
    QString texto;
    m_vista.Conexion().AppServer().Call(QStringLiteral("Progreso"), Llave(), estadisticas, texto);
    r.Total = estadisticas.at(1).toInt32();
    r.Procesados = estadisticas.at(2).toInt32();

    if (TVistaCorrida* v = Vista())
        v->OcultarProgreso();
    const rtl::TDateTime fin = FechaServidor();
    ProcesarMensajes();

    r.Resultado = m_hilo->Resultado();
    r.Error = m_hilo->Error();
    // The registry's verdict replaces the lost connection: it says how the run ended.
    if (m_veredicto == remote::kInterruptedStep) {
        r.Interrumpido = true;
        r.Error = MotivoInterrupcion();
    } else if (!m_veredicto.isEmpty()) {
        r.Error = QStringLiteral("Se perdió la conexión con el servidor de aplicaciones mientras procesaba; el "
                                 "servidor terminó el proceso («%1»), pero su respuesta no llegó y el archivo no se "
                                 "descargó. Ejecute el proceso de nuevo.")
                      .arg(m_veredicto);
    }
    r.Exito = r.Resultado == 0 && r.Error.isEmpty();
    r.TiempoTotal = TDtmGnLibre::TimeEllapsed(m_dtHorInic, fin);
    const QString registros = QStringLiteral("Registros procesados: ") + QString::number(r.Procesados) +
                              QStringLiteral(" de ") + QString::number(r.Total);
    if (!r.Exito)
        RegistrarFallo(r, dataOut);
    if (TVistaCorrida* v = Vista())
        v->HabilitarErrores(!r.Exito);
    if (r.Exito)
        host::Dialogs().MessageBox(m_vista.Titulo(),
                                   QStringLiteral("Tiempo Total: ") + r.TiempoTotal + CR + registros + CR +
                                       QStringLiteral("Proceso Terminado Exitosamente."),
                                   host::MsgIcon::Information);
    else
        host::Dialogs().MessageBox(m_vista.Titulo(),
                                   QStringLiteral("Tiempo Total : ") + r.TiempoTotal + CR + registros + CR +
                                       QStringLiteral("Proceso Terminado con Errores. Ver Detalle."),
                                   host::MsgIcon::Error);

    if (dataOut.isArray() && dataOut.arrayCount() > 0 && dataOut.at(0).isString())
        r.ArchivoServidor = dataOut.at(0).toString();
}

// The box says "Ver Detalle": the worker's reason and the server's own words go to the
// run's error log, where the errors button and itzor report find them.
void TCorrida::RegistrarFallo(const TResultadoCorrida& r, const Variant& dataOut)
{
    QStringList textos;
    if (!r.Error.isEmpty())
        textos << r.Error;
    if (dataOut.isArray())
        for (int i = 1; i < dataOut.arrayCount(); ++i)
            if (dataOut.at(i).isString() && !rtl::Trim(dataOut.at(i).toString()).isEmpty())
                textos << dataOut.at(i).toString();
    if (textos.isEmpty())
        textos << QStringLiteral("El servidor terminó el proceso con el código %1").arg(r.Resultado);
    m_vista.Libreria().GrabarFalloProceso(m_programa, qint16(m_empresa), m_sesion, m_usuario, textos);
}

// The control first, then the file: the folder, like the server's, never holds the file
// without its control. On the server the file goes first and its control after it.
void TCorrida::Descargar(TResultadoCorrida& r)
{
    if (r.ArchivoServidor.isEmpty())
        return;
    const QString destino = rtl::JoinPath(m_vista.Carpeta(), rtl::ExtractFileName(r.ArchivoServidor));
    const QString controlServidor = r.ArchivoServidor + kControlSuffix;
    const QString control = destino + kControlSuffix;
    QString error;
    // A file that cannot be written raises here; the server keeps both.
    bool bajado = TvxDCOMFileTransfer::GetFileFromServer(controlServidor, control, m_vista.Conexion(), error);
    if (bajado) {
        try {
            bajado = TvxDCOMFileTransfer::GetFileFromServer(r.ArchivoServidor, destino, m_vista.Conexion(), error);
        } catch (...) {
            QFile::remove(control);
            throw;
        }
        if (!bajado)
            QFile::remove(control);
    }
    if (bajado) {
        r.ArchivoLocal = destino;
        r.ControlLocal = control;
        try {
            if (TvxDCOMFileTransfer::DeleteServerFile(r.ArchivoServidor, m_vista.Conexion(), error))
                TvxDCOMFileTransfer::DeleteServerFile(controlServidor, m_vista.Conexion(), error);
        } catch (const std::exception&) {
            // both are here; a copy left on the server is not the run's failure
        }
    } else {
        r.ErrorDescarga = error;
        host::Dialogs().MessageBox(TituloAplicacion(), QStringLiteral("Error al recuperar el archivo: ") + error,
                                   host::MsgIcon::None);
    }
}

TTotalesControl LeerTotalesControl(const QString& pStRutaControl)
{
    TTotalesControl t;
    QFile f(pStRutaControl);
    if (pStRutaControl.isEmpty() || !f.open(QIODevice::ReadOnly))
        return t;
    t.Contenido = f.read(64 << 20);
    const QJsonObject c = QJsonDocument::fromJson(t.Contenido).object();
    if (c[QStringLiteral("formato")].toInt() != 1)
        return t;
    t.Leido = true;
    t.Filas = c[QStringLiteral("filas")].toInteger();
    t.Debitos = c[QStringLiteral("debitos")].toString();
    t.Creditos = c[QStringLiteral("creditos")].toString();
    t.Cuadrado = t.Debitos == t.Creditos && c[QStringLiteral("descuadrados")].toArray().isEmpty();
    return t;
}

QString TTotalesControl::Resumen() const
{
    return QStringLiteral("%1 filas, débitos %2, créditos %3, %4")
        .arg(Filas)
        .arg(Debitos, Creditos, Cuadrado ? QStringLiteral("cuadrado") : QStringLiteral("descuadrado"));
}

void TCorrida::Terminar(TResultadoCorrida& r)
{
    auto intentar = [&r](auto&& paso) {
        try {
            paso();
        } catch (...) {
            r.Fallos << host::ExceptionMessage(std::current_exception());
        }
    };
    if (TVistaCorrida* v = Vista())
        intentar([v] { v->HabilitarAceptar(true); });
    if (TVistaCorrida* v = Vista())
        intentar([v] { v->CerrarMovimientos(); });
    intentar([this] {
        m_vista.Libreria().LimpiarRegistroProc(m_vista.Conexion(), qint16(m_empresa), m_sesion, m_usuario, m_programa);
    });
    m_hilo.reset();
    // A lost connection fails every later step with the same words: they are said once.
    r.Fallos.removeDuplicates();
    for (const QString& fallo : std::as_const(r.Fallos))
        host::Dialogs().ShowError(fallo);

    corridas().removeAll(this);
    Liberar();
}

// Last of all: this frees the view, and perhaps what owns this run.
void TCorrida::Liberar()
{
    if (!m_liberar)
        return;
    std::function<void()> liberar;
    liberar.swap(m_liberar);
    liberar();
}
