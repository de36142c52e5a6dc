/*
 * Prepares the client dataset that reads accounting movements and keeps its SQL text in step with
 * the accounting types chosen. The constructor defines fields from a table checked at compile
 * time, creates the date parameters and hooks the open events. The statement grows in stages: head
 * lines first, then the type line from CambiarSQL, then the grouping lines as the dataset opens.
 * CambiarSQL therefore has to come before an opening, and once open the record count goes to a
 * form's label.
 */
#include "process/DNmItzor.h"
#include "library/UGnLibre.h"
#include "process/UNmItzor.h"
#include "remote/WireStatements.h"
#include "rtl/Exceptions.h"
#include <QLabel>
#include <iterator>

QPointer<TDtmNmItzor> DtmNmItzor;
QPointer<TDtmGnLibre> DtmGnLibre;

namespace {

// What the module adds to the statement's columns: each one's label and whether a
// value is required.
struct Campo
{
    remote::MovementColumn columna;
    const char* etiqueta;
    bool requerido;
};
using Col = remote::MovementColumn;
constexpr Campo kCampos[] = {
    {Col::COD_EMPR, "Empresa", true},
    {Col::FEC_PROC, "Fecha", true},
    {Col::COD_EMSE, "Número", true},
    {Col::NRO_DOCU, "Nro. Documento", false},
    {Col::COD_CLAV, "Clave", false},
    {Col::COD_CUEN, "Cuenta", true},
    {Col::COD_CCOS, "Centro de Costo", false},
    {Col::CAM_ADI1, "Adicional 1", false},
    {Col::COD_CONC, "Cód. Concepto", true},
    {Col::TIP_CONT, "Tipo Contabilización", true},
    {Col::NAT_TRAN, "Naturaleza", true},
    {Col::OBS_ERVA, "Observación", false},
    {Col::COD_TREL, "Tercero Relacionado", false},
    {Col::NOM_CUEN, "Nombre de la Cuenta", true},
    {Col::VAL_TRAN, "Valor", false},
    {Col::INI_EMPR, "Iniciales", true},
    {Col::CCO_RELA, "Centro Relacionado", false},
};
// The fields stand in the statement's column order, one for each column.
constexpr bool enOrdenDeColumnas()
{
    // Position i must hold the column whose enum value is i, so swapping two rows of the table
    // stops the build.
    for (size_t i = 0; i < std::size(kCampos); ++i)
        if (int(kCampos[i].columna) != int(i))
            return false;
    // The loop sees only rows that exist; comparing the counts also catches a column that has no
    // row here.
    return std::size(kCampos) == size_t(remote::kMovementColumnCount);
}
static_assert(enOrdenDeColumnas());

} // namespace

TDtmNmItzor::TDtmNmItzor(QObject* AOwner) : QObject(AOwner)
{
    using namespace data;
    setObjectName(QStringLiteral("DtmNmItzor"));
    CdsNmItzor = new SClientDataSet(this);
    CdsNmItzor->SetName(QStringLiteral("CdsNmItzor"));
    CdsNmItzor->SetProviderName(QStringLiteral("DtsPNmItzor"));

    for (const Campo& c : kCampos) {
        // Name, type and size come from the shared column definition, so the table above adds only
        // the label and the required flag.
        const remote::MovementColumnDef& col = remote::movementColumn(c.columna);
        TFieldDef& def = CdsNmItzor->FieldDefs().Add(QString::fromLatin1(col.name), col.type, col.size, c.requerido);
        def.DisplayLabel = QString::fromUtf8(c.etiqueta);
    }
    // This lookup has to follow the loop, which is what adds the definition.
    TFieldDef* valor = CdsNmItzor->FieldDefs().Find(QStringLiteral("VAL_TRAN"));
    valor->Currency = true;
    valor->ReadOnly = true;

    CdsNmItzor->Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_INIC"), ptInput);
    CdsNmItzor->Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_FINA"), ptInput);
    CdsNmItzor->SetSQL(remote::movementHeadLines());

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
    // Checked before Close, so a refused choice leaves an open dataset and its statement as they
    // were.
    const QStringList tipos = remote::movementTypeCodes(pBoNomina, pBoSegSoci, pBoParafis, pBoProvis);
    // An empty list would make a statement no server accepts.
    if (tipos.isEmpty())
        throw rtl::EGeneralError(QStringLiteral("Debe seleccionar por lo menos un tipo de contabilización"));

    CdsNmItzor->Close();
    QStringList& sql = CdsNmItzor->SQL();
    // Assigning through the reference replaces the whole text, which also drops the grouping lines
    // a previous opening appended.
    sql = remote::movementHeadLines();
    sql << remote::movementTypeLine(tipos);
}

void TDtmNmItzor::CdsNmItzorBeforeOpen(data::TDataSet&)
{
    CdsNmItzor->SQL() << remote::movementGroupingLines();
}

void TDtmNmItzor::CdsNmItzorAfterOpen(data::TDataSet& DataSet)
{
    // A QPointer is null both when never set and once its form is destroyed; m_conForma tells
    // these apart, so a destroyed form's count does not land on FrmNmItzor.
    if (TFrmNmItzor* forma = m_conForma ? m_forma.data() : FrmNmItzor.data())
        forma->LblNroReg->setText(QStringLiteral("Nro. Registros ( %1)").arg(DataSet.RecordCount()));
}

void TDtmNmItzor::MostrarEn(TFrmNmItzor* forma)
{
    m_forma = forma;
    m_conForma = true;
}
