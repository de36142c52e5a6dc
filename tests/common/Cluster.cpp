/*
 * Runs a group of server processes with HAProxy in front and answers questions about them from
 * their logs and from /proc. Starting goes in order: the servers come up first and report the
 * addresses they listen on, then those addresses go into the HAProxy configuration, and a connect
 * loop waits until the balancer answers. Logs and configuration share one temporary directory, so
 * a failed step can put the log text in the error. Indexes passed in must be below count(), since
 * they are not checked.
 */
#include "tests/common/Cluster.h"
#include "tests/common/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A port on loopback that was free a moment ago.
int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port is still zero here, so bind lets the kernel pick one and getsockname reads it back;
    // on failure the result stays 0.
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

bool acceptsConnections(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A test that dies leaves no server or balancer behind: each goes with it.
void diesWithParent(QProcess& p)
{
    // The modifier runs in the child between fork and exec, so it must be set before start(). The
    // death signal survives exec, and Linux sends it when the thread that started the child ends.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace

bool haveHaproxy()
{
    return !QStandardPaths::findExecutable(QStringLiteral("haproxy")).isEmpty();
}

Cluster::Cluster(Settings s) : m_s(std::move(s))
{
    // Uses m_s.db because s has already been moved from; this replaces a ZALMOR_DB inherited from
    // the environment.
    m_s.env.insert(QStringLiteral("ZALMOR_DB"), m_s.db);
}

bool Cluster::start(int count)
{
    if (!m_dir.isValid())
        return failed(QStringLiteral("sin carpeta temporal"));
    m_servers.resize(size_t(count));
    // After a failure the servers already started keep running until stop() or the destructor.
    for (int i = 0; i < count; ++i)
        if (!startServer(i))
            return false;
    return startBalancer();
}

bool Cluster::startServer(int i)
{
    Server& s = m_servers[size_t(i)];
    s.process = std::make_unique<QProcess>();
    s.process->setProcessEnvironment(m_s.env);
    diesWithParent(*s.process);
    s.process->setStandardErrorFile(logPath(i), QIODevice::Append);
    const QString listen = s.address.isEmpty() ? QStringLiteral("127.0.0.1:0") : s.address;
    s.process->start(m_s.serverProgram,
                     QStringList{"--listen", listen, "--output-root", m_s.outputRoot} + m_s.serverArgs);
    const QString address = listenAddress(*s.process);
    if (address.isEmpty())
        return failed(QStringLiteral("el servidor %1 no arrancó: %2").arg(i).arg(log(i)));
    s.address = address;
    return true;
}

bool Cluster::running(int i) const
{
    const auto& p = m_servers[size_t(i)].process;
    return p && p->state() == QProcess::Running;
}

QString Cluster::logPath(int i) const
{
    return m_dir.filePath(QStringLiteral("servidor-%1.log").arg(i));
}

QString Cluster::log(int i) const
{
    return readAll(logPath(i));
}

QString Cluster::balancerLog() const
{
    return readAll(m_dir.filePath(QStringLiteral("haproxy.log")));
}

QStringList Cluster::calls(int i, const QString& name, const QString& user) const
{
    QStringList found;
    for (const QString& line : log(i).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        // Fields count from 0: "T K P Save usuario=ana" matches name Save through f[3], and name K
        // through f[1]. The size test comes first because it protects f[4].
        if (f.size() > 4 && (f[1] == name || f[3] == name) && f[4] == QStringLiteral("usuario=") + user)
            found << line;
    }
    return found;
}

int Cluster::serverOf(const QString& name, const QString& user) const
{
    int found = -1;
    for (int i = 0; i < count(); ++i)
        if (!calls(i, name, user).isEmpty()) {
            if (found >= 0)
                return -1;
            found = i;
        }
    return found;
}

void Cluster::signal(int i, int sig)
{
    // Without a running process the pid is 0, and kill(0, sig) would signal the test's own process
    // group.
    if (running(i))
        ::kill(pid(i), sig);
}

bool Cluster::waitForExit(int i, int ms)
{
    // waitForFinished returns false for a process that has already ended, so that case is answered
    // first.
    return !running(i) || m_servers[size_t(i)].process->waitForFinished(ms);
}

int Cluster::serverHolding(const QString& path) const
{
    const QString target = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < count(); ++i) {
        if (!running(i))
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid(i));
        // QDir::System keeps links whose target is not a regular file, such as sockets and pipes;
        // they simply fail the comparison.
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == target)
                return i;
    }
    return -1;
}

