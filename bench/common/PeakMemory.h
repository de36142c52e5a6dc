#pragma once
// A running process's peak resident memory (VmHWM of /proc/PID/status), for the benchmark
// programs that watch a server or themselves while it runs; a finished child's is
// Spawn.h's ru_maxrss.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace bench {

// A figure in KiB of /proc/PID/status ("VmHWM:", "VmRSS:"); -1 when it cannot be read.
// `pid` is a process id or "self".
inline long statusKiB(const char* key, const QString& pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline long peakRssKiB(const QString& pid = QStringLiteral("self"))
{
    return statusKiB("VmHWM:", pid);
}

// The resident size now.
inline long residentKiB(const QString& pid = QStringLiteral("self"))
{
    return statusKiB("VmRSS:", pid);
}

// Starts a process's peak over from its present size, so that what came before (a
// login's password hashing holds 64 MiB) does not stand for what is measured next.
inline bool resetPeak(const QString& pid = QStringLiteral("self"))
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace bench
