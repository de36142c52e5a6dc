// Flags and record numbering, the module's own database session, the server date and
// the territory names.
#include "UGnLibre.h"
#include "host/Ugnproce.h"
#include "remote/Channel.h"
#include "rtl/Exceptions.h"
#include "rtl/IniFile.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include <QRegularExpression>

using namespace rtl;

namespace {

// Letters, digits and underscores, not starting with a digit. A name qualified with a dot, such as
// dbo.GN_DLOGF, does not pass.
bool esIdentificador(const QString& nombre)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(nombre).hasMatch();
}

struct TerritorioDef
{
    const char* nombre;
    const char* sentencia;
    const char* filtro;
};

const QString cStNoExiste = QStringLiteral("NO EXISTE");

} // namespace

// Prepares the module's session and the four territory datasets without opening them: LocalQuerys
// opens the datasets, and conexionGnLibre chooses the driver when the session is first needed.
void TDtmGnLibre::crearComponentesDatos()
{
    DBGnLibre->setObjectName(QStringLiteral("DBGnLibre"));
    DBGnLibre->AfterConnect = [this](data::TDatabase& db) { DBGnLibreAfterConnect(db); };

    // gn_divip holds departments, municipalities and localities together, told apart by which
    // codes are 0. A department has cod_mpio = 0, and its name is in nom_mpio like the others'.
    const TerritorioDef defs[] = {
        {"QryPais", "select * from gn_paise", "cod_pais > 0"},
        {"QryDpto", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0", "cod_dpto > 0"},
        {"QryMpio",
         "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
         "cod_mpio > 0"},
        {"QryLoca", "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
         "cod_loca > 0"},
    };
    // Paired by index with the rows above: a change of order or number has to be made in both
    // arrays and in the loop's limit.
    SClientDataSet* const ds[] = {QryPais, QryDpto, QryMpio, QryLoca};
    for (int i = 0; i < 4; ++i) {
        ds[i]->SetName(QString::fromLatin1(defs[i].nombre));
        ds[i]->SQL() = QStringList{QString::fromLatin1(defs[i].sentencia)};
        // Works on top of the statement: the one for QryDpto lets a row with cod_dpto 0 through,
        // and the filter hides it.
        ds[i]->SetFilter(QString::fromLatin1(defs[i].filtro));
        ds[i]->SetFiltered(true);
    }
    data::TFieldDefs& pais = QryPais->FieldDefs();
    pais.Add(QStringLiteral("cod_pais"), data::ftSmallint).DisplayLabel = QStringLiteral("Pais");
    pais.Add(QStringLiteral("nom_pais"), data::ftString, 40).DisplayLabel = QStringLiteral("Nombre Pais");
    pais.Add(QStringLiteral("abr_pais"), data::ftString, 8);
    pais.Add(QStringLiteral("ind_pais"), data::ftInteger);
    pais.Add(QStringLiteral("cod_mone"), data::ftSmallint);
    pais.Add(QStringLiteral("act_usua"), data::ftString, 8);
    pais.Add(QStringLiteral("act_hora"), data::ftDateTime);
    pais.Add(QStringLiteral("act_esta"), data::ftString, 1);
    data::TFieldDefs& dpto = QryDpto->FieldDefs();
    dpto.Add(QStringLiteral("cod_dpto"), data::ftSmallint);
    dpto.Add(QStringLiteral("nom_mpio"), data::ftString, 30).DisplayLabel = QStringLiteral("Nombre Departamento");
    dpto.Add(QStringLiteral("cod_pais"), data::ftSmallint);
    data::TFieldDefs& mpio = QryMpio->FieldDefs();
    mpio.Add(QStringLiteral("cod_pais"), data::ftSmallint);
    mpio.Add(QStringLiteral("cod_dpto"), data::ftSmallint);
    mpio.Add(QStringLiteral("cod_mpio"), data::ftSmallint);
    mpio.Add(QStringLiteral("nom_mpio"), data::ftString, 30);
}

// ---- Local database session -----------------------------------------------------------

SDatabase& TDtmGnLibre::conexionGnLibre()
{
    // The driver name doubles as the mark that the session is configured, so the settings are read
    // until one call succeeds, and changes made to the file later are not seen.
    if (!DBGnLibre->DriverName().isEmpty())
        return *DBGnLibre;
    const TIniFile ini(TextosIniPath());
    const QString seccion = QStringLiteral("DBGnLibre");
    if (ini.SectionExists(seccion)) {
        const QString driver = ini.ReadString(seccion, QStringLiteral("DriverName"), QString()).trimmed();
        DBGnLibre->SetDriverName(driver.isEmpty() ? QStringLiteral("MSSQL") : driver);
        // A password is never read from the settings file.
        for (const char* clave : {"Server", "Port", "Database", "User_Name"}) {
            // A key that is missing or empty is not set, so the session keeps what it has for it.
            const QString valor = ini.ReadString(seccion, QString::fromLatin1(clave), QString());
            if (!valor.isEmpty())
                DBGnLibre->SetParam(QString::fromLatin1(clave), valor);
        }
    } else if (remote::isLocalComputerName(gStParSrv)) {
        // The embedded server's own file.
        DBGnLibre->SetDriverName(QStringLiteral("SQLITE"));
        DBGnLibre->SetParam(QStringLiteral("Database"), ZalmorHome() + QStringLiteral("/zalmor.db"));
    } else {
        throw EGeneralError(QStringLiteral("No se ha configurado la conexión a la base de datos"));
    }
    return *DBGnLibre;
}

// The settings belong to one connection and are lost with it, so they are sent after every
// connect. MSSQL and ORA both get day-month-year, by which the text 03/04 is 3 April; NOCOUNT OFF
// keeps SQL Server reporting the rows affected. Other drivers get nothing.
void TDtmGnLibre::DBGnLibreAfterConnect(data::TDatabase& Sender)
{
    const QString driver = UpperCase(Sender.DriverName());
    if (driver == QLatin1String("MSSQL")) {
        Sender.ExecSQL(QStringLiteral("SET NOCOUNT OFF"));
        Sender.ExecSQL(QStringLiteral("SET DATEFORMAT dmy"));
    } else if (driver == QLatin1String("ORA")) {
        Sender.ExecSQL(QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"));
    }
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha)
{
    const QString formato = TIniFile(TextosIniPath())
                                .ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"),
                                            QString());
    // There is no default format, so a missing one raises the error. The file is read on each
    // call, so a new format counts from the next one.
    if (formato.isEmpty())
        throw EGeneralError(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return FormatDateTime(formato, pDTFecha);
}

qint16 TDtmGnLibre::VersionMSSQL()
{
    return static_cast<qint16>(
        TIniFile(TextosIniPath()).ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65));
}

void TDtmGnLibre::LocalQuerys(remote::TDCOMConnection& DComConnection, const Variant& Pais, const Variant& Dpto,
                              const Variant& Mpio, const Variant& Loca, QString& NomPais, QString& NomDpto,
                              QString& NomMpio, QString& NomLoca)
{
    // The first call loads the territories and later ones search the rows already loaded:
    // DComConnection is used only for a dataset that is closed, and changes on the server show
    // after a close.
    for (SClientDataSet* ds : {QryPais, QryDpto, QryMpio, QryLoca}) {
        if (ds->Active())
            continue;
        ds->SetRemoteServer(&DComConnection);
        ds->SetProviderName(QStringLiteral("DtsPTemporal"));
        ds->Open();
    }
    // Locate moves the dataset's cursor to the row that has all the keys; without one the name is
    // NO EXISTE. The values must come in the order of the names in llaves.
    auto nombre = [](SClientDataSet* ds, const QString& llaves, const QList<Variant>& valores, const char* campo,
                     bool* hallado = nullptr) {
        const bool ok = ds->Locate(llaves, valores);
        if (hallado)
            *hallado = ok;
        return ok ? ds->FieldByName(QString::fromLatin1(campo))->AsString() : cStNoExiste;
    };
    // Each level is searched with the codes of the levels above it, since a code counts only
    // within its parent.
    NomPais = nombre(QryPais, QStringLiteral("cod_pais"), {Pais}, "nom_pais");
    NomDpto = nombre(QryDpto, QStringLiteral("cod_pais;cod_dpto"), {Pais, Dpto}, "nom_mpio");
    NomMpio = nombre(QryMpio, QStringLiteral("cod_pais;cod_dpto;cod_mpio"), {Pais, Dpto, Mpio}, "nom_mpio");
    NomLoca.clear();
    if (!Loca.isNull()) {
        bool hallado = false;
        const QString loca = nombre(QryLoca, QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"),
                                    {Pais, Dpto, Mpio, Loca}, "nom_mpio", &hallado);
        // A null locality leaves the name empty, and so does a 0 that is not found, as 0 stands
        // for no locality. A 7 that is not found gives NO EXISTE.
        bool cero = false;
        try {
            cero = Loca == Variant(qint32(0));
        } catch (const EConvertError&) {
            // A locality that is no number is not 0.
        }
        if (hallado || !cero)
            NomLoca = loca;
    }
}

// ---- Flags and record numbering -------------------------------------------------------

void TDtmGnLibre::InicBanderas(const QString& pStArchivoBanderas, SDatabase& pDataBase, const QString& pStCodUsua,
                               TDateTime pDtFecProc)
{
    const QString carpeta = ExtractFileDir(pStArchivoBanderas);
    if (!carpeta.isEmpty() && !ForceDirectories(carpeta))
        throw EInOutError(QStringLiteral("No se pudo crear la carpeta del archivo de banderas %1").arg(carpeta));
    // The log's queries go to the caller's database, while gQrTemporalB below uses the module's
    // own session, as does GenerarRMT.
    for (SQuery* q : {QryGnProgr, QryGnDlogeCount, QryUpdGnDloge, QryGnDlogeIns})
        q->SetConnection(&pDataBase);
    // A flags file still open is put in place before another one starts.
    if (gBoBanderasAbierto)
        CerrarBanderas(0, 0);
    // CerrarBanderas leaves it null, but a call that failed at opening the file leaves a query
    // with the flag off; deleting null does nothing.
    delete gQrTemporalB;
    gQrTemporalB = new SQuery(this);
    gQrTemporalB->SetName(QStringLiteral("gQrTemporalB"));
    gQrTemporalB->SetConnection(&conexionGnLibre());
    // A program and user already set, by InicLog for instance, are kept; the executable's name and
    // the parameter just fill blanks.
    if (Trim(gStCodProg).isEmpty())
        gStCodProg = nombreEjecutable();
    if (Trim(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    // Company, table and column, in the positions 0, 1 and 2 where GenerarRMT reads them.
    gDataIB = Variant(QList<Variant>{Variant(gSmCodigoEmpresa), Variant(QStringLiteral("GN_DLOGF")),
                                     Variant(QStringLiteral("RMT_FLAG"))});
    gTxArcBand = std::make_unique<AtomicFile>(AtomicFile::open(pStArchivoBanderas));
    // Set after the open, so when that throws GenerarBandera goes on refusing messages.
    gBoBanderasAbierto = true;
}

void TDtmGnLibre::GenerarBandera(const QString& pStMenBand)
{
    if (!gBoBanderasAbierto || !gQrTemporalB)
        throw EGeneralError(QStringLiteral("No se ha iniciado el archivo de banderas: llame primero a InicBanderas"));
    // The line is written before the insert, so a message whose row fails has already gone to the
    // file.
    gTxArcBand->write((pStMenBand + QLatin1Char('\n')).toUtf8());
    SQuery& q = *gQrTemporalB;
    q.Close();
    q.SQL() = QStringList{QStringLiteral(
        "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, COD_USUA, "
        "COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               VALUES(:PSTACT_USUA, "
        ":PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,                      :PINRMT_LOGP,        "
        "                            :PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,  "
        "                    :PSTTXT_FLAG ) ")};
    data::TParams& p = q.Params();
    p.ParamByName(QStringLiteral("PSTACT_USUA")).SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PDTACT_HORA")).SetAsDateTime(Now());
    p.ParamByName(QStringLiteral("PSTACT_ESTA")).SetAsString(QStringLiteral("A"));
    p.ParamByName(QStringLiteral("PSMCOD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    p.ParamByName(QStringLiteral("PINRMT_LOGP")).SetAsInteger(gInRmtLogP);
    p.ParamByName(QStringLiteral("PSTCOD_USUA")).SetAsString(gStCodUsua);
    p.ParamByName(QStringLiteral("PSTCOD_PROG")).SetAsString(gStCodProg);
    p.ParamByName(QStringLiteral("PDTFEC_PROC")).SetAsDateTime(gDtFecProc);
    // Each flag takes its own number. GenerarRMT works with a query of its own, so the parameters
    // filled here are not disturbed.
    p.ParamByName(QStringLiteral("PINRMT_FLAG")).SetAsInteger(GenerarRMT(gDataIB));
    p.ParamByName(QStringLiteral("PSTTXT_FLAG")).SetAsString(pStMenBand);
    q.ExecSQL();
}

void TDtmGnLibre::CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina)
{
    Q_UNUSED(pDtHorInic);
    Q_UNUSED(pDtHorFina);
    // The state is taken out and cleared before the commit: if the commit throws, the module
    // already counts as closed, and a second call has nothing to do.
    std::unique_ptr<AtomicFile> archivo = std::move(gTxArcBand);
    const bool abierto = gBoBanderasAbierto;
    gBoBanderasAbierto = false;
    delete gQrTemporalB;
    gQrTemporalB = nullptr;
    if (abierto && archivo)
        archivo->commit();
}

// Gives the next number for a company and table and stores it in GN_CORMT. The number comes from
// the larger of the stored counter and the highest value in the table, so it goes past rows
// numbered without the counter.
qint32 TDtmGnLibre::GenerarRMT(const Variant& pDataIn)
{
    const qint16 empresa = static_cast<qint16>(pDataIn.at(0).toInt32());
    const QString tabla = pDataIn.at(1).toString();
    const QString columna = pDataIn.at(2).toString();
    // Both are spliced into the statement: only plain identifiers pass.
    if (!esIdentificador(tabla))
        throw EGeneralError(QStringLiteral("GenerarRMT: el nombre de tabla \"%1\" no es un identificador SQL válido "
                                           "(solo letras, dígitos y guion bajo)")
                                .arg(tabla));
    if (!esIdentificador(columna))
        throw EGeneralError(QStringLiteral("GenerarRMT: el nombre de columna \"%1\" no es un identificador SQL válido "
                                           "(solo letras, dígitos y guion bajo)")
                                .arg(columna));
    SQuery q;
    q.SetConnection(&conexionGnLibre());
    q.SQL() = QStringList{QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER "
                                         "(NOM_TABL) = UPPER (:P_NOM_TABL)) ")};
    q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    q.ParamByName(QStringLiteral("P_NOM_TABL")).SetAsString(tabla);
    q.Open();
    const bool hayContador = !q.IsEmpty();
    // A counter row without a value counts as 0: a second row for the same company and
    // table would break the counter's key.
    const qint32 contador = hayContador ? q.FieldByName(QStringLiteral("RMT_MAXI"))->AsInteger() : 0;
    q.Close();

    // Names cannot be bound as parameters, hence the text and the check above. MAX without GROUP
    // BY returns one row even when no row matches, so IsEmpty is not asked.
    q.SQL() = QStringList{
        QStringLiteral("SELECT MAX(%1) AS SECUENCIAL FROM %2 WHERE COD_EMPR = :P_COD_EMPR").arg(columna, tabla)};
    q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    q.Open();
    const qint32 maximo = q.FieldByName(QStringLiteral("SECUENCIAL"))->AsInteger();
    q.Close();

    // With a counter of 10 and a highest value of 12 the result is 13; with 15 and 12 it is 16.
    const qint32 n = std::max(contador, maximo) + 1;
    // The first read decides between changing the row and adding it. The insert names no columns,
    // so its values rely on the order of GN_CORMT's: company, table, number.
    if (hayContador)
        q.SQL() = QStringList{QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = "
                                             ":P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ")};
    else
        q.SQL() = QStringList{QStringLiteral(" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), "
                                             ":P_RMT_MAXI) ")};
    q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    q.ParamByName(QStringLiteral("P_NOM_TABL")).SetAsString(tabla);
    q.ParamByName(QStringLiteral("P_RMT_MAXI")).SetAsInteger(n);
    q.ExecSQL();
    return n;
}
