// znmitzor-server: the standalone application server, and the tool that prepares its
// database (schema, demo data, users).
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "server/db/Backend.h"
#include "server/service/EmbeddedServer.h"
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#ifndef ZALMOR_SERVER_VERSION
#define ZALMOR_SERVER_VERSION "1.0.0"
#endif

namespace {

const char kHelp[] = "Uso: znmitzor-server [opciones]\n"
                     "\n"
                     "Servidor de aplicaciones de la Interfaz TZOR. Con --listen atiende llamadas hasta que\n"
                     "recibe SIGINT o SIGTERM; sin --listen hace en la base de datos lo que pidan las demás\n"
                     "opciones y termina.\n"
                     "\n"
                     "Opciones:\n"
                     "  --listen DIRECCIÓN     127.0.0.1:PUERTO (0: el sistema elige uno) o unix:RUTA\n"
                     "  --db BASE              sqlite:RUTA o postgresql://usuario@máquina:puerto/base\n"
                     "                         (por omisión $ZALMOR_DB, si no sqlite:$ZALMOR_HOME/zalmor.db);\n"
                     "                         la clave de PostgreSQL mejor en PGPASSWORD, ~/.pgpass o\n"
                     "                         ZALMOR_DB que en la línea de órdenes, que otros pueden ver\n"
                     "  --output-root CARPETA  carpeta de los archivos generados, una subcarpeta por usuario\n"
                     "                         (por omisión $ZALMOR_HOME/servidor)\n"
                     "  --tls-cert ARCHIVO     certificado PEM del servidor (con --tls-key)\n"
                     "  --tls-key ARCHIVO      clave privada PEM del certificado\n"
                     "  --insecure             permite escuchar sin TLS en una dirección no local\n"
                     "  --max-message-mib N    tamaño máximo de un mensaje recibido, en MiB (por omisión 64);\n"
                     "                         los archivos viajan por partes y no dependen de él\n"
                     "  --bridge-target M:P    un servidor de aplicaciones al que el puente puede dirigirse\n"
                     "                         además de este mismo (se repite para varios)\n"
                     "  --session-idle MIN     minutos sin uso tras los que una sesión caduca (480)\n"
                     "  --session-max-age MIN  minutos desde el inicio de sesión tras los que caduca (720)\n"
                     "  --init                 crea las tablas que falten\n"
                     "  --seed-demo            carga los datos de demostración\n"
                     "  --add-user USUARIO     crea un usuario; la clave se lee de la entrada estándar\n"
                     "                         (una línea), nunca de la línea de órdenes\n"
                     "  --update-user          con --add-user, cambia un usuario que ya existe (clave,\n"
                     "                         empresas, tipo) y dice qué cambió\n"
                     "  --company N[,N...]|all empresas que puede usar el usuario de --add-user\n"
                     "  --type T               tipo del usuario de --add-user (por omisión U)\n"
                     "  --help                 muestra esta ayuda\n"
                     "  --version              muestra la versión del programa\n";

struct Options
{
    QString listen, db, outputRoot, tlsCert, tlsKey, addUser, companies, userType;
    QStringList bridgeTargets;
    int sessionIdleMinutes = 480, sessionMaxAgeMinutes = 720;
    bool insecure = false, init = false, seedDemo = false, help = false, version = false, updateUser = false;
    int maxMessageMiB = 64;
    bool hasMaxMessage = false;
    bool hasCompanies = false;
};

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "znmitzor-server: %s\n", message.toUtf8().constData());
    std::exit(1);
}

