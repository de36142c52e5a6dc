/*
 * Obtains the password from the first source that applies: standard input, a file, ZALMOR_PASSWORD
 * or a question on the terminal. ReadPassword makes the choice, and a source that was asked for
 * and fails raises EGeneralError instead of passing to the next. Text from input, file and
 * terminal goes through firstLine, so a line end never becomes part of the password.
 */
#include "cli/Password.h"
#include "rtl/Exceptions.h"
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// Does not return, and closes nothing: callers close their descriptor first.
[[noreturn]] void fail(const QString& text)
{
    throw rtl::EGeneralError(text);
}

// Drops the line end (LF or CR LF) that a file or a terminal adds.
QString firstLine(const std::string& bytes)
{
    std::string line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

// Reads one byte at a time so that nothing after the line end is taken from the descriptor; what
// follows stays there for a later reader.
std::string readLineFd(int fd)
{
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

// A signal handler receives just the signal's number, so prompt leaves the terminal and its
// settings here.
int g_ttyFd = -1;
termios g_saved{};

// Brings the echo back, then raises the signal again with its default action, so the process still
// ends by that signal.
void restoreTerminal(int sig)
{
    tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

QString prompt(const QString& user)
{
    // The controlling terminal itself, so the question works with standard input and output
    // redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(QStringLiteral("No hay de dónde leer la clave: use --password-stdin, --password-file "
                            "o ZALMOR_PASSWORD cuando no hay terminal"));
    const QByteArray ask = QStringLiteral("Clave de %1: ").arg(user).toUtf8();
    (void)!::write(fd, ask.constData(), size_t(ask.size()));
    termios saved{};
    const bool isTerminal = tcgetattr(fd, &saved) == 0;
    struct sigaction onStop
    {
    }, oldInt{}, oldTerm{};
    if (isTerminal) {
        // These are filled before the handlers are installed, and the handlers before the echo
        // goes off, so an interrupt at any step finds what it must restore.
        g_ttyFd = fd;
        g_saved = saved;
        onStop.sa_handler = restoreTerminal;
        sigaction(SIGINT, &onStop, &oldInt);
        sigaction(SIGTERM, &onStop, &oldTerm);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, the Enter key is still echoed and the cursor moves to a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const std::string line = readLineFd(fd);
    if (isTerminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        g_ttyFd = -1;
    }
    ::close(fd);
    return firstLine(line);
}

// unsetenv only drops the entry from the list: its bytes stay where the process got
// them, and /proc/PID/environ shows them to the end. Every copy is overwritten first.
void eraseFromEnvironment(const char* name)
{
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            ::explicit_bzero(*entry + length + 1, std::strlen(*entry + length + 1));
    ::unsetenv(name);
}

} // namespace

QString ReadPasswordFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // A symbolic link as the last part of the path is refused, and a FIFO without a writer does
    // not block the open.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        fail(QStringLiteral("No se pudo abrir el archivo de clave %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {
    };
    // Asks about the open descriptor, not the path, so the file checked is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("El archivo de clave %1 no es un archivo regular").arg(path));
    }
    // The mask covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        fail(QStringLiteral("El archivo de clave %1 debe ser suyo y sin permisos para el grupo ni "
                            "para otros (chmod 600)")
                 .arg(path));
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, size_t(n));
        if (bytes.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    return firstLine(bytes);
}

QString ReadPassword(const PasswordSource& source, const QString& user)
{
    if (source.fromStdin) {
        const QString password = firstLine(readLineFd(STDIN_FILENO));
        // An empty input is a script that forgot to pipe the password: no login is tried.
        if (password.isEmpty())
            fail(QStringLiteral("No se leyó ninguna clave de la entrada estándar (--password-stdin)"));
        return password;
    }
    if (!source.file.isEmpty())
        return ReadPasswordFile(source.file);
    if (const char* env = std::getenv("ZALMOR_PASSWORD")) {
        // Copied before the erase, which overwrites the bytes env points to. A variable set but
        // empty gives an empty password, without a prompt.
        const QString password = QString::fromUtf8(env);
        eraseFromEnvironment("ZALMOR_PASSWORD");
        return password;
    }
    return prompt(user);
}

} // namespace cli
