// The INI reader: any file reads without fault, and a key found under one spelling of
// its section and name is found with the same value under any other.
#include "rtl/IniFile.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In memory where there is such a folder: rewriting a file on disk each run costs
    // the disk's time, not the reader's.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_ini-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_ini-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("Textos.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const rtl::TIniFile ini(path);
    const QStringList sections = ini.ReadSections();
    for (const QString& s : sections) {
        bool ascii = true;
        for (QChar c : s)
            ascii = ascii && c.unicode() < 128;
        if (!ascii)
            continue; // letter case beyond ASCII need not map one to one
        if (!ini.SectionExists(s.toUpper()) || !ini.SectionExists(s.toLower()))
            std::abort();
        const QString v = ini.ReadString(s, QStringLiteral("Formato"), QStringLiteral("\x01"));
        if (ini.ReadString(s.toUpper(), QStringLiteral("FORMATO"), QStringLiteral("\x01")) != v)
            std::abort();
        ini.ReadInteger(s, QStringLiteral("Version"), 0);
        ini.ReadBool(s, QStringLiteral("Activo"), false);
    }
    return 0;
}
