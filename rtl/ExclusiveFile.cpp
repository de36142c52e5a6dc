/*
 * Opens regular files for one holder at a time and reads or writes them through the descriptor.
 * ExclusiveFile::open gets the descriptor from openRegular, claims it with lockExclusive and only
 * then truncates; that order must stay. The claim has two halves: a flock, which only programs
 * that also use flock respect, and a walk of /proc that finds writers which never took one. The
 * lock lasts as long as m_fd stays open, and m_fd is -1 when nothing is held. Failures surface as
 * EInOutError, except in canOpen, which answers false.
 */
#include "ExclusiveFile.h"
#include "ExclusiveFile_p.h"
#include "Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

// Picks the process and descriptor entries out of a /proc listing, leaving out names such as
// "self", "." and "..".
bool isDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

// The access mode of descriptor `fd` of process `pid`, from the "flags:" line (octal).
int fdAccessMode(const char* pid, const char* fd)
{
    // Each failure here returns -1, which equals neither O_WRONLY nor O_RDWR, so the caller passes
    // over a descriptor it cannot inspect.
    char infoPath[600];
    std::snprintf(infoPath, sizeof infoPath, "/proc/%s/fdinfo/%s", pid, fd);
    const int info = ::open(infoPath, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return -1;
    char buf[512];
    // One byte is kept back for the terminator that strstr and strtol need.
    const ssize_t n = ::read(info, buf, sizeof buf - 1);
    ::close(info);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char* flags = std::strstr(buf, "flags:");
    if (!flags)
        return -1;
    // strtol skips the blank after "flags:". A value of 0100002, read as octal and masked with
    // O_ACCMODE, leaves 2, which is O_RDWR.
    return static_cast<int>(std::strtol(flags + 6, nullptr, 8)) & O_ACCMODE;
}

// True when a process other than this one (among those /proc lets us see, i.e. this
// user's) has the file dev/ino open for writing.
bool openForWritingElsewhere(dev_t dev, ino_t ino)
{
    // Without /proc there is nothing to search, and the flock alone decides.
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    char self[32];
    std::snprintf(self, sizeof self, "%d", static_cast<int>(::getpid()));
    bool found = false;
    while (!found) {
        const dirent* p = ::readdir(proc);
        if (!p)
            break;
        // This process must be skipped: the caller already has the file open, often for writing,
        // and would find itself. Another holder inside this process is therefore noticed only
        // through the flock.
        if (!isDigits(p->d_name) || std::strcmp(p->d_name, self) == 0)
            continue;
        char fdDirPath[300];
        std::snprintf(fdDirPath, sizeof fdDirPath, "/proc/%s/fd", p->d_name);
        DIR* fds = ::opendir(fdDirPath);
        if (!fds)
            continue; // another user's process, or gone
        while (const dirent* f = ::readdir(fds)) {
            if (!isDigits(f->d_name))
                continue;
            char linkPath[600];
            std::snprintf(linkPath, sizeof linkPath, "%s/%s", fdDirPath, f->d_name);
            struct stat st;
            // stat follows the /proc link to the open file itself, so comparing device and inode
            // recognises it under another name or hard link. A descriptor closed since the listing
            // fails the stat and is passed over.
            if (::stat(linkPath, &st) != 0 || st.st_dev != dev || st.st_ino != ino)
                continue;
            // Only writers count; a process that merely reads the file does not block the open.
            const int acc = fdAccessMode(p->d_name, f->d_name);
            if (acc == O_WRONLY || acc == O_RDWR) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

namespace detail {

// EINVAL reads as "not a regular file" because openRegular reports pipes and devices with that
// code.
QString errnoText(int err)
{
    switch (err) {
    case ENOENT: return QStringLiteral("no existe el archivo o la carpeta");
    case EACCES:
    case EPERM: return QStringLiteral("permiso denegado");
    case EISDIR: return QStringLiteral("es una carpeta");
    case ENOTDIR: return QStringLiteral("una parte de la ruta no es una carpeta");
    case EROFS: return QStringLiteral("el sistema de archivos es de solo lectura");
    case ENOSPC: return QStringLiteral("no queda espacio en el disco");
    case EDQUOT: return QStringLiteral("se superó la cuota de disco");
    case EMFILE:
    case ENFILE: return QStringLiteral("hay demasiados archivos abiertos");
    case ENAMETOOLONG: return QStringLiteral("el nombre es demasiado largo");
    case ELOOP: return QStringLiteral("demasiados enlaces simbólicos");
    case ETXTBSY:
    case EWOULDBLOCK: return QStringLiteral("está en uso por otro proceso");
    case EIO: return QStringLiteral("error de entrada/salida");
    case EFBIG: return QStringLiteral("el archivo es demasiado grande");
    case EEXIST: return QStringLiteral("ya existe");
    case EINVAL: return QStringLiteral("no es un archivo regular");
    default:
        return QStringLiteral("error del sistema %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

[[noreturn]] void openError(const QString& path, const QString& reason)
{
    // Both arguments go into a single arg() call, so a "%2" inside the path is not taken for the
    // placeholder of the reason.
    throw EInOutError(QStringLiteral("No se puede abrir el archivo '%1': %2").arg(path, reason));
}

[[noreturn]] void inUseError(const QString& path)
{
    openError(path, QStringLiteral("está en uso por otro proceso"));
}

int openRegular(const QByteArray& native, int flags, int& err)
{
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and, with it, the
    // lock. The mode 0666 is reduced by the umask and matters only when flags contain O_CREAT.
    const int fd = ::open(native.constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st;
    // The type is checked on the descriptor rather than the path, so the file judged is the one
    // that was opened.
    if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool lockExclusive(int fd)
{
    // Only an interrupted call is retried. flock belongs to the open file and not to the process,
    // so a second open of the same file in this process is refused as well. When the result is
    // false the lock may still be held; the caller releases it by closing fd.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    return !openForWritingElsewhere(st.st_dev, st.st_ino);
}

} // namespace detail

using namespace detail;

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // The source gives up the descriptor; otherwise its destructor would close the one now owned
    // here.
    other.m_fd = -1;
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    // Closing the old descriptor also releases its lock. Without the self test, a move onto itself
    // would close the file it should keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile()
{
    // A close error is dropped here, since a destructor must not throw; call close() first when
    // late write errors matter.
    if (m_fd >= 0)
        ::close(m_fd);
}

ExclusiveFile ExclusiveFile::open(const QString& path, Mode mode)
{
    if (path.isEmpty())
        openError(path, QStringLiteral("el nombre del archivo está vacío"));
    const QByteArray native = QFile::encodeName(path);
    // Write and CreateNew open for writing only, so readAll() on such a file throws.
    const int access = mode == Read ? O_RDONLY : (mode == ReadWrite ? O_RDWR : O_WRONLY);

    int err = 0;
    bool created = false;
    int fd = -1;
    if (mode != Read) {
        // Remember whether this call created the file, to remove it again when refused.
        fd = openRegular(native, access | O_CREAT | O_EXCL, err);
        created = fd >= 0;
        // EEXIST is the normal result for a file already present: Write and ReadWrite go on to the
        // plain open below, while CreateNew stops. Any other error is final.
        if (fd < 0 && (err != EEXIST || mode == CreateNew))
            openError(path, errnoText(err));
    }
    if (fd < 0)
        fd = openRegular(native, access, err);
    if (fd < 0)
        openError(path, errnoText(err));

    if (!lockExclusive(fd)) {
        if (created)
            ::unlink(native.constData());
        ::close(fd);
        inUseError(path);
    }
    // Truncate only now that the file is ours: a refused open leaves it intact.
    if (mode == Write && !created && ::ftruncate(fd, 0) != 0) {
        // errno is saved first because the close that follows may overwrite it.
        err = errno;
        ::close(fd);
        openError(path, errnoText(err));
    }
    // Ownership passes to f here; the refusals above have to close fd by hand.
    ExclusiveFile f;
    f.m_fd = fd;
    f.m_path = path;
    return f;
}

bool ExclusiveFile::canOpen(const QString& path, Mode mode)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0) {
        // Only a missing name can be created, and only by a mode that writes.
        if (errno != ENOENT || mode == Read)
            return false;
        // A missing file can be created when its folder is writable; nothing is created here.
        QString dir = QFileInfo(path).absolutePath();
        // absolutePath() resolves a bare file name against the current folder, so "datos.ini"
        // checks that folder.
        const QByteArray nativeDir = QFile::encodeName(dir);
        struct stat ds;
        // Creating a name needs write and search permission on the folder. AT_EACCESS tests the
        // effective user, the one open() is judged by.
        return ::stat(nativeDir.constData(), &ds) == 0 && S_ISDIR(ds.st_mode) &&
               ::faccessat(AT_FDCWD, nativeDir.constData(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    if (mode == CreateNew)
        return false; // the name exists
    const int need = mode == Read ? R_OK : (mode == Write ? W_OK : (R_OK | W_OK));
    if (::faccessat(AT_FDCWD, native.constData(), need, AT_EACCESS) != 0)
        return false;
    // Probe through a read-only descriptor, so that other probes do not see a writer.
    int err = 0;
    int fd = openRegular(native, O_RDONLY, err);
    // A file that may be written but not read refuses the read-only probe, yet Write could open
    // it, so that mode alone tries again for writing.
    if (fd < 0 && err == EACCES && mode == Write)
        fd = openRegular(native, O_WRONLY, err);
    if (fd < 0)
        return false;
    // The probe takes the real lock for a moment and closing fd drops it, so the answer describes
    // this instant and reserves nothing.
    const bool ok = lockExclusive(fd);
    ::close(fd);
    return ok;
}

qint64 ExclusiveFile::size() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        throw EInOutError(QStringLiteral("No se puede leer el tamaño del archivo '%1'").arg(m_path));
    return st.st_size;
}

QByteArray ExclusiveFile::readAll()
{
    if (m_fd < 0)
        throw EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(m_path));
    QByteArray out;
    char buf[65536];
    // pread with its own offset starts at byte 0 on each call and leaves the position where
    // write() continues untouched.
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(QStringLiteral("No se puede leer el archivo '%1': %2").arg(m_path, errnoText(errno)));
        }
        // Zero bytes mark the end of the file. A file of 100000 bytes can arrive as 65536, then
        // 34464, then 0.
        if (n == 0)
            break;
        out.append(buf, n);
        offset += n;
    }
    return out;
}

void ExclusiveFile::write(const char* data, qint64 len)
{
    if (m_fd < 0)
        throw EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(m_path));
    // The system may accept fewer bytes than asked, so the loop advances by what it took. A zero
    // len writes nothing; after an error, part of the data may already be in the file.
    while (len > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(len));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(
                QStringLiteral("No se puede escribir en el archivo '%1': %2").arg(m_path, errnoText(errno)));
        }
        data += n;
        len -= n;
    }
}

void ExclusiveFile::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    // Cleared before closing, so that after an exception the destructor does not close a number
    // the system may have reused. A repeated close() does nothing.
    m_fd = -1;
    // close() reports late write errors (full disk on some file systems): the data is not safe then.
    if (::close(fd) != 0 && errno != EINTR)
        throw EInOutError(QStringLiteral("No se puede cerrar el archivo '%1': %2").arg(m_path, errnoText(errno)));
}

} // namespace rtl
