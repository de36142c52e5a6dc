#pragma once
// Opening a file "with no sharing": open plus an exclusive non-blocking flock. Fails
// with EInOutError when another holder has the lock, or when another process of this
// user has the file open for writing (as /proc shows). A file opened for writing is
// truncated only after the lock is held, so a failed open changes nothing.
#include <QString>
#include <QByteArray>
#include <QStringList>

namespace rtl {

class ExclusiveFile
{
public:
    enum Mode {
        Read,
        Write /* create or truncate */,
        ReadWrite /* create, keep contents */,
        CreateNew /* create; refused when the name exists */
    };

    ExclusiveFile() = default;
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    // EInOutError with a Spanish message naming the file when it cannot be opened.
    static ExclusiveFile open(const QString& path, Mode mode);
    // True when open(path, mode) would succeed now; changes nothing.
    static bool canOpen(const QString& path, Mode mode);

    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    qint64 size() const;
    // Whole reads and writes; EInOutError on failure.
    QByteArray readAll();
    void write(const char* data, qint64 len);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    void close();

private:
    friend class AtomicFile;
    int m_fd = -1;
    QString m_path;
};

// A whole file written under a unique temporary name beside its target and put in the
// target's place in one step, so a reader only ever sees the old file or the complete
// new one. While it lives, an existing target is held open with no sharing (as
// ExclusiveFile::open does), so a file in use elsewhere is refused before anything is
// written. The temporary file is created exclusively (never an existing one), with the
// target's permissions when the target exists. commit() flushes it to the disk and
// renames it over the target; failing there, discard() or destruction without commit
// removes the temporary file and leaves the target as it was. Errors are EInOutError
// with a Spanish text naming the file and the system's reason.
class AtomicFile
{
public:
    AtomicFile() = default;
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    static AtomicFile open(const QString& target);

    bool isOpen() const { return m_temp.isOpen(); }
    int handle() const { return m_temp.handle(); }
    const QString& targetPath() const { return m_target; }
    const QString& temporaryPath() const { return m_tempPath; }
    void write(const char* data, qint64 len);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    void commit();
    void discard() noexcept;

    // The name a temporary file of `target` gets: ".NAME.~PID-RANDOM.part" in its folder
    // (NAME shortened when the whole would be too long for the file system).
    static QString temporaryPathFor(const QString& target);
    // True for a file name (no folder) of that form: such files are never listed or served.
    static bool isTemporaryName(const QString& fileName);
    // Removes the temporary files under `folder` (and, with `subfolders`, under its
    // subfolders) that no live AtomicFile holds (their process ended before commit or
    // discard); returns their paths.
    static QStringList removeStale(const QString& folder, bool subfolders = true);

private:
    ExclusiveFile m_targetHold;
    ExclusiveFile m_temp;
    QString m_target;
    QString m_tempPath;
};

} // namespace rtl
