#pragma once
// Whole-file transfer between the client and the application server over the
// late-bound method `Generic`: the client operations and the server handlers.
//
// Transfer request: an array whose element 0 is the operation name ("PutFile",
// "GetFile", "GetFileList", "DeleteServerFile", "DeleteServerDir") followed by its
// arguments; response: an array whose element 0 is the error text and element 1 the
// payload (byte array or file list text). Through `Generic` a file travels whole in one
// message; the client operations move files in chunks through the server's ReadFile and
// WriteFile instead, with the same outcomes, and fall back to `Generic` only for a
// server that lacks them.
#include "rtl/Variant.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;
namespace remote {
class TDCOMConnection;
}

// The module's local view of a file's bytes.
using TByteArray = QByteArray;

// Largest file that travels in one `Generic` message. Protobuf refuses messages of 2 GiB
// and more (the whole message counts), so the bound keeps 1 MiB for names and framing.
// Files sent in chunks have no such bound.
inline constexpr qint64 kMaxTransferBytes = Q_INT64_C(0x7FFFFFFF) + 1 - 1024 * 1024;

// An interface file travels with its control: the same path followed by this. The server
// writes it, the run downloads it; to the transfer calls it is a file like any other.
inline const QString kControlSuffix = QStringLiteral(".control.json");

// A byte-array variant of `count` bytes read from the stream's current position.
// Raises rtl::EInOutError when the stream ends or fails before `count` bytes, and
// when `count` exceeds kMaxTransferBytes.
rtl::Variant StreamToByteArray(QIODevice& stream, qint64 count);
// Creates or replaces the file at `path` with exactly `bytes`: written beside it under a
// temporary name while the existing file is held with no sharing, then put in its place
// in one step (rtl::AtomicFile). Raises rtl::EInOutError when it cannot be opened or
// written; the existing file is then left as it was and no temporary file remains.
void ByteArrayToFile(const QString& path, const rtl::Variant& bytes);
void ByteArrayToFile(const QString& path, const TByteArray& bytes);

// Appends to `list` the entries of `folder` that are not folders (FIFOs, sockets and
// dangling links included; temporary files of rtl::AtomicFile left out) whose names
// match `pattern` ("*.*" and "*" match every name), each as the folder (with a trailing
// '/') followed by the name,
// sorted by name; with `includeFolders` the folder itself first. With `recursive`,
// then the same for each subfolder whose name does not begin with a full stop
// (symbolic links to folders are not followed). Raises rtl::EInOutError when the
// folder cannot be read.
void ListFilesInDir(const QString& folder, const QString& pattern, bool recursive, QStringList& list,
                    bool includeFolders);

// Removes `folder` with everything in it through a POSIX sh script handed to /bin/sh
// through a pipe (no file is written), started detached in a session of its own; it
// changes into the folder's parent and removes the folder, and nothing else there.
// Returns as soon as the script is started. A missing folder, or a path without a
// '/', does nothing. Raises rtl::EInOutError when the script cannot be started.
void DeleteDirByScript(const QString& folder);

// The file-transfer component. It holds no state: every operation is class-level.
class TvxDCOMFileTransfer : public QObject
{
public:
    explicit TvxDCOMFileTransfer(QObject* owner = nullptr) : QObject(owner) {}

    // Server handlers. `pDataIn` is the request without its operation name. Each
    // begins with result 0, `pStError` empty and `pDataOut` an array with no elements;
    // results are 0 (success) or 1 (failure, reason in `pStError`). A non-empty
    // `pRutaDefault` confines where "PutFile" writes and "DeleteServerFile" deletes.
    // SendFileToClient and DeleteFileInServer raise when `pDataIn` has no element 0.
    static qint32 ReciveFileFromClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError,
                                       const QString& pRutaDefault);
    static qint32 SendFileToClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError);
    static qint32 DeleteFileInServer(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError,
                                     const QString& pRutaDefault);
    static qint32 DeleteDirInServer(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError);
    static qint32 SendFileListToClient(const rtl::Variant& pDataIn, rtl::Variant& pDataOut, QString& pStError);

    // Client operations on an open connection (not owned). A failure the server
    // reports leaves its text in `pStError`; errors of the local file layer, of the
    // connection and of the call itself propagate to the caller.
    // True when the server stored the file (whole: a transfer that breaks off leaves
    // nothing under the destination name). On success `pStError` is left as passed.
    static bool SendFileToServer(const QString& FileNameOrig, const QString& FileNameDest,
                                 remote::TDCOMConnection& DCOMServer, QString& pStError);
    // True when the file was received and written whole to `FileNameDest`, whose folder
    // must exist; it is written under a temporary name beside it and replaced in one
    // step, so a transfer that breaks off leaves an older file as it was. Before it writes,
    // the temporary files of that folder that no live writer holds (a download killed
    // halfway) are removed.
    static bool GetFileFromServer(const QString& FileNameOrig, const QString& FileNameDest,
                                  remote::TDCOMConnection& DCOMServer, QString& pStError);
    // True when the server answered success; `pStError` is then left as passed.
    static bool DeleteServerFile(const QString& ServerFileName, remote::TDCOMConnection& DCOMServer, QString& pStError);
    // True when the server started the removal (it finishes after the answer).
    static bool DeleteServerDir(const QString& ServerDirName, remote::TDCOMConnection& DCOMServer, QString& pStError);
    // The file list text: one full server path per line, each ended by CR LF.
    static QString GetFileListFromServer(const QString& DirOrig, remote::TDCOMConnection& DCOMServer,
                                         QString& pStError);
    // Downloads every file of a server folder into `pRutaLocal` (or, with
    // `pConservaRutaBase`, into its subfolder named after the server folder's last
    // name, which is returned). When every file arrived and `pEliminaEnElServer` is
    // set, the server folder is then deleted. Raises rtl::EGeneralError with the
    // server's text when the folder cannot be listed.
    static QString DownloadFilesFromServerDir(remote::TDCOMConnection& DCOMServer, const QString& pDirectorio,
                                              const QString& pRutaLocal, bool pEliminaEnElServer,
                                              bool pConservaRutaBase);
};
