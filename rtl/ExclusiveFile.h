#pragma once
// Opening a file "with no sharing": open plus an exclusive non-blocking flock. Fails
// with EInOutError when another holder has the lock, or when another process of this
// user has the file open for writing (as /proc shows). A file opened for writing is
// truncated only after the lock is held, so a failed open changes nothing.
#include <QString>
#include <QByteArray>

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

} // namespace rtl
