#pragma once
// The process form as the view of a run: the parameters of its controls, its
// connection, and the tabs, buttons and monitor a run shows and hides.
#include "process/Corrida.h"
#include <QPointer>

class TDtmNmItzor;
class TFrmNmItzor;

class TVistaNmItzor : public TVistaCorrida
{
public:
    // Takes the form's own library and movement modules, which an unload during the
    // run frees only after it. Raises when the module has not made them.
    explicit TVistaNmItzor(TFrmNmItzor& forma);

    void ValidarParametros() override;
    remote::TDCOMConnection& Conexion() override;
    TDtmGnLibre& Libreria() override;
    QString Titulo() const override;
    TParametrosCorrida Parametros() const override;
    QString Carpeta() const override;
    void FijarHoraInicio(rtl::TDateTime pDtHorInic) override;

    void PrepararMonitor() override;
    void MostrarProgreso() override;
    void ActivarProgreso() override;
    void HabilitarAceptar(bool pBoHabilitar) override;
    void OcultarProgreso() override;
    void HabilitarErrores(bool pBoHabilitar) override;
    void CerrarMovimientos() override;

private:
    TFrmNmItzor& m_forma;
    TDtmGnLibre* m_libreria;
    TDtmNmItzor* m_movimientos;
};
