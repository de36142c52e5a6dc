// The folder removal: a small sh script that changes into the folder's parent and removes
// the folder, run in a session of its own so the server never waits for it. The script
// reaches the shell through a pipe, never as a file: a file beside the folder sits where
// its user can write, and could be swapped between being written and being run.
#include "uTvxDCOMFileTransfer.h"

#include "rtl/Exceptions.h"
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

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void cannotStart(int err)
{
    throw rtl::EInOutError(QStringLiteral("No se puede iniciar el guion de borrado: %1").arg(systemError(err)));
}

// Closes a descriptor once, however the function is left.
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The script, whole, in a pipe whose write end is closed: its reader gets it all and
// then the end of the input. The read end, close-on-exec, above the standard streams.
int scriptPipe(const QByteArray& script)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        cannotStart(errno);
    Descriptor readEnd{fds[0]};
    Descriptor writeEnd{fds[1]};
    qsizetype done = 0;
    while (done < script.size()) {
        const ssize_t n = ::write(writeEnd.fd, script.constData() + done, size_t(script.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Non-blocking: a script the pipe cannot hold fails here instead of hanging.
        if (n < 0)
            cannotStart(errno);
        done += n;
    }
    writeEnd.reset();
    const int fd = ::fcntl(readEnd.fd, F_DUPFD_CLOEXEC, 10);
    if (fd < 0)
        cannotStart(errno);
    return fd;
}

// Starts `sh` on the script of `scriptFd`, detached: the intermediate shell runs in a new
// session, puts the script's shell in the background and exits at once, so it is reaped
// here and the script's shell is adopted by init. The script arrives as descriptor 3
// (read as /dev/fd/3, which names the pipe, not a place in the file system); the standard
// streams are /dev/null and no other descriptor of the server leaks into it.
void startDetached(int scriptFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, scriptFd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "/bin/sh /dev/fd/3 </dev/null >/dev/null 2>&1 &";
    char* argv[] = {sh, dashC, command, nullptr};
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        cannotStart(rc);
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

    // Without "|| exit" a failed cd would run the removal in the wrong folder. The
    // descriptor the script came on is closed first, so the removal does not inherit it.
    QByteArray text = "exec 3<&-\n";
    text += "cd -- " + shellQuote(QFile::encodeName(parent)) + " || exit 1\n";
    text += "rm -rf -- " + shellQuote(QFile::encodeName(name)) + "\n";
    text += "\n";

    Descriptor script{scriptPipe(text)};
    startDetached(script.fd);
}
