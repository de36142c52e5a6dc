#pragma once
// Helpers shared by the tests: the PostgreSQL cluster of the test command, and
// temporary folders.
#include <QtTest>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <csignal>
#include <QFile>
#include <sys/resource.h>
#include <sys/stat.h>

namespace testsupport {

// The cluster's URL (postgresql://user:pass@127.0.0.1:port/db), empty when none.
inline QString pgUrl()
{
    return qEnvironmentVariable("ZALMOR_TEST_PG");
}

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
inline int fileMode(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// For QProcess::setChildProcessModifier: the child may write no file beyond `bytes`
// (as under ulimit -f), with the signal the system sends for it left as it is.
inline void limitFileSize(rlim_t bytes)
{
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

// While it lives, no file of this process may grow beyond `bytes`: writes past it fail
// with EFBIG, as they fail with ENOSPC on a full disk, on the real file system.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = m_old;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// The address a started znmitzor-server names in its first line ("Escuchando en
// 127.0.0.1:PORT"), waited for up to 30 seconds; empty when it did not listen.
inline QString listenAddress(QProcess& server)
{
    if (!server.waitForStarted())
        return QString();
    QString line;
    QElapsedTimer t;
    t.start();
    while (!line.contains(QLatin1Char('\n')) && t.elapsed() < 30000) {
        server.waitForReadyRead(1000);
        line += QString::fromUtf8(server.readAllStandardOutput());
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Escuchando en (127\\.0\\.0\\.1:(\\d+))\n")).match(line);
    return m.hasMatch() && m.captured(2).toInt() > 0 ? m.captured(1) : QString();
}

// A self-signed certificate and its key, made by openssl for this machine's names
// (localhost, 127.0.0.1) whatever the subject; false when openssl could not make them.
inline bool selfSignedCertificate(const QString& key, const QString& cert,
                                  const QString& subject = QStringLiteral("/CN=localhost"))
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj",
                   subject, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

} // namespace testsupport
