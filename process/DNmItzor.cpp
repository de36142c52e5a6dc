#include "process/DNmItzor.h"
#include "library/UGnLibre.h"
#include "process/UNmItzor.h"
#include "rtl/Exceptions.h"
#include <QLabel>

QPointer<TDtmNmItzor> DtmNmItzor;
QPointer<TDtmGnLibre> DtmGnLibre;

namespace {

// Lines 1 to 15 of the statement: the columns, the joins and the date range.
const QStringList& lineasBase()
{
    static const QStringList lineas = {
        QStringLiteral("SELECT D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,"),
        QStringLiteral("D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,"),
        QStringLiteral("D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,D.COD_TREL,"),
        QStringLiteral("F.NOM_CUEN,SUM(D.VAL_TRAN) VAL_TRAN,E.INI_EMPR,D.CCO_RELA"),
        QStringLiteral("FROM NM_NCMOV D,GN_EMPRE E,NM_NCMCO F"),
        QStringLiteral("WHERE D.COD_EMPR = E.COD_EMPR"),
        QStringLiteral("AND D.COD_EMPR = F.COD_EMPR"),
        QStringLiteral("AND D.COD_CONT = F.COD_CONT"),
        QStringLiteral("AND D.COD_CUEN = F.COD_CUEN"),
        QStringLiteral("AND D.SUB_CUE1 = F.SUB_CUE1"),
        QStringLiteral("AND D.SUB_CUE2 = F.SUB_CUE2"),
        QStringLiteral("AND D.SUB_CUE3 = F.SUB_CUE3"),
        QStringLiteral("AND D.SUB_CUE4 = F.SUB_CUE4"),
        QStringLiteral("AND D.SUB_CUE5 = F.SUB_CUE5"),
        QStringLiteral("AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA"),
    };
    return lineas;
}

// The server reads these exactly as they stand, lower-case alias and repeated
// D.NAT_TRAN included.
const QStringList& lineasAgrupacion()
{
    static const QStringList lineas = {
        QStringLiteral("GROUP BY D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,"),
        QStringLiteral("D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,"),
        QStringLiteral("D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,d.COD_TREL,"),
        QStringLiteral("F.NOM_CUEN,D.NAT_TRAN,E.INI_EMPR,D.CCO_RELA"),
    };
    return lineas;
}

} // namespace

TDtmNmItzor::TDtmNmItzor(QObject* AOwner) : QObject(AOwner)
{
    using namespace data;
    setObjectName(QStringLiteral("DtmNmItzor"));
    CdsNmItzor = new SClientDataSet(this);
    CdsNmItzor->SetName(QStringLiteral("CdsNmItzor"));
    CdsNmItzor->SetProviderName(QStringLiteral("DtsPNmItzor"));

    struct Campo
    {
        const char* nombre;
        TFieldType tipo;
        int largo;
        const char* etiqueta;
        bool requerido;
    };
    static const Campo campos[] = {
        {"COD_EMPR", ftSmallint, 0, "Empresa", true},
        {"FEC_PROC", ftDateTime, 0, "Fecha", true},
        {"COD_EMSE", ftSmallint, 0, "Número", true},
        {"NRO_DOCU", ftFixedChar, 20, "Nro. Documento", false},
        {"COD_CLAV", ftFixedChar, 15, "Clave", false},
        {"COD_CUEN", ftFixedChar, 30, "Cuenta", true},
        {"COD_CCOS", ftSmallint, 0, "Centro de Costo", false},
        {"CAM_ADI1", ftFixedChar, 30, "Adicional 1", false},
        {"COD_CONC", ftSmallint, 0, "Cód. Concepto", true},
        {"TIP_CONT", ftFixedChar, 1, "Tipo Contabilización", true},
        {"NAT_TRAN", ftFixedChar, 1, "Naturaleza", true},
        {"OBS_ERVA", ftFixedChar, 250, "Observación", false},
        {"COD_TREL", ftFixedChar, 30, "Tercero Relacionado", false},
        {"NOM_CUEN", ftFixedChar, 60, "Nombre de la Cuenta", true},
        {"VAL_TRAN", ftFloat, 0, "Valor", false},
        {"INI_EMPR", ftFixedChar, 10, "Iniciales", true},
        {"CCO_RELA", ftString, 100, "Centro Relacionado", false},
    };
    for (const Campo& c : campos) {
        TFieldDef& def = CdsNmItzor->FieldDefs().Add(QString::fromLatin1(c.nombre), c.tipo, c.largo, c.requerido);
        def.DisplayLabel = QString::fromUtf8(c.etiqueta);
    }
    TFieldDef* valor = CdsNmItzor->FieldDefs().Find(QStringLiteral("VAL_TRAN"));
    valor->Currency = true;
    valor->ReadOnly = true;

    CdsNmItzor->Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_INIC"), ptInput);
    CdsNmItzor->Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_FINA"), ptInput);
    CdsNmItzor->SetSQL(lineasBase());

    frxPDFExport.Quality = 95;
    frxPDFExport.PrintProtected = frxPDFExport.CopyProtected = true;
    frxPDFExport.ModifyProtected = frxPDFExport.AnnotateProtected = true;
    frxPDFExport.HTMLTags = true;
    frxPDFExport.Outline = false;
    frxPDFExport.PdfA = false;
    frxSimpleTextExport.DeleteEmptyColumns = true;
    frxSimpleTextExport.Frames = false;
    frxSimpleTextExport.EmptyLines = false;
    frxSimpleTextExport.OEMCodepage = false;

    CdsNmItzor->BeforeOpen = [this](data::TDataSet& ds) { CdsNmItzorBeforeOpen(ds); };
    CdsNmItzor->AfterOpen = [this](data::TDataSet& ds) { CdsNmItzorAfterOpen(ds); };
}

TDtmNmItzor::~TDtmNmItzor() = default;

void TDtmNmItzor::CambiarSQL(bool pBoNomina, bool pBoSegSoci, bool pBoParafis, bool pBoProvis)
{
    QStringList tipos;
    if (pBoNomina)
        tipos << QStringLiteral("'N'");
    if (pBoSegSoci)
        tipos << QStringLiteral("'S'");
    if (pBoParafis)
        tipos << QStringLiteral("'A'");
    if (pBoProvis)
        tipos << QStringLiteral("'P'");
    // An empty list would make a statement no server accepts.
    if (tipos.isEmpty())
        throw rtl::EGeneralError(QStringLiteral("Debe seleccionar por lo menos un tipo de contabilización"));

    CdsNmItzor->Close();
    QStringList& sql = CdsNmItzor->SQL();
    sql = lineasBase();
    sql << QStringLiteral("AND D.TIP_CONT IN (") + tipos.join(QLatin1Char(',')) + QStringLiteral(")");
}

void TDtmNmItzor::CdsNmItzorBeforeOpen(data::TDataSet&)
{
    CdsNmItzor->SQL() << lineasAgrupacion();
}

void TDtmNmItzor::CdsNmItzorAfterOpen(data::TDataSet& DataSet)
{
    if (TFrmNmItzor* forma = m_conForma ? m_forma.data() : FrmNmItzor.data())
        forma->LblNroReg->setText(QStringLiteral("Nro. Registros ( %1)").arg(DataSet.RecordCount()));
}

void TDtmNmItzor::MostrarEn(TFrmNmItzor* forma)
{
    m_forma = forma;
    m_conForma = true;
}
