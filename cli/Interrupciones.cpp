/*
 * Handles SIGINT and SIGTERM through a pipe: the signal handler writes one byte, the notifier
 * wakes in the event loop and Leer prints the notice there. A second signal exits from within the
 * handler. The handler's state is global to the process, so only one Interrupciones may be alive
 * at a time.
 */
#include "cli/Interrupciones.h"
#include <QByteArray>
#include <QString>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

volatile sig_atomic_t g_recibidas = 0;
int g_escritura = -1;
char g_salida[512];
size_t g_largoSalida = 0;
struct sigaction g_intAnterior
{
}, g_termAnterior{};

void alInterrumpir(int)
{
    g_recibidas = g_recibidas + 1;
    // Only write and _exit are used, both async-signal-safe; stdio or a normal exit could deadlock
    // on a lock held by the interrupted code.
    if (g_recibidas >= 2) {
        (void)!::write(STDERR_FILENO, g_salida, g_largoSalida);
        ::_exit(130); // kInterrupted
    }
    const char c = 1;
    (void)!::write(g_escritura, &c, 1);
}

} // namespace

Interrupciones::Interrupciones(qint32 sesion)
{
    // Composed now: the handler may only write what is ready.
    const QByteArray salida =
        QStringLiteral("\nitzor: Interrumpido. Quedan en el servidor el proceso de la sesión %1, que sigue hasta "
                       "terminar, el archivo que genere en su carpeta y los registros de proceso y de errores de "
                       "la sesión (se limpian en la próxima corrida)\n")
            .arg(sesion)
            .toLocal8Bit();
    g_largoSalida = size_t(qMin<qsizetype>(salida.size(), sizeof g_salida));
    memcpy(g_salida, salida.constData(), g_largoSalida);
    g_recibidas = 0;
    // If the pipe fails, the signals keep their usual action, and the destructor sees -1 and
    // restores nothing.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_escritura = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &Interrupciones::Leer);
    struct sigaction sa
    {
    };
    sa.sa_handler = alInterrumpir;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_intAnterior);
    sigaction(SIGTERM, &sa, &g_termAnterior);
}

Interrupciones::~Interrupciones()
{
    if (m_pipe[0] < 0)
        return;
    // The old handlers return before the pipe closes, so alInterrumpir cannot write to a closed or
    // reused descriptor.
    sigaction(SIGINT, &g_intAnterior, nullptr);
    sigaction(SIGTERM, &g_termAnterior, nullptr);
    m_notifier.reset();
    g_escritura = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void Interrupciones::Leer()
{
    char buffer[16];
    // Empties the pipe, or the notifier would fire again at once; the read end is non-blocking, so
    // the loop ends when nothing is left.
    while (::read(m_pipe[0], buffer, sizeof buffer) > 0) {
    }
    std::fputs("\nitzor: El proceso del servidor no se puede detener desde aquí: se espera a que termine y "
               "luego se limpia su registro (otra interrupción sale ya)\n",
               stderr);
    std::fflush(stderr);
}

} // namespace cli
