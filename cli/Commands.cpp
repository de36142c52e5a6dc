#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupciones.h"
#include "rtl/ProgressPrinter.h"
#include "cli/Session.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "process/Corrida.h"
#include "process/DNmItzor.h"
#include "process/Parametros.h"
#include "report/Viewer.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using rtl::ProgressPrinter;
using rtl::Variant;

namespace cli {

namespace {

// A date of the command line: ISO yyyy-mm-dd, else what the form takes (the system's
// short date format), with the form's messages.
rtl::TDateTime leerFecha(const QString& text, const char* mensajeVacio)
{
    // The pattern checks the shape alone: 2024-02-30 fits it and is turned down by TryEncodeDate
    // further on. Text of another shape, such as 2024-1-5 or an empty string, goes to the form's
    // reader together with mensajeVacio.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return parametros::LeerFecha(text, QString::fromUtf8(mensajeVacio));
    rtl::TDateTime out = 0;
    if (!rtl::TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), out))
        throw rtl::EConvertError(QStringLiteral("Formato o fecha no válida por favor verifique,") +
                                 QStringLiteral("'%1' no es una fecha válida").arg(text));
    return out;
}

// Any refusal of the parameters (the form's messages) leaves with exit code 5.
template <typename F> auto parametro(F&& f)
{
    try {
        return f();
    } catch (const ExitError&) {
        // Rethrown ahead of the wider handler, so an exit code already chosen is not replaced by
        // kRefused. Exceptions of neither kind pass through parametro untouched.
        throw;
    } catch (const rtl::Exception& e) {
        throw ExitError(kRefused, e.message());
    }
}

// The query step of the form, on the command line's values: the dates and the types
// are checked (and the statement rebuilt) before anything reaches the server.
struct Movimientos
{
    TDtmNmItzor dtm;
    // Filled by the constructor. Abrir binds them to the query and VistaTerminal::Parametros
    // passes the same two values to the run, so the movements counted and the file generated cover
    // one period.
    rtl::TDateTime desde = 0, hasta = 0;

    explicit Movimientos(const Options& o)
    {
        parametro([&] {
            desde = leerFecha(o.from, parametros::kSinFechaInicial);
            hasta = leerFecha(o.to, parametros::kSinFechaFinal);
            parametros::ValidarRango(desde, hasta);
            dtm.CambiarSQL(o.nomina, o.segSocial, o.parafiscal, o.provisiones);
            return 0;
        });
    }

    // Opens the movements on the session's connection, as the query button does.
    void Abrir(remote::TDCOMConnection& conexion)
    {
        Preparar(conexion);
        dtm.CdsNmItzor->Open();
    }

    // What a run needs of the query: whether it finds movements. The rows stay on the
    // server (a month may hold millions), and their count comes with the run's progress.
    bool HayMovimientos(remote::TDCOMConnection& conexion)
    {
        Preparar(conexion);
        // The statement as an opening sends it, and as the run sends it again.
        dtm.CdsNmItzorBeforeOpen(*dtm.CdsNmItzor);
        return dtm.CdsNmItzor->ProviderHasRows();
    }

private:
    void Preparar(remote::TDCOMConnection& conexion)
    {
        SClientDataSet* cds = dtm.CdsNmItzor;
        cds->SetRemoteServer(&conexion);
        cds->ParamByName(QStringLiteral("PDTFEC_INIC")).SetAsDateTime(desde);
        cds->ParamByName(QStringLiteral("PDTFEC_FINA")).SetAsDateTime(hasta);
    }
};

// One value as the interface file writes it: dates yyyy-mm-dd, amounts with two
// decimals, fixed texts right-trimmed.
QString texto(const data::TField& f)
{
    // A null stays empty in both outputs and so can be told from a zero amount, which prints as
    // 0.00.
    if (f.IsNull())
        return QString();
    switch (f.DataType()) {
    case data::ftDate:
    case data::ftDateTime: return rtl::toQDate(f.AsDateTime()).toString(QStringLiteral("yyyy-MM-dd"));
    // QString::number ignores the system's locale: 1234.5 comes out as 1234.50, with a point and
    // no thousands mark.
    case data::ftFloat:
    case data::ftCurrency: return QString::number(f.AsFloat(), 'f', 2);
    default: {
        QString s = f.AsString();
        // Only the right end is trimmed: "AB  " prints as AB, while leading blanks are kept as
        // part of the value.
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
        return s;
    }
    }
}

