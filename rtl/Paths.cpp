#include "Paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace rtl {

namespace {
// Index of the last '\', '/' or ':' (drive colon), or -1.
qsizetype lastDelimiter(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            return i;
    }
    return -1;
}

qsizetype extensionDot(const QString& path)
{
    // A dot before the last delimiter belongs to a folder, so "a.b/c" has no extension.
    const qsizetype delim = lastDelimiter(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > delim ? dot : -1;
}
} // namespace

QString ExtractFileName(const QString& path)
{
    // Without a delimiter the index is -1, and mid(0) returns the whole text.
    return path.mid(lastDelimiter(path) + 1);
}

QString ExtractFilePath(const QString& path)
{
    return path.left(lastDelimiter(path) + 1);
}

QString ExtractFileDir(const QString& path)
{
    qsizetype i = lastDelimiter(path);
    // The separator goes only when an ordinary character precedes it: "C:\a\b.txt" gives "C:\a",
    // but "C:\b.txt" keeps "C:\" and "/b" keeps "/".
    if (i > 0 && (path.at(i) == QLatin1Char('\\') || path.at(i) == QLatin1Char('/')) &&
        path.at(i - 1) != QLatin1Char(':') && path.at(i - 1) != QLatin1Char('\\') && path.at(i - 1) != QLatin1Char('/'))
        return path.left(i);
    return path.left(i + 1);
}

QString ExtractFileExt(const QString& path)
{
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype dot = extensionDot(path);
    // ext is appended as given, so it must bring its own dot; an empty one just removes the
    // extension.
    return (dot < 0 ? path : path.left(dot)) + ext;
}

QString ExtractBaseName(const QString& path)
{
    const QString name = ExtractFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString JoinPath(const QString& dir, const QString& name)
{
    if (dir.isEmpty())
        return name;
    return dir + QLatin1Char('/') + name;
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    return fi.exists() && !fi.isDir();
}

bool DirectoryExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isDir();
}

bool ForceDirectories(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QDir().mkpath(path) && DirectoryExists(path);
}

bool ForcePrivateDirectories(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Each missing folder from the top down, so every one of them gets the mode.
    for (qsizetype end = full.indexOf(QLatin1Char('/'), 1);; end = full.indexOf(QLatin1Char('/'), end + 1)) {
        const QByteArray part = QFile::encodeName(end < 0 ? full : full.left(end));
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end < 0)
            break;
    }
    return DirectoryExists(full);
}

bool DeleteFile(const QString& path)
{
    return QFile::remove(path);
}

QString ZalmorHome()
{
    const QString env = qEnvironmentVariable("ZALMOR_HOME");
    if (!env.isEmpty())
        return env;
    return QDir::homePath() + QStringLiteral("/.config/zalmor");
}

QString TextosIniPath()
{
    return ZalmorHome() + QStringLiteral("/Version/Textos.ini");
}

} // namespace rtl
