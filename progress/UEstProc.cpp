/*
 * Shows a running process on a gauge and labels by reading its row from a registry dataset, either
 * fetched from the application server or held in memory. Inicializar picks the mode and resets the
 * display, then ActualizarEstado stores the connection and controls and polls. In remote mode a
 * timer repeats the poll; in local mode RegistrarProceso writes the row and goes through the same
 * ActualizarEstado. A poll lets pending messages through, so calls can come back in while it runs:
 * m_sondeando, m_profundidad and m_liberado decide whether such a call is dropped, held back or
 * made to wait with the deletion.
 */
#include "progress/UEstProc.h"
#include "host/Guard.h"
#include "library/UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>

using data::TField;

TEstTimer* gEstTimer = nullptr;

namespace {

constexpr int kIntervaloMs = 10000;
// Sondear sleeps this long twice, 1332 ms in all.
constexpr unsigned long kPausaMs = 666;

} // namespace

// Counts the monitor's calls on the stack, so that a monitor freed from inside one of
// them (the messages a poll lets through may unload the module) is deleted only when
// the outermost call has returned.
class TEstTimer::Ocupado
{
public:
    // Calls nest: a timer tick counts 1 in TimerActualizar and 2 in ActEstado. A Liberar arriving
    // then only sets m_liberado, and the deletion waits until both have returned.
    explicit Ocupado(TEstTimer* monitor) : m_monitor(monitor) { ++m_monitor->m_profundidad; }
    ~Ocupado()
    {
        // Deleting is the last thing done with the monitor. Each method therefore declares its
        // Ocupado before its other locals, so that it is destroyed after them and no member is
        // touched later.
        if (--m_monitor->m_profundidad == 0 && m_monitor->m_liberado)
            delete m_monitor;
    }
    // A copy would lower the count twice for one entry and could delete the monitor under a
    // running call.
    Ocupado(const Ocupado&) = delete;
    Ocupado& operator=(const Ocupado&) = delete;

private:
    TEstTimer* m_monitor;
};

void TEstTimer::TimerActualizar(QObject* /*Sender*/)
{
    // Held outside the guarded call, so the monitor still exists while the guard deals with an
    // error from the poll.
    Ocupado ocupado(this);
    host::Guard([this] { ActEstado(); });
}

TEstTimer::TEstTimer(QObject* AOwner) : QObject(AOwner), FTimer(new QTimer(this))
{
    FTimer->setInterval(kIntervaloMs);
    connect(FTimer, &QTimer::timeout, this, [this] { TimerActualizar(FTimer); });
}

TEstTimer::~TEstTimer()
{
    FTimer->stop();
}

void TEstTimer::ActEstado()
{
    Ocupado ocupado(this);
    // A timer tick that arrives while a poll is letting messages through ends here.
    if (m_sondeando || m_liberado)
        return;
    m_sondeando = true;
    try {
        Sondear();
    } catch (...) {
        // Left set, the flag would turn away every later poll. The held-back refresh is dropped,
        // because the error goes to the caller instead.
        m_sondeando = false;
        m_refrescoPendiente.reset();
        throw;
    }
    // Must be cleared before the held-back refresh is run, or ActualizarEstado would take a poll
    // to be still running and store the refresh again.
    m_sondeando = false;
    // A refresh asked for while the poll let messages through.
    if (m_refrescoPendiente && !m_liberado) {
        // Copied and cleared first, because the call below polls again and may itself leave a new
        // refresh waiting. A control freed in the meantime arrives as null.
        const Refresco r = *m_refrescoPendiente;
        m_refrescoPendiente.reset();
        ActualizarEstado(r.pDcomClient.data(), r.pSmCodEmpr, r.pInSessionID, r.pBarra.data(), r.pLblInformacion.data(),
                         r.pLblTiempo.data(), r.pLblItemActual.data(), r.pDtHorInic, r.pLblDesProc.data(),
                         r.pStResRgpr);
    }
}

