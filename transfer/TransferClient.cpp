// The client half of the transfer: files move in chunks through ReadFile and WriteFile
// (whole, through Generic, with a server that lacks them); the other operations are one
// call of Generic each.
#include "uTvxDCOMFileTransfer.h"

#include "ReceivedFile.h"

#include "remote/DCOMConnection.h"
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/AtomicFile.h"
#include "rtl/Paths.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using rtl::Variant;

// Generic on the connection's application-server object, fetched afresh: true on
// status 0; otherwise `pStError` takes the server's text from element 0.
bool messageStep(remote::TDCOMConnection& DCOMServer, const QList<Variant>& request, Variant& response,
                 QString& pStError)
{
    // The status is declared outside the block so that the argument list, and with it the copy of
    // the request, is gone before the answer is examined.
    Variant status;
    {
        // The method takes the whole request as one array argument and hands its answer back
        // through the second, which starts as an empty variant.
        QList<Variant> args{Variant(request), Variant()};
        status = DCOMServer.AppServer().Invoke(QStringLiteral("Generic"), args);
        // Only the response is kept: the arguments may hold a whole file.
        response = args.size() > 1 ? std::move(args[1]) : Variant();
    }
    // Success is decided by the status alone; a text in element 0 beside status 0 is not looked
    // at.
    if (status == Variant(qint32(0)))
        return true;
    QString text;
    if (response.isArray() && response.arrayCount() > 0)
        text = response.at(0).toString();
    // A failure must never read as "no error" to a caller that only tests the text.
    if (text.isEmpty())
        text = QStringLiteral("El servidor rechazó la operación %1 sin indicar el motivo")
                   .arg(request.value(0).toString());
    pStError = text;
    return false;
}

// An upper bound of 1 means that elements 0 (the error text) and 1 (the payload) both exist, so a
// caller may read `at(1)` after a true result.
bool hasPayload(const Variant& response)
{
    return response.isArray() && response.arrayHighBound() >= 1;
}

