/*
 * Does the server's disk work for the transfer operations, along with the conversions between
 * files and byte arrays that the client half also calls. A handler takes its path from the
 * request, lets a helper do the work and raise on trouble, and turns rtl::Exception into result 1
 * with the text in `pStError`. The checks on an upload's target and on a file to be sent stand
 * apart in namespace transfer, so that the chunked calls apply the same ones. Calls share nothing
 * in memory but constant text; what one leaves for the next is on disk.
 */
#include "uTvxDCOMFileTransfer.h"
#include "ServerTransfer.h"

#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/AtomicFile.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

rtl::Variant emptyArray()
{
    return rtl::Variant(QList<rtl::Variant>());
}

// Empty text becomes "/", the root of the file system, so a caller must rule it out first, as
// uploadTarget does with `pRutaDefault`.
QString withSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString tooLargeText(const QString& path, qint64 size)
{
    return QStringLiteral("El archivo '%1' es demasiado grande para transferirlo en un solo mensaje "
                          "(%2 bytes; el máximo es %3 bytes)")
        .arg(path)
        .arg(size)
        .arg(kMaxTransferBytes);
}

// Built ahead of need: QString shares its data on assignment, so a catch block can report
// exhausted memory without allocating again.
const QString kOutOfMemory = QStringLiteral("No hay memoria suficiente para la operación");

// A folder element of a request as text without surrounding blanks, or empty text
// when it is missing or not readable as text.
QString folderArgument(const rtl::Variant& pDataIn)
{
    // Missing, non-text and blank folders all end as empty text, which leaves the callers a single
    // case to test.
    try {
        return rtl::Trim(pDataIn.at(0).toString());
    } catch (const rtl::Exception&) {
        return QString();
    }
}

} // namespace

rtl::Variant StreamToByteArray(QIODevice& stream, qint64 count)
{
    if (count < 0)
        throw rtl::EInOutError(QStringLiteral("Número de bytes no válido: %1").arg(count));
    // The bound is inclusive: 2147483648 - 1048576 = 2146435072 bytes still pass, one more is
    // refused, and that before any memory is reserved.
    if (count > kMaxTransferBytes)
        throw rtl::EInOutError(tooLargeText(QString(), count));
    // The buffer can start unfilled because the loop below either writes every byte of it or
    // raises before it is returned.
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    // One read may deliver less than asked. With `count` 10 and a first read of 6, `done` is 6 and
    // the next read asks for 4 bytes at offset 6.
    while (done < count) {
        const qint64 n = stream.read(bytes.data() + done, count - done);
        if (n < 0)
            throw rtl::EInOutError(QStringLiteral("Error al leer el archivo: %1").arg(stream.errorString()));
        // A file that shrank while read must not travel padded with zeros.
        if (n == 0)
            throw rtl::EInOutError(
                QStringLiteral("El archivo terminó antes de lo esperado (%1 de %2 bytes)").arg(done).arg(count));
        done += n;
    }
    return rtl::Variant(bytes);
}

void ByteArrayToFile(const QString& path, const TByteArray& bytes)
{
    rtl::AtomicFile file = rtl::AtomicFile::open(path);
    file.write(bytes);
    // Must stay last: a write that raises skips it, and the target is then not replaced.
    file.commit();
}

void ByteArrayToFile(const QString& path, const rtl::Variant& bytes)
{
    // The conversion runs before the other overload is entered, so a variant that raises here does
    // so before any file is opened.
    ByteArrayToFile(path, bytes.toByteArray());
}

