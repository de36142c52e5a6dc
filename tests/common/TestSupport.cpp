/*
 * Wraps operating-system details for tests: file modes, the file size limit, child processes and a
 * short-lived certificate. The limit applies to the whole process, so it also affects other code
 * running in it.
 */
#include "tests/common/TestSupport.h"
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <sys/stat.h>

namespace testsupport {

QString pgUrl()
{
    return qEnvironmentVariable("ZALMOR_TEST_PG");
}

int fileMode(const QString& path)
{
    struct stat st
    {
    };
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 gives 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void limitFileSize(rlim_t bytes)
{
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    // Only the soft limit changes; the hard one stays as the ceiling for raising it again.
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    // By default SIGXFSZ kills the process; ignored, a write past the limit fails with EFBIG
    // instead.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = m_old;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    // Restored after the limit, so no write meets the low limit with the default action back in
    // place.
    std::signal(SIGXFSZ, m_oldHandler);
}

QString listenAddress(QProcess& server)
{
    if (!server.waitForStarted())
        return QString();
    QString line;
    QElapsedTimer t;
    t.start();
    // Output may arrive in pieces, and the pattern below needs the newline to know the port is
    // complete.
    while (!line.contains(QLatin1Char('\n')) && t.elapsed() < 30000) {
        server.waitForReadyRead(1000);
        line += QString::fromUtf8(server.readAllStandardOutput());
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Escuchando en (127\\.0\\.0\\.1:(\\d+))\n")).match(line);
    return m.hasMatch() && m.captured(2).toInt() > 0 ? m.captured(1) : QString();
}

bool selfSignedCertificate(const QString& key, const QString& cert, const QString& subject)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj",
                   subject, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

ProgramResult finishProgram(QProcess& p, int ms)
{
    ProgramResult r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        // -2 marks a program killed for overrunning and -3 a crash, both apart from real exit
        // codes.
        r.rc = -2;
    } else {
        r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace testsupport
