#pragma once
// The host's own session: logs its connection in with the user's credentials, fills
// the session globals the host owns and lists the companies the user may use.
#include "host/SComponents.h"
#include <QList>
#include <QString>
#include <memory>

namespace hostapp {

struct Credenciales
{
    QString protocolo = QStringLiteral("DCOM");
    QString servidor;      // empty: the embedded server
    QString certificadoCa; // the CA of a TLS server's certificate; empty: ZALMOR_TLS_CA
    QString usuario;
    QString clave;
    qint32 empresa = 1; // the company the login asks for
    QString alias = QStringLiteral("ZALMOR");
};

struct Empresa
{
    qint32 codigo = 0;
    QString nombre;
};

// The client's network address text: the first non-loopback IPv4 address, else 127.0.0.1.
QString DireccionLocal();

class THostSession
{
public:
    THostSession();
    ~THostSession();

    // Logs in; on success the globals gStProtocolo, gStAliasCnx, gStParSrv, gStCodiUsua,
    // gStPassUsua (memory only), gStTipoUsuario, gInSessionID, gStCodiEmpr, gStDirIP and
    // the application's Tag hold the session. Raises with a Spanish text (a refused login
    // as "Error al iniciar sesión: " and the server's text); the globals are then left
    // as they were.
    void IniciarSesion(const Credenciales& c);
    // The companies the session's user may use, by code.
    QList<Empresa> Empresas();
    // Logs in again for another company (a new session), so session and company agree.
    void CambiarEmpresa(qint32 empresa);

    bool Activa() const { return m_activa; }
    const Credenciales& Datos() const { return m_datos; }
    SDCOMConnection& Conexion() { return *m_conexion; }

private:
    std::unique_ptr<SDCOMConnection> m_conexion;
    Credenciales m_datos;
    bool m_activa = false;
};

} // namespace hostapp