// Quotes a field only when a comma, a quote or a line break would split or spoil the row. Inner
// quotes are doubled, so a"b becomes "a""b". The replacement works on a copy, since replace
// changes the string it is called on.
QString csvCampo(const QString& s)
{
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    return QLatin1Char('"') + QString(s).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Reads the whole dataset into memory before printing, because the table's column widths depend on
// the longest cell. It moves the dataset's cursor and leaves it at the end. An empty dataset still
// prints its header.
void imprimir(data::TDataSet& ds, bool csv)
{
    QList<QStringList> filas;
    QStringList cabecera;
    for (int c = 0; c < ds.FieldCount(); ++c)
        cabecera << ds.Fields(c)->FieldName();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList fila;
        for (int c = 0; c < ds.FieldCount(); ++c)
            fila << texto(*ds.Fields(c));
        filas << fila;
    }
    if (csv) {
        for (const QStringList& fila : QList<QStringList>{cabecera} + filas) {
            QStringList campos;
            for (const QString& s : fila)
                campos << csvCampo(s);
            std::printf("%s\r\n", campos.join(QLatin1Char(',')).toUtf8().constData());
        }
        return;
    }
    QList<int> ancho;
    for (const QString& s : cabecera)
        ancho << int(s.size());
    // Each column takes its longest text, header included: a header VALOR (5) over 10.00 and
    // 1250.00 gives width 7, so 10.00 gets two blanks on its left.
    for (const QStringList& fila : filas)
        for (int c = 0; c < fila.size(); ++c)
            ancho[c] = qMax(ancho[c], int(fila[c].size()));
    auto linea = [&](const QStringList& fila) {
        QString out;
        for (int c = 0; c < fila.size(); ++c) {
            const data::TFieldType t = ds.Fields(c)->DataType();
            // Whatever is not text counts as a number here, so dates are right-aligned too. The
            // header goes through the same function and follows the alignment of its column.
            const bool numero = t != data::ftString && t != data::ftFixedChar && t != data::ftMemo;
            out += numero ? fila[c].rightJustified(ancho[c]) : fila[c].leftJustified(ancho[c]);
            if (c + 1 < fila.size())
                out += QStringLiteral("  ");
        }
        // Padding of a left-aligned last column, or of empty cells at the end, would otherwise
        // leave blanks at the end of the line.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        std::printf("%s\n", out.toUtf8().constData());
    };
    linea(cabecera);
    for (const QStringList& fila : filas)
        linea(fila);
}

} // namespace

int Preview(const Options& o)
{
    Movimientos movimientos(o);
    hostapp::THostSession session;
    IniciarSesion(session, o);
    movimientos.Abrir(session.Conexion());
    SClientDataSet& cds = *movimientos.dtm.CdsNmItzor;
    imprimir(cds, o.csv);
    // Standard output may be buffered while standard error is not; without the flush the count
    // could appear ahead of the rows when both reach the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Nro. Registros ( %d)\n", cds.RecordCount());
    return kOk;
}

