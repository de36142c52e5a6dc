// The error log, its cache and the cleanup of logs and process registries.
#include "UGnLibre.h"
#include "remote/WireStatements.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include <QCoreApplication>

using namespace rtl;

namespace {

// The prefixes the database access layer and the ODBC driver put before a server
// message, and the schema prefix of object names; removed in this order.
const char* const cArMarcadoresError[] = {
    "[Phys]",
    "[ODBC]",
    "[Microsoft]",
    "[SQL Server Native Client 10.0]",
    "[SQL Server Native Client 11.0]",
    "[SQL Server Native Client 12.0]",
    "[SQL Server]",
    "dbo.",
    "[Firedac]",
};

// Counts QString characters, not bytes. It is both the width of the in-memory list's column and
// the cut for a new row written by GrabarLog.
constexpr int cInLargoEntrada = 1024;

// What every database can store: never NULL (a null text would bind as SQL NULL), and no
// NUL character, which PostgreSQL refuses in a text and which would block a cached row.
QString textoGrabable(const QString& texto)
{
    // QStringLiteral("") is empty but not null, so it binds as an empty text.
    if (texto.isNull())
        return QStringLiteral("");
    if (!texto.contains(QChar(0)))
        return texto;
    // The parameter is const, so the removal works on a copy: a, NUL, b becomes "ab".
    return QString(texto).remove(QChar(0));
}

// Closes a query whatever happens in the scope.
struct CerrarAlSalir
{
    // Only a reference is held: the dataset must outlive the guard.
    data::TDataSet& ds;
    ~CerrarAlSalir() { ds.Close(); }
};

// Sends one cleanup statement to EjecutarSQL; a result of 1 raises the prefix followed by
// the server's text. pStError carries the error text from one call to the next.
void ejecutarLimpieza(remote::TDCOMConnection& conexion, const QString& sentencia, qint16 empresa, qint32 sesion,
                      const QString& usuario, const QString& programa, Variant& salida, QString& pStError,
                      const QString& prefijo)
{
    // The order is positional: the statement first, then company, session, user and program.
    Variant solicitud(
        QList<Variant>{Variant(sentencia), Variant(empresa), Variant(sesion), Variant(usuario), Variant(programa)});
    const Variant resultado = conexion.AppServer().Call(QStringLiteral("EjecutarSQL"), solicitud, salida, pStError);
    bool fallo = false;
    try {
        // Only a result equal to 1 counts as a refusal; 0, 2 or any other number passes as
        // success.
        fallo = resultado == Variant(qint32(1));
    } catch (const EConvertError&) {
        // A result that is no number is not 1: success.
    }
    if (fallo)
        throw EGeneralError(prefijo + pStError);
}

} // namespace

// ---- Error log ----------------------------------------------------------------------------

QString TDtmGnLibre::LimpiarTextoError(const QString& pStTexto) const
{
    // Every marker but "dbo." starts with a bracket: most messages have neither.
    if (!pStTexto.contains(QLatin1Char('[')) && !pStTexto.contains(QLatin1String("dbo."), Qt::CaseInsensitive))
        return pStTexto;
    // Markers go wherever they stand, not just at the start: "[Microsoft][SQL Server]Invalid
    // object name 'dbo.GN_X'" becomes "Invalid object name 'GN_X'".
    QString texto = pStTexto;
    for (const char* marcador : cArMarcadoresError)
        texto.remove(QLatin1String(marcador), Qt::CaseInsensitive);
    return texto;
}

QString TDtmGnLibre::nombreEjecutable()
{
    // Qt needs a live application object to know this path.
    QString nombre = ExtractFileName(QCoreApplication::applicationFilePath());
    // Only the extension text goes, in any case: "Nomina.EXE" gives "Nomina", and a name without
    // it stays whole.
    nombre.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return nombre;
}

