#include "host/app/HostSession.h"
#include "host/Application.h"
#include "host/Sesion.h"
#include "host/Ugnproce.h"
#include "remote/WireNames.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

namespace hostapp {

QString DireccionLocal()
{
    // Takes the first match in Qt's order, so with several network adapters it need not be the one
    // that reaches the server.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

THostSession::THostSession() : m_conexion(std::make_unique<SDCOMConnection>())
{
    m_conexion->setObjectName(QStringLiteral("DCOMHost"));
}

THostSession::~THostSession() = default;

void THostSession::IniciarSesion(const Credenciales& c)
{
    if (rtl::Trim(c.usuario).isEmpty())
        throw rtl::EGeneralError(QStringLiteral("Por favor digite el usuario"));
    if (c.empresa <= 0)
        throw rtl::EGeneralError(QStringLiteral("Por favor digite un código de empresa válido"));

    // Every connection of the host reads its CA from there: this one, the modules' and
    // their runs' workers.
    if (!c.certificadoCa.trimmed().isEmpty())
        qputenv("ZALMOR_TLS_CA", QFile::encodeName(c.certificadoCa.trimmed()));
    m_conexion->Close();
    m_conexion->setComputerName(c.servidor.trimmed());
    m_conexion->setServerName(remote::kClassicProgId);
    m_conexion->setSServerName(remote::kClassicProgId);
    if (!gStServerGUID.isEmpty())
        m_conexion->setServerGUID(gStServerGUID);
    m_conexion->Open();

    const QString direccion = DireccionLocal();
    const rtl::Variant request(
        QList<rtl::Variant>{rtl::Variant(c.alias), rtl::Variant(c.usuario.trimmed()), rtl::Variant(c.clave),
                            rtl::Variant(gStTipoUsuario), rtl::Variant(c.empresa), rtl::Variant(gStNombProg),
                            rtl::Variant(direccion), rtl::Variant(c.protocolo), rtl::Variant(QStringLiteral("N"))});
    rtl::Variant answer;
    try {
        answer = host::IniciarSesion(*m_conexion, request);
    } catch (...) {
        m_conexion->Close();
        m_activa = false;
        throw;
    }
    if (!answer.isArray() || answer.arrayCount() < 2) {
        m_conexion->Close();
        throw rtl::EGeneralError(QStringLiteral("Error al iniciar sesión: el servidor no devolvió la sesión"));
    }

    gStProtocolo = c.protocolo;
    gStAliasCnx = c.alias;
    gStParSrv = c.servidor.trimmed();
    gStCodiUsua = c.usuario.trimmed();
    gStPassUsua = c.clave;
    gInSessionID = answer.at(0).toInt32();
    gStTipoUsuario = answer.at(1).toString();
    gStCodiEmpr = QString::number(c.empresa);
    gStDirIP = direccion;
    host::Application()->Tag = c.empresa;
    m_datos = c;
    m_activa = true;
}

QList<Empresa> THostSession::Empresas()
{
    if (!m_activa)
        throw rtl::EGeneralError(QStringLiteral("No hay una sesión iniciada"));
    SClientDataSet cds;
    cds.SetName(QStringLiteral("CdsGnEmpre"));
    cds.SetProviderName(QStringLiteral("DtsPGnEmpre"));
    cds.SetRemoteServer(m_conexion.get());
    cds.Open();
    QList<Empresa> out;
    for (cds.First(); !cds.Eof(); cds.Next())
        out.append({cds.FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(),
                    rtl::Trim(cds.FieldByName(QStringLiteral("NOM_EMPR"))->AsString())});
    return out;
}

void THostSession::CambiarEmpresa(qint32 empresa)
{
    // Without an active session, even the same company goes through a login.
    if (m_activa && empresa == m_datos.empresa)
        return;
    // Works on a copy: m_datos is replaced only on success, so a refused change keeps the old
    // company there.
    Credenciales c = m_datos;
    c.empresa = empresa;
    IniciarSesion(c);
}

} // namespace hostapp
