/*
 * Builds the login form and runs the login from inside it, so a failed attempt stays on screen
 * with its reason. SetDatos fills the fields, the user edits them, and the accept button calls
 * Intentar, which collects them through Datos and hands them to the session's IniciarSesion. That
 * button closes the dialog as accepted only when the call raises nothing. The session is held by
 * reference and must outlive the dialog.
 */
#include "host/app/LoginDialog.h"
#include "host/Guard.h"
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace hostapp {

TLoginDialog::TLoginDialog(THostSession& session, QWidget* parent) : QDialog(parent), m_session(session)
{
    setWindowTitle(QStringLiteral("Iniciar sesión"));
    auto* form = new QFormLayout;
    m_protocolo = new QComboBox(this);
    // Editable, so a protocol outside the two listed can be typed, and setCurrentText in SetDatos
    // can show a remembered one that isn't in the list.
    m_protocolo->setEditable(true);
    m_protocolo->addItems({QStringLiteral("DCOM"), QStringLiteral("NET")});
    m_servidor = new QLineEdit(this);
    m_servidor->setPlaceholderText(QStringLiteral("vacío: servidor local"));
    m_servidor->setMinimumWidth(
        m_servidor->fontMetrics().horizontalAdvance(QStringLiteral("servidor.empresa.local:50051")) + 16);
    m_certificadoCa = new QLineEdit(this);
    m_certificadoCa->setPlaceholderText(QStringLiteral("servidor con TLS: archivo PEM de su autoridad"));
    m_usuario = new QLineEdit(this);
    m_clave = new QLineEdit(this);
    m_clave->setEchoMode(QLineEdit::Password);
    m_empresa = new QSpinBox(this);
    m_empresa->setRange(1, 32767);
    form->addRow(QStringLiteral("&Protocolo:"), m_protocolo);
    form->addRow(QStringLiteral("&Servidor:"), m_servidor);
    form->addRow(QStringLiteral("Certificado &CA:"), m_certificadoCa);
    form->addRow(QStringLiteral("&Usuario:"), m_usuario);
    form->addRow(QStringLiteral("C&lave:"), m_clave);
    form->addRow(QStringLiteral("&Empresa:"), m_empresa);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Ingresar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    // Not wired straight to accept: the dialog must stay open, with its fields intact, until a
    // login succeeds.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Intentar())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
}

void TLoginDialog::SetDatos(const Credenciales& c)
{
    m_protocolo->setCurrentText(c.protocolo);
    m_servidor->setText(c.servidor);
    m_certificadoCa->setText(c.certificadoCa);
    m_usuario->setText(c.usuario);
    m_clave->setText(c.clave);
    // The spin box clamps to its range, so a remembered 0 shows as 1.
    m_empresa->setValue(c.empresa);
    // A remembered user leaves only the password to type.
    if (!c.usuario.isEmpty() && c.clave.isEmpty())
        m_clave->setFocus();
}

Credenciales TLoginDialog::Datos() const
{
    Credenciales c;
    c.protocolo = m_protocolo->currentText().trimmed();
    c.servidor = m_servidor->text().trimmed();
    c.certificadoCa = m_certificadoCa->text().trimmed();
    c.usuario = m_usuario->text().trimmed();
    // The one text that isn't trimmed, as spaces at either end may belong to the password.
    c.clave = m_clave->text();
    c.empresa = m_empresa->value();
    return c;
}

bool TLoginDialog::Intentar()
{
    try {
        m_session.IniciarSesion(Datos());
        // Removes the message of an earlier failed attempt, so UltimoError is empty after a
        // success.
        m_error->clear();
        return true;
    } catch (...) {
        QString text = host::ExceptionMessage(std::current_exception());
        const QString servidor = m_servidor->text().trimmed();
        if (servidor.isEmpty() || servidor.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0)
            // The embedded server starts with no users: say where they come from.
            text += QStringLiteral("\nEn el servidor local los usuarios se crean con "
                                   "«znmitzor-server --add-user USUARIO --company all», que lee la clave "
                                   "de la entrada estándar.");
        m_error->setText(text);
        adjustSize(); // room for the message without squeezing the fields
        // With the old password selected, the next one typed replaces it instead of being
        // appended.
        m_clave->selectAll();
        return false;
    }
}

QString TLoginDialog::UltimoError() const
{
    return m_error->text();
}

} // namespace hostapp
