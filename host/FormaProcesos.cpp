/*
 * Builds the common frame of a process form: a company selector on top, a scrollable content area,
 * a row of buttons and a status bar. FormCreate then opens the form's connection, logs it in and
 * fills the selector, in that order, because the company list is read through that connection.
 * Each company choice ends in aplicarEmpresa, which updates the session globals, the connection
 * and the status text together. Closing is only requested, through cerrarSolicitado, and is put
 * off while a process is running.
 */
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Sesion.h"
#include "host/Ugnproce.h"
#include "remote/WireNames.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

QPixmap logoPixmap()
{
    QPixmap pm(96, 28);
    // A new pixmap has undefined contents; clearing it keeps the corners outside the rounded
    // rectangle transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(22, 84, 140));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(0, 0, 96, 28, 6, 6);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(16);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 96, 28), Qt::AlignCenter, QStringLiteral("ZalmoR"));
    return pm;
}

} // namespace

// Only builds and wires objects; nothing contacts the server until FormCreate. The components and
// widgets have Qt parents, which delete them with the form.
TFrmFormaProcesos::TFrmFormaProcesos(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmFormaProcesos"));
    setAutoFillBackground(true);

    DCOMCnction = new SDCOMConnection(this);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
    // The starting ProgID, which FormCreate replaces only if the session names another server.
    DCOMCnction->setServerName(remote::kClassicProgId);
    DCOMCnction->setSServerName(remote::kClassicProgId);
    DtsFrm = new SDataSource(this);
    DtsFrm->setObjectName(QStringLiteral("DtsFrm"));
    NotasZalmor = new TZNotas(this);
    NotasZalmor->setObjectName(QStringLiteral("NotasZalmor"));
    CdsGnEmpre = new SClientDataSet(this);
    CdsGnEmpre->SetName(QStringLiteral("CdsGnEmpre"));
    CdsGnEmpre->SetProviderName(QStringLiteral("DtsPGnEmpre"));
    CdsGnEmpre->SetRemoteServer(DCOMCnction);
    CdsTemporal = new SClientDataSet(this);
    CdsTemporal->SetName(QStringLiteral("CdsTemporal"));
    CdsTemporal->SetRemoteServer(DCOMCnction);
    QryGnUempr = new SQuery(this);
    QryGnUempr->SetName(QStringLiteral("QryGnUempr"));
    ApplicationEvents = new QObject(this);
    ApplicationEvents->setObjectName(QStringLiteral("ApplicationEvents"));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Top: logo and company selector.
    PnlMenu = new QFrame(this);
    PnlMenu->setObjectName(QStringLiteral("PnlMenu"));
    // The cast relies on the object having been created as a QFrame just above; keep the two in
    // step.
    static_cast<QFrame*>(PnlMenu)->setFrameShape(QFrame::StyledPanel);
    auto* top = new QHBoxLayout(PnlMenu);
    top->setContentsMargins(8, 6, 8, 6);
    PnlZalmoR = new QWidget(PnlMenu);
    PnlZalmoR->setObjectName(QStringLiteral("PnlZalmoR"));
    auto* logoLayout = new QHBoxLayout(PnlZalmoR);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    ImgZalmoR = new QLabel(PnlZalmoR);
    ImgZalmoR->setObjectName(QStringLiteral("ImgZalmoR"));
    ImgZalmoR->setPixmap(logoPixmap());
    logoLayout->addWidget(ImgZalmoR);
    top->addWidget(PnlZalmoR);
    top->addSpacing(12);
    auto* lblEmpresa = new QLabel(QStringLiteral("Empresa:"), PnlMenu);
    top->addWidget(lblEmpresa);
    cmbEmpresa = new QComboBox(PnlMenu);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumWidth(260);
    cmbEmpresa->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblEmpresa->setBuddy(cmbEmpresa);
    top->addWidget(cmbEmpresa);
    top->addStretch(1);
    main->addWidget(PnlMenu);

    // Middle: the derived form's content.
    ScBFrm = new QScrollArea(this);
    ScBFrm->setObjectName(QStringLiteral("ScBFrm"));
    // Lets the content panel grow with the scroll area; scroll bars appear once the panel's
    // minimum size no longer fits.
    ScBFrm->setWidgetResizable(true);
    ScBFrm->setFrameShape(QFrame::NoFrame);
    PnlFrmPrncpal = new QWidget(ScBFrm);
    PnlFrmPrncpal->setObjectName(QStringLiteral("PnlFrmPrncpal"));
    PnlFrmPrncpalLayout = new QVBoxLayout(PnlFrmPrncpal);
    PnlFrmPrncpalLayout->setContentsMargins(8, 8, 8, 8);
    ScBFrm->setWidget(PnlFrmPrncpal);
    // The stretch of 1 gives the spare height to the content, so the panels above and below keep
    // their natural height.
    main->addWidget(ScBFrm, 1);

    // Bottom: buttons, then the status bar with its progress bar.
    PnlOkCancel = new QFrame(this);
    PnlOkCancel->setObjectName(QStringLiteral("PnlOkCancel"));
    static_cast<QFrame*>(PnlOkCancel)->setFrameShape(QFrame::StyledPanel);
    auto* bottom = new QHBoxLayout(PnlOkCancel);
    bottom->setContentsMargins(8, 6, 8, 6);
    bottom->addStretch(1);
    GridPanel1 = new QWidget(PnlOkCancel);
    GridPanel1->setObjectName(QStringLiteral("GridPanel1"));
    PnlOkCancelLayout = new QHBoxLayout(GridPanel1);
    PnlOkCancelLayout->setContentsMargins(0, 0, 0, 0);
    ZRDBQbe1 = new TZRDBQbe(GridPanel1);
    BitBtnAcepta = new QPushButton(QStringLiteral("&Aceptar"), GridPanel1);
    BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
    BitBtnAyuda = new QPushButton(QStringLiteral("A&yuda"), GridPanel1);
    BitBtnAyuda->setObjectName(QStringLiteral("BitBtnAyuda"));
    // Alt+C is the query's.
    BitBtnCancela = new QPushButton(QStringLiteral("Ce&rrar"), GridPanel1);
    BitBtnCancela->setObjectName(QStringLiteral("BitBtnCancela"));
    // The list order is the order on screen, left to right. The cast gives all elements one type,
    // without which the braced list could not be deduced.
    for (QPushButton* b : {static_cast<QPushButton*>(ZRDBQbe1), BitBtnAcepta, BitBtnAyuda, BitBtnCancela}) {
        b->setMinimumWidth(92);
        PnlOkCancelLayout->addWidget(b);
    }
    bottom->addWidget(GridPanel1);
    main->addWidget(PnlOkCancel);

    PnlStatus = new QStatusBar(this);
    PnlStatus->setObjectName(QStringLiteral("PnlStatus"));
    PnlStatus->setSizeGripEnabled(false);
    ProgressBar1 = new QProgressBar(PnlStatus);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setMaximumWidth(180);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    PnlStatus->addPermanentWidget(ProgressBar1);
    // An empty box until a form has progress to show.
    ProgressBar1->hide();
    main->addWidget(PnlStatus);

    // Fires for a user's choice and for setCurrentIndex alike, but only when the index really
    // changes; SeleccionarEmpresa and llenarEmpresas allow for that.
    Conectar(cmbEmpresa, &QComboBox::currentIndexChanged, [this](int index) { aplicarEmpresa(index, cmbEmpresa); });
    Conectar(BitBtnAyuda, &QPushButton::clicked, [this] {
        host::Dialogs().MessageBox(NotasZalmor->TituloForma, QStringLiteral("No hay ayuda disponible para esta forma."),
                                   host::MsgIcon::Information);
    });
    Conectar(ZRDBQbe1, &TZRDBQbe::consultando, [this](bool activo) { mostrarConsultando(activo); });
    // The form does not close itself: it emits the request, and whoever listens to the signal
    // closes it.
    Conectar(BitBtnCancela, &QPushButton::clicked, [this] {
        if (PuedeCerrar())
            emit cerrarSolicitado();
    });
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

// Any error here, such as a refused login or an empty company list, leaves through the exception
// and skips the remaining steps.
void TFrmFormaProcesos::FormCreate(QObject*)
{
    // Set first, so resize events reach FormResize from here on even if the connection below
    // fails.
    m_creada = true;
    // The connection is closed while its server settings change, so the Open below uses the new
    // ones.
    DCOMCnction->Close();
    DCOMCnction->setComputerName(gStParSrv);
    if (!gStServerGUID.isEmpty()) {
        DCOMCnction->setServerGUID(gStServerGUID);
        DCOMCnction->setSServerGUID(gStServerGUID);
    }
    if (!gStServerName.isEmpty()) {
        DCOMCnction->setServerName(gStServerName);
        DCOMCnction->setSServerName(gStServerName);
    }
    DCOMCnction->Open();
    const rtl::Variant answer = host::IniciarSesion(*DCOMCnction, host::LoginRequest());
    // An answer that is not an array, or is an empty one, leaves the session id as it was.
    if (answer.isArray() && answer.arrayCount() > 0)
        m_sesionConexion = answer.at(0).toInt32();
    llenarEmpresas();
}

void TFrmFormaProcesos::FormResize(QObject*)
{
    // The layouts place the panels; the status bar keeps the form's size for support.
    PnlStatus->setToolTip(QStringLiteral("%1 x %2").arg(width()).arg(height()));
}

// Takes the name from the dataset's current row, not from the combo box, so the cursor must
// already be on the chosen company. With the dataset closed or the field absent, the message is
// cleared.
void TFrmFormaProcesos::cmbEmpresaChange(QObject*)
{
    const data::TField* nombre = CdsGnEmpre->Active() ? CdsGnEmpre->FindField(QStringLiteral("NOM_EMPR")) : nullptr;
    PnlStatus->showMessage(nombre ? QStringLiteral("Empresa: ") + rtl::Trim(nombre->AsString()) : QString());
}

void TFrmFormaProcesos::CambiarAltura(int pInAltura)
{
    resize(width(), pInAltura);
}

void TFrmFormaProcesos::CambiarTamano(int pInAncho, int pInAltura)
{
    resize(pInAncho, pInAltura);
}

// False means the company is not in the list and nothing changed. True means it was found, not
// that applying it succeeded: an error in the guarded call is shown, not thrown.
bool TFrmFormaProcesos::SeleccionarEmpresa(qint32 pInCodEmpr)
{
    const int index = cmbEmpresa->findData(pInCodEmpr);
    if (index < 0)
        return false;
    // Setting the index it already has would emit no signal, so the company is applied directly.
    if (index == cmbEmpresa->currentIndex())
        host::Guard([&] { aplicarEmpresa(index, cmbEmpresa); });
    else
        cmbEmpresa->setCurrentIndex(index);
    return true;
}

// Returns 0 when no company is selected.
qint32 TFrmFormaProcesos::EmpresaActual() const
{
    return cmbEmpresa->currentIndex() < 0 ? 0 : cmbEmpresa->currentData().toInt();
}

// The button becomes a child of GridPanel1 and goes just before BitBtnAyuda, so successive buttons
// keep their order of adding: after X and then Y the row reads query, Aceptar, X, Y, Ayuda,
// Cerrar.
void TFrmFormaProcesos::AgregarBoton(QPushButton* button)
{
    button->setParent(GridPanel1);
    button->setMinimumWidth(92);
    PnlOkCancelLayout->insertWidget(PnlOkCancelLayout->indexOf(BitBtnAyuda), button);
}

// Returns true only when no process is running. Otherwise it returns false whatever the user
// answers; a Yes merely records that ProcesoTerminado should request the close.
bool TFrmFormaProcesos::PuedeCerrar()
{
    if (!ProcesoEnCurso())
        return true;
    // Closing now would leave the result on the server: the process goes on and
    // downloads it, and the form closes after.
    if (!m_cierrePendiente &&
        host::Dialogs().MessageBox(
            NotasZalmor->TituloForma,
            QStringLiteral("El proceso sigue en el servidor. ¿Desea cerrar la forma al terminar?"),
            host::MsgIcon::Question, host::MsgButtons::YesNo) == host::MsgResult::Yes)
        m_cierrePendiente = true;
    return false;
}

void TFrmFormaProcesos::CancelarCierre()
{
    m_cierrePendiente = false;
}

// Must be called when a process ends, or a close the user agreed to is never requested.
void TFrmFormaProcesos::ProcesoTerminado()
{
    if (!m_cierrePendiente)
        return;
    // Cleared before emitting, so the slots see no pending close and the request goes out once.
    m_cierrePendiente = false;
    emit cerrarSolicitado();
}

// Calls must alternate between true and false: a second true in a row would save "Consultando…"
// itself as the message to restore.
void TFrmFormaProcesos::mostrarConsultando(bool activo)
{
    if (activo) {
        m_mensajeAntesDeConsultar = PnlStatus->currentMessage();
        PnlStatus->showMessage(QStringLiteral("Consultando…"));
        // The opening holds this thread: the text is painted now or not at all.
        PnlStatus->repaint();
    } else {
        PnlStatus->showMessage(m_mensajeAntesDeConsultar);
    }
}

void TFrmFormaProcesos::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Qt can deliver resize events before FormCreate has run; those are not passed on. The guard
    // keeps a handler's error from escaping into Qt's event dispatch.
    if (m_creada)
        host::Guard([this] { FormResize(this); });
}

