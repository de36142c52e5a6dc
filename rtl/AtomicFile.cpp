#include "AtomicFile.h"
#include "ExclusiveFile_p.h"
#include "Exceptions.h"

#include <QFile>
#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

using namespace detail;

namespace {

// True while `path` still names the file open as `fd`.
bool namesDescriptor(const QString& path, int fd)
{
    struct stat byName, byFd;
    return ::lstat(QFile::encodeName(path).constData(), &byName) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

QString hex16(quint64 v)
{
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

// ".NAME.~HOST-PID-RANDOM.part"; files of before the host joined have no HOST part.
const QRegularExpression& temporaryPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\..*\\.~(?:[A-Za-z0-9._-]+-)?[0-9]+-[0-9a-f]{16}\\.part$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// This machine's name as temporary names carry it: only letters, digits, '.', '-' and
// '_', so that a name read back says which machine made it.
const QString& hostPart()
{
    static const QString host = [] {
        QString h = QSysInfo::machineHostName().left(64);
        for (QChar& c : h)
            if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-'))))
                c = QLatin1Char('_');
        return h.isEmpty() ? QStringLiteral("_") : h;
    }();
    return host;
}

// The temporary files this process's writers hold, by identity. A sweep leaves them
// alone without opening them: on a network file system, closing any descriptor of a
// file drops this process's lock on it, and with it what tells other machines the file
// is in use.
std::mutex g_liveMutex;
std::set<std::pair<dev_t, ino_t>> g_live;

std::pair<dev_t, ino_t> identity(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

void setLive(int fd, bool live)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    std::lock_guard lock(g_liveMutex);
    if (live)
        g_live.insert(identity(st));
    else
        g_live.erase(identity(st));
}

bool heldHere(const QByteArray& native)
{
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return false;
    std::lock_guard lock(g_liveMutex);
    return g_live.count(identity(st)) > 0;
}

} // namespace

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_targetHold(std::move(other.m_targetHold)), m_temp(std::move(other.m_temp)), m_target(std::move(other.m_target)),
      m_tempPath(std::move(other.m_tempPath))
{
    other.m_tempPath.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_targetHold = std::move(other.m_targetHold);
        m_temp = std::move(other.m_temp);
        m_target = std::move(other.m_target);
        m_tempPath = std::move(other.m_tempPath);
        other.m_tempPath.clear();
    }
    return *this;
}

AtomicFile::~AtomicFile()
{
    discard();
}

QString AtomicFile::temporaryPathFor(const QString& target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = target.left(slash + 1);
    QString name = target.mid(slash + 1);
    // Unique across the machines that share a folder, and telling whose it is.
    const QString suffix = QStringLiteral(".~%1-%2-%3.part")
                               .arg(hostPart())
                               .arg(static_cast<qint64>(::getpid()))
                               .arg(hex16(QRandomGenerator::system()->generate64()));
    // Most file systems allow 255 bytes in a name.
    while (!name.isEmpty() && QFile::encodeName(QLatin1Char('.') + name + suffix).size() > 255) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return folder + QLatin1Char('.') + name + suffix;
}

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    return temporaryPattern().match(fileName).hasMatch();
}

AtomicFile AtomicFile::open(const QString& target)
{
    if (target.isEmpty())
        openError(target, QStringLiteral("el nombre del archivo está vacío"));
    AtomicFile f;
    f.m_target = target;
    const QByteArray native = QFile::encodeName(target);

    // An existing target is held as a writer would hold it, so a file in use is
    // refused now and its permissions carry over.
    int err = 0;
    mode_t perms = 0666;
    bool existed = false;
    int held = openRegular(native, O_RDWR, err);
    if (held >= 0) {
        struct stat st;
        if (::fstat(held, &st) == 0) {
            perms = st.st_mode & 07777;
            existed = true;
        }
        if (!lockExclusive(held)) {
            ::close(held);
            inUseError(target);
        }
        f.m_targetHold.m_fd = held;
        f.m_targetHold.m_path = target;
    } else if (err != ENOENT) {
        openError(target, errnoText(err));
    }

    for (int attempt = 0;; ++attempt) {
        const QString temp = temporaryPathFor(target);
        const int fd = openRegular(QFile::encodeName(temp), O_WRONLY | O_CREAT | O_EXCL, err);
        if (fd < 0) {
            if (err == EEXIST && attempt < 8)
                continue;
            openError(target, errnoText(err));
        }
        setLive(fd, true);
        f.m_tempPath = temp;
        f.m_temp.m_fd = fd;
        f.m_temp.m_path = target; // errors name the file the user asked for
        if (existed)
            ::fchmod(fd, perms);
        // Held for as long as this object writes: removeStale() tells live files by it.
        // A sweep that found the file before this lock may hold it, or have removed it
        // already: then start anew under another name.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((!locked && errno == EWOULDBLOCK) || (locked && !namesDescriptor(temp, fd))) {
            setLive(fd, false);
            ::close(fd);
            f.m_temp.m_fd = -1;
            f.m_tempPath.clear();
            if (attempt < 8)
                continue;
            openError(target, errnoText(EWOULDBLOCK));
        }
        break;
    }
    return f;
}

void AtomicFile::write(const char* data, qint64 len)
{
    m_temp.write(data, len);
}

void AtomicFile::flush() const
{
    if (!m_temp.isOpen())
        throw EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(m_target));
    if (::fdatasync(m_temp.handle()) != 0)
        throw EInOutError(
            QStringLiteral("No se puede escribir en el archivo '%1': %2").arg(m_target, errnoText(errno)));
}

void AtomicFile::commit()
{
    int lockKeeper = -1;
    try {
        flush();
        // A second descriptor keeps the lock, and with it removeStale() off the file, from
        // the close (which reports late write errors) until the rename.
        lockKeeper = ::fcntl(m_temp.handle(), F_DUPFD_CLOEXEC, 0);
        m_temp.close();
        if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_target).constData()) != 0)
            throw EInOutError(
                QStringLiteral("No se puede reemplazar el archivo '%1': %2").arg(m_target, errnoText(errno)));
    } catch (...) {
        if (lockKeeper >= 0) {
            setLive(lockKeeper, false);
            ::close(lockKeeper);
        }
        discard();
        throw;
    }
    if (lockKeeper >= 0) {
        setLive(lockKeeper, false);
        ::close(lockKeeper);
    }
    m_tempPath.clear();
    m_targetHold = ExclusiveFile();
}

void AtomicFile::discard() noexcept
{
    if (m_temp.m_fd >= 0) {
        setLive(m_temp.m_fd, false);
        ::close(m_temp.m_fd);
        m_temp.m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
    if (m_targetHold.m_fd >= 0) {
        ::close(m_targetHold.m_fd);
        m_targetHold.m_fd = -1;
    }
}

QStringList AtomicFile::removeStale(const QString& folder, bool subfolders)
{
    QStringList removed;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isTemporaryName(it.fileName()))
            continue;
        // A writer holds its temporary file locked for as long as it lives, and the lock
        // goes with its process: a file nobody holds was left behind.
        const QByteArray native = QFile::encodeName(path);
        if (heldHere(native))
            continue;
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Only while the name is still that file's: a writer may have renamed it into place.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesDescriptor(path, fd) && ::unlink(native.constData()) == 0)
            removed << path;
        ::close(fd);
    }
    return removed;
}

} // namespace rtl
