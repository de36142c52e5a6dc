#pragma once
// Several znmitzor-server processes on one database and one output root, behind HAProxy
// in TCP mode configured from deploy/haproxy.cfg.in (as deploy/varios-servidores.sh
// does), all on loopback: for the tests and the bench of that deployment. Each server's
// log goes to a file of its own, so a test can tell which server answered which call.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace testsupport {

bool haveHaproxy();

// Under the test command (which installs haproxy) a missing one is a failure, by hand a skip.
#define ZALMOR_REQUIRE_HAPROXY()                                                                                       \
    do {                                                                                                               \
        if (!testsupport::haveHaproxy()) {                                                                             \
            if (qEnvironmentVariableIsSet("ZALMOR_REQUIRE_PG"))                                                        \
                QFAIL("Falta haproxy (apt-get install haproxy; ./make.sh build lo instala)");                          \
            QSKIP("Sin haproxy: apt-get install haproxy para esta prueba");                                            \
        }                                                                                                              \
    } while (0)

class Cluster
{
public:
    struct Settings
    {
        QString serverProgram; // znmitzor-server
        QString sourceDir;     // the checkout, for deploy/
        QString db;            // given to the servers in ZALMOR_DB, never on their command line
        QString outputRoot;
        QStringList serverArgs;                        // more options for every server
        QString checkInterval = QStringLiteral("300"); // HAProxy's, in ms
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    };

    explicit Cluster(Settings s);
    ~Cluster() { stop(); }
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // `count` servers, then HAProxy in front of them; false with error() when one did not start.
    bool start(int count);
    // (Re)starts server i on its earlier port, if it had one; its log goes on in the same file.
    bool startServer(int i);

    QString balancer() const { return QStringLiteral("127.0.0.1:%1").arg(m_balancerPort); }
    int count() const { return int(m_servers.size()); }
    QString address(int i) const { return m_servers[size_t(i)].address; }
    pid_t pid(int i) const { return pid_t(m_servers[size_t(i)].process->processId()); }
    bool running(int i) const;
    QString error() const { return m_error; }

    // Server i's log so far, and HAProxy's (one line per client connection).
    QString log(int i) const;
    QString balancerLog() const;
    // The lines of server i's log of calls of `user` named `name`: a method, a provider,
    // or a file call (ReadFile, WriteFile). A line reads "TIME KIND PROGID NAME usuario=USER ...".
    QStringList calls(int i, const QString& name, const QString& user) const;
    // The server whose log has the call, or -1 when none or more than one has it.
    int serverOf(const QString& name, const QString& user) const;

    void signal(int i, int sig);
    bool waitForExit(int i, int ms);
    // The server (by index) that holds the path open, or -1: which one writes a file.
    int serverHolding(const QString& path) const;

    // The balancer first, so no new connection reaches a server that is stopping.
    void stop();

private:
    struct Server
    {
        std::unique_ptr<QProcess> process;
        QString address;
    };

    bool failed(const QString& why);
    bool startBalancer();
    QString logPath(int i) const;

    Settings m_s;
    QTemporaryDir m_dir;
    std::vector<Server> m_servers;
    std::unique_ptr<QProcess> m_balancer;
    int m_balancerPort = 0;
    QString m_error;
};

} // namespace testsupport
