#pragma once
// The general library data module shared by the host's plug-ins: calendar arithmetic
// (civil and 360-day commercial calendars), rounding and number formatting, time
// measurement, text formatting and free output-file names; and its database side: the
// error log and its cache, the cleanup of logs and process registries, flags and record
// numbering, its own database session, and query helpers. Errors are the runtime's
// (rtl/Exceptions.h) and the data layer's with Spanish messages. Used on the thread that
// created it.
#include "host/DBGrid.h"
#include "host/SComponents.h"
#include "rtl/AtomicFile.h"
#include "rtl/DateTime.h"
#include "rtl/Variant.h"
#include <QChar>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

namespace report {
class TReport;
}

#if defined(UGNLIBRE_LIBRARY)
#define UGNLIBRE_EXPORT Q_DECL_EXPORT
#else
#define UGNLIBRE_EXPORT Q_DECL_IMPORT
#endif

using rtl::TDateTime;

// Rounding mode of RedondearValor.
enum TTipoRedondeo : quint8 {
    trNormal = 0,    // nearest multiple, halves upward
    trPorArriba = 1, // upward
    trPorAbajo = 2   // downward
};

// The words of a phrase.
using TArrayPalabras = QStringList;

// A range result: element 0 the lower bound, element 1 the upper; either may be Null.
using TArrayVar = std::array<rtl::Variant, 2>;

// Month names, January first: full upper-case Spanish name and its abbreviation.
struct TNombreMes
{
    const char* Completo;
    const char* Abreviado;
};
UGNLIBRE_EXPORT extern const TNombreMes gArNombresMes[12];

// Number of stopwatch slots (1..5); the table is one per process, shared by every
// instance of TDtmGnLibre, and starts with every slot at 0.
constexpr int cInCronometros = 5;

class UGNLIBRE_EXPORT TDtmGnLibre : public QObject
{
    Q_OBJECT
public:
    explicit TDtmGnLibre(QObject* AOwner = nullptr);
    ~TDtmGnLibre() override;

    // ---- Error log: state --------------------------------------------------------------
    // The log key and process date, set by InicLog; callers may set the company, user
    // and program codes directly.
    qint16 gSmCodigoEmpresa = 0;
    QString gStCodUsua;
    QString gStCodProg;
    TDateTime gDtFecProc = 0;
    qint32 gInRmtLogP = 0;
    qint32 gInRmtThrd = 0;
    // True once any message has been recorded since the last InicLog.
    bool gBoIndErro = false;
    // The in-memory error list: one text column TXT_ERRO of 1024 characters. Owned by
    // the module; InicLog opens and empties it.
    SClientDataSet* const CdsRptErrores;
    // The log's queries, owned by the module; InicLog points them at its connection.
    SQuery* const QryGnProgr;      // program lookup (field COD_PROG)
    SQuery* const QryGnDlogeCount; // rows of the log key (field CONTEO)
    SQuery* const QryUpdGnDloge;   // appends to the key's row; rebuilt by InicLog
    SQuery* const QryGnDlogeIns;   // inserts the key's row; rebuilt by InicLog
    // The cache of the cached mode: GN_DLOGE rows held as pending inserts. It runs on a
    // connection of its own, a clone of InicLogCache's that waits at most about 200 ms
    // for a lock, so applying touches no transaction of the caller's connection.
    data::TQuery* const QryInsGnDlogeCache;

