// Path confinement of the transfer calls, on a small tree with symbolic links inside the
// user's folder and leading out of it: whatever path confinePath accepts, the kernel
// itself resolves inside that folder (and never to the folder itself where that is
// refused), and the name the system would see is the one that was checked. An "@" in the
// input stands for the tree's root, so absolute paths can be tried as well.
#include "transfer/ServerTransfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fault(const char* what, const QString& wire, const QString& path)
{
    std::fprintf(stderr, "%s\n  entrada: %s\n  aceptada como: %s\n", what, qUtf8Printable(wire), qUtf8Printable(path));
    std::abort();
}

void makeLink(const QString& target, const QString& link)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
        std::abort();
}

void makeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
}

// The tree: root/{ana,beto,fuera.txt}; ana is the user's folder. Links inside ana lead
// out (to the root, to beto, to a file of beto, relatively), stay inside (absolute and
// relative, to ana itself), dangle (inside and outside) or loop.
struct Tree
{
    QTemporaryDir dir{QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/fuzz_confinement-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/fuzz_confinement-XXXXXX")};
    QString root, ana;

    Tree()
    {
        root = QDir(dir.path()).canonicalPath();
        ana = root + QStringLiteral("/ana");
        const QString beto = root + QStringLiteral("/beto");
        if (root.isEmpty() || !QDir().mkpath(ana + QStringLiteral("/sub/hondo")) || !QDir().mkpath(beto))
            std::abort();
        makeFile(ana + QStringLiteral("/sub/a.txt"));
        makeFile(beto + QStringLiteral("/secreto.txt"));
        makeFile(root + QStringLiteral("/fuera.txt"));
        makeLink(root, ana + QStringLiteral("/salida"));
        makeLink(beto, ana + QStringLiteral("/hacia-beto"));
        makeLink(beto + QStringLiteral("/secreto.txt"), ana + QStringLiteral("/enlace.txt"));
        makeLink(QStringLiteral("../beto"), ana + QStringLiteral("/rel"));
        makeLink(QStringLiteral("../../fuera.txt"), ana + QStringLiteral("/sub/arriba.txt"));
        makeLink(QStringLiteral(".."), ana + QStringLiteral("/sub/padre"));
        makeLink(QStringLiteral("../.."), ana + QStringLiteral("/sub/hondo/abuelo"));
        makeLink(QStringLiteral("../../.."), ana + QStringLiteral("/sub/hondo/fuera"));
        makeLink(ana + QStringLiteral("/sub"), ana + QStringLiteral("/dentro"));
        makeLink(QStringLiteral("sub/a.txt"), ana + QStringLiteral("/relativo.txt"));
        makeLink(ana, ana + QStringLiteral("/yo"));
        makeLink(QStringLiteral("."), ana + QStringLiteral("/punto"));
        makeLink(root + QStringLiteral("/nuevo.txt"), ana + QStringLiteral("/roto"));
        makeLink(QStringLiteral("sub/nuevo.txt"), ana + QStringLiteral("/roto-dentro"));
        makeLink(QStringLiteral("bucle"), ana + QStringLiteral("/bucle"));
        makeLink(QStringLiteral("/"), ana + QStringLiteral("/raiz"));
    }
};

// Where the kernel puts `path`: its deepest part that exists, opened (links followed) and
// named by the kernel, with the parts below it, which do not exist, appended. Nothing when
// the kernel refuses the path as it stands (too long, a file used as a folder, a loop):
// no call can then reach anything through it. Empty when a part that exists leads to
// nothing (a dangling link), where a created file would land wherever the link points.
std::optional<QString> kernelResolution(const QByteArray& path)
{
    QByteArray probe = path;
    QByteArray rest;
    for (;;) {
        struct stat st;
        if (::lstat(probe.constData(), &st) == 0)
            break;
        if (errno != ENOENT)
            return std::nullopt;
        const qsizetype slash = probe.lastIndexOf('/');
        if (slash <= 0)
            return QString();
        rest.prepend(probe.mid(slash));
        probe.truncate(slash);
    }
    const int fd = ::open(probe.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::optional<QString>(QString()) : std::nullopt;
    char buffer[PATH_MAX + 1];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), buffer, PATH_MAX);
    ::close(fd);
    if (n <= 0)
        std::abort();
    QByteArray real(buffer, n);
    if (real == "/")
        real.clear();
    return QFile::decodeName(real + rest);
}

void check(const QString& wire, const Tree& tree, bool allowFolderItself)
{
    const transfer::ConfinedPath c = transfer::confinePath(wire, tree.ana, allowFolderItself);
    if (!c.ok())
        return;
    for (QChar ch : c.path) {
        if (ch.category() == QChar::Other_Control)
            fault("ruta aceptada con un carácter de control", wire, c.path);
    }
    const QByteArray native = QFile::encodeName(c.path);
    // The system reads a name up to its first NUL.
    if (native.contains('\0'))
        fault("ruta aceptada con un NUL: el sistema vería otra", wire, c.path);
    if (!native.startsWith('/'))
        fault("ruta aceptada que no es absoluta", wire, c.path);
    const std::optional<QString> resolved = kernelResolution(native);
    if (!resolved)
        return;
    const QString& real = *resolved;
    if (real.isEmpty())
        fault("ruta aceptada que pasa por un enlace que no lleva a ninguna parte", wire, c.path);
    if (real == tree.ana) {
        if (!allowFolderItself)
            fault("la carpeta del usuario aceptada donde no se permite", wire, c.path);
    } else if (!real.startsWith(tree.ana + QLatin1Char('/'))) {
        fault(qPrintable(QStringLiteral("ruta aceptada que el sistema resuelve fuera de la carpeta: ") + real), wire,
              c.path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Tree tree;
    QString wire = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    wire.replace(QLatin1Char('@'), tree.root);
    check(wire, tree, false);
    check(wire, tree, true);
    return 0;
}
