#include "server/run/RunLock.h"
#include "rtl/Exceptions.h"
#include "server/db/Database.h"
#include "server/run/RunRecorder.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace server {

namespace {

// User folders are upper-case codes that never begin with a full stop.
const char kMarkerFolder[] = ".en-curso";
const char kFileMarkerSuffix[] = ".archivo";

QString markerFolder(const QString& root)
{
    return QDir(root).filePath(QString::fromLatin1(kMarkerFolder));
}

QString markerName(const RunKeyText& key)
{
    QString user = key.user.trimmed().toUpper();
    QString program = key.program.trimmed().toUpper();
    // Only the characters a user code may hold reach the name.
    for (QString* s : {&user, &program})
        for (QChar& c : *s)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
                c = QLatin1Char('_');
    return QStringLiteral("%1_%2_%3_%4.run").arg(key.company).arg(key.session).arg(user, program);
}

QByteArray keyText(const RunKeyText& key)
{
    return QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
        .arg(key.company)
        .arg(key.session)
        .arg(key.user, key.program)
        .arg(key.processDate, 0, 'g', 17)
        .toUtf8();
}

std::optional<RunKeyText> parseKey(const QByteArray& text)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (lines.size() < 4)
        return std::nullopt;
    RunKeyText k;
    bool ok1 = false, ok2 = false;
    k.company = lines[0].toInt(&ok1);
    k.session = lines[1].toInt(&ok2);
    k.user = lines[2];
    k.program = lines[3];
    k.processDate = lines.value(4).toDouble();
    if (!ok1 || !ok2 || k.user.isEmpty())
        return std::nullopt;
    return k;
}

QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The descriptor still names the file at `path` (not one removed meanwhile).
bool stillNamed(int fd, const QByteArray& path)
{
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

RunLock::RunLock(RunLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_connection(std::exchange(other.m_connection, nullptr)), m_key(other.m_key)
{
}

RunLock::~RunLock()
{
    if (m_connection) {
        // A failure here leaves the lock to the end of the session, which closes soon.
        QSqlQuery q = m_connection->query();
        q.prepare(QStringLiteral("SELECT pg_advisory_unlock(:K)"));
        q.bindValue(QStringLiteral(":K"), m_key);
        q.exec();
        return;
    }
    if (m_fd < 0)
        return;
    // Removed while still locked, so no other run can take a name that is going.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

std::optional<RunLock> RunLock::acquire(const QString& outputRoot, const RunKeyText& key)
{
    return take(outputRoot, markerName(key), keyText(key));
}

std::optional<RunLock> RunLock::acquireFile(const QString& outputRoot, const QString& finalPath)
{
    // A path may be longer than a name may be: the marker is named by its digest.
    const QByteArray path = QFileInfo(finalPath).absoluteFilePath().toUtf8();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex());
    return take(outputRoot, name + QLatin1String(kFileMarkerSuffix), path + '\n');
}

std::optional<RunLock> RunLock::take(const QString& outputRoot, const QString& name, const QByteArray& text)
{
    const QString folder = markerFolder(outputRoot);
    if (!QDir().mkpath(folder))
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta «%1» del servidor").arg(folder));
    const QString path = QDir(folder).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw rtl::EInOutError(
                QStringLiteral("No se pudo crear la marca del proceso «%1»: %2").arg(path, systemText(errno)));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt; // a live run has it
        }
        if (!stillNamed(fd, native)) {
            ::close(fd); // the holder finished and removed it meanwhile: try the new one
            continue;
        }
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size()) {
            const int err = errno;
            ::unlink(native.constData());
            ::close(fd);
            throw rtl::EInOutError(
                QStringLiteral("No se pudo escribir la marca del proceso «%1»: %2").arg(path, systemText(err)));
        }
        return RunLock(fd, path);
    }
}

std::optional<RunLock> RunLock::acquire(SideConnection& connection, const RunKeyText& key)
{
    return take(connection, QStringLiteral("procesar\n%1\n%2\n%3\n%4")
                                .arg(key.company)
                                .arg(key.session)
                                .arg(key.user.trimmed().toUpper(), key.program.trimmed().toUpper())
                                .toUtf8());
}

std::optional<RunLock> RunLock::acquireFile(SideConnection& connection, const QString& pathInRoot)
{
    return take(connection, QByteArray("archivo\n") + QDir::cleanPath(pathInRoot).toUtf8());
}

std::optional<RunLock> RunLock::acquireCheck(SideConnection& connection)
{
    return take(connection, QByteArrayLiteral("procesos interrumpidos"));
}

std::optional<RunLock> RunLock::take(SideConnection& connection, const QByteArray& name)
{
    // 64 bits of a digest of the name: two names that share them would only keep two runs
    // from running at once.
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256);
    qint64 key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | quint8(digest[i]);
    QSqlQuery q = connection.query();
    Database::exec(q, QStringLiteral("SELECT pg_try_advisory_lock(:K)"), {{QStringLiteral("K"), key}});
    if (!q.next() || !q.value(0).toBool())
        return std::nullopt;
    return RunLock(&connection, key);
}

QList<RunKeyText> RunLock::takeAbandoned(const QString& outputRoot)
{
    QList<RunKeyText> out;
    const QDir dir(markerFolder(outputRoot));
    const QStringList patterns{QStringLiteral("*.run"), QLatin1Char('*') + QLatin1String(kFileMarkerSuffix)};
    for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden)) {
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, native)) {
            // A file's marker carries no key: the run's own marker reports the run.
            if (name.endsWith(QLatin1String(".run"))) {
                QByteArray text(4096, Qt::Uninitialized);
                const ssize_t n = ::pread(fd, text.data(), size_t(text.size()), 0);
                text.resize(n > 0 ? n : 0);
                if (const auto key = parseKey(text))
                    out.append(*key);
            }
            ::unlink(native.constData());
        }
        ::close(fd);
    }
    return out;
}

} // namespace server