void ListFilesInDir(const QString& folder, const QString& pattern, bool recursive, QStringList& list,
                    bool includeFolders)
{
    const QString dir = withSlash(folder);
    if (includeFolders)
        list.append(dir);

    // A folder that is gone lists nothing; one that cannot be read is an error.
    const QByteArray native = QFile::encodeName(dir);
    // QDir returns an empty list for a folder it cannot read, which would pass for an empty
    // folder; opening it first brings the real error to light.
    if (DIR* d = ::opendir(native.constData())) {
        ::closedir(d);
    } else {
        const int err = errno;
        // Also covers a subfolder that disappears between being listed by its parent and being
        // visited. With `includeFolders` its name is already in `list` by then.
        if (err == ENOENT || err == ENOTDIR)
            return;
        throw rtl::EInOutError(QStringLiteral("No se puede leer la carpeta '%1': %2").arg(dir, systemError(err)));
    }

    QDir qdir(dir);
    // "*.*" matches every name, with or without a dot.
    if (pattern != QLatin1String("*.*") && pattern != QLatin1String("*"))
        qdir.setNameFilters({pattern});
    // Every entry that is not a folder: FIFOs, sockets and dangling links too, so a
    // caller that empties the folder knows they are there. Files still being written
    // under a temporary name are not there yet.
    const QStringList files = qdir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString& name : files)
        if (!rtl::AtomicFile::isTemporaryName(name))
            list.append(dir + name);

    if (!recursive)
        return;
    // Links to folders are not followed, so a link cannot make the walk endless.
    const QStringList subdirs = qdir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                               QDir::Name);
    // Subfolders come after the folder's own files, so "/a/z.txt" precedes "/a/b/c.txt". The name
    // is passed without a trailing slash, which the nested call adds.
    for (const QString& name : subdirs) {
        if (!name.startsWith(QLatin1Char('.')))
            ListFilesInDir(dir + name, pattern, recursive, list, includeFolders);
    }
}

namespace transfer {

QString uploadTarget(const rtl::Variant& pDataIn, const QString& pRutaDefault)
{
    const QString dest = pDataIn.at(1).toString();
    QString target = dest.isEmpty() ? pDataIn.at(0).toString() : dest;
    // Only the last part of the name survives a default folder: with "/srv/u" and "sub/x.txt" the
    // target is "/srv/u/x.txt". Without a default the path is used as it came.
    if (!pRutaDefault.isEmpty())
        target = withSlash(pRutaDefault) + rtl::ExtractFileName(target);

    const QString folder = rtl::ExtractFilePath(target);
    // A bare name would land in whatever the process's working directory happens to be, so it is
    // refused.
    if (folder.isEmpty())
        throw rtl::EInOutError(QStringLiteral("El destino '%1' no indica ninguna carpeta").arg(target));
    if (!rtl::DirectoryExists(folder) && !rtl::ForceDirectories(folder))
        throw rtl::EInOutError(QStringLiteral("No se puede crear la carpeta '%1'").arg(folder));
    return target;
}

qint32 openForSending(const QString& path, rtl::ExclusiveFile& file, QString& error)
{
    // A temporary name means a write not yet committed, so it is answered exactly like a missing
    // file.
    if (!rtl::FileExists(path) || rtl::AtomicFile::isTemporaryName(rtl::ExtractFileName(path))) {
        error = QStringLiteral("No existe el archivo especificado");
        return 1;
    }
    // Only a regular file is sent: opening a FIFO or a device could block or never end.
    struct stat st;
    // A stat that fails is let through on purpose: the open below then fails or succeeds by itself
    // and supplies the text.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = QStringLiteral("'%1' no es un archivo regular y no se puede enviar").arg(path);
        return 1;
    }
    try {
        file = rtl::ExclusiveFile::open(path, rtl::ExclusiveFile::Read);
        if (file.size() == 0) {
            // `file` belongs to the caller, so it is released here; otherwise a refused file would
            // stay open for as long as the caller's object lives.
            file.close();
            error = QStringLiteral("El archivo no tiene datos");
            return 1;
        }
    } catch (const rtl::Exception& e) {
        error = QStringLiteral("Imposible abrir el archivo. ") + e.message();
        return 1;
    }
    return 0;
}

} // namespace transfer

qint32 TvxDCOMFileTransfer::ReciveFileFromClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError,
                                                 const QString& pRutaDefault)
{
    qint32 result = 0;
    pStError.clear();
    pDataOut = emptyArray();
    try {
        // Elements 0, 1 and 2 are the sent name, the destination and the bytes. They are read
        // inside the try, so an rtl::Exception from a malformed request becomes result 1 instead
        // of reaching the caller.
        ByteArrayToFile(transfer::uploadTarget(pDataIn, pRutaDefault), pDataIn.at(2));
    } catch (const rtl::Exception& e) {
        result = 1;
        pStError = e.message();
    } catch (const std::bad_alloc&) {
        result = 1;
        pStError = kOutOfMemory;
    }
    return result;
}