// Does the work of one poll: picks the dataset, finds the row, updates the controls, lets messages
// through and, in remote mode, pauses. Called only from ActEstado, which keeps two polls from
// overlapping and keeps the monitor alive.
void TEstTimer::Sondear()
{
    data::TDataSet* registro = nullptr;
    if (FBoLocal) {
        registro = FZdsGnRgpro.get();
        if (!registro || !registro->FindField(QStringLiteral("COD_EMPL")))
            return; // nothing recorded yet
    } else {
        if (!FCdsGnRgpro)
            FCdsGnRgpro = std::make_unique<SClientDataSet>();
        SClientDataSet& cds = *FCdsGnRgpro;
        // Closed and opened again on each poll, so the row shown is the server's current one and
        // not the one from the previous poll.
        cds.Close();
        if (!FDComCnction)
            throw rtl::EGeneralError(
                QStringLiteral("No hay conexión con el servidor de aplicaciones para leer el registro del proceso"));
        cds.SetRemoteServer(FDComCnction.data());
        cds.SetProviderName(QStringLiteral("DtsPGnRgpro"));
        data::TParams& params = cds.Params();
        // The parameters stay with the dataset between polls, so they are created only on the
        // first poll after Inicializar has made a new one.
        if (params.Count() == 0) {
            params.CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR"), data::ptInput);
            params.CreateParam(data::ftInteger, QStringLiteral("PIN_RMT_IPRO"), data::ptInput);
            params.CreateParam(data::ftString, QStringLiteral("PST_COD_PROG"), data::ptInput);
            params.CreateParam(data::ftString, QStringLiteral("PST_COD_USUA"), data::ptInput);
        }
        // Set on every poll, since ActualizarEstado may have changed the company or the session
        // since the last one.
        params.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(FCodEmpr);
        params.ParamByName(QStringLiteral("PIN_RMT_IPRO")).SetAsInteger(FInSessionID);
        cds.Open();
        registro = &cds;
    }

    // A blank key skips the search and keeps the row the dataset stands on. RegistrarProceso
    // passes a blank one, as its dataset holds a single row.
    const QString clave = rtl::Trim(FStKeyPrg);
    if (!clave.isEmpty())
        registro->Locate(QStringLiteral("RES_RGPR"), rtl::Variant(clave), data::loCaseInsensitive);

    const qint32 nroRegi = registro->FieldByName(QStringLiteral("NRO_REGI"))->AsInteger();
    if (nroRegi > 0) {
        // Everything of the row is read before the messages are let through, since a
        // handler may then start a new run with a fresh registry.
        const TField* codEmpl = registro->FieldByName(QStringLiteral("COD_EMPL"));
        const QString info = codEmpl->AsString() + QLatin1Char(' ') +
                             rtl::Trim(registro->FieldByName(QStringLiteral("NOM_EMPL"))->AsString());
        const double codigo = codEmpl->AsFloat();
        if (FLblInfo)
            FLblInfo->setText(info);

        // In remote mode this is a second trip to the server in the same poll. If it fails, the
        // name is already updated but the time, the gauge and the count keep their earlier values.
        const TDateTime ahora = FBoLocal ? rtl::Now() : AhoraServidor();
        if (FLblTiempo)
            FLblTiempo->setText(TDtmGnLibre::TimeEllapsed(FDtHorInic, ahora));

        const qint32 total = registro->FieldByName(QStringLiteral("NUM_RGPR"))->AsInteger();
        // A total in the row replaces the count given to Inicializar. The maximum has to change
        // before the progress is set below, because the gauge clamps: with an old maximum of 100
        // and a new one of 500, record 300 would be held at 100.
        if (total > 0 && total != FCantRegis) {
            FCantRegis = total;
            if (FBarra)
                FBarra->SetMaxValue(total);
        }

        if (FLblDesProc) {
            // A row without a step description leaves the previous text in place.
            const QString paso = rtl::Trim(registro->FieldByName(QStringLiteral("DES_RGPR"))->AsString());
            if (!paso.isEmpty())
                FLblDesProc->setText(paso);
        }

        if (FBarra)
            FBarra->SetProgress(nroRegi);
        if (FLblItemActual)
            FLblItemActual->setText(QString::number(nroRegi) + QStringLiteral(" de ") + QString::number(FCantRegis));

        // Green towards yellow up to half the gauge, then towards red. With no gauge the
        // figures it would hold stand in.
        const qint32 maximo = FBarra ? FBarra->MaxValue() : FCantRegis;
        // The upper bound is raised to at least 0, because std::clamp needs its limits in order
        // and the count may be negative.
        const qint32 progreso = FBarra ? FBarra->Progress() : std::clamp(nroRegi, 0, std::max(0, FCantRegis));
        const double razon = maximo > 0 ? double(progreso) / double(maximo) : 0.0;
        // The ratio only chooses which component moves; the colour itself builds up by one step
        // per poll. The limits of 0 and 255 keep the conversion to quint8 below in range.
        if (razon > 0.5)
            FColorVerde = std::max(0.0, FColorVerde - FPasosDeColor);
        else
            FColorRojo = std::min(255.0, FColorRojo + FPasosDeColor);
        if (FBarra) {
            FBarra->SetForeColor(RGB(quint8(std::trunc(FColorRojo)), quint8(std::trunc(FColorVerde)), 0));
            // Painted at once, without waiting for the event loop.
            FBarra->repaint();
        }
        // Handlers run here and may call Inicializar, which replaces the dataset, or
        // LiberarEstadoProceso. After this line registro must not be used; the monitor itself
        // stays alive through the Ocupado in ActEstado.
        QCoreApplication::processEvents();
        FCodEmpl = codigo;
    }

    // Blocks the calling thread, whether or not a row was shown. Local mode skips it, since every
    // RegistrarProceso polls and each recorded row would otherwise cost the process over a second.
    if (!FBoLocal && !m_liberado) {
        QThread::msleep(kPausaMs);
        QThread::msleep(kPausaMs);
    }
}

