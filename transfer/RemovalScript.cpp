// The folder removal script: a small sh script beside the folder that removes it and
// then itself, run in a session of its own so the server never waits for it.
#include "uTvxDCOMFileTransfer.h"

#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A single-quoted sh word: nothing inside it is special except the quote itself,
// which is closed, escaped and reopened.
QByteArray shellQuote(const QByteArray& word)
{
    QByteArray out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// Starts `sh script` detached: the intermediate shell runs in a new session, puts the
// script in the background and exits at once, so it is reaped here and the script
// itself is adopted by init. No descriptor of the server leaks into it.
void startDetached(const QByteArray& script)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "/bin/sh \"$1\" </dev/null >/dev/null 2>&1 &";
    char argv0[] = "sh";
    QByteArray scriptArg = script;
    char* argv[] = {sh, dashC, command, argv0, scriptArg.data(), nullptr};
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw rtl::EInOutError(QStringLiteral("No se puede iniciar el guion de borrado '%1': %2")
                                   .arg(QFile::decodeName(script), QString::fromLocal8Bit(std::strerror(rc))));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void DeleteDirByScript(const QString& folder)
{
    if (!rtl::DirectoryExists(folder))
        return;
    QString path = folder;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    const QString name = path.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    QString parent = path.left(slash);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    // The script changes into this folder, so it must not depend on the server's own.
    parent = QFileInfo(parent).absoluteFilePath();

    const QString scriptName = QLatin1Char('_') + name + QLatin1String(".sh");
    const QString scriptPath = parent.endsWith(QLatin1Char('/')) ? parent + scriptName
                                                                 : parent + QLatin1Char('/') + scriptName;

    // Without "|| exit" a failed cd would run the removal in the wrong folder.
    QByteArray text = "#!/bin/sh\n";
    text += "cd -- " + shellQuote(QFile::encodeName(parent)) + " || exit 1\n";
    text += "rm -rf -- " + shellQuote(QFile::encodeName(name)) + "\n";
    text += "rm -f -- " + shellQuote(QFile::encodeName(scriptName)) + "\n";
    text += "\n";

    rtl::ExclusiveFile file = rtl::ExclusiveFile::open(scriptPath, rtl::ExclusiveFile::Write);
    file.write(text);
    file.close();

    const QByteArray scriptBytes = QFile::encodeName(scriptPath);
    try {
        startDetached(scriptBytes);
    } catch (...) {
        // Nothing will run it, so it must not stay beside the folder.
        ::unlink(scriptBytes.constData());
        throw;
    }
}