// The whole file in one "PutFile" message, for a server without the chunked calls.
bool sendWhole(rtl::ExclusiveFile& file, const QString& FileNameOrig, const QString& FileNameDest,
               remote::TDCOMConnection& DCOMServer, QString& pStError)
{
    // Checked before reading, so an oversized file costs no memory and no call. The limit is
    // 2147483648 - 1048576 = 2146435072 bytes: a file of exactly that size goes, one byte more is
    // refused.
    const qint64 size = file.size();
    if (size > kMaxTransferBytes) {
        pStError = QStringLiteral("El archivo '%1' es demasiado grande para transferirlo en un solo mensaje "
                                  "(%2 bytes; el máximo es %3 bytes)")
                       .arg(FileNameOrig)
                       .arg(size)
                       .arg(kMaxTransferBytes);
        return false;
    }
    // The chunked attempt reads from this same descriptor and may have moved its position. Without
    // the seek the message would start in the middle of the file and StreamToByteArray would run
    // out of bytes before `size`.
    if (::lseek(file.handle(), 0, SEEK_SET) != 0)
        throw rtl::EInOutError(QStringLiteral("Error al leer el archivo '%1'").arg(FileNameOrig));
    QFile stream;
    // QFile only borrows the descriptor: `file` owns it and the caller closes it, hence
    // DontCloseHandle.
    if (!stream.open(file.handle(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        throw rtl::EInOutError(
            QStringLiteral("Error al leer el archivo '%1': %2").arg(FileNameOrig, stream.errorString()));
    Variant response;
    // An empty FileNameDest is sent as it is; uploadTarget on the server then takes the name in
    // the element before it.
    return messageStep(DCOMServer,
                       {Variant(QStringLiteral("PutFile")), Variant(rtl::ExtractFileName(FileNameOrig)),
                        Variant(FileNameDest), StreamToByteArray(stream, size)},
                       response, pStError);
}

// Before a download writes its own temporary file: those of earlier downloads into the
// same folder whose writer died (killed halfway) go, as the server's start removes its own;
// a live writer's lock keeps its file. Subfolders are not the download's business.
void removeAbandonedTemporaries(const QString& FileNameDest)
{
    const QString folder = rtl::ExtractFilePath(FileNameDest);
    rtl::AtomicFile::removeStale(folder.isEmpty() ? QStringLiteral(".") : folder, false);
}

// The content of one "GetFile" message, for a server without the chunked calls.
bool getWhole(const QString& FileNameOrig, const QString& FileNameDest, remote::TDCOMConnection& DCOMServer,
              QString& pStError)
{
    Variant response;
    if (!messageStep(DCOMServer, {Variant(QStringLiteral("GetFile")), Variant(FileNameOrig)}, response, pStError))
        return false;
    pStError.clear();
    if (!hasPayload(response)) {
        pStError = QStringLiteral("Error: Archivo no recuperado");
        return false;
    }
    removeAbandonedTemporaries(FileNameDest);
    ByteArrayToFile(FileNameDest, response.at(1));
    return true;
}

// A refusal the server gave without a text must not read as "no error".
void setRefusal(const remote::FileCallResult& r, const char* operation, QString& pStError)
{
    // The operation is named as Generic knows it, although the call was WriteFile or ReadFile, so
    // both routes give the same text.
    pStError =
        r.error.isEmpty()
            ? QStringLiteral("El servidor rechazó la operación %1 sin indicar el motivo").arg(QLatin1String(operation))
            : r.error;
}

// UNIMPLEMENTED is the status gRPC gives for a method the server does not have. Any other code,
// such as a lost connection, is a real failure and must not start a second transfer.
bool withoutChunkedCalls(const remote::EOleException& e)
{
    return e.code() == grpc::StatusCode::UNIMPLEMENTED;
}

} // namespace

bool TvxDCOMFileTransfer::SendFileToServer(const QString& FileNameOrig, const QString& FileNameDest,
                                           remote::TDCOMConnection& DCOMServer, QString& pStError)
{
    // Opened before the server is contacted, so a local file that cannot be opened raises without
    // any call being made.
    rtl::ExclusiveFile file = rtl::ExclusiveFile::open(FileNameOrig, rtl::ExclusiveFile::Read);
    // Taken once and used as the announced length; bytes appended to the file later are not sent.
    const qint64 size = file.size();
    // The destination as "PutFile" chooses it: the one given, else the sent file's name.
    const QString dest = FileNameDest.isEmpty() ? rtl::ExtractFileName(FileNameOrig) : FileNameDest;
    qint64 sent = 0;
    remote::FileCallResult r;
    try {
        // Each call hands over the next min(capacity, size - sent) bytes. With 150000 bytes and a
        // capacity of 65536 the calls return 65536, 65536, 18928 and then 0.
        r = DCOMServer.WriteFile(dest, size, [&](char* buffer, qint64 capacity) -> qint64 {
            const qint64 want = std::min(capacity, size - sent);
            qint64 got = 0;
            while (got < want) {
                const ssize_t n = ::read(file.handle(), buffer + got, size_t(want - got));
                // A signal interrupted the read before any byte arrived; the same read is simply
                // repeated.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw rtl::EInOutError(QStringLiteral("Error al leer el archivo '%1': %2")
                                               .arg(FileNameOrig, QString::fromLocal8Bit(std::strerror(errno))));
                // A file that shrank while read must not arrive short.
                if (n == 0)
                    throw rtl::EInOutError(
                        QStringLiteral("El archivo '%1' terminó antes de lo esperado (%2 de %3 bytes)")
                            .arg(FileNameOrig)
                            .arg(sent + got)
                            .arg(size));
                got += n;
            }
            // Advanced only once the piece is complete; until then `sent + got` is the true
            // position, which the error text above reports.
            sent += got;
            return got;
        });
    } catch (const remote::EOleException& e) {
        if (!withoutChunkedCalls(e))
            throw;
        // The file is still open here, so the whole-message route sends the same file under the
        // same hold.
        const bool ok = sendWhole(file, FileNameOrig, FileNameDest, DCOMServer, pStError);
        file.close();
        return ok;
    }
    file.close();
    if (!r.ok()) {
        setRefusal(r, "PutFile", pStError);
        return false;
    }
    return true;
}

bool TvxDCOMFileTransfer::GetFileFromServer(const QString& FileNameOrig, const QString& FileNameDest,
                                            remote::TDCOMConnection& DCOMServer, QString& pStError)
{
    pStError.clear();
    // Created once the server has accepted, so that a refusal leaves nothing behind.
    transfer::ReceivedFile out;
    remote::FileCallResult r;
    try {
        r = DCOMServer.ReadFile(
            FileNameOrig,
            [&](qint64) {
                if (out.isOpen())
                    return; // begun once more, into the temporary file rewound below
                removeAbandonedTemporaries(FileNameDest);
                out.open(FileNameDest);
            },
            [&](std::string& data) { out.take(data); },
            // After a lost connection the file comes again from its start.
            [&] {
                if (out.isOpen())
                    out.rewind();
            });
    } catch (const remote::EOleException& e) {
        if (!withoutChunkedCalls(e) || out.isOpen())
            throw;
        return getWhole(FileNameOrig, FileNameDest, DCOMServer, pStError);
    }
    if (!r.ok()) {
        setRefusal(r, "GetFile", pStError);
        return false;
    }
    out.commit();
    return true;
}

// The server answers 0 for a file that does not exist too, so true does not prove that something
// was deleted.
bool TvxDCOMFileTransfer::DeleteServerFile(const QString& ServerFileName, remote::TDCOMConnection& DCOMServer,
                                           QString& pStError)
{
    Variant response;
    return messageStep(DCOMServer, {Variant(QStringLiteral("DeleteServerFile")), Variant(ServerFileName)}, response,
                       pStError);
}

bool TvxDCOMFileTransfer::DeleteServerDir(const QString& ServerDirName, remote::TDCOMConnection& DCOMServer,
                                          QString& pStError)
{
    Variant response;
    return messageStep(DCOMServer, {Variant(QStringLiteral("DeleteServerDir")), Variant(ServerDirName)}, response,
                       pStError);
}

QString TvxDCOMFileTransfer::GetFileListFromServer(const QString& DirOrig, remote::TDCOMConnection& DCOMServer,
                                                   QString& pStError)
{
    pStError.clear();
    Variant response;
    // Empty text is returned both for a failure and for an empty folder; only `pStError` tells
    // them apart.
    if (!messageStep(DCOMServer, {Variant(QStringLiteral("GetFileList")), Variant(DirOrig)}, response, pStError))
        return QString();
    pStError.clear();
    if (!hasPayload(response)) {
        pStError = QStringLiteral("Error: Lista no recuperada");
        return QString();
    }
    return response.at(1).toString();
}

QString TvxDCOMFileTransfer::DownloadFilesFromServerDir(remote::TDCOMConnection& DCOMServer, const QString& pDirectorio,
                                                        const QString& pRutaLocal, bool pEliminaEnElServer,
                                                        bool pConservaRutaBase)
{
    QString result;
    QString localDir = pRutaLocal;
    if (pConservaRutaBase) {
        // For `docs\in\` the last separator is dropped, the next one is found at index 4 and the
        // base is `in`. A path with no separator left gives an empty base, and the files go
        // straight into `pRutaLocal`.
        QString dir = pDirectorio;
        if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
        const qsizetype sep = std::max(dir.lastIndexOf(QLatin1Char('\\')), dir.lastIndexOf(QLatin1Char('/')));
        const QString base = sep < 0 ? QString() : dir.mid(sep + 1);
        if (!base.isEmpty())
            localDir = rtl::JoinPath(pRutaLocal, base);
        result = base;
    }
    if (!rtl::DirectoryExists(localDir) && !rtl::ForceDirectories(localDir))
        throw rtl::EInOutError(QStringLiteral("No se puede crear la carpeta '%1'").arg(localDir));

    QString listError;
    const QString list = GetFileListFromServer(pDirectorio, DCOMServer, listError);
    if (!listError.isEmpty())
        throw rtl::EGeneralError(listError);

    int failed = 0;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    // The CR LF pair comes first in the pattern so that it counts as one break, and the empty
    // piece after the final line end is skipped.
    for (const QString& line : list.split(lineEnd, Qt::SkipEmptyParts)) {
        // The full server path goes into the request; only its file name is used locally.
        const QString localFile = rtl::JoinPath(localDir, rtl::ExtractFileName(line));
        try {
            QString error;
            if (!GetFileFromServer(line, localFile, DCOMServer, error))
                ++failed;
        } catch (const std::exception&) {
            ++failed; // counted; the other files still come
        }
    }
    // One failed file is enough to keep the server folder, since it may hold the only copy.
    if (failed == 0 && pEliminaEnElServer) {
        try {
            QString error;
            DeleteServerDir(pDirectorio, DCOMServer, error);
        } catch (const std::exception&) {
            // the files are here; the server folder's removal is not reported
        }
    }
    return result;
}
