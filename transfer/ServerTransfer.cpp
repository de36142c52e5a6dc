#include "ServerTransfer.h"
#include "uTvxDCOMFileTransfer.h"

#include "remote/FileStream.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace transfer {

namespace {

QString outsideText(const QString& wirePath)
{
    return QStringLiteral("La ruta '%1' queda fuera de la carpeta del usuario en el servidor").arg(wirePath);
}

// The first control character of a wire path (NUL, line breaks, escapes: none belongs in
// a file name, and a NUL would end the name the system sees before the one checked here),
// or -1.
qsizetype controlCharacter(const QString& wirePath)
{
    for (qsizetype i = 0; i < wirePath.size(); ++i) {
        if (wirePath.at(i).category() == QChar::Other_Control)
            return i;
    }
    return -1;
}

// The refusal of such a path, which shows each control character as '?'.
QString controlCharacterText(const QString& wirePath)
{
    const qsizetype at = controlCharacter(wirePath);
    QString shown = wirePath;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return QStringLiteral("La ruta '%1' contiene un carácter de control (código %2, posición %3) y no se acepta")
        .arg(shown)
        .arg(wirePath.at(at).unicode())
        .arg(at + 1);
}

// The element of the request that names the path, or nothing when it is missing or
// not text (the handler then answers as it does for such a request).
std::optional<QString> textElement(const QList<rtl::Variant>& dataIn, int index)
{
    if (index >= dataIn.size())
        return std::nullopt;
    try {
        return dataIn.at(index).toString();
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

// Checks the path of element `index` (as is, or trimmed for the folder operations)
// and puts the resolved path in its place. False, with `error`, when refused.
bool confineElement(QList<rtl::Variant>& dataIn, int index, const QString& folder, bool trim, bool allowFolder,
                    QString& error)
{
    std::optional<QString> text = textElement(dataIn, index);
    if (!text)
        return true;
    // Before the blanks are trimmed: trimming would take a trailing NUL away unseen.
    if (controlCharacter(*text) >= 0) {
        error = controlCharacterText(*text);
        return false;
    }
    const QString wire = trim ? rtl::Trim(*text) : *text;
    if (wire.isEmpty())
        return true;
    const ConfinedPath c = confinePath(wire, folder, allowFolder);
    if (!c.ok()) {
        error = c.error;
        return false;
    }
    dataIn[index] = rtl::Variant(c.path);
    return true;
}

// "PutFile" and "DeleteServerFile" keep only the file-name part and join it to the
// caller's folder: the request's path must be acceptable and so must that target.
bool confineFileName(QList<rtl::Variant>& dataIn, int index, const QString& folder, QString& error)
{
    std::optional<QString> text = textElement(dataIn, index);
    if (!text || text->isEmpty())
        return true;
    // The folder itself is allowed here so that "." gets the text below about naming no file, not
    // the one about deleting the folder.
    const ConfinedPath asSent = confinePath(*text, folder, true);
    if (!asSent.ok()) {
        error = asSent.error;
        return false;
    }
    QString wire = *text;
    wire.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = rtl::ExtractFileName(wire);
    if (name.isEmpty())
        return true; // the handler reports a target that names no file
    if (name == QLatin1String(".")) {
        error = QStringLiteral("La ruta '%1' no nombra ningún archivo").arg(*text);
        return false;
    }
    // For "docs\a.txt" the name is a.txt and the target is a.txt directly in the folder, a
    // different place from the one checked above. It may be a link leading out, so it is checked
    // in its own right.
    const ConfinedPath target = confinePath(name, folder, false);
    if (!target.ok()) {
        error = target.error;
        return false;
    }
    dataIn[index] = rtl::Variant(target.path);
    return true;
}

// The caller's folder, created when missing, as its canonical path. rtl::EInOutError
// when it cannot be created or opened.
QString preparedFolder(const QString& userFolder)
{
    if (!rtl::DirectoryExists(userFolder) && !rtl::ForceDirectories(userFolder))
        throw rtl::EInOutError(
            QStringLiteral("No se puede crear la carpeta del usuario en el servidor: '%1'").arg(userFolder));
    // confinePath compares canonical paths with this one, so a link in the user folder's own path
    // would otherwise make files inside it look outside.
    const QString folder = QFileInfo(userFolder).canonicalFilePath();
    if (folder.isEmpty())
        throw rtl::EInOutError(
            QStringLiteral("No se puede abrir la carpeta del usuario en el servidor: '%1'").arg(userFolder));
    return folder;
}

// Room a message keeps beside a file's bytes for names and framing.
constexpr qint64 kMessageFraming = 1024 * 1024;

// A "GetFile" whose answer would not fit in one message of the server.
QString overLimitText(const QString& wirePath, qint64 size, qint64 maxMessageBytes)
{
    return QStringLiteral("El archivo '%1' tiene %2 bytes y no cabe en un mensaje del servidor, cuyo límite es de "
                          "%3 MiB; el cliente debe recibirlo por partes")
        .arg(wirePath)
        .arg(size)
        .arg(maxMessageBytes / (1024 * 1024));
}

} // namespace

ConfinedPath confinePath(const QString& wirePath, const QString& userFolder, bool allowFolderItself)
{
    ConfinedPath r;
    if (controlCharacter(wirePath) >= 0) {
        r.error = controlCharacterText(wirePath);
        return r;
    }
    QString p = wirePath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter()) {
        r.error = outsideText(wirePath);
        return r;
    }
    const QStringList parts = p.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral(".."))) {
        r.error = QStringLiteral("La ruta '%1' no puede contener '..'").arg(wirePath);
        return r;
    }
    const QString abs = QDir::cleanPath(p.startsWith(QLatin1Char('/')) ? p : userFolder + QLatin1Char('/') + p);

    // Where the deepest part that exists really is; what lies below it does not exist
    // yet, so it cannot lead anywhere else.
    QString probe = abs;
    QString rest;
    QString real;
    for (;;) {
        const QByteArray native = QFile::encodeName(probe);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0) {
            struct stat target;
            if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &target) != 0) {
                r.error = QStringLiteral("La ruta '%1' pasa por un enlace simbólico roto").arg(wirePath);
                return r;
            }
            real = QFileInfo(probe).canonicalFilePath();
            break;
        }
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            real = QStringLiteral("/");
            rest = probe.mid(slash + 1).prepend(QLatin1Char('/')) + rest;
            break;
        }
        rest.prepend(probe.mid(slash));
        probe = probe.left(slash);
    }
    if (real.isEmpty()) {
        r.error = outsideText(wirePath);
        return r;
    }
    real = QDir::cleanPath(real + rest);

    if (real == userFolder) {
        if (!allowFolderItself) {
            r.error = QStringLiteral("No se puede eliminar la carpeta propia del usuario en el servidor");
            return r;
        }
    } else if (!real.startsWith(userFolder + QLatin1Char('/'))) {
        r.error = outsideText(wirePath);
        return r;
    }
    r.path = abs;
    return r;
}

