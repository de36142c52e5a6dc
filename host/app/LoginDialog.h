#pragma once
// The host's login dialog: protocol (default "DCOM"), server machine (empty for the
// embedded server), the CA of a TLS server, user, password and the company the session
// starts in.
#include "host/app/HostSession.h"
#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;
class QLabel;

namespace hostapp {

class TLoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TLoginDialog(THostSession& session, QWidget* parent = nullptr);

    void SetDatos(const Credenciales& c);
    Credenciales Datos() const;
    // Logs in with the dialog's data; shows the error in the dialog and answers false.
    bool Intentar();
    QString UltimoError() const;

private:
    THostSession& m_session;
    QComboBox* m_protocolo;
    QLineEdit* m_servidor;
    QLineEdit* m_certificadoCa;
    QLineEdit* m_usuario;
    QLineEdit* m_clave;
    QSpinBox* m_empresa;
    QLabel* m_error;
};

} // namespace hostapp
