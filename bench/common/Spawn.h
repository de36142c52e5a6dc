#pragma once
// One run of another program for the benchmark programs: its wall time, its own peak
// memory (ru_maxrss of the child) and its exit code; standard output discarded.
#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

struct Timed
{
    double seconds = -1; // -1: it could not be started or waited for
    long maxRssKb = 0;
    int rc = -1; // its exit code, -1 when it did not exit
};

inline Timed spawnTimed(const QStringList& argv)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Timed out;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            out.seconds = double(t.nsecsElapsed()) / 1e9;
            out.maxRssKb = usage.ru_maxrss;
            out.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return out;
}

} // namespace bench