    // ---- Error log: operations ---------------------------------------------------------
    // Removes, ignoring case, the markers the database layers put before a server text
    // ("[Phys]", "[ODBC]", "[SQL Server]", "dbo.", ...); nothing else changes.
    QString LimpiarTextoError(const QString& pStTexto) const;
    // Before a run: cached mode off, no message recorded, the in-memory list open and
    // empty. The log key and statements stay.
    void InicLog();
    // Opens the log of a key on pDataBase: cached mode off; a user code already set is
    // kept; an empty program code becomes the executable's name without ".exe", and must
    // be in GN_PROGR (as spelled there), else EGeneralError "Error al iniciar Log de
    // Errores: ..." and nothing more is set up. pStSqlQbe is not used. The statements
    // follow pDataBase's driver name ("MSSQL", "ORA", any other).
    void InicLog(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID, SDatabase& pDataBase,
                 const QString& pStCodUsua, TDateTime pDtFecProc, const QString& pStSqlQbe, qint32 pInThreadID);
    // Records "<b>code:</b>  message" (a numeric code without decimals, rounded) in the
    // key's GN_DLOGE row: the first message inserts the row (entry cut to 1024
    // characters), later ones append CR LF and the whole entry. A null message is stored
    // as an empty text and NUL characters are dropped. A database failure raises with
    // "Error GrabarLog: " before its text.
    void GrabarLog(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    // As GrabarLog, with the cleaned message alone as the entry, never cut.
    void GrabarLogQ2(const QString& pStMenErro);
    // Append "<b>code:</b>  message" (message trimmed) / the trimmed message, cut to 1024
    // characters, to CdsRptErrores; the database is not touched.
    void GrabarLogCli(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2Cli(const QString& pStMenErro);
    // Writes "text " as a line of the log's text file, ArchivoTitulos(), opened (for
    // appending) on the first title after InicLog and closed with the module or at the
    // next InicLog. EInOutError when it cannot be written.
    void GrabarTitulo(const QString& pStMenErro);
    // <ZalmorHome>/Log/<program>_<company>_<session>_<thread>.log of the current key.
    QString ArchivoTitulos() const;
    // pDtHorFina := now; pDtHorInic is not used.
    void CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina);
    // The reasons a process failed, each a bare message under the process's key (thread
    // 0, today's date), through the module's own database session, so the error report of
    // any later process shows them; where that session cannot be had (a remote server
    // without a [DBGnLibre] section) or refuses a message, into the in-memory list, which
    // this process's report prints. Never raises.
    void GrabarFalloProceso(const QString& pStCodProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                            const QString& pStCodUsua, const QStringList& pArTextos);

    // ---- Error log cache -------------------------------------------------------------
    // As InicLog, then cached mode on: every GrabarLog / GrabarLogQ2 becomes a new row of
    // its own, held until 50 are pending or AplicarLogCache is called. Pending rows of an
    // earlier key stay pending. A failure to add a row passes unchanged; a row without
    // user or program code is refused there (EDatabaseError), never cached.
    void InicLogCache(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID, SDatabase& pDataBase,
                      const QString& pStCodUsua, TDateTime pDtFecProc, const QString& pStSqlQbe, qint32 pInThreadID);
    // Writes every pending row in one transaction of the cache's own connection. Any
    // failure rolls that transaction back, keeps every row pending and is not reported.
    // Neither InicLog nor CerrarLog applies the cache: a caller that ends its logging
    // calls this.
    void AplicarLogCache();

    // ---- Flags file and record numbering ----------------------------------------------
    // The flags of a process: a line of the flags file and a numbered GN_DLOGF row each.
    // After the parameterised InicLog (company and log number): InicBanderas creates the
    // file's folder and the file anew (UTF-8; it replaces an older file in one step at
    // CerrarBanderas), and takes the program, user and process date of the log.
    void InicBanderas(const QString& pStArchivoBanderas, SDatabase& pDataBase, const QString& pStCodUsua,
                      TDateTime pDtFecProc);
    // Writes the line, then inserts the row numbered by GenerarRMT on DBGnLibre. A failed
    // insert has already written its line. EGeneralError before InicBanderas.
    void GenerarBandera(const QString& pStMenBand);
    // Puts the flags file in place when it is open (EInOutError when it cannot), then
    // frees the flags query. The arguments are not used.
    void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);
    // The next number of [company, table, column] on DBGnLibre: one past the higher of
    // GN_CORMT's counter and the column's maximum for the company, stored as the counter
    // (a counter row with no value counts as 0). Table and column must be plain SQL
    // identifiers, else EGeneralError before any statement. Not safe for concurrent
    // callers numbering the same table of the same company: both can get one number.
    qint32 GenerarRMT(const rtl::Variant& pDataIn);
    // The flags state.
    bool gBoBanderasAbierto = false;
    SQuery* gQrTemporalB = nullptr; // the flags insert, from InicBanderas to CerrarBanderas
    rtl::Variant gDataIB;           // [company, "GN_DLOGF", "RMT_FLAG"]