qint32 TvxDCOMFileTransfer::SendFileToClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError)
{
    pStError.clear();
    pDataOut = emptyArray();
    const QString path = pDataIn.at(0).toString(); // a request without a path raises to the caller

    rtl::ExclusiveFile file;
    if (transfer::openForSending(path, file, pStError) != 0)
        return 1;

    qint32 result = 0;
    try {
        const qint64 size = file.size();
        if (size > kMaxTransferBytes) {
            pStError = tooLargeText(path, size);
            result = 1;
        } else {
            QFile stream;
            // The stream borrows the descriptor: DontCloseHandle leaves `file` its sole owner,
            // since a second close could hit a descriptor reused elsewhere in the process.
            if (!stream.open(file.handle(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
                throw rtl::EInOutError(
                    QStringLiteral("Error al leer el archivo '%1': %2").arg(path, stream.errorString()));
            // The bytes are element 0 here; they become element 1 of the response, behind the
            // error text.
            pDataOut = rtl::Variant(QList<rtl::Variant>{StreamToByteArray(stream, size)});
        }
    } catch (const rtl::Exception& e) {
        result = 1;
        pStError = e.message();
        pDataOut = emptyArray();
    } catch (const std::bad_alloc&) {
        result = 1;
        pStError = kOutOfMemory;
        pDataOut = emptyArray();
    }
    file.close();
    return result;
}

qint32 TvxDCOMFileTransfer::DeleteFileInServer(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError,
                                               const QString& pRutaDefault)
{
    pStError.clear();
    pDataOut = emptyArray();
    QString path = pDataIn.at(0).toString(); // a request without a path raises to the caller
    if (!pRutaDefault.isEmpty())
        path = rtl::JoinPath(pRutaDefault, rtl::ExtractFileName(path));

    // A file already gone counts as deleted, so repeating the request succeeds.
    if (!rtl::FileExists(path))
        return 0;
    try {
        // Held with no sharing while it goes, so a file in use by another request or
        // process is refused rather than pulled from under it.
        rtl::ExclusiveFile file = rtl::ExclusiveFile::open(path, rtl::ExclusiveFile::Read);
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            // Saved at once, because building the message may make calls that overwrite errno.
            const int err = errno;
            throw rtl::EInOutError(
                QStringLiteral("No se puede eliminar el archivo '%1': %2").arg(path, systemError(err)));
        }
        file.close();
    } catch (const rtl::Exception& e) {
        pStError = QStringLiteral("[TvxDCOMFileTransfer.DeleteFileServer]: ") + e.message();
        return 1;
    }
    return 0;
}

qint32 TvxDCOMFileTransfer::DeleteDirInServer(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError)
{
    pStError.clear();
    pDataOut = emptyArray();
    const QString folder = folderArgument(pDataIn);
    // Nothing to remove is success at this level, although answerTransfer is documented to answer
    // status 1 for a missing or non-text folder.
    if (folder.isEmpty() || !rtl::DirectoryExists(folder))
        return 0;
    try {
        // Only a failure to start the script can be caught here; what happens during the removal
        // itself does not reach this result.
        DeleteDirByScript(folder);
    } catch (const rtl::Exception& e) {
        pStError = QStringLiteral("[TvxDCOMFileTransfer.DeleteDirInServer]: ") + e.message();
        return 1;
    }
    return 0;
}

qint32 TvxDCOMFileTransfer::SendFileListToClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError)
{
    pStError.clear();
    pDataOut = emptyArray();
    const QString folder = folderArgument(pDataIn);
    if (folder.isEmpty() || !rtl::DirectoryExists(folder)) {
        pStError = QStringLiteral("No existe el directorio especificado en el servidor");
        return 1;
    }
    QStringList list;
    try {
        list.reserve(64);
    } catch (const std::bad_alloc&) {
        pStError = QStringLiteral("Imposible Leer el directorio. ") + kOutOfMemory;
        return 1;
    }
    try {
        ListFilesInDir(folder, QStringLiteral("*.*"), false, list, false);
        QString text;
        // Each path ends in CR LF, the last one too, and the client skips the empty part this
        // leaves when it splits. An empty folder gives empty text with result 0, which is how it
        // differs from a missing one.
        for (const QString& line : std::as_const(list))
            text += line + QLatin1String("\r\n");
        pDataOut = rtl::Variant(QList<rtl::Variant>{rtl::Variant(text)});
    } catch (const rtl::Exception& e) {
        pStError = e.message();
        pDataOut = emptyArray();
        return 1;
    } catch (const std::bad_alloc&) {
        pStError = kOutOfMemory;
        pDataOut = emptyArray();
        return 1;
    }
    return 0;
}