TDateTime TEstTimer::AhoraServidor()
{
    // The connection may have been freed since it was stored, and it then reads as null. The error
    // is raised rather than using the client's clock in its place.
    if (!FDComCnction)
        throw rtl::EGeneralError(
            QStringLiteral("No hay conexión con el servidor de aplicaciones para leer la fecha del servidor"));
    return FDComCnction->AppServer().Call(QStringLiteral("BuscarFechaServidor")).toDate();
}

void TEstTimer::Inicializar(TGauge* pBarra, qint32 pInCantReg, QLabel* pLblInformacion, QLabel* pLblTiempo,
                            QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal)
{
    // Sondear reads this to choose its dataset, and RegistrarProceso to decide whether it does
    // anything.
    FBoLocal = pBoLocal;
    if (FBoLocal) {
        if (FZdsGnRgpro)
            FZdsGnRgpro->Close();
        // The new dataset has no columns yet, so polls show nothing until RegistrarProceso defines
        // them and adds a row.
        FZdsGnRgpro = std::make_unique<data::TClientDataSet>();
        FZdsGnRgpro->SetName(QStringLiteral("ZdsGnRgpro"));
    } else {
        FCdsGnRgpro = std::make_unique<SClientDataSet>();
        FCdsGnRgpro->SetName(QStringLiteral("CdsGnRgpro"));
        FCdsGnRgpro->Params().Clear();
    }
    FCantRegis = pInCantReg;

    // A null control keeps the one already stored. ActualizarEstado differs: there a null clears
    // the stored control, except for the step label.
    auto reemplazar = [](auto& campo, auto* control) {
        if (control && control != campo)
            campo = control;
    };
    reemplazar(FBarra, pBarra);
    reemplazar(FLblInfo, pLblInformacion);
    reemplazar(FLblTiempo, pLblTiempo);
    reemplazar(FLblItemActual, pLblItemActual);
    reemplazar(FLblDesProc, pLblDesProc);

    if (FLblInfo)
        FLblInfo->clear();
    if (FLblTiempo)
        FLblTiempo->setText(QStringLiteral("0D:0H:0M:0S"));
    if (FLblItemActual)
        FLblItemActual->setText(QStringLiteral("0 de ") + QString::number(pInCantReg));
    // Tests the parameter and not the stored label, so a label kept from an earlier run keeps its
    // text.
    if (pLblDesProc)
        pLblDesProc->setText(QStringLiteral("Procesando..."));

    FCodEmpl = 0;
    FColorRojo = 0;
    FColorVerde = 255;
    if (FBarra) {
        FBarra->SetMaxValue(pInCantReg);
        FBarra->SetProgress(0);
        FBarra->SetForeColor(RGB(0, 255, 0));
    }
    // A step as if every poll advanced one record; a count below 1 is taken as 1, so
    // the step stays finite and positive.
    FPasosDeColor = 255.0 / (double(std::max(pInCantReg, 1)) / 2.0);
}