qint32 answerTransfer(const rtl::Variant& request, rtl::Variant& response, const QString& userFolder,
                      qint64 maxMessageBytes)
{
    qint32 status = 1;
    QString error;
    rtl::Variant dataOut = rtl::Variant(QList<rtl::Variant>());
    try {
        if (!request.isArray() || request.arrayCount() < 1) {
            error = QStringLiteral("La solicitud de transferencia no es válida: falta el nombre de la operación");
        } else {
            const QString op = request.at(0).toString();
            QList<rtl::Variant> items = request.items().mid(1);

            const QString folder = preparedFolder(userFolder);

            bool allowed = true;
            if (op == QLatin1String("PutFile")) {
                // The destination when it is given, else the sent file's name.
                const std::optional<QString> dest = textElement(items, 1);
                allowed = confineFileName(items, dest && !dest->isEmpty() ? 1 : 0, folder, error);
            } else if (op == QLatin1String("DeleteServerFile")) {
                allowed = confineFileName(items, 0, folder, error);
            } else if (op == QLatin1String("GetFile")) {
                allowed = confineElement(items, 0, folder, false, true, error);
                if (allowed && maxMessageBytes >= 0) {
                    const std::optional<QString> path = textElement(items, 0);
                    const QFileInfo info(path.value_or(QString()));
                    if (path && !path->isEmpty() && info.isFile() &&
                        info.size() > std::max<qint64>(0, maxMessageBytes - kMessageFraming)) {
                        allowed = false;
                        error = overLimitText(request.at(1).toString(), info.size(), maxMessageBytes);
                    }
                }
            } else if (op == QLatin1String("GetFileList")) {
                allowed = confineElement(items, 0, folder, true, true, error);
            } else if (op == QLatin1String("DeleteServerDir")) {
                // The handler takes a folder it cannot read as nothing to do; a caller
                // must not read that as a removal started.
                if (!textElement(items, 0)) {
                    allowed = false;
                    error = QStringLiteral("La solicitud DeleteServerDir no indica como texto la carpeta que se "
                                           "debe eliminar");
                } else {
                    allowed = confineElement(items, 0, folder, true, false, error);
                }
            } else {
                allowed = false;
                error = QStringLiteral("Operación no soportada: ") + op;
            }

            if (allowed) {
                const rtl::Variant dataIn(items);
                if (op == QLatin1String("PutFile"))
                    status = TvxDCOMFileTransfer::ReciveFileFromClient(dataIn, dataOut, error, folder);
                else if (op == QLatin1String("GetFile"))
                    status = TvxDCOMFileTransfer::SendFileToClient(dataIn, dataOut, error);
                else if (op == QLatin1String("GetFileList"))
                    status = TvxDCOMFileTransfer::SendFileListToClient(dataIn, dataOut, error);
                else if (op == QLatin1String("DeleteServerFile"))
                    status = TvxDCOMFileTransfer::DeleteFileInServer(dataIn, dataOut, error, folder);
                else
                    status = TvxDCOMFileTransfer::DeleteDirInServer(dataIn, dataOut, error);
            }
        }
    } catch (const rtl::Exception& e) {
        status = 1;
        error = e.message();
        dataOut = rtl::Variant(QList<rtl::Variant>());
    } catch (const std::bad_alloc&) {
        status = 1;
        error = QStringLiteral("No hay memoria suficiente para la operación");
        dataOut = rtl::Variant(QList<rtl::Variant>());
    }

    QList<rtl::Variant> out;
    out.reserve(1 + dataOut.arrayCount());
    out.append(rtl::Variant(error));
    out.append(dataOut.items());
    response = rtl::Variant(out);
    return status;
}

