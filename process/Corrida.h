#pragma once
// A run of the accounting interface, from acceptance to the downloaded file, outside
// the widgets: the process form drives it from its accept button and the command line
// from the terminal. Whatever touches the screen is asked of a TVistaCorrida.
//
// Everything runs on the user-interface thread, which keeps processing messages while
// the worker (TThLiquidador) runs on its own: timers, the form's handlers and the
// caller's own progress display stay live during the wait.
//
// The run, in order:
//   1  vista.ValidarParametros()                                  (errors leave Ejecutar)
//   2  start time from the server's clock (buscarfechaservidor on vista.Conexion())
//   3  the library clears the session's error log on the server; the company
//      (host::Application()->Tag), session, user and program are taken here, once,
//      for the whole run
//   4  the library's in-memory error state is reset (InicLog)
//   5  a new GUID
//   6  the request from vista.Parametros()
//   7  the worker is made and started one priority step above normal
//   8  the information message
//   9  vista.PrepararMonitor()
//  10  vista.MostrarProgreso(), messages processed once, vista.ActivarProgreso()
//  12  vista.HabilitarAceptar(false)                               (12 to 20 guarded)
//  13  the wait, processing messages, until the worker has finished; when its procesar
//      lost the connection, then the wait for the registry's verdict (below)
//  14  the worker's response
//  15  Progreso: the counts
//  16  vista.OcultarProgreso()
//  17  end time from the server; messages processed once
//  18  a failed run's reasons (the worker's Error, the server's texts in DataOut) into
//      the library's error log under the run's key; vista.HabilitarErrores(failed) and
//      the result message
//  19  when the response names a file: the download of its control and then of the file
//      into vista.Carpeta(), then the deletion of the file and of its control on the
//      server; a refused download of either says so in a message and leaves both there
//  20  messages processed once
//  21  always: vista.HabilitarAceptar(true), vista.CerrarMovimientos(), the session's
//      process registry cleared on the server, the worker freed; then a failure of
//      steps 12 to 20, and one of step 21, goes to host::Dialogs().ShowError
// Messages go through host::Dialogs() under vista.Titulo().
//
// A worker whose procesar lost its connection (its server died, say) does not end the
// run yet: the run's own connection polls Progreso about once a second (behind a
// balancer it reconnects to another server) until the registry row is no longer under
// way, or the verdict wait (VerdictWaitMs) has passed. "Interrumpido" fails the run with
// the server's logged reason; a normal end fails it too, saying that the answer and
// its file were lost; no row, or the wait's end, fails it with the lost connection.
#include "process/ProcessExport.h"
#include "rtl/DateTime.h"
#include "rtl/Variant.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TDtmGnLibre;
class TThLiquidador;
namespace remote {
class TDCOMConnection;
}

// What the request carries besides session and GUID.
struct TParametrosCorrida
{
    QString Sentencia;          // the movement statement, every line ended by CR LF
    rtl::TDateTime FecInic = 0; // range of the movements
    rtl::TDateTime FecFina = 0;
    QString TexCabe;        // header text, as typed
    qint32 TipoArchivo = 0; // 0 text (txt), 1 CSV
    qint32 Separador = 0;   // 0 tab, 1 semicolon, 2 comma, 3 pipe
};

// What a run needs from whoever shows it. Called on the user-interface thread only.
// The screen operations do nothing unless overridden; the run stops calling them once
// the module is being unloaded.
class PROCESS_EXPORT TVistaCorrida
{
public:
    virtual ~TVistaCorrida() = default;

    // Step 1; raises with the first problem found.
    virtual void ValidarParametros() = 0;
    // The open, logged-in connection that carries the run's own calls (server clock,
    // cleanup, Progreso, download); it must outlive the run.
    virtual remote::TDCOMConnection& Conexion() = 0;
    // The general library module that clears the log and the registry.
    virtual TDtmGnLibre& Libreria() = 0;
    // The title of the run's message boxes.
    virtual QString Titulo() const = 0;
    // Step 6.
    virtual TParametrosCorrida Parametros() const = 0;
    // Step 19: the destination folder as typed; the file keeps its server name.
    virtual QString Carpeta() const = 0;
    // Step 2: the server's time at the start.
    virtual void FijarHoraInicio(rtl::TDateTime pDtHorInic) { Q_UNUSED(pDtHorInic); }
    // Step 8: the information message; by default the form's, which names its tab.
    virtual QString AvisoInicio() const;

