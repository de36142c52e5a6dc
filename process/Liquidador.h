#pragma once
// TThLiquidador: the worker thread of a run. On its own thread it opens a connection
// of its own to the application server (the classic server for the protocol "DCOM",
// the local bridge otherwise), logs in with the session and calls procesar with the
// request, keeping the result code, the response and any error text.
//
// The creator sets DataIn before the start and reads Resultado, DataOut and Error only
// after the thread has finished; nothing else is shared, so there is no lock. No
// failure leaves the thread: every one ends up in Error with the prefix
// "Error en la ejecución del hilo de Liquidación: ".
#include "process/ProcessExport.h"
#include "rtl/Variant.h"
#include <QString>
#include <QThread>

class SDCOMConnection;

// The session values the worker reads, copied from the host's session globals on the
// user-interface thread, so nothing that thread does during a run reaches the worker.
struct PROCESS_EXPORT TSesionLiquidador
{
    QString Protocolo;      // gStProtocolo: exactly "DCOM" for the classic server
    QString AliasCnx;       // gStAliasCnx
    QString ParSrv;         // gStParSrv: the server machine
    QString CodiUsua;       // gStCodiUsua
    QString PassUsua;       // gStPassUsua
    QString TipoUsuario;    // gStTipoUsuario
    QString CodiEmpr;       // gStCodiEmpr, decimal text (converted inside the thread)
    QString NombProg;       // gStNombProg
    QString DirIP;          // gStDirIP
    QString ServerGUID;     // gStServerGUID
    QString ServerName;     // gStServerName
    QString ServerGUIDNet;  // gStServerGUIDNet
    QString ServerNameNet;  // gStServerNameNet
    QString PublicKeyToken; // gStPublicKeyToken

    // The globals as they stand now; call on the user-interface thread.
    static TSesionLiquidador Actual();
};

class PROCESS_EXPORT TThLiquidador : public QThread
{
    Q_OBJECT
public:
    // Copies the session (TSesionLiquidador::Actual()). pBoSusp false starts the
    // thread at once with the inherited priority; true leaves it for start().
    // Not freed when it ends: its creator frees it, and only once it has finished.
    explicit TThLiquidador(bool pBoSusp, QObject* parent = nullptr);
    ~TThLiquidador() override;

    // The processing request (8 elements, see the run); empty until set.
    rtl::Variant DataIn() const { return FDataIn; }
    void SetDataIn(const rtl::Variant& value) { FDataIn = value; }
    // The result code of procesar; 0 when it was never called.
    qint32 Resultado() const { return FInResultado; }
    // procesar's response (element 0: the generated file's path on the server, or an
    // empty text); empty when procesar was never called.
    rtl::Variant DataOut() const { return FDataOut; }
    void SetDataOut(const rtl::Variant& value) { FDataOut = value; }
    QString Error() const { return FStError; }
    void SetError(const QString& value) { FStError = value; }
    // procesar itself failed in transport (the connection was lost or the server went
    // away), not with an answer: the run may go on, or have been stopped, on the server.
    bool connectionLost() const { return m_connectionLost; }

    // The session the thread will use; set before the start.
    const TSesionLiquidador& Sesion() const { return FSesion; }
    void SetSesion(const TSesionLiquidador& sesion) { FSesion = sesion; }

protected:
    void run() override { Execute(); }
    void Execute();

private:
    SDCOMConnection* FDcomCnction = nullptr;
    rtl::Variant FDataIn;
    qint32 FInResultado = 0;
    rtl::Variant FDataOut;
    QString FStError;
    TSesionLiquidador FSesion;
    bool m_connectionLost = false;
};
