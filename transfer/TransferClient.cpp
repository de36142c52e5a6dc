// The client half of the transfer: one call of Generic per message.
#include "uTvxDCOMFileTransfer.h"

#include "remote/DCOMConnection.h"
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Paths.h"

#include <QFile>
#include <QRegularExpression>

namespace {

using rtl::Variant;

// Generic on the connection's application-server object, fetched afresh: true on
// status 0; otherwise `pStError` takes the server's text from element 0.
bool messageStep(remote::TDCOMConnection& DCOMServer, const QList<Variant>& request, Variant& response,
                 QString& pStError)
{
    Variant status;
    {
        QList<Variant> args{Variant(request), Variant()};
        status = DCOMServer.AppServer().Invoke(QStringLiteral("Generic"), args);
        // Only the response is kept: the arguments may hold a whole file.
        response = args.size() > 1 ? std::move(args[1]) : Variant();
    }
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

bool hasPayload(const Variant& response)
{
    return response.isArray() && response.arrayHighBound() >= 1;
}

} // namespace

bool TvxDCOMFileTransfer::SendFileToServer(const QString& FileNameOrig, const QString& FileNameDest,
                                           remote::TDCOMConnection& DCOMServer, QString& pStError)
{
    rtl::ExclusiveFile file = rtl::ExclusiveFile::open(FileNameOrig, rtl::ExclusiveFile::Read);
    const qint64 size = file.size();
    if (size > kMaxTransferBytes) {
        pStError = QStringLiteral("El archivo '%1' es demasiado grande para transferirlo en un solo mensaje "
                                  "(%2 bytes; el máximo es %3 bytes)")
                       .arg(FileNameOrig)
                       .arg(size)
                       .arg(kMaxTransferBytes);
        return false;
    }
    QFile stream;
    if (!stream.open(file.handle(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        throw rtl::EInOutError(
            QStringLiteral("Error al leer el archivo '%1': %2").arg(FileNameOrig, stream.errorString()));

    Variant response;
    const bool ok = messageStep(DCOMServer,
                                {Variant(QStringLiteral("PutFile")), Variant(rtl::ExtractFileName(FileNameOrig)),
                                 Variant(FileNameDest), StreamToByteArray(stream, size)},
                                response, pStError);
    stream.close();
    file.close();
    return ok;
}

bool TvxDCOMFileTransfer::GetFileFromServer(const QString& FileNameOrig, const QString& FileNameDest,
                                            remote::TDCOMConnection& DCOMServer, QString& pStError)
{
    pStError.clear();
    Variant response;
    if (!messageStep(DCOMServer, {Variant(QStringLiteral("GetFile")), Variant(FileNameOrig)}, response, pStError))
        return false;
    pStError.clear();
    if (!hasPayload(response)) {
        pStError = QStringLiteral("Error: Archivo no recuperado");
        return false;
    }
    ByteArrayToFile(FileNameDest, response.at(1));
    return true;
}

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
    for (const QString& line : list.split(lineEnd, Qt::SkipEmptyParts)) {
        const QString localFile = rtl::JoinPath(localDir, rtl::ExtractFileName(line));
        try {
            QString error;
            if (!GetFileFromServer(line, localFile, DCOMServer, error))
                ++failed;
        } catch (const std::exception&) {
            ++failed; // counted; the other files still come
        }
    }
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
