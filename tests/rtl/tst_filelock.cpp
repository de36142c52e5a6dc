// The exclusive open against a second real process holding the file.
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using rtl::ExclusiveFile;

Q_DECLARE_METATYPE(ExclusiveFile::Mode)

namespace {

const QByteArray kOriginal = "contenido original\r\nsegunda línea\r\n";

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<no se pudo leer>");
    return f.readAll();
}

// A second process holding `path` in the given way until it is stopped.
class Holder
{
public:
    // "flock", "write", "read", "exclusive" (the helper program) or "flock-command" (util-linux flock).
    bool start(const QString& how, const QString& path)
    {
        if (how == QLatin1String("flock-command")) {
            const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
            if (flock.isEmpty())
                return false;
            m_proc.start(flock, {QStringLiteral("-x"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo ready; cat >/dev/null")});
        } else {
            m_proc.start(QStringLiteral(FILELOCK_HOLDER), {how, path});
        }
        if (!m_proc.waitForStarted(10000))
            return false;
        while (!m_proc.canReadLine()) {
            if (!m_proc.waitForReadyRead(10000))
                return false;
        }
        return m_proc.readLine().trimmed() == "ready";
    }

    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(10000);
        }
    }

    ~Holder() { stop(); }

private:
    QProcess m_proc;
};

} // namespace

class TestFileLock : public QObject
{
    Q_OBJECT

private slots:
    void refusedWhileAnotherProcessHolds_data();
    void refusedWhileAnotherProcessHolds();
    void readerElsewhereDoesNotBlock();
    void secondOpenInSameProcessRefused();
    void writeTruncatesAndReadWriteKeeps();
    void missingFiles();
    void canOpenChangesNothing();
    void folderIsRefused();
};

void TestFileLock::refusedWhileAnotherProcessHolds_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<ExclusiveFile::Mode>("mode");
    const struct {
        const char* name;
        ExclusiveFile::Mode mode;
    } modes[] = {{"read", ExclusiveFile::Read}, {"write", ExclusiveFile::Write}, {"readwrite", ExclusiveFile::ReadWrite}};
    for (const char* holder : {"flock", "flock-command", "exclusive", "write"}) {
        for (const auto& m : modes)
            QTest::addRow("%s holds, open %s", holder, m.name) << QString::fromLatin1(holder) << m.mode;
    }
}

void TestFileLock::refusedWhileAnotherProcessHolds()
{
    QFETCH(QString, holder);
    QFETCH(ExclusiveFile::Mode, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("datos.txt"));
    writeFile(path, kOriginal);

    Holder h;
    if (!h.start(holder, path)) {
        if (holder == QLatin1String("flock-command"))
            QSKIP("util-linux flock no está disponible");
        QFAIL("el proceso que retiene el archivo no arrancó");
    }

    QVERIFY(!ExclusiveFile::canOpen(path, mode));
    try {
        ExclusiveFile f = ExclusiveFile::open(path, mode);
        QFAIL("la apertura exclusiva debía fallar");
    } catch (const rtl::EInOutError& e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("en uso")), qPrintable(e.message()));
    }
    // A refused open, in Write mode too, leaves the other holder's file as it was.
    QCOMPARE(readFile(path), kOriginal);

    h.stop();
    QVERIFY(ExclusiveFile::canOpen(path, mode));
    ExclusiveFile f = ExclusiveFile::open(path, mode);
    QVERIFY(f.isOpen());
}

void TestFileLock::readerElsewhereDoesNotBlock()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("leido.txt"));
    writeFile(path, kOriginal);
    Holder h;
    QVERIFY(h.start(QStringLiteral("read"), path));
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::ReadWrite));
    ExclusiveFile f = ExclusiveFile::open(path, ExclusiveFile::ReadWrite);
    QCOMPARE(f.readAll(), kOriginal);
}

void TestFileLock::secondOpenInSameProcessRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("propio.txt"));
    writeFile(path, kOriginal);

    ExclusiveFile first = ExclusiveFile::open(path, ExclusiveFile::Read);
    QVERIFY(!ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, ExclusiveFile::open(path, ExclusiveFile::Write));
    QCOMPARE(readFile(path), kOriginal);

    // The lock moves with the object and goes with close().
    ExclusiveFile moved = std::move(first);
    QVERIFY(!first.isOpen());
    QVERIFY(!ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    moved.close();
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    {
        ExclusiveFile scoped = ExclusiveFile::open(path, ExclusiveFile::Read);
    }
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Read));
}

void TestFileLock::writeTruncatesAndReadWriteKeeps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("salida.txt"));
    writeFile(path, kOriginal);
    {
        ExclusiveFile f = ExclusiveFile::open(path, ExclusiveFile::ReadWrite);
        QCOMPARE(f.size(), qint64(kOriginal.size()));
        QCOMPARE(f.readAll(), kOriginal);
    }
    QCOMPARE(readFile(path), kOriginal);
    {
        ExclusiveFile f = ExclusiveFile::open(path, ExclusiveFile::Write);
        QCOMPARE(f.size(), qint64(0));
        f.write(QByteArray("nuevo"));
        QCOMPARE(f.size(), qint64(5));
        f.close();
    }
    QCOMPARE(readFile(path), QByteArray("nuevo"));
}

void TestFileLock::missingFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nuevo.txt"));
    try {
        ExclusiveFile::open(path, ExclusiveFile::Read);
        QFAIL("un archivo inexistente no se abre para lectura");
    } catch (const rtl::EInOutError& e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(path));

    {
        ExclusiveFile f = ExclusiveFile::open(path, ExclusiveFile::Write);
        f.write("abc", 3);
    }
    QCOMPARE(readFile(path), QByteArray("abc"));

    const QString inMissingFolder = dir.filePath(QStringLiteral("no/existe.txt"));
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, ExclusiveFile::open(inMissingFolder, ExclusiveFile::ReadWrite));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
}

void TestFileLock::canOpenChangesNothing()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("falta.txt"));
    QVERIFY(!ExclusiveFile::canOpen(missing, ExclusiveFile::Read));
    QVERIFY(ExclusiveFile::canOpen(missing, ExclusiveFile::Write));
    QVERIFY(ExclusiveFile::canOpen(missing, ExclusiveFile::ReadWrite));
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!ExclusiveFile::canOpen(dir.filePath(QStringLiteral("no/falta.txt")), ExclusiveFile::Write));

    const QString path = dir.filePath(QStringLiteral("existe.txt"));
    writeFile(path, kOriginal);
    const QDateTime modified = QFileInfo(path).lastModified();
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Write));
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    QCOMPARE(readFile(path), kOriginal);
    QCOMPARE(QFileInfo(path).lastModified(), modified);

    // Read-only file: readable, not writable.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    if (::geteuid() != 0) {
        QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Read));
        QVERIFY(!ExclusiveFile::canOpen(path, ExclusiveFile::Write));
        QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, ExclusiveFile::open(path, ExclusiveFile::Write));
        QCOMPARE(readFile(path), kOriginal);
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestFileLock::folderIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(!ExclusiveFile::canOpen(dir.path(), ExclusiveFile::Read));
    try {
        ExclusiveFile::open(dir.path(), ExclusiveFile::Read);
        QFAIL("una carpeta no se abre como archivo");
    } catch (const rtl::EInOutError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("carpeta")), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