    // ---- Local database session and server date ---------------------------------------
    // The module's own connection (numbering and flags). Set up at first use, unless the
    // caller set its driver before: from the [DBGnLibre] section of the settings file
    // (DriverName, default "MSSQL"; Server, Port, Database, User_Name; never a password:
    // PostgreSQL's client reads PGPASSWORD or ~/.pgpass); without that section, for an
    // embedded server ("SQLITE" on <ZalmorHome>/zalmor.db); otherwise EGeneralError "No se
    // ha configurado la conexión a la base de datos".
    SDatabase* const DBGnLibre;
    // Day-month-year dates for the session: "MSSQL" and "ORA" in any letter case.
    void DBGnLibreAfterConnect(data::TDatabase& Sender);
    // pDTFecha in the settings file's [FormatoFechaServidor] Formato pattern; without one,
    // EGeneralError "No se ha configurado un formato para fecha de servidor".
    QString FechaServidor(TDateTime pDTFecha);
    // [VERSION] MSSQL of the settings file; 65 when missing or not an integer.
    qint16 VersionMSSQL();
    // The territory datasets, read once through the provider "DtsPTemporal" on the first
    // LocalQuerys and kept open; code 0 is filtered out.
    SClientDataSet* const QryPais;
    SClientDataSet* const QryDpto;
    SClientDataSet* const QryMpio;
    SClientDataSet* const QryLoca;
    // The names of the codes ("NO EXISTE" when no row matches exactly); the locality name
    // stays empty for a null locality, and for locality 0 without a row.
    void LocalQuerys(remote::TDCOMConnection& DComConnection, const rtl::Variant& Pais, const rtl::Variant& Dpto,
                     const rtl::Variant& Mpio, const rtl::Variant& Loca, QString& NomPais, QString& NomDpto,
                     QString& NomMpio, QString& NomLoca);

    // ---- Query and territory helpers ---------------------------------------------------
    // Runs the dataset again unless it is open and parameter i already equals every
    // element i (none empty or null); pBoForzar always runs it. Empty and null elements
    // keep their parameter's value. An input parameter left without value raises
    // "No se ha asignado el parámetro N de la consulta NAME" and the dataset stays
    // closed; more elements than parameters raise ERangeError. An open, non-empty
    // dataset ends on its first record.
    void ReConsultar(data::TClientDataSet& pQry, const QList<rtl::Variant>& pArValores);
    void ReConsultar(data::TClientDataSet& pQry, const QList<rtl::Variant>& pArValores, bool pBoForzar);
    void ReConsultar(data::TQuery& pQry, const QList<rtl::Variant>& pArValores);
    void ReConsultar(data::TQuery& pQry, const QList<rtl::Variant>& pArValores, bool pBoForzar);
    // Sets the fields (as text) to the names the server's "DiviPol" gives for the keys
    // (null keys sent as 0); a non-zero result raises the server's text. The dataset must
    // be in edit or insert state.
    void DiviPol(remote::TDCOMConnection& pDcomCnction, data::TDataSet& pDataSet, const QList<rtl::Variant>& pArLlaves,
                 const QStringList& pArCampos);
    // The command text from WHERE up to the character before the first GROUP BY or
    // ORDER BY (to the end without them); "" without WHERE or with such a clause before it.
    QString SentenciaWhere(const data::TClientDataSet& pQry);
    // Replaces the query's ORDER BY with pStFiltro (none when blank) and reopens it. Only
    // column names or numbers, each with an optional ASC or DESC, separated by commas, are
    // accepted; anything else is refused with EGeneralError before the query is touched.
    void VerOrden(data::TQuery& pQuery, const QString& pStFiltro);
    // Position of the first column whose field name is NomCampo exactly; none raises the
    // column list's ERangeError.
    qint32 NumeroColumna(TDBGrid& Grilla, const QString& NomCampo);
    // When the owner's name has an underscore: the dataset of pDataset's name inside the
    // application-level component of the owner's name (nullptr when it has none;
    // EGeneralError when that component is no dataset). Otherwise, and when no such
    // application-level component exists, pDataset itself.
    data::TDataSet* BuscarDataset(data::TDataSet* pDataset);
    // The words of the phrase: only blanks (U+0020) separate them; empty words are dropped.
    TArrayPalabras SepararPalabras(const QString& pStFrase);

    // ---- Log and process-registry cleanup (through the server's EjecutarSQL) ----------
    // Deletes the session's log rows of the user and program, detail then header
    // (codes trimmed and upper-cased). A refused delete raises its Spanish text and
    // stops; a failure of the call itself passes unchanged.
    void LimpiarLogErrores(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                           const QString& pStCodUsua, const QString& pStCodProg);
    // Deletes the session's process-registry rows of the user and program (codes as given).
    void LimpiarRegistroProc(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                             const QString& pStCodUsua, const QString& pStCodProg);