namespace {

constexpr char kTitulo[] = "Interfaz TZOR";

// The terminal as the view of a run: the parameters of the command line, the session's
// connection, and the progress polled from Progreso about once a second while the
// worker runs.
class VistaTerminal : public TVistaCorrida
{
public:
    VistaTerminal(const Options& o, Movimientos& movimientos, bool hayMovimientos, hostapp::THostSession& session,
                  TDtmGnLibre& libreria, ProgressPrinter& progreso)
        : m_o(o), m_movimientos(movimientos), m_hayMovimientos(hayMovimientos), m_session(session),
          m_libreria(libreria), m_progreso(progreso)
    {
        m_timer.setInterval(1000);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Sondear(); });
    }

    void ValidarParametros() override
    {
        parametro([&] {
            parametros::Validar(m_o.header, m_o.dir, m_hayMovimientos);
            return 0;
        });
    }
    remote::TDCOMConnection& Conexion() override { return m_session.Conexion(); }
    TDtmGnLibre& Libreria() override { return m_libreria; }
    QString Titulo() const override { return QString::fromUtf8(kTitulo); }
    QString AvisoInicio() const override
    {
        return QStringLiteral(
            "El proceso sigue en el servidor; su avance se muestra a continuación hasta que termine.");
    }
    TParametrosCorrida Parametros() const override
    {
        TParametrosCorrida p;
        p.Sentencia = m_movimientos.dtm.CdsNmItzor->SQLText();
        p.FecInic = m_movimientos.desde;
        p.FecFina = m_movimientos.hasta;
        p.TexCabe = m_o.header;
        p.TipoArchivo = m_o.format;
        p.Separador = m_o.separator;
        return p;
    }
    QString Carpeta() const override { return m_o.dir; }
    void FijarHoraInicio(rtl::TDateTime) override { m_inicio = rtl::Now(); }

    // The first poll comes at once, then one a second until the worker has ended. The
    // total is the server's, once it has counted.
    void PrepararMonitor() override
    {
        m_timer.start();
        Sondear();
    }
    // The last poll shows the counts the worker ended with.
    void OcultarProgreso() override
    {
        m_timer.stop();
        Sondear();
        m_progreso.Finish();
    }
    void CerrarMovimientos() override { m_movimientos.dtm.CdsNmItzor->Close(); }

private:
    void Sondear()
    {
        if (m_sondeando)
            return;
        m_sondeando = true;
        try {
            const Variant llave(QList<Variant>{Variant(host::Application()->Tag), Variant(gInSessionID),
                                               Variant(gStNombProg), Variant(gStCodiUsua)});
            Variant estadisticas;
            QString texto;
            Conexion().AppServer().Call(QStringLiteral("Progreso"), llave, estadisticas, texto);
            if (estadisticas.isArray() && estadisticas.arrayCount() >= 3) {
                m_progreso.Update(estadisticas.at(0).toString(), estadisticas.at(2).toInt32(),
                                  estadisticas.at(1).toInt32(), TDtmGnLibre::TimeEllapsed(m_inicio, rtl::Now()));
            }
        } catch (...) {
            // A poll that fails says nothing: the run's own calls report what matters.
        }
        m_sondeando = false;
    }

    const Options& m_o;
    Movimientos& m_movimientos;
    bool m_hayMovimientos;
    hostapp::THostSession& m_session;
    TDtmGnLibre& m_libreria;
    ProgressPrinter& m_progreso;
    QTimer m_timer;
    rtl::TDateTime m_inicio = rtl::Now();
    bool m_sondeando = false;
};

// The company row of the session, as the form's company selector leaves CdsGnEmpre.
void abrirEmpresa(SClientDataSet& empresas, remote::TDCOMConnection& conexion)
{
    empresas.SetName(QStringLiteral("CdsGnEmpre"));
    empresas.SetProviderName(QStringLiteral("DtsPGnEmpre"));
    empresas.SetRemoteServer(&conexion);
    empresas.Open();
    // The application's Tag serves as company code here, in prepararLibreria and in the key of
    // each poll, so all three refer to the same company.
    empresas.Locate(QStringLiteral("COD_EMPR"), Variant(host::Application()->Tag));
}

// The library as the form's company change leaves it.
void prepararLibreria(TDtmGnLibre& libreria)
{
    libreria.gSmCodigoEmpresa = qint16(host::Application()->Tag);
    libreria.gStCodUsua = gStCodiUsua;
    libreria.gStCodProg = gStNombProg;
}

// The error report of a session (in-memory messages and log rows) into a PDF or text file.
void escribirReporte(TDtmGnLibre& libreria, remote::TDCOMConnection& conexion, qint32 sesion, const QString& archivo)
{
    SClientDataSet empresas;
    abrirEmpresa(empresas, conexion);
    TitulosReporteErrores(libreria, sesion);
    report::ExportReportViewer exportar(archivo);
    report::ScopedReportViewer usar(&exportar);
    libreria.GenerarRptError(sesion, empresas, false);
}

} // namespace

