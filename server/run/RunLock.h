#pragma once
// A run of procesar in progress, visible to every server that could start the same run.
// On PostgreSQL the run's key (and its file) is an advisory lock of the run's own
// database session: every server of the database sees it, and the database drops it when
// the server or its connection dies. On SQLite it is one marker file per registry key
// under "<root>/.en-curso", locked while the run lives; the lock goes with the process
// that holds it, so after a crash the marker is still there, unlocked, and tells the
// next start which runs were left unfinished.
#include <QList>
#include <QString>
#include <optional>

namespace server {

class SideConnection;

struct RunKeyText
{
    qint32 company = 0;
    qint32 session = 0;
    QString user;
    QString program;
    double processDate = 0; // the run's process date, as its log entries carry it
};

class RunLock
{
public:
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&&) = delete;
    RunLock(const RunLock&) = delete;
    ~RunLock(); // the run is over: its marker goes

    // Takes the key for this run; nothing when a live run (of this or another process)
    // holds it. rtl::EInOutError when the marker cannot be written.
    static std::optional<RunLock> acquire(const QString& outputRoot, const RunKeyText& key);
    // Takes the file a run writes, by its final path: runs of different keys may still
    // name one file (one run identifier sent from two sessions), and only one of them
    // may write it at a time. Nothing when a live run holds it; errors as acquire().
    static std::optional<RunLock> acquireFile(const QString& outputRoot, const QString& finalPath);
    // The keys of runs whose process ended while they ran; their markers (and those of
    // their files) are removed. Markers of live runs are left alone.
    static QList<RunKeyText> takeAbandoned(const QString& outputRoot);

    // The same on PostgreSQL, held by the session of `connection` (which must outlive the
    // lock); the file named by its path under the output root, the same on every machine.
    // Nothing when another session holds it; rtl::Exception when the database cannot be
    // asked.
    static std::optional<RunLock> acquire(SideConnection& connection, const RunKeyText& key);
    static std::optional<RunLock> acquireFile(SideConnection& connection, const QString& pathInRoot);
    // Only one session at a time holds this one: the look for runs left unfinished.
    static std::optional<RunLock> acquireCheck(SideConnection& connection);

private:
    RunLock(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    RunLock(SideConnection* connection, qint64 key) : m_connection(connection), m_key(key) {}
    static std::optional<RunLock> take(const QString& outputRoot, const QString& name, const QByteArray& text);
    static std::optional<RunLock> take(SideConnection& connection, const QByteArray& name);
    int m_fd = -1;
    QString m_path;
    SideConnection* m_connection = nullptr;
    qint64 m_key = 0;
};

} // namespace server
