#include "process/VistaNmItzor.h"
#include "host/SComponents.h"
#include "library/UGnLibre.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "progress/UEstProc.h"
#include "rtl/Exceptions.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

TVistaNmItzor::TVistaNmItzor(TFrmNmItzor& forma)
    : m_forma(forma), m_libreria(forma.Libreria()), m_movimientos(forma.Movimientos())
{
    if (!m_libreria || !m_movimientos)
        throw rtl::EGeneralError(QStringLiteral("El módulo no está cargado: faltan sus módulos de datos"));
}

void TVistaNmItzor::ValidarParametros()
{
    m_forma.ValidarParametros();
}

remote::TDCOMConnection& TVistaNmItzor::Conexion()
{
    return *m_forma.DCOMCnction;
}

TDtmGnLibre& TVistaNmItzor::Libreria()
{
    return *m_libreria;
}

QString TVistaNmItzor::Titulo() const
{
    return m_forma.NotasZalmor->TituloForma;
}

TParametrosCorrida TVistaNmItzor::Parametros() const
{
    TParametrosCorrida p;
    p.Sentencia = m_movimientos->CdsNmItzor->SQLText();
    p.FecInic = m_forma.gDtFecInic;
    p.FecFina = m_forma.gDtFecFina;
    p.TexCabe = m_forma.EdtTexCabe->text();
    p.TipoArchivo = m_forma.rdgFileExt->ItemIndex();
    p.Separador = m_forma.rdgSeparador->ItemIndex();
    return p;
}

QString TVistaNmItzor::Carpeta() const
{
    return m_forma.EdtFilePath->text();
}

void TVistaNmItzor::FijarHoraInicio(rtl::TDateTime pDtHorInic)
{
    m_forma.gDtHorInic = pDtHorInic;
}

void TVistaNmItzor::PrepararMonitor()
{
    data::TDataSet* movimientos = m_forma.ZRDBQbe1->DataSet();
    InicializarEstadoProceso(m_forma.GgePorProc, movimientos ? movimientos->RecordCount() : 0, m_forma.LblNomEmpl,
                             m_forma.LblEllapsed, m_forma.LblItemActual, nullptr, false);
}

// Directly, not through EnabledTabProgreso: during a run only the accept button is
// disabled; query, grid and company selector stay usable.
void TVistaNmItzor::MostrarProgreso()
{
    m_forma.PgeProceso->setTabVisible(m_forma.PgeProceso->indexOf(m_forma.TbsProgreso), true);
}

void TVistaNmItzor::ActivarProgreso()
{
    m_forma.PgeProceso->setCurrentWidget(m_forma.TbsProgreso);
    // The tab has its size only now: the refresh button is centred on it again.
    m_forma.FormResize(&m_forma);
}

void TVistaNmItzor::HabilitarAceptar(bool pBoHabilitar)
{
    m_forma.BitBtnAcepta->setEnabled(pBoHabilitar);
}

// The monitor shows the tab's labels: once the run is over and the tab hidden, its polls
// (each blocking the form for more than a second) would only freeze an idle form.
void TVistaNmItzor::OcultarProgreso()
{
    if (gEstTimer)
        gEstTimer->FinalizarEstado();
    m_forma.PgeProceso->setTabVisible(m_forma.PgeProceso->indexOf(m_forma.TbsProgreso), false);
}

void TVistaNmItzor::HabilitarErrores(bool pBoHabilitar)
{
    m_forma.BitBtnErrores->setEnabled(pBoHabilitar);
}

void TVistaNmItzor::CerrarMovimientos()
{
    m_movimientos->CdsNmItzor->Close();
}
