// The error report: the in-memory error list and the session's log rows under the
// company's header, and the copy of a received list into the in-memory one.
#include "library/UGnLibre.h"
#include "report/Report.h"
#include "report/Viewer.h"

namespace {

const QColor cClLineaImpar(233, 233, 233);

// A memo of the report's Arial at a pixel height.
report::TReportMemo& memo(report::TReportBand& band, const QString& name, double left, double top, double width,
                          double height, const QString& text, double pixels, bool bold)
{
    // The reference returned is the memo the band itself holds, not a copy, so callers can chain a
    // further setting such as Stretch, Shift or HAlign onto the call.
    report::TReportMemo& m = band.AddMemo(name, left, top, width, height, text);
    m.Font.Family = QStringLiteral("Arial");
    m.Font.PixelHeight = pixels;
    m.Font.Bold = bold;
    return m;
}

// A master data band over a dataset's TXT_ERRO: grows, may split, odd lines shaded.
void bandaErrores(report::TReport& rpt, const QString& name, const QString& alias, double width)
{
    // The height of 5 is only a starting size: the memo grows with its text and the band has to
    // stretch along with it, so the two settings belong together.
    report::TReportBand& band = rpt.AddBand(report::TBandKind::MasterData, name, 5);
    band.Stretched = true;
    band.AllowSplit = true;
    // The alias ends up in both the memo's name and its expression: CdsRptErrores gives
    // MemCdsRptErrores and [CdsRptErrores."TXT_ERRO"]. It must therefore be the same alias the
    // dataset is registered under with SetDataSet.
    report::TReportMemo& m = memo(band, QStringLiteral("Mem") + alias, 0, 0, width, 5,
                                  QStringLiteral("[%1.\"TXT_ERRO\"]").arg(alias), 13, false);
    m.Stretch = report::TStretchMode::ActualHeight;
    m.AllowTags = true;
    m.HighlightOddLines = true;
    m.OddLineFill = cClLineaImpar;
}

} // namespace

