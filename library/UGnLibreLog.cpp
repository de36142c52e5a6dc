// The error log, its cache and the cleanup of logs and process registries.
#include "UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"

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

const QString cStBorrarDetalleLog = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString cStBorrarCabeceraLog = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString cStBorrarRegistroProc = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Sends one cleanup statement to EjecutarSQL; a result of 1 raises the prefix followed by
// the server's text. pStError carries the error text from one call to the next.
void ejecutarLimpieza(remote::TDCOMConnection& conexion, const QString& sentencia, qint16 empresa, qint32 sesion,
                      const QString& usuario, const QString& programa, Variant& salida, QString& pStError,
                      const QString& prefijo)
{
    Variant solicitud(QList<Variant>{Variant(sentencia), Variant(empresa), Variant(sesion), Variant(usuario),
                                     Variant(programa)});
    const Variant resultado = conexion.AppServer().Call(QStringLiteral("EjecutarSQL"), solicitud, salida, pStError);
    bool fallo = false;
    try {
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
    QString texto = pStTexto;
    for (const char* marcador : cArMarcadoresError)
        texto.remove(QLatin1String(marcador), Qt::CaseInsensitive);
    return texto;
}

void TDtmGnLibre::abrirRptErrores()
{
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
    CdsRptErrores->EmptyDataSet();
}

void TDtmGnLibre::InicLog()
{
    gBoCacheLogErrores = false;
    gBoIndErro = false;
    abrirRptErrores();
}

// ---- Cleanup ------------------------------------------------------------------------------

void TDtmGnLibre::LimpiarLogErrores(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                    const QString& pStCodUsua, const QString& pStCodProg)
{
    const QString usuario = UpperCase(Trim(pStCodUsua));
    const QString programa = UpperCase(Trim(pStCodProg));
    Variant salida;
    QString error;
    ejecutarLimpieza(pDcomCnction, cStBorrarDetalleLog, pSmCodEmpr, pInSessionID, usuario, programa, salida, error,
                     QStringLiteral("Error al Borrar el Detalle del Log de Errores: "));
    ejecutarLimpieza(pDcomCnction, cStBorrarCabeceraLog, pSmCodEmpr, pInSessionID, usuario, programa, salida, error,
                     QStringLiteral("Error al Borrar el Log de Errores: "));
}

void TDtmGnLibre::LimpiarRegistroProc(remote::TDCOMConnection& pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                      const QString& pStCodUsua, const QString& pStCodProg)
{
    Variant salida;
    QString error;
    ejecutarLimpieza(pDcomCnction, cStBorrarRegistroProc, pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg, salida,
                     error, QStringLiteral("Error al Borrar el Registro del Proceso: "));
}
