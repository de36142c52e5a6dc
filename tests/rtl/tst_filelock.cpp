// The exclusive open against a second real process holding the file.
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/AtomicFile.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

using rtl::AtomicFile;
using rtl::ExclusiveFile;

// Sets the exclusive open and the atomic replacement of files against other holders of the same
// path. `Holder` runs a child process that opens or locks the file and reports when it has it; the
// tests then expect `ExclusiveFile` or `AtomicFile` to refuse, and to work again once the child is
// stopped. Contents are written and read back with plain `QFile`, apart from the classes under
// test. The tests share no state: they work in temporary folders of their own. The metatype
// declared here lets an open mode travel in a test data column.
Q_DECLARE_METATYPE(ExclusiveFile::Mode)

namespace {

const QByteArray kOriginal = "contenido original\r\nsegunda línea\r\n";

// `QFile`'s destructor closes and flushes at the end of the call, so a child process started
// afterwards sees the whole content. A failed check marks the test as failed but returns from this
// helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Asks for no lock, so it can read a file that another holder has locked: flock locks are
// advisory. An unreadable file gives a marker text, not an empty array, so it can't pass for an
// empty file in a comparison.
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
            // `flock` runs the shell with the lock held until `cat` sees the end of its input. So
            // this command follows the same protocol as the helper program: `ready` on a line,
            // then wait for stdin to close.
            m_proc.start(flock, {QStringLiteral("-x"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo ready; cat >/dev/null")});
        } else {
            m_proc.start(QStringLiteral(FILELOCK_HOLDER), {how, path});
        }
        if (!m_proc.waitForStarted(10000))
            return false;
        // Output can come in pieces: after `rea` alone no line can be read yet, so the loop waits
        // for more. A child that exits without a line makes `waitForReadyRead` return false; the
        // 10 s limit applies to each round.
        while (!m_proc.canReadLine()) {
            if (!m_proc.waitForReadyRead(10000))
                return false;
        }
        return m_proc.readLine().trimmed() == "ready";
    }

    // Ends the child through the end of its input and kills it if it has not gone in 10 s. A
    // second call finds the process not running and does nothing, so a test may stop the holder
    // itself before the destructor does.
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
    void atomicReplace_data();
    void atomicReplace();
    void atomicFailureKeepsTheTarget_data();
    void atomicFailureKeepsTheTarget();
    void atomicRefusedWhileHeld();
    void staleTemporariesRemoved();
    void sweepNeverTakesALiveWriter();
};

namespace {

QStringList entries(const QString& folder)
{
    // `Hidden` matters: the temporary files begin with a dot and would be missing from the list
    // otherwise. Sorting by name gives lists that can be compared directly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

void TestFileLock::refusedWhileAnotherProcessHolds_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<ExclusiveFile::Mode>("mode");
    const struct
    {
        const char* name;
        ExclusiveFile::Mode mode;
    } modes[] = {
        {"read", ExclusiveFile::Read}, {"write", ExclusiveFile::Write}, {"readwrite", ExclusiveFile::ReadWrite}};
    // Four holders by three modes make 12 rows. `write` takes no flock, so a refusal there has to
    // come from noticing the open file itself. A holder that just reads is left out because it
    // doesn't block; `readerElsewhereDoesNotBlock` covers it.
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
        // The util-linux command may be missing on a machine, so its rows are skipped; for the
        // helper program a failed start is an error.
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

    // With the holder gone both calls must succeed, which shows the refusal came from the holder
    // and not from the file. The open after `canOpen` also shows that the probe keeps no lock.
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
    // A Write open empties the file, so the lock has to be won before the truncation; the
    // comparison that follows would find an empty file otherwise.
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
    // For a missing file the answer follows the mode: Read needs the file to exist, while the two
    // writing modes would create it. The probe itself must not create it, as the check on
    // `missing` below confirms.
    QVERIFY(!ExclusiveFile::canOpen(missing, ExclusiveFile::Read));
    QVERIFY(ExclusiveFile::canOpen(missing, ExclusiveFile::Write));
    QVERIFY(ExclusiveFile::canOpen(missing, ExclusiveFile::ReadWrite));
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!ExclusiveFile::canOpen(dir.filePath(QStringLiteral("no/falta.txt")), ExclusiveFile::Write));