void TEstTimer::ActualizarEstado(remote::TDCOMConnection* pDcomClient, qint16 pSmCodEmpr, qint32 pInSessionID,
                                 TGauge* pBarra, QLabel* pLblInformacion, QLabel* pLblTiempo, QLabel* pLblItemActual,
                                 TDateTime pDtHorInic, QLabel* pLblDesProc, const QString& pStResRgpr)
{
    Ocupado ocupado(this);
    if (m_liberado)
        return;
    if (m_sondeando) {
        // Reached from the messages a poll lets through: it runs once that poll ends.
        m_refrescoPendiente = Refresco{pDcomClient, pSmCodEmpr,     pInSessionID, pBarra,      pLblInformacion,
                                       pLblTiempo,  pLblItemActual, pDtHorInic,   pLblDesProc, pStResRgpr};
        return;
    }
    FDComCnction = pDcomClient;
    FCodEmpr = pSmCodEmpr;
    FInSessionID = pInSessionID;
    FBarra = pBarra;
    FLblInfo = pLblInformacion;
    FLblTiempo = pLblTiempo;
    FLblItemActual = pLblItemActual;
    if (pLblDesProc)
        FLblDesProc = pLblDesProc;
    FDtHorInic = pDtHorInic;

    // Stopped before the poll, so no tick can fall due during it, an error leaves the timer off,
    // and the next interval counts from the end of the poll.
    FTimer->stop();
    FStKeyPrg = pStResRgpr;
    ActEstado();
    // The poll may have let through the call that frees the monitor, and the timer that Liberar
    // stopped must not start again.
    if (!FBoLocal && !m_liberado)
        FTimer->start();
}

void TEstTimer::FinalizarEstado()
{
    // Only the ticks end. Controls, connection and dataset stay stored, and a later
    // ActualizarEstado in remote mode starts the timer again.
    FTimer->stop();
}