Options parse(const QStringList& argv)
{
    Options o;
    auto value = [&](int& i) -> QString {
        if (i + 1 >= argv.size() || argv[i + 1].startsWith(QLatin1String("--")))
            fail(QStringLiteral("Falta el valor de %1 (vea --help)").arg(argv[i]));
        return argv[++i];
    };
    for (int i = 1; i < argv.size(); ++i) {
        const QString& a = argv[i];
        if (a == QLatin1String("--listen"))
            o.listen = value(i);
        else if (a == QLatin1String("--db"))
            o.db = value(i);
        else if (a == QLatin1String("--output-root"))
            o.outputRoot = value(i);
        else if (a == QLatin1String("--tls-cert"))
            o.tlsCert = value(i);
        else if (a == QLatin1String("--tls-key"))
            o.tlsKey = value(i);
        else if (a == QLatin1String("--add-user"))
            o.addUser = value(i);
        else if (a == QLatin1String("--company")) {
            o.companies = value(i);
            o.hasCompanies = true;
        } else if (a == QLatin1String("--type"))
            o.userType = value(i);
        else if (a == QLatin1String("--max-message-mib")) {
            bool ok = false;
            const QString v = value(i);
            o.maxMessageMiB = v.toInt(&ok);
            if (!ok || o.maxMessageMiB < 2 || o.maxMessageMiB > 2047)
                fail(QStringLiteral("--max-message-mib espera un número de 2 a 2047, no «%1»").arg(v));
            o.hasMaxMessage = true;
        } else if (a == QLatin1String("--insecure"))
            o.insecure = true;
        else if (a == QLatin1String("--bridge-target"))
            o.bridgeTargets << value(i).trimmed();
        else if (a == QLatin1String("--session-idle") || a == QLatin1String("--session-max-age")) {
            bool ok = false;
            const int minutes = value(i).toInt(&ok);
            if (!ok || minutes <= 0)
                fail(QStringLiteral("%1 espera un número de minutos mayor que cero").arg(a));
            (a == QLatin1String("--session-idle") ? o.sessionIdleMinutes : o.sessionMaxAgeMinutes) = minutes;
        } else if (a == QLatin1String("--init"))
            o.init = true;
        else if (a == QLatin1String("--seed-demo"))
            o.seedDemo = true;
        else if (a == QLatin1String("--update-user"))
            o.updateUser = true;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--version") || a == QLatin1String("-v"))
            o.version = true;
        else
            fail(QStringLiteral("Opción desconocida «%1» (vea --help)").arg(a));
    }
    if (!o.addUser.isEmpty() && !o.hasCompanies)
        fail(QStringLiteral("--add-user necesita --company N[,N...] o --company all"));
    if (o.addUser.isEmpty() && (o.hasCompanies || !o.userType.isEmpty() || o.updateUser))
        fail(QStringLiteral("--company, --type y --update-user solo se usan con --add-user"));
    if (o.listen.isEmpty() &&
        (!o.tlsCert.isEmpty() || !o.tlsKey.isEmpty() || o.insecure || o.hasMaxMessage || !o.bridgeTargets.isEmpty()))
        fail(QStringLiteral("--tls-cert, --tls-key, --insecure, --max-message-mib y --bridge-target solo se usan con "
                            "--listen"));
    if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty())
        fail(QStringLiteral("Para TLS se necesitan el certificado y su clave privada (--tls-cert y --tls-key)"));
    return o;
}

void parseCompanies(const QString& text, QList<qint32>* companies, bool* all)
{
    *all = false;
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        *all = true;
        return;
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qint32 n = part.trimmed().toInt(&ok);
        if (!ok || n < 0)
            fail(QStringLiteral("Empresa no válida «%1» en --company: se espera una lista de números separados "
                                "por comas o all")
                     .arg(part.trimmed()));
        companies->append(n);
    }
}

termios g_savedTerminal{};

// Ctrl-C at the password prompt: give the terminal its echo back before leaving.
void restoreTerminalAndExit(int)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    _exit(130);
}

