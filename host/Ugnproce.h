#pragma once
// The host's session globals, one instance per process, shared by the host and every
// plug-in that links libzhost. Texts are the host's wide text (QString, UTF-16).
#include <QString>
#include <QStringList>

#if defined(ZHOST_LIBRARY)
#define ZHOST_EXPORT Q_DECL_EXPORT
#else
#define ZHOST_EXPORT Q_DECL_IMPORT
#endif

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
ZHOST_EXPORT extern QString gStNombProg;       // program code, "ZNmItzor"
ZHOST_EXPORT extern QString gStCodiUsua;
ZHOST_EXPORT extern QString gStPassUsua;       // kept in memory only
ZHOST_EXPORT extern QString gStTipoUsuario;
ZHOST_EXPORT extern QString gStCodiEmpr;       // company code as decimal text
ZHOST_EXPORT extern QString gStDirIP;
ZHOST_EXPORT extern qint32 gInSessionID;
