/*
 * Defines the process-wide session globals, several of which THostSession::IniciarSesion fills
 * once the server accepts a login.
 */
#include "Ugnproce.h"

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
// Null until created, unlike the texts, which start empty.
QStringList* gSlParams = nullptr;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStNombProg;
QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStCodiEmpr;
QString gStDirIP;
qint32 gInSessionID = 0;