int Run(const Options& o)
{
    Movimientos movimientos(o);
    parametro([&] {
        // What needs no server is refused before the login.
        if (rtl::Trim(o.header).isEmpty() || rtl::Trim(o.dir).isEmpty() || !QFileInfo(o.dir).isDir())
            parametros::Validar(o.header, o.dir, *movimientos.dtm.CdsNmItzor);
        return 0;
    });
    hostapp::THostSession session;
    IniciarSesion(session, o);
    const bool hayMovimientos = movimientos.HayMovimientos(session.Conexion());

    TDtmGnLibre libreria;
    prepararLibreria(libreria);
    ProgressPrinter progreso(stderr, isatty(STDERR_FILENO));
    VistaTerminal vista(o, movimientos, hayMovimientos, session, libreria, progreso);
    Interrupciones interrupciones(gInSessionID);
    TResultadoCorrida r;
    {
        TCorrida corrida(vista);
        corrida.setVerdictWait(o.reconnectSeconds * 1000);
        r = corrida.Ejecutar();
    }
    const TTotalesControl totales = LeerTotalesControl(r.ControlLocal);
    if (!o.json)
        std::printf("%d\n%s\n", gInSessionID, QFile::encodeName(r.ArchivoLocal).constData());
    else if (totales.Leido)
        std::fwrite(totales.Contenido.constData(), 1, size_t(totales.Contenido.size()), stdout);
    std::fflush(stdout);
    if (!r.Error.isEmpty())
        std::fprintf(stderr, "itzor: %s\n", host::DisplayText(r.Error).toLocal8Bit().constData());

    // The report: where asked, else beside the file when the run failed.
    QString reporte = o.reportFile;
    if (reporte.isEmpty() && !r.Exito) {
        const QString base = r.ArchivoLocal.isEmpty()
                                 ? rtl::JoinPath(o.dir, QStringLiteral("ITZOR_%1").arg(gInSessionID))
                                 : r.ArchivoLocal.left(r.ArchivoLocal.lastIndexOf(QLatin1Char('.')));
        reporte = base + QStringLiteral("_errores.pdf");
    }
    if (!reporte.isEmpty()) {
        try {
            escribirReporte(libreria, session.Conexion(), gInSessionID, reporte);
            std::fprintf(stderr, "Reporte de errores: %s\n", QFile::encodeName(reporte).constData());
        } catch (...) {
            // A connection lost during the run was already told.
            const QString motivo = host::ExceptionMessage(std::current_exception());
            if (!r.Fallos.contains(motivo))
                std::fprintf(stderr, "itzor: No se pudo escribir el reporte de errores: %s\n",
                             motivo.toLocal8Bit().constData());
        }
    }
    if (r.ArchivoLocal.isEmpty() && !r.ArchivoServidor.isEmpty())
        std::fprintf(stderr, "itzor: El archivo quedó en el servidor: %s\n",
                     QFile::encodeName(r.ArchivoServidor).constData());
    if (totales.Leido)
        std::fprintf(stderr, "%s\n", totales.Resumen().toLocal8Bit().constData());
    // A run its server left unfinished ended with a logged reason, not for want of a file.
    if (r.ArchivoLocal.isEmpty() && !r.Interrumpido)
        return kNoFile;
    if (!r.Exito || !r.Fallos.isEmpty())
        return kRunFailed;
    return kOk;
}

int Report(const Options& o)
{
    hostapp::THostSession session;
    IniciarSesion(session, o);
    TDtmGnLibre libreria;
    prepararLibreria(libreria);
    libreria.InicLog();
    if (!o.pdf.isEmpty()) {
        escribirReporte(libreria, session.Conexion(), o.session, o.pdf);
        return kOk;
    }
    SClientDataSet empresas;
    abrirEmpresa(empresas, session.Conexion());
    TitulosReporteErrores(libreria, o.session);
    report::RecordingReportViewer guardar;
    {
        report::ScopedReportViewer usar(&guardar);
        libreria.GenerarRptError(o.session, empresas, false);
    }
    std::printf("%s", guardar.last().PlainText().toUtf8().constData());
    return kOk;
}

} // namespace cli
