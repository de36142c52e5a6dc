#pragma once
// A whole file written under a unique temporary name beside its target and put in the
// target's place in one step, so a reader only ever sees the old file or the complete
// new one. While it lives, an existing target is held open with no sharing (as
// ExclusiveFile::open does), so a file in use elsewhere is refused before anything is
// written. The temporary file is created exclusively (never an existing one), with the
// target's permissions when the target exists. commit() flushes it to the disk and
// renames it over the target; failing there, discard() or destruction without commit
// removes the temporary file and leaves the target as it was. Errors are EInOutError
// with a Spanish text naming the file and the system's reason.
#include "rtl/ExclusiveFile.h"
#include <QString>
#include <QStringList>

namespace rtl {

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
    // Puts what is written so far on the disk (commit() then has less to do); safe beside
    // a write() on another thread. EInOutError when the disk refuses it: the file must
    // then be discarded, since a later flush may not see the same failure.
    void flush() const;
    void commit();
    void discard() noexcept;

    // The name a temporary file of `target` gets: ".NAME.~HOST-PID-RANDOM.part" in its
    // folder, HOST this machine's name (NAME shortened when the whole would be too long
    // for the file system).
    static QString temporaryPathFor(const QString& target);
    // True for a file name (no folder) of that form, with or without HOST: such files are
    // never listed or served.
    static bool isTemporaryName(const QString& fileName);
    // Removes the temporary files under `folder` (and, with `subfolders`, under its
    // subfolders) that no live AtomicFile holds (their process ended before commit or
    // discard), on this machine or another that shares the folder; those of this process
    // are left to it. Returns their paths.
    static QStringList removeStale(const QString& folder, bool subfolders = true);

private:
    ExclusiveFile m_targetHold;
    ExclusiveFile m_temp;
    QString m_target;
    QString m_tempPath;
};

} // namespace rtl