    // ---- Calendar arithmetic ----------------------------------------------------------
    // Units 'D' day, 'S' week (time of day kept), 'M' month, 'A'/'Y' year (day clamped,
    // time dropped); lower case accepted. pBoAjusteUnDia adds one day first. Another
    // unit: EGeneralError "Unidad de Tiempo inválida para la función SumaAFecha".
    TDateTime SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia);
    // As SumaAFecha; with unit 'D' and calendar exactly 'C', every 31st in the span from
    // the start to start + amount adds one more day.
    TDateTime SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                               QChar pChTipoCalen);
    // Month carried into 1..12 through the year, day clamped to the month (February by
    // EsBisiesto); a date the platform cannot build raises EInvalidDate.
    TDateTime EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia);
    // Type 'A' civil (both ends counted, no sign), 'C' commercial (30-day months,
    // negative when the end is earlier); anything else 0. Counts wrap modulo 2^16.
    qint16 DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario);
    // As DiasEntre, but 'A' keeps the sign and the commercial start only moves a 31st.
    qint16 DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario);
    // The month's last day becomes day 30 (February by EsBisiesto, else day 31).
    void ValidarLimFecCalCom(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay);
    // Day 31 becomes 30, whatever the month.
    void ValidarLimFecCalComInic(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay);
    quint16 Year(TDateTime pTDFecha);
    quint16 Month(TDateTime pTDFecha);
    quint16 Day(TDateTime pTDFecha);
    TDateTime EneroPrimero(TDateTime pDTFecha);
    TDateTime DiciembreUltimo(TDateTime pDTFecha);
    TDateTime PrimerDiaDelMes(TDateTime pDTFecha);
    // EInvalidDate on 29-31 January of a year divisible by 100 but not by 400.
    TDateTime UltimoDiaDelMes(TDateTime pDTFecha);
    // Divisible by 4, with no century exception.
    bool EsBisiesto(quint16 Year);

    // ---- Rounding and number formatting -----------------------------------------------
    // Nearest multiple of 10^power (single-precision scale), halves upward; negative
    // numbers are truncated toward zero.
    long double RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez);
    // Positive amounts to a multiple of the step by the mode; negative ones unrounded.
    // A step of 0 raises EZeroDivide (the floating-point division error).
    long double RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo);
    // To cents; a positive amount's cent goes up when the rest exceeds 0.45 of a cent.
    long double RedondearVenez(long double pExNumero);
    // Formatted with the pattern and read back; EConvertError when it does not read back.
    long double FormatearFloat(const QString& pStFormato, long double pExNumero);
    // Converts to a double by the variant rules (empty counts, null does not).
    bool EsNumero(const rtl::Variant& pVrNumero);
    // Converts to a date; conversion errors give false, other errors pass.
    bool EsFecha(const rtl::Variant& pVrFecha);
    QString FormatFloatDef(const QString& Format, const rtl::Variant& Value, long double Default);
    // FloatToStr with the first comma turned into a point.
    QString FStFormatearFlotante(long double PExValFlot);
    // Whole part, separator, exactly pSmDecimales decimal digits; a negative amount gets
    // one leading minus sign; a fraction that rounds up to a unit carries (decimals > 0).
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador, qint16 pSmDecimales);
    // Cut ('D' keeps the left, 'I' the right) or fill ('D' fills on the left, 'I' on
    // the right) to pSmLongitud; an unknown code or a negative length gives "".
    QString CorregirLongitud(qint16 pSmLongitud, const QString& pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                             QChar pChJustificacion);

    // ---- Time measurement and text formatting -----------------------------------------
    // "<d>D:<h>H:<m>M:<s>S." of the span, each part truncated toward zero. Uses no state.
    static QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina);
    // 'I' starts slot 1..5 and returns now; 'R' returns now minus the slot's start.
    // Another action: EGeneralError "Accion inválida para la función Cronometro"; another
    // slot: EGeneralError naming it.
    TDateTime Cronometro(quint8 pByCronometro, QChar pChAccion);
    void IniciarCronometro(quint8 pByCronometro);
    TDateTime GetTiempoCronometro(quint8 pByCronometro);
    // Adds to the hour ('H'), minute ('M'), second ('S') or millisecond ('L') of the
    // time of day, carrying like a clock; date dropped; another unit adds nothing.
    // A result at or past 24:00 or before 00:00 raises EInvalidTime.
    TDateTime SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo);
    // FormatDateTime with the pattern lowered first.
    QString FormatearFecha(TDateTime pTDFecha, const QString& pStFormato);
    // 'C' full name, anything else the abbreviation; months outside 1..12 give "".
    QString NombreMes(qint16 pSmMes, QChar pChTipo);
    // The overlap of two ranges by variant comparison, or (Null, Null).
    TArrayVar IntersecRangNum(const rtl::Variant& pVrRango1Izq, const rtl::Variant& pVrRango1Der,
                              const rtl::Variant& pVrRango2Izq, const rtl::Variant& pVrRango2Der);

    // ---- Output file names -----------------------------------------------------------
    // folder/base_001.ext, _002, ... : the first name that does not exist, or with
    // pBoUseExist the first existing one nobody holds. EGeneralError naming the file
    // when the counter passes 32767.
    QString GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist);
    // pStArchivoError := pStFileName + 3-digit random suffix + "." + pStFileExt: one that
    // does not exist or can be opened for writing. EGeneralError naming the file when
    // none of the 100 suffixes is free.
    void GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt, QString& pStArchivoError);
    // True when the file exists and cannot be opened exclusively for reading and writing.
    bool ArchivoenUso(const QString& pStFileName);