void Cluster::stop()
{
    if (m_balancer) {
        m_balancer->terminate();
        if (!m_balancer->waitForFinished(10000))
            m_balancer->kill();
        m_balancer->waitForFinished();
        m_balancer.reset();
    }
    for (Server& s : m_servers)
        if (s.process && s.process->state() != QProcess::NotRunning) {
            s.process->terminate();
            if (!s.process->waitForFinished(30000))
                s.process->kill();
            s.process->waitForFinished();
        }
    // count() is now 0, so a second stop(), such as the destructor's, finds nothing to do.
    m_servers.clear();
}

bool Cluster::failed(const QString& why)
{
    m_error = why;
    return false;
}

// deploy/haproxy.cfg.in with the fields filled in, as deploy/varios-servidores.sh does.
bool Cluster::startBalancer()
{
    QFile in(m_s.sourceDir + QStringLiteral("/deploy/haproxy.cfg.in"));
    if (!in.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("no se pudo leer %1").arg(in.fileName()));
    QString config = QString::fromUtf8(in.readAll());
    // Must be set before balancer() is called below, which builds its address from it.
    m_balancerPort = freeLoopbackPort();
    QString servers;
    for (int i = 0; i < count(); ++i)
        servers += QStringLiteral("    server servidor%1 %2\n").arg(i + 1).arg(m_servers[size_t(i)].address);
    // The @SERVIDORES@ marker is replaced with its newline, since each server line brings its own.
    config.replace(QLatin1String("@BALANCEADOR@"), balancer())
        .replace(QLatin1String("@RUTA@"),
                 QFileInfo(m_s.serverProgram).absolutePath() + QStringLiteral(":/usr/bin:/bin"))
        .replace(QLatin1String("@COMPROBAR@"), m_s.sourceDir + QStringLiteral("/deploy/comprobar-salud.sh"))
        .replace(QLatin1String("@INTERVALO@"), m_s.checkInterval)
        .replace(QLatin1String("@SERVIDORES@\n"), servers);
    QFile out(m_dir.filePath(QStringLiteral("haproxy.cfg")));
    if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0)
        return failed(QStringLiteral("no se pudo escribir %1").arg(out.fileName()));
    // Closing flushes the buffered text, so HAProxy reads a whole file.
    out.close();
    m_balancer = std::make_unique<QProcess>();
    m_balancer->setProcessChannelMode(QProcess::MergedChannels);
    diesWithParent(*m_balancer);
    m_balancer->setStandardOutputFile(m_dir.filePath(QStringLiteral("haproxy.log")));
    // -db keeps HAProxy in the foreground, so the QProcess follows the real balancer and can stop
    // it.
    m_balancer->start(QStringLiteral("haproxy"), {"-db", "-f", out.fileName()});
    // 300 tries with 20 ms pauses give about 6 seconds.
    for (int n = 0; n < 300; ++n) {
        if (acceptsConnections(m_balancerPort))
            return true;
        if (m_balancer->state() == QProcess::NotRunning)
            return failed(QStringLiteral("HAProxy no arrancó: ") + balancerLog());
        QThread::msleep(20);
    }
    return failed(QStringLiteral("HAProxy no escucha en %1").arg(balancer()));
}

} // namespace testsupport
