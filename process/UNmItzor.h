#pragma once
// The process form of the accounting interface: the parameters of a run (date range,
// accounting types, header text, destination folder, file type and separator), the
// preview of the movements they select and the statistics of a running process.
#include "host/Ugnproce.h"
#include "process/DNmItzor.h"
#include "process/RadioGroup.h"
#include "progress/TGauge.h"
#include "rtl/DateTime.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TZrFecha;

class PROCESS_EXPORT TFrmNmItzor : public TFrmFormaProcesos
{
    Q_OBJECT
public:
    // Takes the module's movement and library modules as they are now (the load makes
    // them first): the form works on those, whatever a later load makes.
    explicit TFrmNmItzor(QWidget* parent = nullptr);
    ~TFrmNmItzor() override;

    // This form's own modules; null when they were not made before it.
    TDtmNmItzor* Movimientos() const;
    TDtmGnLibre* Libreria() const;

    // Binds the query button and the grid to the movement dataset, sets gStNombProg,
    // runs the base form's creation (its login sends the program code) and opens on the
    // preview tab with the statistics tab hidden.
    void FormCreate(QObject* Sender) override;
    // Centres BitBtnActualizar on the statistics tab.
    void FormResize(QObject* Sender) override;
    // Copies company, user and program into the general library module.
    void cmbEmpresaChange(QObject* Sender) override;

    // Shows the statistics tab and makes it current (true) or hides it and shows the
    // preview; BitBtnErrores follows it, the query button, company selector and grid
    // the opposite.
    void EnabledTabProgreso(bool pEnabled);
    void OnBeforeProceso(QObject* Sender);

    // Fails with the first problem: no header text, no folder, a folder that does not
    // exist, date edits in reverse order, no movements in the preview.
    void ValidarParametros();

    // Handlers.
    void ZrFecInicClick(QObject* Sender);
    void ZrFecFinaClick(QObject* Sender);
    void EdtFecInicChange(QObject* Sender);
    void EdtFecFinaChange(QObject* Sender);
    void chkNominaClick(QObject* Sender);
    void chkParafiscalClick(QObject* Sender);
    void chkSegSocialClick(QObject* Sender);
    void chkProvisiClick(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void ZRDBQbe1Click(QObject* Sender);
    void ZRDBQbe1SetupParametros();
    void BitBtnErroresClick(QObject* Sender);
    void BitBtnActualizarClick(QObject* Sender);
    void BitBtnAceptaClick(QObject* Sender);

    // The date range of the last query and the server's time at the start of the last
    // run; read by the run.
    rtl::TDateTime gDtFecInic = 0;
    rtl::TDateTime gDtHorInic = 0;
    rtl::TDateTime gDtFecFina = 0;

    QTabWidget* PgeProceso = nullptr;

    QWidget* TabSheet1 = nullptr;
    QGroupBox* GrpFecInic = nullptr;
    QLineEdit* EdtFecInic = nullptr;
    TZrFecha* ZrFecInic = nullptr;
    QGroupBox* GrpFecFina = nullptr;
    QLineEdit* EdtFecFina = nullptr;
    TZrFecha* ZrFecFina = nullptr;
    QGroupBox* GrpTexCabe = nullptr;
    QLineEdit* EdtTexCabe = nullptr;
    QGroupBox* GrpFilePath = nullptr;
    QLineEdit* EdtFilePath = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QGroupBox* GrpTipos = nullptr;
    QCheckBox* chkNomina = nullptr;
    QCheckBox* chkParafiscal = nullptr;
    QCheckBox* chkSegSocial = nullptr;
    QCheckBox* chkProvisi = nullptr;
    TRadioGroup* rdgFileExt = nullptr;
    TRadioGroup* rdgSeparador = nullptr;

    QWidget* TbsRegistros = nullptr;
    QLabel* LblNroReg = nullptr;
    TDBGrid* DBGFrm = nullptr;

    QWidget* TbsProgreso = nullptr;
    QLabel* lblSubProceso = nullptr;
    QGroupBox* GrpProgreso = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LblNomEmpl = nullptr;
    QLabel* LblEllapsed = nullptr;
    QLabel* LblItemActual = nullptr;
    TGauge* GgePorProc = nullptr;
    QPushButton* BitBtnActualizar = nullptr;

    QPushButton* BitBtnErrores = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Between the worker's start and the run's end.
    bool ProcesoEnCurso() const override;

private:
    // After a refusal the focus goes to the control at fault, on its tab.
    void enfocar(QWidget* control);
    template <typename F> auto enfocarSiFalla(QWidget* control, F&& paso)
    {
        try {
            return paso();
        } catch (...) {
            enfocar(control);
            throw;
        }
    }

    QPointer<TDtmNmItzor> m_movimientos;
    QPointer<TDtmGnLibre> m_libreria;

    void centrarActualizar();
    void construirParametros();
    void construirRegistros();
    void construirProgreso();
    void cerrarMovimientos();
    void ajustarColumnas();
};

PROCESS_EXPORT extern QPointer<TFrmNmItzor> FrmNmItzor;