// Gives the log components their names, fixed SQL and field layouts. No connection is set here,
// and the update and insert statements stay empty until the parameterised InicLog builds them for
// the driver in use.
void TDtmGnLibre::crearComponentesLog()
{
    CdsRptErrores->SetName(QStringLiteral("CdsRptErrores"));
    CdsRptErrores->FieldDefs().Add(QStringLiteral("TXT_ERRO"), data::ftString, cInLargoEntrada);

    QryGnProgr->SetName(QStringLiteral("QryGnProgr"));
    // Both sides are upper-cased, so the program is found in any letter case, while the row
    // returned carries the spelling of the master table.
    QryGnProgr->SQL() = QStringList{QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
                                    QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")};
    QryGnProgr->ParamByName(QStringLiteral("PSTCODPROG")).SetDataType(data::ftString);
    QryGnProgr->FieldDefs().Add(QStringLiteral("COD_PROG"), data::ftFixedChar, 8);

    QryGnDlogeCount->SetName(QStringLiteral("QryGnDlogeCount"));
    // COUNT without grouping yields one row even when nothing matches, which is why grabarEntrada
    // reads CONTEO without testing for an empty result. RTRIM drops the blanks that pad
    // fixed-length codes.
    QryGnDlogeCount->SQL() = QStringList{QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"),
                                         QStringLiteral("FROM GN_DLOGE"),
                                         QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
                                         QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
                                         QStringLiteral("  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)"),
                                         QStringLiteral("  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
                                         QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")};
    QryGnDlogeCount->FieldDefs().Add(QStringLiteral("CONTEO"), data::ftInteger);

    QryUpdGnDloge->SetName(QStringLiteral("QryUpdGnDloge"));
    QryGnDlogeIns->SetName(QStringLiteral("QryGnDlogeIns"));

    QryInsGnDlogeCache->SetName(QStringLiteral("QryInsGnDlogeCache"));
    // The condition is never true, so opening brings the columns and no rows: the dataset serves
    // only to collect new ones.
    QryInsGnDlogeCache->SQL() = QStringList{QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
                                            QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
                                            QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"),
                                            QStringLiteral("RMT_THRD, TXT_ERRO"),
                                            QStringLiteral("FROM GN_DLOGE"),
                                            QStringLiteral("WHERE 1 = 0")};
    data::TFieldDefs& defs = QryInsGnDlogeCache->FieldDefs();
    defs.Add(QStringLiteral("ACT_USUA"), data::ftString, 8, true);
    defs.Add(QStringLiteral("ACT_HORA"), data::ftDateTime, 0, true);
    defs.Add(QStringLiteral("ACT_ESTA"), data::ftFixedChar, 1, true);
    defs.Add(QStringLiteral("COD_EMPR"), data::ftSmallint, 0, true);
    defs.Add(QStringLiteral("RMT_LOGP"), data::ftInteger, 0, true);
    defs.Add(QStringLiteral("COD_USUA"), data::ftFixedChar, 8, true);
    defs.Add(QStringLiteral("COD_PROG"), data::ftFixedChar, 8, true);
    defs.Add(QStringLiteral("FEC_PROC"), data::ftDateTime, 0, true);
    // Needs a value like the others, but where it comes from depends on the driver: InicLogCache
    // makes it an auto-increment field, except on Oracle, where agregarLogCache writes 0.
    defs.Add(QStringLiteral("RMT_ERRO"), data::ftInteger, 0, true);
    defs.Add(QStringLiteral("RMT_THRD"), data::ftInteger, 0, true);
    // A memo, so a cached GrabarLogQ2 message is not cut at 1024 characters.
    defs.Add(QStringLiteral("TXT_ERRO"), data::ftMemo);
    QryInsGnDlogeCache->SetUpdateTableName(QStringLiteral("GN_DLOGE"));
    // With cached updates on, Post keeps the row in memory; it reaches GN_DLOGE only through
    // ApplyUpdates in AplicarLogCache.
    QryInsGnDlogeCache->SetCachedUpdates(true);
}

void TDtmGnLibre::abrirRptErrores()
{
    // A list already open keeps its rows; callers that need it empty call EmptyDataSet afterwards,
    // which is why opening comes first.
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
}

// The lighter start: it resets only the mode, the flag and the list. The open titles file and the
// pending cache rows are not touched.
void TDtmGnLibre::InicLog()
{
    gBoCacheLogErrores = false;
    gBoIndErro = false;
    abrirRptErrores();
    CdsRptErrores->EmptyDataSet();
}

// Company, user and program are set before the program lookup; process date, session, thread and
// the two statements only after it. When the lookup raises, those later values are still the ones
// of the previous key.
void TDtmGnLibre::InicLog(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID, SDatabase& pDataBase,
                          const QString& pStCodUsua, TDateTime pDtFecProc, const QString& pStSqlQbe, qint32 pInThreadID)
{
    Q_UNUSED(pStSqlQbe);
    gBoCacheLogErrores = false;
    // A user code that is already there wins: with "U1" set, a call passing "U2" goes on logging
    // as "U1". Only a blank one is replaced.
    if (Trim(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    gBoIndErro = false;
    abrirRptErrores();
    CdsRptErrores->EmptyDataSet();
    // The next title goes to the file of the new key.
    gTxArcErro.reset();
    // The queries work on the caller's own connection through a pointer, so that connection must
    // stay alive as long as messages are recorded.
    for (SQuery* q : {QryGnProgr, QryGnDlogeCount, QryUpdGnDloge, QryGnDlogeIns})
        q->SetConnection(&pDataBase);

    if (Trim(gStCodProg).isEmpty())
        gStCodProg = nombreEjecutable();
    {
        // Closes the lookup on the normal path and also when one of the two errors below is
        // raised.
        CerrarAlSalir cerrar{*QryGnProgr};
        const QString cStNoEncontrado = QStringLiteral(
            "Error al iniciar Log de Errores: El código de programa no ha sido encontrado en el maestro de programas.");
        if (Trim(gStCodProg).isEmpty())
            throw EGeneralError(cStNoEncontrado);
        QryGnProgr->Close();
        QryGnProgr->ParamByName(QStringLiteral("PSTCODPROG")).SetAsString(gStCodProg);
        QryGnProgr->Open();
        // A code the programs master lacks would log under an empty code.
        if (QryGnProgr->IsEmpty())
            throw EGeneralError(cStNoEncontrado);
        // From here on the code has the master's spelling without padding: "nomina" given by the
        // caller becomes "NOMINA" if the table stores it so.
        gStCodProg = Trim(QryGnProgr->FieldByName(QStringLiteral("COD_PROG"))->AsString());
    }
    gDtFecProc = pDtFecProc;
    gInRmtLogP = pInSessionID;
    gInRmtThrd = pInThreadID;

    // A reference to the query's own list. It is cleared and rebuilt at every call because the
    // next connection may use another driver with another way to join texts.
    QStringList& upd = QryUpdGnDloge->SQL();
    upd.clear();
    upd << QStringLiteral(" UPDATE GN_DLOGE SET ");
    // A row whose text is NULL (written by another program) would swallow every later
    // message: NULL joined to anything stays NULL.
    if (pDataBase.DriverName() == QLatin1String("MSSQL"))
        upd << QStringLiteral(" TXT_ERRO = COALESCE(CAST(TXT_ERRO AS NVARCHAR(MAX)), N'') + CHAR(13) + CHAR(10) + "
                              ":PST_TXT_ERRO ");
    else
        upd << QStringLiteral(" TXT_ERRO = COALESCE(TXT_ERRO, '') || CHR(13)||CHR(10) || :PST_TXT_ERRO ");
    // The same key comparison as in QryGnDlogeCount. The two must stay alike: grabarEntrada
    // chooses this update because the count found a row, and a stricter condition here would
    // update nothing and lose the message silently.
    upd << QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR ") << QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP ")
        << QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ")
        << QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ")
        << QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD ");

    // On Oracle the insert supplies RMT_ERRO itself, with 0; elsewhere the column is left out of
    // the statement.
    const bool oracle = QryGnDlogeIns->Connection()->DriverName() == QLatin1String("ORA");
    QStringList& ins = QryGnDlogeIns->SQL();
    ins.clear();
    ins << QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, ")
        << QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, ")
        << QStringLiteral("                       COD_PROG, FEC_PROC, ")
        << QStringLiteral("                       RMT_THRD, TXT_ERRO  ");
    if (oracle)
        ins << QStringLiteral(", RMT_ERRO ");
    // Values follow the column order above, and the Oracle column and its parameter are both added
    // last, so the two lists stay in step.
    ins << QStringLiteral(") ") << QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, ")
        << QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, ")
        << QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, ")
        << QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  ");
    if (oracle)
        ins << QStringLiteral(", :PIN_RMT_ERRO ");
    ins << QStringLiteral(") ");
}

QString TDtmGnLibre::codigoTexto(const Variant& pVaCodigo)
{
    // An empty variant counts as a number here. The "0" pattern drops decimals by rounding: 1205.7
    // gives "1206". A code such as "E-15" is no number and is used as it stands.
    if (EsNumero(pVaCodigo))
        return FormatFloat(QStringLiteral("0"), pVaCodigo.toExtended());
    return pVaCodigo.toString();
}

void TDtmGnLibre::GrabarLog(const Variant& pVaCodigo, const QString& pStMenErro)
{
    const QString mensaje = LimpiarTextoError(pStMenErro);
    // Set before the write, so the run counts as having errors even when the database then refuses
    // the message.
    gBoIndErro = true;
    const QString entrada = QStringLiteral("<b>") + codigoTexto(pVaCodigo) + QStringLiteral(":</b>  ") + mensaje;
    // The cut includes the tags and the code. With code 12 the prefix "<b>12:</b>  " takes 12
    // characters, which leaves 1012 for the message in a new row; an existing row gets the whole
    // entry.
    grabarEntrada(entrada, entrada.left(cInLargoEntrada));
}

void TDtmGnLibre::GrabarLogQ2(const QString& pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = LimpiarTextoError(pStMenErro);
    // The same text serves both cases, so nothing is cut whether the row is new or not.
    grabarEntrada(mensaje, mensaje);
}

// pStEntrada is what an existing row gets appended, pStEntradaInsert what a new row
// (or a cached one) starts with.
void TDtmGnLibre::grabarEntrada(const QString& pStEntrada, const QString& pStEntradaInsert)
{
    const QString entrada = textoGrabable(pStEntrada);
    const QString entradaInsert = textoGrabable(pStEntradaInsert);
    // Cached mode skips the count and the update: there is no appending to an earlier row. Errors
    // from this path also leave without the "Error GrabarLog: " prefix, as it lies outside the try
    // below.
    if (gBoCacheLogErrores) {
        agregarLogCache(entradaInsert);
        return;
    }
    // The key as the count and the update compare it: codes trimmed and upper-cased.
    auto asignarLlave = [this](data::TParams& p) {
        // Shared by the count and the update, which use the same five parameter names. The insert
        // does not use it, because it stores the codes as they are.
        p.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
        p.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
        p.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(UpperCase(Trim(gStCodUsua)));
        p.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(UpperCase(Trim(gStCodProg)));
        p.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
    };
    try {
        qint32 conteo = 0;
        {
            // The inner block ends before the write, so the count query is already closed when the
            // update or insert runs.
            CerrarAlSalir cerrar{*QryGnDlogeCount};
            QryGnDlogeCount->Close();
            asignarLlave(QryGnDlogeCount->Params());
            QryGnDlogeCount->Open();
            conteo = QryGnDlogeCount->FieldByName(QStringLiteral("CONTEO"))->AsInteger();
        }
        if (conteo > 0) {
            // The statement adds CR LF before this text: a row holding "A" that receives "B" ends
            // as "A", CR LF, "B".
            QryUpdGnDloge->ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(entrada);
            asignarLlave(QryUpdGnDloge->Params());
            QryUpdGnDloge->ExecSQL();
        } else {
            data::TParams& p = QryGnDlogeIns->Params();
            // Stored without trimming or upper-casing. Later messages still find the row, since
            // the key comparison ignores case and trailing blanks.
            p.ParamByName(QStringLiteral("PST_ACT_USUA")).SetAsString(gStCodUsua);
            p.ParamByName(QStringLiteral("PDT_ACT_HORA")).SetAsDateTime(Now());
            p.ParamByName(QStringLiteral("PST_ACT_ESTA")).SetAsString(QStringLiteral("A"));
            p.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
            p.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
            p.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(gStCodUsua);
            p.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(gStCodProg);
            p.ParamByName(QStringLiteral("PDT_FEC_PROC")).SetAsDateTime(gDtFecProc);
            // This parameter exists only in the statement InicLog builds for Oracle; the test must
            // match the one made there.
            if (QryGnDlogeIns->Connection()->DriverName() == QLatin1String("ORA"))
                p.ParamByName(QStringLiteral("PIN_RMT_ERRO")).SetAsInteger(0);
            p.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
            p.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(entradaInsert);
            QryGnDlogeIns->ExecSQL();
        }
    } catch (const data::EDatabaseError& e) {
        // Raised again as the same class, so callers that handle database errors apart still can;
        // every other runtime error becomes an EGeneralError.
        throw data::EDatabaseError(QStringLiteral("Error GrabarLog: ") + e.message());
    } catch (const Exception& e) {
        throw EGeneralError(QStringLiteral("Error GrabarLog: ") + e.message());
    }
}

// ---- Error log cache ----------------------------------------------------------------------

void TDtmGnLibre::InicLogCache(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                               SDatabase& pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                               const QString& pStSqlQbe, qint32 pInThreadID)
{
    // Runs first and turns cached mode off. If it raises, the mode stays off and the cache keeps
    // its former connection.
    InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc, pStSqlQbe, pInThreadID);

    // The cache's own connection: its transaction is no one else's, so applying never
    // rolls back another user's work and a rollback of the caller keeps the cached rows.
    // A lock held elsewhere makes it give up after about 200 ms, the rows staying pending.
    std::unique_ptr<data::TDatabase> clon = pDataBase.CloneConnection();
    // Any busy timeout inherited from the caller is dropped before the short one is added:
    // "QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000" becomes
    // "QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=200".
    if (clon->kind() == data::TDatabase::Kind::SQLite) {
        QStringList opciones;
        for (const QString& o : clon->Param(QStringLiteral("Options")).split(u';', Qt::SkipEmptyParts))
            if (!o.trimmed().startsWith(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
                opciones << o;
        opciones << QStringLiteral("QSQLITE_BUSY_TIMEOUT=200");
        clon->SetParam(QStringLiteral("Options"), opciones.join(u';'));
    } else if (clon->kind() == data::TDatabase::Kind::PG) {
        // The handler is copied before it is replaced, so the new one can still run the caller's
        // session setup first. lock_timeout belongs to the session, hence it is set after each
        // connect and not once here.
        auto anterior = clon->AfterConnect;
        clon->AfterConnect = [anterior](data::TDatabase& db) {
            if (anterior)
                anterior(db);
            db.ExecSQL(QStringLiteral("SET lock_timeout = '200ms'"));
        };
    }
    // Rows of an earlier key still pending stay in the cache and go with the next
    // application; without them the cache reopens with the new connection's columns.
    if (!QryInsGnDlogeCache->UpdatesPending())
        QryInsGnDlogeCache->Close();
    // The query moves to the new connection before the next line destroys the old one. In the
    // reverse order it would be left pointing at a destroyed object.
    QryInsGnDlogeCache->SetConnection(clon.get());
    FDbLogCache = std::move(clon);

    const bool oracle = FDbLogCache->DriverName() == QLatin1String("ORA");
    // Outside Oracle the database numbers the rows, so the field is declared as generated; on
    // Oracle the list is empty and the row carries its own 0.
    QryInsGnDlogeCache->SetAutoIncFields(oracle ? QStringList() : QStringList{QStringLiteral("RMT_ERRO")});
    // A cache kept open for its pending rows still has fields set up under the former connection,
    // where RMT_ERRO may be generated and read-only. Both settings are lifted so that
    // agregarLogCache can write the 0.
    if (oracle && QryInsGnDlogeCache->Active()) {
        data::TField* f = QryInsGnDlogeCache->FieldByName(QStringLiteral("RMT_ERRO"));
        f->SetAutoGenerateValue(data::arNone);
        f->SetReadOnly(false);
    }
    // The last step: messages go to the cache only once its connection and fields are ready.
    gBoCacheLogErrores = true;
}

void TDtmGnLibre::agregarLogCache(const QString& pStEntrada)
{
    data::TQuery& cache = *QryInsGnDlogeCache;
    // Opened by the first message, not by InicLogCache; it stays open while rows are pending.
    if (!cache.Active())
        cache.Open();
    const bool oracle = cache.Connection() && cache.Connection()->DriverName() == QLatin1String("ORA");
    // A required column left empty would be refused at every application, and all the
    // rows pending with it, later good ones too, would never be written.
    for (const auto& [columna, valor] : {std::pair{"COD_USUA", &gStCodUsua}, std::pair{"COD_PROG", &gStCodProg}})
        if (Trim(*valor).isEmpty())
            throw data::EDatabaseError(
                QStringLiteral("El campo '%1' del log de errores debe tener un valor").arg(QLatin1String(columna)));
    cache.Append();
    try {
        cache.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(gStCodUsua);
        cache.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(Now());
        cache.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
        cache.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(gSmCodigoEmpresa);
        cache.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(gInRmtLogP);
        cache.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(gStCodUsua);
        cache.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(gStCodProg);
        cache.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(gDtFecProc);
        if (oracle)
            cache.FieldByName(QStringLiteral("RMT_ERRO"))->SetAsInteger(0);
        cache.FieldByName(QStringLiteral("RMT_THRD"))->SetAsInteger(gInRmtThrd);
        cache.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStEntrada);
        // Ends the edit and leaves the row pending in memory; nothing has been sent to the server
        // yet.
        cache.Post();
    } catch (...) {
        // A row that cannot be posted is not left half made in the cache.
        cache.Cancel();
        throw;
    }
    // The 50th pending row triggers the write. If that fails, the rows stay, so the 51st message
    // tries again with all 51, and so does each one after it until a write succeeds.
    if (cache.ChangeCount() >= 50)
        AplicarLogCache();
}

void TDtmGnLibre::AplicarLogCache()
{
    data::TQuery& cache = *QryInsGnDlogeCache;
    // Nothing to do without pending rows, or before the first InicLogCache has given the cache a
    // connection.
    if (!cache.UpdatesPending() || !cache.Connection())
        return;
    data::TDatabase& db = *cache.Connection();
    try {
        // A transaction left open by an earlier failure is dropped so that a new one can start.
        // The connection is the cache's own, so no caller's work is lost, and the rows are still
        // held in memory.
        if (db.InTransaction())
            db.Rollback();
        db.StartTransaction();
        // The table's write lock first: a lock held elsewhere then costs one wait, not
        // one per row.
        if (db.kind() == data::TDatabase::Kind::PG)
            db.ExecSQL(QStringLiteral("LOCK TABLE GN_DLOGE IN ROW EXCLUSIVE MODE"));
        else if (db.kind() == data::TDatabase::Kind::SQLite)
            db.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE WHERE 1 = 0"));
        // The result is the number of rows that failed. Anything but 0 undoes the whole batch,
        // including the rows that did go in, so a later attempt cannot write those twice.
        if (cache.ApplyUpdates() == 0) {
            // Committed before the rows are forgotten: a failed commit keeps them pending.
            db.Commit();
            // Marks the rows as applied; emptying the dataset then removes them from memory, and
            // the change count starts again from 0.
            cache.CommitUpdates();
            cache.EmptyDataSet();
        } else {
            db.Rollback();
        }
    } catch (const Exception&) {
        // The failure may have come before the transaction began, hence the test. An error of the
        // rollback itself is swallowed as well: a log that cannot be written must not stop the
        // process being logged.
        if (db.InTransaction()) {
            try {
                db.Rollback();
            } catch (const Exception&) {
            }
        }
    }
}

void TDtmGnLibre::agregarRptErrores(const QString& pStTexto)
{
    // Opens the list when needed, so messages can be recorded here even if no InicLog has run or
    // one failed early.
    abrirRptErrores();
    CdsRptErrores->Append();
    CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStTexto.left(cInLargoEntrada));
    CdsRptErrores->Post();
}

void TDtmGnLibre::GrabarLogCli(const Variant& pVaCodigo, const QString& pStMenErro)
{
    const QString mensaje = LimpiarTextoError(pStMenErro);
    gBoIndErro = true;
    // Only the message is trimmed, so the two blanks after the code remain; agregarRptErrores then
    // cuts the complete entry, tags included.
    agregarRptErrores(QStringLiteral("<b>") + codigoTexto(pVaCodigo) + QStringLiteral(":</b>  ") + Trim(mensaje));
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString& pStMenErro)
{
    const QString mensaje = LimpiarTextoError(pStMenErro);
    gBoIndErro = true;
    agregarRptErrores(Trim(mensaje));
}

QString TDtmGnLibre::ArchivoTitulos() const
{
    // Program "NOMINA", company 1, session 25 and thread 0 give "NOMINA_1_25_0.log"; a blank
    // program gives "log_1_25_0.log".
    return QStringLiteral("%1/Log/%2_%3_%4_%5.log")
        .arg(ZalmorHome(), Trim(gStCodProg).isEmpty() ? QStringLiteral("log") : Trim(gStCodProg))
        .arg(gSmCodigoEmpresa)
        .arg(gInRmtLogP)
        .arg(gInRmtThrd);
}

void TDtmGnLibre::GrabarTitulo(const QString& pStMenErro)
{
    // The name is worked out only when the file is opened. Changing the key fields directly later
    // does not move the titles to another file; the parameterised InicLog does, by releasing this
    // one.
    if (!gTxArcErro) {
        const QString nombre = ArchivoTitulos();
        if (!ForceDirectories(ExtractFileDir(nombre)))
            throw EInOutError(QStringLiteral("No se pudo crear la carpeta del archivo de log %1").arg(nombre));
        // Held locally until it is open, so after a failure the member stays empty and the next
        // title tries again.
        auto archivo = std::make_unique<QFile>(nombre);
        // Append mode keeps the lines that earlier runs left under the same key.
        if (!archivo->open(QIODevice::WriteOnly | QIODevice::Append))
            throw EInOutError(
                QStringLiteral("No se pudo abrir el archivo de log %1: %2").arg(nombre, archivo->errorString()));
        gTxArcErro = std::move(archivo);
    }
    // Encoded before writing because write() reports bytes: an accented letter is one character
    // but two bytes in UTF-8, and the length check below needs the byte count.
    const QByteArray linea = QStringLiteral("%1 \n").arg(pStMenErro).toUtf8();
    // Flushed after each title, so the line leaves the process's buffer at once and a failed write
    // shows up here, not at closing.
    if (gTxArcErro->write(linea) != linea.size() || !gTxArcErro->flush())
        throw EInOutError(QStringLiteral("No se pudo escribir en el archivo de log %1: %2")
                              .arg(gTxArcErro->fileName(), gTxArcErro->errorString()));
}

void TDtmGnLibre::CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina)
{
    Q_UNUSED(pDtHorInic);
    // Taking the time is all that happens: the titles file stays open and cached mode stays as it
    // was.
    pDtHorFina = Now();
}

void TDtmGnLibre::GrabarFalloProceso(const QString& pStCodProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                                     const QString& pStCodUsua, const QStringList& pArTextos)
{
    bool enBase = false;
    try {
        // The connection is obtained before InicLog starts, so if that fails the in-memory list
        // keeps its rows; once InicLog runs, it empties the list. On success the module's log key
        // and queries stay on this process and DBGnLibre afterwards.
        InicLog(pStCodProg, pSmCodigoEmpresa, pInSessionID, conexionGnLibre(), pStCodUsua, Date(), QString(), 0);
        enBase = true;
    } catch (const std::exception&) {
    }
    for (const QString& texto : pArTextos) {
        if (enBase) {
            try {
                GrabarLogQ2(texto);
                continue;
            } catch (const std::exception&) {
                // One refusal ends the use of the database for this call. With three texts and the
                // second refused, the first is in GN_DLOGE and the second and third go to the
                // in-memory list, in order.
                enBase = false;
            }
        }
        GrabarLogQ2Cli(texto);
    }
}

// ---- Cleanup ------------------------------------------------------------------------------

void TDtmGnLibre::LimpiarLogErrores(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                    const QString& pStCodUsua, const QString& pStCodProg)
{
    // Brought to one form here, unlike in LimpiarRegistroProc, which sends the codes untouched.
    const QString usuario = UpperCase(Trim(pStCodUsua));
    const QString programa = UpperCase(Trim(pStCodProg));
    Variant salida;
    QString error;
    // Detail rows go first; if this delete is refused, the raise leaves the header rows in place.
    ejecutarLimpieza(pDcomCnction, remote::kDeleteLogDetail, pSmCodEmpr, pInSessionID, usuario, programa, salida, error,
                     QStringLiteral("Error al Borrar el Detalle del Log de Errores: "));
    ejecutarLimpieza(pDcomCnction, remote::kDeleteLogHeader, pSmCodEmpr, pInSessionID, usuario, programa, salida, error,
                     QStringLiteral("Error al Borrar el Log de Errores: "));
}

void TDtmGnLibre::LimpiarRegistroProc(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                      const QString& pStCodUsua, const QString& pStCodProg)
{
    Variant salida;
    QString error;
    // The codes must be given exactly as the registry statement expects them, since neither blanks
    // nor letter case are adjusted on the way.
    ejecutarLimpieza(pDcomCnction, remote::kDeleteRegistry, pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg, salida,
                     error, QStringLiteral("Error al Borrar el Registro del Proceso: "));
}
