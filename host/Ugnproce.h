#pragma once
// The host's session globals, one instance per process, shared by the host and every
// plug-in that links libzhost. Texts are the host's wide text (QString, UTF-16).
#include <QString>
#include <QStringList>

#include "host/HostExport.h"

ZHOST_EXPORT extern QString gStProtocolo;      // "DCOM": classic server; other: the bridge
ZHOST_EXPORT extern QString gStAliasCnx;       // connection alias
ZHOST_EXPORT extern QString gStParSrv;         // application-server machine
ZHOST_EXPORT extern QString gStParUsu;         // user as the host passed it
ZHOST_EXPORT extern QString gStParPas;         // password as the host passed it
ZHOST_EXPORT extern QString gStParEmp;         // company as the host passed it
ZHOST_EXPORT extern QString gStParHpv;         // parameter text; after parsing, the "AND" entry or empty
ZHOST_EXPORT extern QStringList* gSlParams;    // parameter entries; created by the parser
ZHOST_EXPORT extern QString gStServerGUID;     // classic server class id (setting)
ZHOST_EXPORT extern QString gStServerName;     // "ZNmItzor.ZNmItzorDmr"
ZHOST_EXPORT extern QString gStServerGUIDNet;  // bridge class id (setting)
ZHOST_EXPORT extern QString gStServerNameNet;  // "ZNmItzorBD.ZNmItzor"
ZHOST_EXPORT extern QString gStPublicKeyToken; // bridge assembly token (setting)
ZHOST_EXPORT extern QString gStVersionCliente;
ZHOST_EXPORT extern QString gStFechaCliente;
ZHOST_EXPORT extern QString gStNombProg; // program code, "ZNmItzor"
ZHOST_EXPORT extern QString gStCodiUsua;
ZHOST_EXPORT extern QString gStPassUsua; // kept in memory only
ZHOST_EXPORT extern QString gStTipoUsuario;
ZHOST_EXPORT extern QString gStCodiEmpr; // company code as decimal text
ZHOST_EXPORT extern QString gStDirIP;
ZHOST_EXPORT extern qint32 gInSessionID;

// ---------------------------------------------------------------------------------
// The base process form. A derived form adds its content to PnlFrmPrncpal and its
// buttons to PnlOkCancel, overrides the three handlers (calling the inherited ones)
// and is created in two phases: construct, then FormCreate(). The handlers do not
// catch; what Qt dispatches (signals, resize) runs them under the guard, so an error
// there reaches the standard error display, while an error in FormCreate leaves it.
#include "host/DBGrid.h"
#include "host/SComponents.h"
#include "host/ZNotas.h"
#include "host/ZRDBQbe.h"
#include "host/Guard.h"
#include <QWidget>

class QComboBox;
class QFileDialog;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QVBoxLayout;

class ZHOST_EXPORT TFrmFormaProcesos : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmFormaProcesos(QWidget* parent = nullptr);
    ~TFrmFormaProcesos() override;

    // Configures DCOMCnction from the session (computer gStParSrv, class id
    // gStServerGUID, ProgID gStServerName), opens it, logs in with the host's session,
    // fills the company selector from CdsGnEmpre and selects the session's company
    // (the application's Tag when set, else gStCodiEmpr), running cmbEmpresaChange
    // once. Raises on the first failure.
    virtual void FormCreate(QObject* Sender);
    virtual void FormResize(QObject* Sender);
    // Runs after the company change has set Tag and gStCodiEmpr and moved CdsGnEmpre to
    // the chosen company's row.
    virtual void cmbEmpresaChange(QObject* Sender);

    void CambiarAltura(int pInAltura);
    void CambiarTamano(int pInAncho, int pInAltura);

    // Chooses a company in the selector as the user would (runs the change).
    // False when the company is not in the list.
    bool SeleccionarEmpresa(qint32 pInCodEmpr);
    // The company code of the selector's current entry, 0 when none.
    qint32 EmpresaActual() const;

    // The session id that DCOMCnction's own login received.
    qint32 SesionConexion() const { return m_sesionConexion; }

    // Inherited members.
    SDCOMConnection* DCOMCnction = nullptr;
    SDataSource* DtsFrm = nullptr;
    TZRDBQbe* ZRDBQbe1 = nullptr;
    QPushButton* BitBtnAcepta = nullptr;
    TZNotas* NotasZalmor = nullptr;
    QComboBox* cmbEmpresa = nullptr;
    SClientDataSet* CdsGnEmpre = nullptr;
    SClientDataSet* CdsTemporal = nullptr;
    SQuery* QryGnUempr = nullptr;

    QWidget* PnlMenu = nullptr; // top: logo and company selector
    QWidget* PnlZalmoR = nullptr;
    QLabel* ImgZalmoR = nullptr;
    QScrollArea* ScBFrm = nullptr;
    QWidget* PnlFrmPrncpal = nullptr; // middle: the derived form's content
    QVBoxLayout* PnlFrmPrncpalLayout = nullptr;
    QWidget* PnlOkCancel = nullptr; // bottom: buttons
    QWidget* GridPanel1 = nullptr;
    QHBoxLayout* PnlOkCancelLayout = nullptr;
    QPushButton* BitBtnAyuda = nullptr;
    QPushButton* BitBtnCancela = nullptr;
    QStatusBar* PnlStatus = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFileDialog* Exportar = nullptr; // created on first use
    QObject* ApplicationEvents = nullptr;

    // A button added to the button panel, before the help and cancel buttons.
    void AgregarBoton(QPushButton* button);

    // Asked before the form is closed (its cancel button, its tab, the host's quit):
    // true when it may close now. While the form's process waits on the server the user
    // is asked first; on yes the form closes once the process has ended (it emits
    // cerrarSolicitado then), on no nothing changes; both answer false.
    bool PuedeCerrar();
    // A close is waiting for the process's end.
    bool CierrePendiente() const { return m_cierrePendiente; }
    // Forgets a close that waits (the host's quit that another form refused).
    void CancelarCierre();

signals:
    // The cancel button, or the end of a process the user asked to close after: the
    // host closes the form's tab.
    void cerrarSolicitado();

protected:
    void resizeEvent(QResizeEvent* event) override;

    // True while the form's process waits on the server; a derived form that runs one
    // says so.
    virtual bool ProcesoEnCurso() const { return false; }
    // The derived form calls this once its process has ended, result shown.
    void ProcesoTerminado();

    // connect() with the handler run under the guard.
    template <typename Sender, typename Signal, typename F>
    QMetaObject::Connection Conectar(const Sender* sender, Signal signal, F handler)
    {
        return host::GuardedConnect(sender, signal, this, std::move(handler));
    }

private:
    void llenarEmpresas();
    void aplicarEmpresa(int index, QObject* sender);

    void mostrarConsultando(bool activo);

    QString m_mensajeAntesDeConsultar;
    qint32 m_sesionConexion = 0;
    bool m_creada = false;
    bool m_cierrePendiente = false;
};