// One line of standard input, without echo when it is a terminal. The stop signals,
// blocked for the server, work again while it waits.
QString readPassword(const QString& user)
{
    const bool tty = isatty(STDIN_FILENO);
    termios& saved = g_savedTerminal;
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    struct sigaction onStop
    {
    }, oldInt{}, oldTerm{};
    onStop.sa_handler = restoreTerminalAndExit;
    if (tty) {
        sigaction(SIGINT, &onStop, &oldInt);
        sigaction(SIGTERM, &onStop, &oldTerm);
    }
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, &previous);
    if (tty) {
        std::fprintf(stderr, "Clave del usuario %s: ", user.toUtf8().constData());
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        std::fprintf(stderr, "\n");
    }
    if (!got)
        fail(QStringLiteral("No se pudo leer la clave de la entrada estándar"));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromUtf8(line.data(), qsizetype(line.size()));
    if (password.isEmpty())
        fail(QStringLiteral("La clave no puede estar vacía"));
    return password;
}

} // namespace

int main(int argc, char** argv)
{
    // With TZ unset the C library looks at /etc/localtime again for every local-time
    // conversion, that is for every date of every row; naming the same file once for
    // the process keeps the zone and drops that cost.
    if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
    // A file-size limit (ulimit -f) would end the whole server on the first write past
    // it; ignored, that write fails with EFBIG and the call answers its own error.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    if (o.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("znmitzor-server %s\n", ZALMOR_SERVER_VERSION);
        return 0;
    }
    if (o.listen.isEmpty() && !o.init && !o.seedDemo && o.addUser.isEmpty())
        fail(QStringLiteral("Nada que hacer: indique --listen, --init, --seed-demo o --add-user (vea --help)"));

    QList<qint32> companies;
    bool allCompanies = false;
    if (!o.addUser.isEmpty())
        parseCompanies(o.companies, &companies, &allCompanies);

    const QString home = rtl::ZalmorHome();
    QString db = o.db.isEmpty() ? qEnvironmentVariable("ZALMOR_DB") : o.db;
    const bool defaultDb = db.isEmpty();
    if (defaultDb)
        db = QStringLiteral("sqlite:") + rtl::JoinPath(home, QStringLiteral("zalmor.db"));
    const QString outputRoot = o.outputRoot.isEmpty() ? rtl::JoinPath(home, QStringLiteral("servidor")) : o.outputRoot;

    // Stop signals are taken by sigwait below, so every thread must block them first.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        if (defaultDb && !rtl::ForcePrivateDirectories(home))
            fail(QStringLiteral("No se pudo crear la carpeta «%1»").arg(home));
        std::shared_ptr<server::Backend> backend = server::Backend::open(db, outputRoot);
        backend->setSessionLimits(std::chrono::minutes(o.sessionIdleMinutes),
                                  std::chrono::minutes(o.sessionMaxAgeMinutes));
        // A fresh SQLite file is usable at once, as the embedded server's is.
        if (o.init || o.seedDemo || db.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
            backend->initSchema();
        if (o.seedDemo)
            backend->seedDemo();
        if (!o.addUser.isEmpty()) {
            const QString password = readPassword(o.addUser);
            const QString done = backend->saveUser(o.addUser, password, companies, allCompanies, o.userType,
                                                   o.updateUser);
            std::printf("%s\n", done.toUtf8().constData());
            std::fflush(stdout);
        }
        if (o.listen.isEmpty())
            return 0;

        std::unique_ptr<server::ServerHost> host = server::ServerHost::forBackend(backend);
        server::ServerOptions options;
        options.listen = o.listen;
        options.tlsCertFile = o.tlsCert;
        options.tlsKeyFile = o.tlsKey;
        options.insecure = o.insecure;
        options.maxMessageMiB = o.maxMessageMiB;
        options.bridgeTargets = o.bridgeTargets;
        host->start(options);
        std::printf("Escuchando en %s\n", host->listenAddress().toUtf8().constData());
        std::fflush(stdout);

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "Deteniendo el servidor\n");
        host->stop();
        return 0;
    } catch (const rtl::Exception& e) {
        fail(e.message());
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}
