/*
 * Makes one processing call to the application server on a thread of its own. The constructor
 * takes a copy of the session globals; Execute then opens a connection, logs in and calls
 * procesar, and leaves the outcome in the result, response and error fields for the creator to
 * read after the thread ends. A scope guard closes the connection whether the work succeeds or
 * throws, and the outer catch turns an exception into the error text.
 */
#include "process/Liquidador.h"
#include "host/Guard.h"
#include "host/SComponents.h"
#include "host/Sesion.h"
#include "host/Ugnproce.h"
#include "remote/OleException.h"
#include "rtl/Exceptions.h"
#include <QScopeGuard>

namespace {

const QString kPrefijoError = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");

// Per-thread COM initialisation has no counterpart here; the hooks keep its place.
void CoInitialize() {}
void CoUninitialize() {}

} // namespace

TSesionLiquidador TSesionLiquidador::Actual()
{
    // A copy field by field: a value added to the struct must be added here too, or the worker
    // sees it empty.
    TSesionLiquidador s;
    s.Protocolo = gStProtocolo;
    s.AliasCnx = gStAliasCnx;
    s.ParSrv = gStParSrv;
    s.CodiUsua = gStCodiUsua;
    s.PassUsua = gStPassUsua;
    s.TipoUsuario = gStTipoUsuario;
    s.CodiEmpr = gStCodiEmpr;
    s.NombProg = gStNombProg;
    s.DirIP = gStDirIP;
    s.ServerGUID = gStServerGUID;
    s.ServerName = gStServerName;
    s.ServerGUIDNet = gStServerGUIDNet;
    s.ServerNameNet = gStServerNameNet;
    s.PublicKeyToken = gStPublicKeyToken;
    return s;
}

TThLiquidador::TThLiquidador(bool pBoSusp, QObject* parent) : QThread(parent), FSesion(TSesionLiquidador::Actual())
{
    // Once started here the thread may read DataIn at any moment, so a creator with a request
    // passes true, calls SetDataIn and then start().
    if (!pBoSusp)
        start();
}

TThLiquidador::~TThLiquidador()
{
    // Freeing a running thread would end the process; the creator waits first.
    wait();
}

void TThLiquidador::Execute()
{
    FDcomCnction = new SDCOMConnection();
    CoInitialize();
    try {
        {
            // Declared first in the block, so it runs last, after the variants below are gone. It
            // also covers a failure in Open or in the login.
            auto siempre = qScopeGuard([this] {
                FDcomCnction->Close();
                delete FDcomCnction;
                FDcomCnction = nullptr;
                CoUninitialize();
            });
            const bool puente = FSesion.Protocolo != QLatin1String("DCOM");
            const rtl::Variant login = host::LoginRequest(FSesion.AliasCnx, FSesion.CodiUsua, FSesion.PassUsua,
                                                          FSesion.TipoUsuario, FSesion.CodiEmpr, FSesion.NombProg,
                                                          FSesion.DirIP, FSesion.Protocolo);
            // What the login leaves in its text goes on to procesar.
            QString error;

            // The classic values go in first and the bridge then overrides them. The three
            // properties that only the bridge uses are cleared, so the classic path does not
            // depend on what they held.
            FDcomCnction->Close();
            FDcomCnction->setComputerName(FSesion.ParSrv);
            FDcomCnction->setServerGUID(FSesion.ServerGUID);
            FDcomCnction->setServerName(FSesion.ServerName);
            FDcomCnction->setSServerGUID(QString());
            FDcomCnction->setSServerName(QString());
            FDcomCnction->setPublicKeyToken(QString());
            if (puente) {
                // The bridge runs on this machine and relays to the named server.
                FDcomCnction->setComputerName(QString());
                FDcomCnction->setServerGUID(FSesion.ServerGUIDNet);
                FDcomCnction->setSServerGUID(FSesion.ServerGUIDNet);
                FDcomCnction->setServerName(FSesion.ServerNameNet);
                FDcomCnction->setSServerName(FSesion.ServerNameNet);
                FDcomCnction->setPublicKeyToken(FSesion.PublicKeyToken);
            }
            FDcomCnction->Open();
            remote::TAppServer& servidor = FDcomCnction->AppServer();
            // The bridge has to know its target before the login, which travels over this same
            // connection.
            if (puente)
                servidor.Call(QStringLiteral("Set_Appserver"), FSesion.Protocolo, FSesion.ParSrv);
            host::IniciarSesion(*FDcomCnction, login, error);

            rtl::Variant solicitud = FDataIn;
            // The call fills respuesta and error; the first starts as an empty list, the second
            // with whatever the login left there.
            rtl::Variant respuesta{QList<rtl::Variant>{}};
            rtl::Variant resultado;
            // Only this call can set m_connectionLost. A failure in Open or in the login leaves it
            // false, since procesar had not begun and nothing can be running on the server.
            try {
                resultado = servidor.Call(QStringLiteral("procesar"), solicitud, respuesta, error);
            } catch (const remote::EOleException& e) {
                m_connectionLost = e.connectionLost();
                throw;
            }
            // Result and response are stored before the error text is tested, so an answer that
            // carries an error still leaves both readable.
            FInResultado = resultado.toInt32();
            FDataOut = respuesta;
            if (!error.isEmpty())
                throw rtl::EGeneralError(error);
        }
    } catch (...) {
        // An exception that left run() would end the process, so even one of an unknown type is
        // reduced to text here.
        FStError = kPrefijoError + host::ExceptionMessage(std::current_exception());
    }
}