FileSender::~FileSender()
{
    stop();
}

void FileSender::stop()
{
    m_queue.stop();
    if (m_reader.joinable())
        m_reader.join();
    m_queue.reset();
}

qint32 FileSender::open(const QString& wirePath, const QString& userFolder, QString& error)
{
    error.clear();
    stop();
    try {
        QList<rtl::Variant> items{rtl::Variant(wirePath)};
        if (!confineElement(items, 0, preparedFolder(userFolder), false, true, error))
            return 1;
        if (openForSending(items.at(0).toString(), m_file, error) != 0)
            return 1;
        m_size = m_file.size();
        m_reader = std::thread([this] { readAll(); });
    } catch (const rtl::Exception& e) {
        error = e.message();
        return 1;
    } catch (const std::system_error& e) {
        m_file.close();
        error = QStringLiteral("No se puede empezar a leer el archivo: %1").arg(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return 0;
}

void FileSender::readAll()
{
    try {
        std::string chunk;
        for (qint64 done = 0; done < m_size;) {
            const qint64 want = std::min(remote::kFileChunkBytes, m_size - done);
            chunk.resize(size_t(want));
            for (qint64 got = 0; got < want;) {
                const ssize_t n = ::read(m_file.handle(), chunk.data() + got, size_t(want - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw rtl::EInOutError(QStringLiteral("Error al leer el archivo: %1")
                                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
                // A file that shrank while read must not travel short.
                if (n == 0)
                    throw rtl::EInOutError(QStringLiteral("El archivo terminó antes de lo esperado (%1 de %2 bytes)")
                                               .arg(done + got)
                                               .arg(m_size));
                got += n;
            }
            done += want;
            if (!m_queue.give(chunk))
                return;
        }
        m_queue.close();
    } catch (...) {
        m_queue.fail(std::current_exception());
    }
}

qint64 FileSender::next(std::string& chunk)
{
    if (m_reader.joinable() && m_queue.take(chunk))
        return qint64(chunk.size());
    if (const std::exception_ptr failure = m_queue.failure())
        std::rethrow_exception(failure);
    chunk.clear();
    return 0;
}

qint32 FileReceiver::open(const QString& wirePath, const QString& userFolder, QString& error)
{
    error.clear();
    m_file.discard();
    try {
        // As "PutFile" with the destination given (or, when empty, no name at all).
        QList<rtl::Variant> items{rtl::Variant(QString()), rtl::Variant(wirePath)};
        const QString folder = preparedFolder(userFolder);
        if (!confineFileName(items, 1, folder, error))
            return 1;
        m_file.open(uploadTarget(rtl::Variant(items), folder));
    } catch (const rtl::Exception& e) {
        error = e.message();
        return 1;
    }
    return 0;
}

} // namespace transfer