void TEstTimer::RegistrarProceso(const QString& pStCodUsua, const QString& pStCodProg, qint32 pInIdProc,
                                 qint16 pSmCodEmpr, double pDoCodEmpl, const QString& pStNomEmpl, qint32 pSmNroRegi,
                                 const QString& pStResRgpr, const QString& pStDesRgpr, TDateTime pDtFecRgpr,
                                 qint32 pInNumRgpr)
{
    if (!FBoLocal)
        return;
    Ocupado ocupado(this);
    if (m_liberado)
        return;
    const qint32 total = pInNumRgpr == 0 ? FCantRegis : pInNumRgpr;

    if (!FZdsGnRgpro) {
        FZdsGnRgpro = std::make_unique<data::TClientDataSet>();
        FZdsGnRgpro->SetName(QStringLiteral("ZdsGnRgpro"));
    }
    data::TClientDataSet& zds = *FZdsGnRgpro;
    // The columns are defined once per dataset; later calls find it active and only replace the
    // row.
    if (!zds.Active()) {
        data::TFieldDefs& defs = zds.FieldDefs();
        defs.Clear();
        defs.Add(QStringLiteral("RMT_IPRO"), data::ftInteger);
        defs.Add(QStringLiteral("COD_EMPR"), data::ftSmallint);
        defs.Add(QStringLiteral("COD_EMPL"), data::ftFloat);
        defs.Add(QStringLiteral("NOM_EMPL"), data::ftString, 128);
        defs.Add(QStringLiteral("NRO_REGI"), data::ftInteger);
        defs.Add(QStringLiteral("COD_USUA"), data::ftString, 8);
        defs.Add(QStringLiteral("COD_PROG"), data::ftString, 8);
        defs.Add(QStringLiteral("RES_RGPR"), data::ftString, 1);
        defs.Add(QStringLiteral("DES_RGPR"), data::ftString, 255);
        defs.Add(QStringLiteral("FEC_RGPR"), data::ftDateTime);
        defs.Add(QStringLiteral("NUM_RGPR"), data::ftFloat);
        zds.CreateDataSet();
    }

    try {
        // Keeps the registry at one row, which is why the poll can do without a search key.
        zds.EmptyDataSet();
        zds.Append();
        zds.FieldByName(QStringLiteral("NRO_REGI"))->SetAsInteger(pSmNroRegi);
        zds.FieldByName(QStringLiteral("COD_EMPL"))->SetAsFloat(pDoCodEmpl);
        zds.FieldByName(QStringLiteral("NOM_EMPL"))->SetAsString(pStNomEmpl);
        zds.FieldByName(QStringLiteral("RES_RGPR"))->SetAsString(pStResRgpr);
        zds.FieldByName(QStringLiteral("DES_RGPR"))->SetAsString(pStDesRgpr);
        zds.FieldByName(QStringLiteral("FEC_RGPR"))->SetAsDateTime(pDtFecRgpr);
        zds.FieldByName(QStringLiteral("NUM_RGPR"))->SetAsFloat(double(total));
        zds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(pSmCodEmpr);
        zds.FieldByName(QStringLiteral("RMT_IPRO"))->SetAsInteger(pInIdProc);
        zds.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(pStCodProg);
        zds.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(pStCodUsua);
        zds.Post();
    } catch (...) {
        // The message is taken before Cancel touches the dataset, so the error raised below
        // reports the original cause.
        const QString mensaje = host::ExceptionMessage(std::current_exception());
        // A record left half-made would block the next call.
        if (zds.State() == data::dsInsert || zds.State() == data::dsEdit)
            zds.Cancel();
        throw rtl::EGeneralError(QStringLiteral("Iniciar Registro del Proceso: ") + mensaje);
    }

    // Passes the stored connection, controls and start time back in, so only the company, the
    // process id and the key change. It stands outside the try, so an error while showing the row
    // does not get the recording prefix. If a poll is running, the row is already written but is
    // shown after that poll.
    ActualizarEstado(FDComCnction.data(), pSmCodEmpr, pInIdProc, FBarra.data(), FLblInfo.data(), FLblTiempo.data(),
                     FLblItemActual.data(), FDtHorInic, FLblDesProc.data(), QString());
}

void TEstTimer::Liberar()
{
    FTimer->stop();
    // With a call still on the stack, the outermost Ocupado deletes the monitor later. Otherwise
    // it is gone when this returns, so the monitor must have been created with new and the caller
    // must not use its pointer again.
    if (m_profundidad > 0)
        m_liberado = true;
    else
        delete this;
}

void InicializarEstadoProceso(TGauge* pBarra, qint32 pInCantReg, QLabel* pLblInformacion, QLabel* pLblTiempo,
                              QLabel* pLblItemActual, QLabel* pLblDesProc, bool pBoLocal)
{
    // Created without an owner, so it lives until LiberarEstadoProceso. A second run reuses it
    // together with the controls it has stored.
    if (!gEstTimer)
        gEstTimer = new TEstTimer();
    gEstTimer->Inicializar(pBarra, pInCantReg, pLblInformacion, pLblTiempo, pLblItemActual, pLblDesProc, pBoLocal);
}

void ActualizarEstadoProceso(remote::TDCOMConnection* pDcomClient, qint16 pSmCodEmpr, qint32 pInSessionID,
                             TGauge* pBarra, QLabel* pLblInformacion, QLabel* pLblTiempo, QLabel* pLblItemActual,
                             TDateTime pDtHorInic, QLabel* pLblDesProc, const QString& pStResRgpr)
{
    if (gEstTimer)
        gEstTimer->ActualizarEstado(pDcomClient, pSmCodEmpr, pInSessionID, pBarra, pLblInformacion, pLblTiempo,
                                    pLblItemActual, pDtHorInic, pLblDesProc, pStResRgpr);
}

void LiberarEstadoProceso()
{
    TEstTimer* monitor = gEstTimer;
    // Emptied before the monitor is freed, because the deletion may have to wait for a running
    // poll. Until then nothing reaches the old monitor through the global, and a new
    // InicializarEstadoProceso makes its own.
    gEstTimer = nullptr;
    if (monitor)
        monitor->Liberar();
}
