#pragma once
// A running process's peak resident memory (VmHWM of /proc/PID/status), for the benchmark
// programs that watch a server or themselves while it runs; a finished child's is
// Spawn.h's ru_maxrss.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace bench {

// In KiB; -1 when it cannot be read. `pid` is a process id or "self".
inline long peakRssKiB(const QString& pid = QStringLiteral("self"))
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a process's peak over from its present size, so that what came before (a
// login's password hashing holds 64 MiB) does not stand for what is measured next.
inline bool resetPeak(const QString& pid = QStringLiteral("self"))
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace bench
