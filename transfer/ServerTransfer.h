#pragma once
// The server's answer to a transfer request: the handler chosen by the operation name,
// every path of the request kept inside the caller's own folder.
#include "ChunkQueue.h"
#include "ReceivedFile.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/Variant.h"
#include <QString>

#include <string>
#include <thread>

namespace transfer {

// A path of a request resolved inside a user's folder, or the reason it is refused.
struct ConfinedPath
{
    QString path;  // absolute, '/' separators, no "." or ".." parts
    QString error; // empty when allowed
    bool ok() const { return error.isEmpty(); }
};

// Resolves `wirePath` (backslashes are separators; relative means inside the folder)
// against `userFolder` (absolute and canonical). Refused: a control character (NUL
// included), a ".." part, a drive letter,
// an absolute path outside the folder, a path that leads out through a symbolic link
// (or passes a dangling one), and, unless `allowFolderItself`, the folder itself.
ConfinedPath confinePath(const QString& wirePath, const QString& userFolder, bool allowFolderItself);

// Answers one request of `Generic` for the caller whose folder is `userFolder` (created
// when missing): status 0 or 1, `response` an array whose element 0 is the error text
// followed by the handler's payload. An operation no handler serves, a request that is
// not an array, a refused path, a "DeleteServerDir" whose folder is missing or not text
// and a "GetFile" whose answer would not fit in a message of `maxMessageBytes` (-1:
// unbounded) are answered with status 1; nothing is touched then.
qint32 answerTransfer(const rtl::Variant& request, rtl::Variant& response, const QString& userFolder,
                      qint64 maxMessageBytes = -1);

// Steps of the handlers that the chunked calls share. uploadTarget: the file "PutFile"
// writes for its request, with its folder created (rtl::EInOutError when it cannot be).
// openForSending: the file "GetFile" sends, opened with no sharing: 0, or 1 and its text.
QString uploadTarget(const rtl::Variant& pDataIn, const QString& pRutaDefault);
qint32 openForSending(const QString& path, rtl::ExclusiveFile& file, QString& error);

// The server side of ReadFile: the file a "GetFile" of `wirePath` would send, with the
// same confinement, checks, statuses and texts, read by a thread of its own one chunk
// ahead of the chunk that travels.
class FileSender
{
public:
    FileSender() = default;
    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;
    ~FileSender();

    // 0 with the file open (no sharing) and its first chunk on its way, or 1 and the
    // text of "GetFile".
    qint32 open(const QString& wirePath, const QString& userFolder, QString& error);
    qint64 size() const { return m_size; }
    // The next chunk (remote::kFileChunkBytes at most), swapped into `chunk`, whose buffer
    // is kept for reuse; 0 once `size()` bytes are read. rtl::EInOutError when the read
    // fails or the file ends early.
    qint64 next(std::string& chunk);

private:
    void readAll();
    void stop();

    rtl::ExclusiveFile m_file;
    qint64 m_size = 0;
    ChunkQueue m_queue{1};
    std::thread m_reader;
};

// The server side of WriteFile: the target a "PutFile" to `wirePath` would write, with
// the same confinement, checks, statuses and texts, written whole or not at all
// (ReceivedFile).
class FileReceiver
{
public:
    // 0 ready to write, or 1 and the text of "PutFile".
    qint32 open(const QString& wirePath, const QString& userFolder, QString& error);
    // The next bytes, taken by swapping (see ReceivedFile::take). rtl::EInOutError when
    // the bytes cannot be written.
    void write(std::string& chunk) { m_file.take(chunk); }
    qint64 written() const { return m_file.size(); }
    // Replaces the target in one step once every byte is written; rtl::EInOutError (and
    // nothing kept) on failure.
    void commit() { m_file.commit(); }

private:
    ReceivedFile m_file;
};

} // namespace transfer