    const QString path = dir.filePath(QStringLiteral("existe.txt"));
    writeFile(path, kOriginal);
    // The time is taken before the probes, so a probe that rewrote the file would show even if the
    // bytes came back the same.
    const QDateTime modified = QFileInfo(path).lastModified();
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Write));
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    QCOMPARE(readFile(path), kOriginal);
    QCOMPARE(QFileInfo(path).lastModified(), modified);

    // Read-only file: readable, not writable.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    // Root passes over the permission bits, so the refusals below can be expected only of another
    // user.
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
    // On POSIX systems a folder can be opened read-only with `open`, so the refusal has to come
    // from a check of its own.
    QVERIFY(!ExclusiveFile::canOpen(dir.path(), ExclusiveFile::Read));
    try {
        ExclusiveFile::open(dir.path(), ExclusiveFile::Read);
        QFAIL("una carpeta no se abre como archivo");
    } catch (const rtl::EInOutError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("carpeta")), qPrintable(e.message()));
    }
}

void TestFileLock::atomicReplace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("replaces a file") << "datos.txt" << true;
    QTest::newRow("creates a file") << "nuevo.txt" << false;
    // 125 letters of two bytes each in UTF-8 plus `.txt` make 250 + 4 = 254 bytes, one under the
    // usual limit of 255. The temporary name adds more parts, so it fits only if the original name
    // is shortened in it.
    QTest::newRow("name near the length limit") << QString(250, QChar(u'ñ')).left(125) + QStringLiteral(".txt") << true;
}

// Until commit the target is the old file, held; after it, the new one with the old
// permissions, and nothing else in the folder.
void TestFileLock::atomicReplace()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFileDevice::Permissions perms;
    if (exists) {
        writeFile(path, kOriginal);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Read back instead of reusing the flags just set: `QFile::permissions` also reports flags
        // for the current user, which were not passed in.
        perms = QFile::permissions(path);
    }
    AtomicFile f = AtomicFile::open(path);
    f.write(QByteArray("nuevo contenido"));
    const QStringList during = entries(dir.path());
    // An existing target and its temporary file make two entries. For a new file there is one, the
    // temporary: the target's name must not appear before the commit.
    QCOMPARE(during.size(), exists ? 2 : 1);
    const QString temp = QFileInfo(f.temporaryPath()).fileName();
    QVERIFY2(during.contains(temp) && AtomicFile::isTemporaryName(temp), qPrintable(temp));
    // Unique among the machines that share a folder: this one's name and the process's.
    QVERIFY2(temp.contains(
                 QStringLiteral(".~%1-%2-").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid())),
             qPrintable(temp));
    QVERIFY(QFile::encodeName(temp).size() <= 255);
    QVERIFY(!AtomicFile::isTemporaryName(name));
    if (exists) {
        QCOMPARE(readFile(path), kOriginal);
        // The old file stays locked while the new one is being written, so another `ExclusiveFile`
        // can't change what the commit is about to replace.
        QVERIFY(!ExclusiveFile::canOpen(path, ExclusiveFile::Read));
    }
    f.commit();
    QCOMPARE(readFile(path), QByteArray("nuevo contenido"));
    QCOMPARE(entries(dir.path()), QStringList{name});
    if (exists)
        QCOMPARE(QFile::permissions(path), perms);
    // `f` is still in scope here, so the lock must go with the commit and not wait for the
    // destructor.
    QVERIFY(ExclusiveFile::canOpen(path, ExclusiveFile::Write));
}

void TestFileLock::atomicFailureKeepsTheTarget_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("disk full, existing file") << true << true;
    QTest::newRow("disk full, new file") << false << true;
    QTest::newRow("abandoned, existing file") << true << false;
}

