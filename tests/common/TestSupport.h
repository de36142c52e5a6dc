#pragma once
// Helpers shared by the tests: the PostgreSQL cluster of the test command, file modes
// and size limits, and znmitzor-server programs started by a test.
#include <QtTest>
#include <QProcess>
#include <QString>
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

// The cluster's URL (postgresql://user:pass@127.0.0.1:port/db), empty when none.
QString pgUrl();

// Under the test command a missing cluster is a failure, run by hand it skips.
#define ZALMOR_REQUIRE_PG()                                                                                            \
    do {                                                                                                               \
        if (testsupport::pgUrl().isEmpty()) {                                                                          \
            if (qEnvironmentVariableIsSet("ZALMOR_REQUIRE_PG"))                                                        \
                QFAIL("ZALMOR_TEST_PG no está definido: el clúster PostgreSQL de pruebas no arrancó");                 \
            QSKIP("Sin PostgreSQL: defina ZALMOR_TEST_PG (./make.sh with-pg ...) para esta prueba");                   \
        }                                                                                                              \
    } while (0)

// The permission bits of a file, or -1 when there is none.
int fileMode(const QString& path);

// For QProcess::setChildProcessModifier: the child may write no file beyond `bytes`
// (as under ulimit -f), with the signal the system sends for it left as it is.
void limitFileSize(rlim_t bytes);

// While it lives, no file of this process may grow beyond `bytes`: writes past it fail
// with EFBIG, as they fail with ENOSPC on a full disk, on the real file system.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// How a program a test started ended: its exit code (-2 when it did not end in time and
// was killed, -3 when it crashed) and what it wrote.
struct ProgramResult
{
    int rc = -1;
    QString out, err;
};

// Waits up to `ms` for a started program, kills it when it does not end by then, and
// reads what it wrote.
ProgramResult finishProgram(QProcess& p, int ms);

// The address a started znmitzor-server names in its first line ("Escuchando en
// 127.0.0.1:PORT"), waited for up to 30 seconds; empty when it did not listen.
QString listenAddress(QProcess& server);

// A self-signed certificate and its key, made by openssl for this machine's names
// (localhost, 127.0.0.1) whatever the subject; false when openssl could not make them.
bool selfSignedCertificate(const QString& key, const QString& cert,
                           const QString& subject = QStringLiteral("/CN=localhost"));

} // namespace testsupport