// Builds the layout and declares the log query's parameters, but opens no data. The header's
// QryGnEmpre expressions have no dataset yet; GenerarRptError binds one for each run.
report::TReport* TDtmGnLibre::crearRptErrores()
{
    using namespace report;
    QryGnDloge->SetName(QStringLiteral("QryGnDloge"));
    QryGnDloge->SetProviderName(QStringLiteral("DtsPGnDloge"));
    // GenerarRptError looks parameters up by these names, so a renamed one has to change in both
    // places.
    QryGnDloge->Params().CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    QryGnDloge->Params().CreateParam(data::ftInteger, QStringLiteral("PIN_RMT_LOGP"));
    QryGnDloge->Params().CreateParam(data::ftString, QStringLiteral("PST_COD_PROG"));
    CdsRptErrorAux->SetName(QStringLiteral("CdsRptErrorAux"));

    auto* rpt = new TReport(this);
    rpt->setObjectName(QStringLiteral("RptErrores"));
    rpt->Title = QStringLiteral("Reporte Errores");
    const double ancho = rpt->Page.PrintableWidth();

    // The header has three columns: the logo from 0 to 40, the company and title texts from 40 to
    // 160, and the page, date and time from 170 to 196.
    TReportBand& encabezado = rpt->AddBand(TBandKind::PageHeader, QStringLiteral("PageHeader1"), 25);
    encabezado.Stretched = true;
    TReportPicture& logo = encabezado.AddPicture(QStringLiteral("Picture1"), 0, 0, 40, 25);
    logo.DataSetAlias = QStringLiteral("QryGnEmpre");
    logo.FieldName = QStringLiteral("BMP_REPO");
    logo.Center = true;
    memo(encabezado, QStringLiteral("MemNomEmpr"), 40, 3, 120, 5, QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"), 13, true)
        .Stretch = TStretchMode::MaxHeight;
    // The company name above starts at 3 with height 5, so it ends at 8, exactly where this memo
    // begins. A longer name stretches over it, hence the shift when overlapped.
    memo(encabezado, QStringLiteral("MemNitEmpr"), 110, 8, 50, 4, QStringLiteral("NIT: [QryGnEmpre.\"NIT_EMPR\"]"), 11,
         true)
        .Shift = TShiftMode::WhenOverlapped;
    memo(encabezado, QStringLiteral("MemTitulo"), 40, 11.97, 120, 4, QStringLiteral("[gStTituloReporte]"), 11, true)
        .Stretch = TStretchMode::ActualHeight;
    memo(encabezado, QStringLiteral("MemDefinicion"), 40, 15.97, 120, 4, QStringLiteral("[gStRptDefinicion]"), 11, true)
        .Stretch = TStretchMode::ActualHeight;
    // The tops advance by 4, the height of each memo, so the three lines stack without gaps. The
    // texts go through fromUtf8 because "Página" is not plain ASCII.
    const struct
    {
        const char* name;
        double top;
        const char* text;
    } sistema[] = {
        {"SysPagina", 8, "Página: [PAGE#]"}, {"SysFecha", 12, "Fecha: [DATE]"}, {"SysHora", 16, "Hora: [TIME]"}};
    for (const auto& s : sistema)
        memo(encabezado, QString::fromUtf8(s.name), 170, s.top, 26, 4, QString::fromUtf8(s.text), 8, true).VAlign =
            TVAlign::Center;

    bandaErrores(*rpt, QStringLiteral("MasterData1"), QStringLiteral("CdsRptErrores"), ancho);
    bandaErrores(*rpt, QStringLiteral("MasterData2"), QStringLiteral("QryGnDloge"), ancho);
    // The bands are found again by the names given just above, and the result is used at once, so
    // both spellings must agree.
    rpt->FindBand(QStringLiteral("MasterData1"))->DataSet = CdsRptErrores;
    rpt->FindBand(QStringLiteral("MasterData2"))->DataSet = QryGnDloge;
    rpt->SetDataSet(QStringLiteral("CdsRptErrores"), CdsRptErrores);
    rpt->SetDataSet(QStringLiteral("QryGnDloge"), QryGnDloge);

    TReportBand& pie = rpt->AddBand(TBandKind::PageFooter, QStringLiteral("PageFooter1"), 4);
    memo(pie, QStringLiteral("MemPrograma"), 0, 0, 40, 4, QStringLiteral("ZalmoR: [gStNomProg]"), 11, false).HAlign =
        THAlign::Right;
    memo(pie, QStringLiteral("MemUsuario"), 60, 0, 50, 4, QStringLiteral("Usuario: [gStCodUsua]"), 11, false);

    // A variable printed by a memo gets its value from RptErroresGetValue, which compares the
    // exact name; a new one needs a branch there too.
    for (const char* nombre : {"gStCodUsua", "gStDateFormat", "gStNomProg", "gStRptDefinicion", "gStTituloReporte"})
        rpt->AddVariable(QStringLiteral(" Globales"), QString::fromLatin1(nombre));
    rpt->AddVariable(QStringLiteral(" Reporte"), QStringLiteral("gSmCodEmpr"));
    // The handler captures this module, which is also the report's parent.
    rpt->OnGetValue = [this](const QString& VarName, rtl::Variant& Value) { RptErroresGetValue(VarName, Value); };
    return rpt;
}

void TDtmGnLibre::GenerarRptError(qint32 pInSessionID, SClientDataSet& pQryGnEmpre, bool pBoCliente)
{
    Q_UNUSED(pBoCliente);
    // The company dataset is the caller's: bound only while this report is made.
    struct TEmpresaEnlazada
    {
        report::TReport* rpt;
        // Being a destructor, this unbinds the company dataset on every way out, including an
        // exception from opening the query or preparing the report.
        ~TEmpresaEnlazada() { rpt->SetDataSet(QStringLiteral("QryGnEmpre"), nullptr); }
    } enlace{RptErrores};
    RptErrores->SetDataSet(QStringLiteral("QryGnEmpre"), &pQryGnEmpre);

    // The log rows are fetched through the same server connection as the caller's company dataset.
    QryGnDloge->SetRemoteServer(pQryGnEmpre.RemoteServer());
    // Closing first makes Open run the query again with the new company and session, instead of
    // keeping rows from an earlier report.
    QryGnDloge->Close();
    QryGnDloge->ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge->ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(pInSessionID);
    QryGnDloge->Open();

    // Preparing reads the bound datasets, so it has to follow both the binding and the Open.
    RptErrores->PrepareReport();
    RptErrores->ShowPreparedReport();
}

// Answers the report's variables by name; a name that matches no branch leaves Value as it came.
void TDtmGnLibre::RptErroresGetValue(const QString& VarName, rtl::Variant& Value)
{
    if (VarName == QLatin1String("gStCodUsua"))
        Value = rtl::Variant(gStCodUsua);
    // The variable's name differs from its source: the footer prints gStCodProg.
    if (VarName == QLatin1String("gStNomProg"))
        Value = rtl::Variant(gStCodProg);
    // Only a title of exactly one blank is replaced by "Reporte Errores"; an empty title is passed
    // on as it is.
    if (VarName == QLatin1String("gStTituloReporte"))
        Value = rtl::Variant(gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores") : gStTituloRpt);
    if (VarName == QLatin1String("gStRptDefinicion"))
        Value = rtl::Variant(gStRptDefinicion);
}

void TDtmGnLibre::CopiarErrores(const QString& pStErrores)
{
    // The received packet goes into the auxiliary dataset, and its rows are then added one by one
    // to the list. Its text column is TEX_EROR, whereas the report's bands read TXT_ERRO.
    CdsRptErrorAux->SetXMLData(pStErrores);
    // The text is read before the row is added, so a packet without TEX_EROR leaves
    // no half-made row in the list.
    for (CdsRptErrorAux->First(); !CdsRptErrorAux->Eof(); CdsRptErrorAux->Next())
        agregarRptErrores(CdsRptErrorAux->FieldByName(QStringLiteral("TEX_EROR"))->AsString());
}
