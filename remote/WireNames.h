#pragma once
// Names both ends of the wire agree on: the metadata keys of every call and the
// ProgIDs of the two servers that every application server answers.
#include <QString>

namespace remote {

// The session token a login sends back and every later call carries.
inline constexpr char kSessionKey[] = "x-itzor-session";
// The random id of one client connection, on every call (the server's per-connection
// state is keyed by it).
inline constexpr char kConnectionKey[] = "x-itzor-connection";
// The company the client works on (the one its form or command chose), as a decimal
// number; without it the server takes the session's login company.
inline constexpr char kCompanyKey[] = "x-itzor-company";

// The classic server on its own database, and the bridge that relays to one.
inline const QString kClassicProgId = QStringLiteral("ZNmItzor.ZNmItzorDmr");
inline const QString kBridgeProgId = QStringLiteral("ZNmItzorBD.ZNmItzor");

// Steps of a run's registry row, as Progreso answers them: the run writes its file, and
// the run that a living server found without its server (its reason in the log under
// the same code).
inline const QString kRunningStep = QStringLiteral("Generando archivo");
inline const QString kInterruptedStep = QStringLiteral("Interrumpido");

} // namespace remote
