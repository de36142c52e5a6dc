#pragma once
// The movement data module: the client dataset that brings the payroll accounting
// movements of a date range and of the chosen accounting types from the provider
// "DtsPNmItzor" into the process form's preview, and whose statement text is also
// what a run sends to the server.
#include "host/SComponents.h"
#include "process/ProcessExport.h"
#include "report/ExportSettings.h"
#include <QObject>
#include <QPointer>

class TDtmGnLibre;
class TFrmNmItzor;

class PROCESS_EXPORT TDtmNmItzor : public QObject
{
    Q_OBJECT
public:
    explicit TDtmNmItzor(QObject* AOwner = nullptr);
    ~TDtmNmItzor() override;

    // Persistent fields COD_EMPR .. CCO_RELA with their labels, the date-time parameters
    // PDTFEC_INIC and PDTFEC_FINA, provider "DtsPNmItzor". Its remote server is the
    // process form's connection, set by the module's load.
    SClientDataSet* CdsNmItzor = nullptr;

    // The report engine's export filters of the module: PDF with every protection flag
    // set, text without empty columns, frames, empty lines or OEM code page.
    report::TPdfExportSettings frxPDFExport;
    report::TTextExportSettings frxSimpleTextExport;

    // Closes the dataset and rebuilds its statement for the accounting types chosen:
    // payroll 'N', social security 'S', parafiscal 'A', provisions 'P', listed in that
    // order. With no type chosen it raises EGeneralError and changes nothing.
    void CambiarSQL(bool pBoNomina, bool pBoSegSoci, bool pBoParafis, bool pBoProvis);

    // BeforeOpen: appends the grouping lines. AfterOpen: shows the record count in the
    // LblNroReg of the form given to MostrarEn (none once it is gone), or of the
    // module's process form when no form was ever given.
    void CdsNmItzorBeforeOpen(data::TDataSet& DataSet);
    void CdsNmItzorAfterOpen(data::TDataSet& DataSet);

    // The process form this module's rows belong to.
    void MostrarEn(TFrmNmItzor* forma);

private:
    QPointer<TFrmNmItzor> m_forma;
    bool m_conForma = false;
};

// The module's own instances, created by its load and freed by its unload. Every
// plug-in has its own, so the references live in the module, not in the shared layers.
PROCESS_EXPORT extern QPointer<TDtmNmItzor> DtmNmItzor;
PROCESS_EXPORT extern QPointer<TDtmGnLibre> DtmGnLibre;