void TestFileLock::atomicFailureKeepsTheTarget()
{
    QFETCH(bool, exists);
    QFETCH(bool, diskFull);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("salida.bin"));
    if (exists)
        writeFile(path, kOriginal);
    const QByteArray big(300 * 1024, 'x');
    if (diskFull) {
        testsupport::FileSizeLimit limit(64 * 1024);
        try {
            AtomicFile f = AtomicFile::open(path);
            f.write(big);
            f.commit();
            QFAIL("la escritura debía fallar");
        } catch (const rtl::EInOutError& e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("demasiado grande")), qPrintable(e.message()));
        }
    } else {
        // No commit: leaving the block destroys `f`, and that has to drop the temporary file and
        // keep the target.
        AtomicFile f = AtomicFile::open(path);
        f.write(big);
    }
    QCOMPARE(entries(dir.path()), exists ? QStringList{QStringLiteral("salida.bin")} : QStringList());
    if (exists)
        QCOMPARE(readFile(path), kOriginal);
}

void TestFileLock::atomicRefusedWhileHeld()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("retenido.txt"));
    writeFile(path, kOriginal);
    Holder h;
    QVERIFY(h.start(QStringLiteral("flock"), path));
    try {
        AtomicFile f = AtomicFile::open(path);
        QFAIL("un archivo en uso no se reemplaza");
    } catch (const rtl::EInOutError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("en uso")), qPrintable(e.message()));
    }
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("retenido.txt")});
    QCOMPARE(readFile(path), kOriginal);
}

// Temporaries nobody holds (their writer's process ended) go, in the form of before the
// machine's name joined too; those a live writer holds, here or in another process (of
// another machine that shares the folder), and ordinary names that look alike, stay.
void TestFileLock::staleTemporariesRemoved()
{
    QTemporaryDir dir;
    const QString hex = QStringLiteral("0123456789abcdef");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    // This name has the process number straight after `.~`, with no machine name, and lies in a
    // subfolder, so the sweep has to go down into folders.
    const QString left = dir.filePath(QStringLiteral("sub/.a.csv.~4242-%1.part").arg(hex));
    // The machine name here has a dash and a digit of its own, so `nomina-2.example-4343-` can't
    // be cut at the first dash to find the process number.
    const QString otherProcess = dir.filePath(QStringLiteral(".c.~nomina-2.example-4343-%1.part").arg(hex));
    const QString plain = dir.filePath(QStringLiteral("informe.part"));
    for (const QString& p : {left, otherProcess, plain})
        writeFile(p, "x");
    Holder live;
    QVERIFY(live.start(QStringLiteral("flock"), otherProcess));
    AtomicFile writing = AtomicFile::open(dir.filePath(QStringLiteral("b.csv")));

    QCOMPARE(AtomicFile::removeStale(dir.path()), QStringList{left});
    QVERIFY(QFileInfo::exists(otherProcess));
    QVERIFY(QFileInfo::exists(writing.temporaryPath()));
    QVERIFY(QFileInfo::exists(plain));
    // Ending the process frees its lock, and the same file becomes stale. `writing` is still
    // alive, so its temporary file must be missing from the second list as well.
    live.stop();
    QCOMPARE(AtomicFile::removeStale(dir.path()), QStringList{otherProcess});
}

// A writer whose temporary file a sweep of the folder finds between its creation and its
// lock still completes: the sweep never takes a file a live writer goes on to write.
void TestFileLock::sweepNeverTakesALiveWriter()
{
    // In memory where there is such a folder: each commit waits for the disk otherwise.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/tst_filelock-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/tst_filelock-XXXXXX"));
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done)
            AtomicFile::removeStale(dir.path(), false);
    });
    // Failures are counted here and checked after the join: a check that returned from inside the
    // loop would destroy a running `std::thread`, which ends the program.
    int failed = 0;
    QString lastError;
    for (int i = 0; i < 1000; ++i) {
        try {
            AtomicFile f = AtomicFile::open(dir.filePath(QStringLiteral("%1.txt").arg(i)));
            f.write(QByteArray::number(i));
            f.commit();
        } catch (const rtl::EInOutError& e) {
            ++failed;
            lastError = e.message();
        }
    }
    done = true;
    sweeper.join();
    QVERIFY2(failed == 0, qPrintable(QStringLiteral("%1: %2").arg(failed).arg(lastError)));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("999.txt"))), QByteArray("999"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1000);
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