    // Screen operations.
    virtual void PrepararMonitor() {}
    virtual void MostrarProgreso() {}
    virtual void ActivarProgreso() {}
    virtual void HabilitarAceptar(bool pBoHabilitar) { Q_UNUSED(pBoHabilitar); }
    virtual void OcultarProgreso() {}
    virtual void HabilitarErrores(bool pBoHabilitar) { Q_UNUSED(pBoHabilitar); }
    virtual void CerrarMovimientos() {}
};

// The outcome of a run that reached its wait (step 13).
struct TResultadoCorrida
{
    bool Exito = false;   // the worker's Resultado is 0 and its Error empty
    qint32 Resultado = 0; // the worker's
    QString Error;        // the worker's (not in the box: the error report has it)
    QString Guid;         // the request's
    QString TiempoTotal;  // as the result message shows it
    qint32 Procesados = 0;
    qint32 Total = 0;
    QString ArchivoServidor;   // the generated file's path on the server; empty when none
    QString ArchivoLocal;      // where it was written; empty when not downloaded
    QString ControlLocal;      // its control beside it (file name + kControlSuffix); empty when not downloaded
    QString ErrorDescarga;     // the transfer's text when the server refused the download
    bool Interrumpido = false; // the connection was lost and the registry says "Interrumpido"
    QStringList Fallos;        // failures of steps 12 to 21, as shown by the error display
};

// The three totals of a downloaded control, as the run's end shows them.
struct TTotalesControl
{
    bool Leido = false; // false: no control, or not one the server writes
    qint64 Filas = 0;
    QString Debitos, Creditos; // decimal texts, as the control has them
    bool Cuadrado = false;     // debits equal credits and no document is unbalanced
    QByteArray Contenido;      // the control as it is
    // "7255 filas, débitos 2099506430.00, créditos 2099506430.00, cuadrado"
    QString Resumen() const;
};
PROCESS_EXPORT TTotalesControl LeerTotalesControl(const QString& pStRutaControl);

// The titles of a session's error report, the same for the form's errors button and
// the command line: the library's "Reporte Errores" and the module with the session.
PROCESS_EXPORT void TitulosReporteErrores(TDtmGnLibre& libreria, qint32 sesion);

class PROCESS_EXPORT TCorrida
{
public:
    // dueno: what TCorrida::EnCurso finds the run by (the form); may be null.
    explicit TCorrida(TVistaCorrida& vista, const QObject* dueno = nullptr);
    ~TCorrida();
    TCorrida(const TCorrida&) = delete;
    TCorrida& operator=(const TCorrida&) = delete;

    // The whole run, once. A failure of steps 1 to 10 raises (the worker, if started,
    // is left to end on its own and then freed); from step 12 on nothing raises.
    TResultadoCorrida Ejecutar();

    // The run of this owner between the worker's start and its own end; null for none
    // and for a null owner.
    static TCorrida* EnCurso(const QObject* dueno);

    // For the module's unload arriving while the run waits: from now on the run calls
    // no screen operation of its view, and as its very last act, after step 21 and the
    // error display, it calls liberar (synchronously, on this thread). The view,
    // connection and library module stay alive until then. A second call replaces the
    // function.
    void LiberarAlTerminar(std::function<void()> liberar);
    bool LiberacionPendiente() const { return bool(m_liberar); }

    // How long a run whose procesar lost its connection waits for the registry's verdict:
    // longer than the servers' check for dead servers' runs, which the client cannot know.
    static constexpr int kVerdictWaitMs = 120000;
    void setVerdictWait(int ms) { m_verdictWaitMs = ms; }

private:
    TVistaCorrida* Vista() const { return m_liberar ? nullptr : &m_vista; }
    void ProcesarMensajes();
    rtl::TDateTime FechaServidor();
    void Esperar();
    rtl::Variant Llave() const;
    QString EsperarVeredicto();
    QString MotivoInterrupcion();
    void Informar(TResultadoCorrida& r);
    void RegistrarFallo(const TResultadoCorrida& r, const rtl::Variant& dataOut);
    void Descargar(TResultadoCorrida& r);
    void Terminar(TResultadoCorrida& r);
    void AbandonarHilo();
    void Liberar();

    TVistaCorrida& m_vista;
    const QObject* m_dueno;
    std::unique_ptr<TThLiquidador> m_hilo;
    QObject m_despertador; // lives on this thread: the worker's end wakes the wait
    std::function<void()> m_liberar;
    rtl::TDateTime m_dtHorInic = 0;
    qint32 m_empresa = 0;
    qint32 m_sesion = 0;
    QString m_usuario;
    QString m_programa;
    int m_verdictWaitMs = kVerdictWaitMs;
    QString m_veredicto; // the registry's step after a lost connection; empty for none
};
