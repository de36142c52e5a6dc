/*
 * Repeats login and company choice until the session is in a company, and lets process signals
 * close a window. The start loop ends when the login step answers false or CambiarEmpresa returns;
 * an exception or a cancelled list begins again at the login. For signals, the handler writes a
 * byte to a socket pair and a notifier in the event loop reads it and closes the window.
 */
#include "host/app/Inicio.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace hostapp {

bool IniciarConEmpresa(THostSession& session, const PasosInicio& pasos)
{
    for (;;) {
        try {
            if (!pasos.login(session))
                return false;
            const QList<Empresa> empresas = session.Empresas();
            if (empresas.isEmpty()) {
                host::Dialogs().ShowError(
                    QStringLiteral("El usuario %1 no tiene empresas asignadas").arg(session.Datos().usuario.trimmed()));
                continue;
            }
            QStringList items;
            // Stays at the first entry when the login's company is not in the list.
            int actual = 0;
            for (int i = 0; i < empresas.size(); ++i) {
                items << QStringLiteral("%1 - %2").arg(empresas[i].codigo).arg(empresas[i].nombre);
                if (empresas[i].codigo == session.Datos().empresa)
                    actual = i;
            }
            int elegida = actual;
            // A single company is taken without asking.
            if (empresas.size() > 1) {
                const std::optional<int> r = pasos.elegirEmpresa(items, actual);
                // The range test also catches the -1 a chooser may get from a text search.
                if (!r || *r < 0 || *r >= empresas.size())
                    continue;
                elegida = *r;
            }
            session.CambiarEmpresa(empresas[elegida].codigo);
            return true;
        } catch (...) {
            host::ShowException(std::current_exception());
        }
    }
}

namespace {

// Element 0 is read by the notifier, element 1 is written by the handler; -1 means not created
// yet.
int g_senalFds[2] = {-1, -1};

void alRecibirSenal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_senalFds[1], &c, 1);
}

} // namespace

void CerrarConSenales(QWidget* window)
{
    // If the pair cannot be created, the handlers are not installed and the signals keep their
    // previous effect.
    if (g_senalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_senalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_senalFds[0], QSocketNotifier::Read, window);
    QPointer<QWidget> target(window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [target] {
        char buf[16];
        // The socket does not block, so this empties it and ends; several pending signals become
        // one close.
        while (::read(g_senalFds[0], buf, sizeof buf) > 0) {
        }
        if (target)
            target->close();
    });
    struct sigaction sa = {};
    sa.sa_handler = alRecibirSenal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace hostapp
