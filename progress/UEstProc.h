#pragma once
// The progress monitor: fills a gauge and its labels from the process registry (table
// GN_RGPRO). In remote mode it reads the registry through the application server's
// provider "DtsPGnRgpro" on a 10-second timer and takes the time from the server; in
// local mode a process inside the client records its row with RegistrarProceso and
// the row is shown at once. Everything runs on the user-interface thread.
#include "data/ClientDataSet.h"
#include "host/SComponents.h"
#include "progress/ProgressExport.h"
#include "progress/TGauge.h"
#include "remote/DCOMConnection.h"
#include "rtl/DateTime.h"
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

using rtl::TDateTime;

class PROGRESS_EXPORT TEstTimer : public QObject
{
    Q_OBJECT
public:
    // The timer's event: one poll, under the host's guard, so an error reaches the
    // standard error display and the timer keeps running.
    void TimerActualizar(QObject* Sender);
    // The timer starts disabled, with an interval of 10 000 ms.
    explicit TEstTimer(QObject* AOwner = nullptr);
    ~TEstTimer() override;

    // One poll. Raises whatever the registry query, the server's clock or a missing
    // column raises. A poll asked for while one runs (from the messages the first one
    // lets through) does not run.
    void ActEstado();
    // Prepares a run: the controls given replace the stored ones, the texts, gauge and
    // colours start over and a fresh registry dataset is made. The timer is untouched.
    // A count of 0 or below is kept as given; only the colour step takes it as 1.
    void Inicializar(TGauge* pBarra, qint32 pInCantReg, QLabel* pLblInformacion, QLabel* pLblTiempo,
                     QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal);
    // Stores what the poll needs, polls once and, in remote mode, starts the timer. An
    // error of that poll reaches the caller and leaves the timer disabled. Called while
    // a poll runs, it is taken up once that poll has ended.
    void ActualizarEstado(remote::TDCOMConnection* pDcomClient, qint16 pSmCodEmpr, qint32 pInSessionID, TGauge* pBarra,
                          QLabel* pLblInformacion, QLabel* pLblTiempo, QLabel* pLblItemActual, TDateTime pDtHorInic,
                          QLabel* pLblDesProc, const QString& pStResRgpr);
    void FinalizarEstado();
    // Local mode only (otherwise nothing happens): replaces the in-memory registry's row
    // with this one and shows it. A total of 0 records the monitor's total. An error
    // while recording raises "Iniciar Registro del Proceso: " and the first message.
    void RegistrarProceso(const QString& pStCodUsua, const QString& pStCodProg, qint32 pInIdProc, qint16 pSmCodEmpr,
                          double pDoCodEmpl, const QString& pStNomEmpl, qint32 pSmNroRegi, const QString& pStResRgpr,
                          const QString& pStDesRgpr, TDateTime pDtFecRgpr, qint32 pInNumRgpr);

    // What the monitor holds, for the form and for tests.
    QTimer* Timer() const { return FTimer; }
    bool Local() const { return FBoLocal; }
    qint32 CantRegis() const { return FCantRegis; }
    double CodEmpl() const { return FCodEmpl; }
    double ColorRojo() const { return FColorRojo; }
    double ColorVerde() const { return FColorVerde; }
    double PasosDeColor() const { return FPasosDeColor; }
    SClientDataSet* CdsGnRgpro() const { return FCdsGnRgpro.get(); }
    data::TClientDataSet* ZdsGnRgpro() const { return FZdsGnRgpro.get(); }

    // Stops the timer and frees the monitor: at once, or, when called from inside one of
    // its polls, as soon as that poll has returned (nothing of the monitor runs after).
    void Liberar();

private:
    // A refresh held back until the running poll ends; what it points at may go first.
    struct Refresco
    {
        QPointer<remote::TDCOMConnection> pDcomClient;
        qint16 pSmCodEmpr;
        qint32 pInSessionID;
        QPointer<TGauge> pBarra;
        QPointer<QLabel> pLblInformacion;
        QPointer<QLabel> pLblTiempo;
        QPointer<QLabel> pLblItemActual;
        TDateTime pDtHorInic;
        QPointer<QLabel> pLblDesProc;
        QString pStResRgpr;
    };
    class Ocupado;

    void Sondear();
    TDateTime AhoraServidor();

    // A connection or control freed before the monitor reads as absent.
    QPointer<remote::TDCOMConnection> FDComCnction;
    QTimer* FTimer = nullptr;
    qint16 FCodEmpr = 0;
    qint32 FCantRegis = 0;
    qint32 FInSessionID = 0;
    QPointer<TGauge> FBarra;
    QPointer<QLabel> FLblDesProc;
    QPointer<QLabel> FLblInfo;
    QPointer<QLabel> FLblTiempo;
    QPointer<QLabel> FLblItemActual;
    std::unique_ptr<SClientDataSet> FCdsGnRgpro;
    std::unique_ptr<data::TClientDataSet> FZdsGnRgpro;
    TDateTime FDtHorInic = 0;
    double FCodEmpl = 0;
    double FColorRojo = 0;
    double FColorVerde = 255;
    double FPasosDeColor = 0;
    bool FBoLocal = false;
    QString FStKeyPrg;

    int m_profundidad = 0; // monitor calls on the stack
    bool m_sondeando = false;
    bool m_liberado = false;
    std::optional<Refresco> m_refrescoPendiente;
};

// The module's one monitor: empty until the first InicializarEstadoProceso, emptied
// again by LiberarEstadoProceso.
PROGRESS_EXPORT extern TEstTimer* gEstTimer;

// Creates gEstTimer when there is none, then runs its Inicializar.
PROGRESS_EXPORT void InicializarEstadoProceso(TGauge* pBarra, qint32 pInCantReg, QLabel* pLblInformacion,
                                              QLabel* pLblTiempo, QLabel* pLblItemActual, QLabel* pLblDesProc,
                                              bool pBoLocal);
// Runs gEstTimer's ActualizarEstado; does nothing while there is no monitor.
PROGRESS_EXPORT void ActualizarEstadoProceso(remote::TDCOMConnection* pDcomClient, qint16 pSmCodEmpr,
                                             qint32 pInSessionID, TGauge* pBarra, QLabel* pLblInformacion,
                                             QLabel* pLblTiempo, QLabel* pLblItemActual, TDateTime pDtHorInic,
                                             QLabel* pLblDesProc, const QString& pStResRgpr);
// Stops polling and frees gEstTimer, which becomes empty; the module's unload calls it
// before it frees the form whose controls and connection the monitor points at.
PROGRESS_EXPORT void LiberarEstadoProceso();