void TFrmFormaProcesos::llenarEmpresas()
{
    // Closing first makes Open read the company rows again.
    CdsGnEmpre->Close();
    CdsGnEmpre->Open();
    {
        // Adding the first item to an empty combo box selects it and emits currentIndexChanged.
        // Unblocked, that would apply the first company over the session's and move the dataset's
        // cursor in the middle of this loop.
        const QSignalBlocker block(cmbEmpresa);
        cmbEmpresa->clear();
        CdsGnEmpre->First();
        while (!CdsGnEmpre->Eof()) {
            const qint32 codigo = CdsGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger();
            const QString nombre = rtl::Trim(CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString());
            // The code travels as the item's data, which findData and itemData use; the label is
            // only for display.
            cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(codigo).arg(nombre), codigo);
            CdsGnEmpre->Next();
        }
    }
    if (cmbEmpresa->count() == 0)
        throw rtl::EGeneralError(QStringLiteral("El usuario no tiene empresas asignadas"));

    // The application's Tag wins; 0 means no company yet, and then gStCodiEmpr is tried. With
    // companies 3, 7 and 9, a Tag of 0 and gStCodiEmpr "7", index 1 is chosen; with "5" nothing
    // matches and index 0, company 3, is used.
    qint32 sesion = host::Application()->Tag;
    if (sesion == 0) {
        qint32 v = 0;
        if (rtl::TryStrToInt(gStCodiEmpr, v))
            sesion = v;
    }
    int index = cmbEmpresa->findData(sesion);
    if (index < 0)
        index = 0;
    {
        // Blocked so that the company is applied exactly once, by the call below, whether or not
        // the index changes here.
        const QSignalBlocker block(cmbEmpresa);
        cmbEmpresa->setCurrentIndex(index);
    }
    aplicarEmpresa(index, this);
}

void TFrmFormaProcesos::aplicarEmpresa(int index, QObject* sender)
{
    // A combo box with no selection reports -1, and the session then keeps its company.
    if (index < 0)
        return;
    const qint32 codigo = cmbEmpresa->itemData(index).toInt();
    // Both session values change together: Tag is what llenarEmpresas reads first, and gStCodiEmpr
    // is what the next LoginRequest() sends.
    host::Application()->Tag = codigo;
    gStCodiEmpr = QString::number(codigo);
    // The form's connection logged in with the session's company: every later call of it
    // names the chosen one, so the server reads that company's rows.
    DCOMCnction->setCompany(codigo);
    // Must come before cmbEmpresaChange, which reads the name from the row located here.
    CdsGnEmpre->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(codigo));
    cmbEmpresaChange(sender);
}