private:
    // ---- Error log: private state ------------------------------------------------------
    bool gBoCacheLogErrores = false;
    std::unique_ptr<QFile> gTxArcErro;
    void crearComponentesLog();
    // The running executable's file name with every ".exe" removed.
    static QString nombreEjecutable();
    void abrirRptErrores();
    QString codigoTexto(const rtl::Variant& pVaCodigo);
    void agregarRptErrores(const QString& pStTexto);
    void grabarEntrada(const QString& pStEntrada, const QString& pStEntradaInsert);
    void agregarLogCache(const QString& pStEntrada);
    std::unique_ptr<data::TDatabase> FDbLogCache;
    SDatabase& conexionGnLibre();
    void crearComponentesDatos();
    void reConsultar(data::TDataSet& pQry, const QList<rtl::Variant>& pArValores, bool pBoForzar);
    std::unique_ptr<rtl::AtomicFile> gTxArcBand;

public:
    // ---- Error report ----------------------------------------------------------------
    // The title and description the report prints under the company; a title of exactly
    // one blank prints "Reporte Errores".
    QString gStTituloRpt;
    QString gStRptDefinicion;
    // The log rows of the company and session, from the provider "DtsPGnDloge"
    // (parameters PSM_COD_EMPR, PIN_RMT_LOGP and PST_COD_PROG, the last never set).
    SClientDataSet* const QryGnDloge = new SClientDataSet(this);
    // The packet CopiarErrores loads (column TEX_EROR).
    SClientDataSet* const CdsRptErrorAux = new SClientDataSet(this);
    // The report: page header with the company's logo, name and tax number, the
    // in-memory list, then the log rows, and a page footer. Letter, 10 mm margins.
    report::TReport* const RptErrores = crearRptErrores();

    // Prints CdsRptErrores and then the log rows of gSmCodigoEmpresa and pInSessionID
    // under the current row of pQryGnEmpre (NOM_EMPR, NIT_EMPR, BMP_REPO), prepared
    // afresh, and shows it through report::ReportViewer(). The log rows are read
    // through pQryGnEmpre's remote server; its failure passes unchanged and nothing is
    // shown. pBoCliente is not used: both lists always print.
    void GenerarRptError(qint32 pInSessionID, SClientDataSet& pQryGnEmpre, bool pBoCliente);
    // Appends every row of the data packet's TEX_EROR to CdsRptErrores (cut to 1024
    // characters). A malformed packet raises EDatabaseError, a packet without TEX_EROR
    // raises at its first row; the rows already in the list stay.
    void CopiarErrores(const QString& pStErrores);
    // The report's variables: gStCodUsua, gStNomProg (the program code), gStTituloReporte
    // and gStRptDefinicion, by exact name; any other name leaves Value as it was.
    void RptErroresGetValue(const QString& VarName, rtl::Variant& Value);

private:
    report::TReport* crearRptErrores();
};
