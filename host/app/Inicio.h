#pragma once
// The host's start: login, then the company among those the user may use. A user with
// no company, or who cancels the company list, goes back to the login instead of
// leaving the host; only cancelling the login gives up.
#include "host/app/HostSession.h"
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace hostapp {

struct PasosInicio
{
    // Shows the login until the session is logged in; false when the user cancels it.
    std::function<bool(THostSession&)> login;
    // Lets the user choose one of `items` (starting at `actual`); nullopt when cancelled.
    std::function<std::optional<int>(const QStringList& items, int actual)> elegirEmpresa;
};

// Runs the steps until the session is in the chosen company (true) or the login is
// cancelled (false). Errors of a step go to the error display and lead back to the login.
bool IniciarConEmpresa(THostSession& session, const PasosInicio& pasos);

// Makes SIGINT and SIGTERM close `window` as its menu's "Salir" does (modules unloaded
// first), from the event loop rather than from the signal handler.
void CerrarConSenales(QWidget* window);

} // namespace hostapp
