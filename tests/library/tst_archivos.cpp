// Free output-file names on real files: the numbered sequence, the random suffix and
// the in-use test, with one file held locked by another process.
#include "library/UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/Random.h"
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes a file with the single byte "x", which lets a test see later whether the contents were
// touched. The file is closed on return, so the test itself doesn't hold it.
void crear(const QString& ruta)
{
    QFile f(ruta);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(ruta));
    f.write("x");
}

// Another program that holds the files open for writing with an exclusive lock until
// it is stopped.
class Retenedor
{
public:
    // Only starts the process. The locks are not there until listo() has returned true, so a test
    // must wait for that before it checks anything. With -c, the paths begin at sys.argv[1].
    explicit Retenedor(const QStringList& rutas)
    {
        // Append mode leaves the contents alone, and the list fs keeps the files open, without
        // which the locks would go. The "ok" is printed once all locks are held and flushed at
        // once, because Python buffers output to a pipe. The sleep bounds the life of a forgotten
        // process.
        const QString script = QStringLiteral("import fcntl,time,sys\n"
                                              "fs=[open(p,'a') for p in sys.argv[1:]]\n"
                                              "[fcntl.flock(f, fcntl.LOCK_EX) for f in fs]\n"
                                              "print('ok', flush=True)\n"
                                              "time.sleep(60)\n");
        m_proceso.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + rutas);
    }
    // The system drops the locks when the process ends, so the wait is needed: the code after a
    // Retenedor's scope may expect its files to be free again.
    ~Retenedor()
    {
        m_proceso.kill();
        m_proceso.waitForFinished(5000);
    }
    // True once all files are locked. False if the process ends early, for example because a path
    // can't be opened, or stays silent for ten seconds.
    bool listo()
    {
        // A read may deliver only part of a line, so the loop asks for a full one again after
        // every wait. Asking first also covers output that has already arrived.
        while (!m_proceso.canReadLine()) {
            if (m_proceso.state() == QProcess::NotRunning || !m_proceso.waitForReadyRead(10000))
                return false;
        }
        return m_proceso.readLine().trimmed() == "ok";
    }

private:
    QProcess m_proceso;
};

} // namespace

class TstArchivos : public QObject
{
    Q_OBJECT
    TDtmGnLibre lib;

private slots:
    // Drops the scripted draws so that they don't reach the next test, even when a test fails
    // halfway.
    void cleanup() { rtl::SetRandomSequence({}); }

    void secuencia_data();
    void secuencia();
    void secuenciaConRutaDelHost();
    void secuenciaConArchivoRetenido();
    void secuenciaDeCuatroCifras();
    void secuenciaAgotada();
    void archivoEnUso();
    void sufijoAleatorio();
    void sufijoAleatorioEvitaLosRetenidos();
    void sufijoAleatorioAgotado();
};

// Columns: the wanted name, the files made beforehand, whether an existing file may be reused, and
// the name that must come back.
void TstArchivos::secuencia_data()
{
    QTest::addColumn<QString>("deseado");
    QTest::addColumn<QStringList>("existentes");
    QTest::addColumn<bool>("usarExistente");
    QTest::addColumn<QString>("esperado");

    QTest::newRow("ninguno existe") << "report.csv" << QStringList{} << false << "report_001.csv";
    QTest::newRow("001 y 002 existen") << "report.csv" << QStringList{"report_001.csv", "report_002.csv"} << false
                                       << "report_003.csv";
    // With reuse allowed, an existing file that nobody holds is good enough, so the search stops
    // at 001 although 003 is the first unused number.
    QTest::newRow("001 libre se reutiliza")
        << "report.csv" << QStringList{"report_001.csv", "report_002.csv"} << true << "report_001.csv";
    // The search takes the first gap, not the highest number plus one: with 001 and 003 present
    // the answer is 002.
    QTest::newRow("hueco en la secuencia")
        << "report.csv" << QStringList{"report_001.csv", "report_003.csv"} << false << "report_002.csv";
    QTest::newRow("sin extensión") << "report" << QStringList{} << false << "report_001";
    // The number goes before the last dot only, so "data.old" stays whole as the stem.
    QTest::newRow("dos puntos") << "data.old.txt" << QStringList{"data.old_001.txt"} << false << "data.old_002.txt";
    QTest::newRow("el deseado mismo no cuenta")
        << "report.csv" << QStringList{"report.csv"} << false << "report_001.csv";
}

void TstArchivos::secuencia()
{
    QFETCH(QString, deseado);
    QFETCH(QStringList, existentes);
    QFETCH(bool, usarExistente);
    QFETCH(QString, esperado);
    // A new directory for each row, so files left by one row can't shift the numbers of the next.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& nombre : existentes)
        crear(dir.filePath(nombre));
    QCOMPARE(lib.GenerarSecuenciaArchivo(dir.filePath(deseado), usarExistente), dir.filePath(esperado));
}

void TstArchivos::secuenciaConRutaDelHost()
{
    // Paths as the host writes them: the folder part ends at the last backslash.
    QCOMPARE(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\report.csv"), false),
             QStringLiteral("C:\\out\\report_001.csv"));
    QCOMPARE(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\report"), true),
             QStringLiteral("C:\\out\\report_001"));
    // The dot belongs to the folder, not to an extension, so the number must go at the very end
    // and not after "C:\out".
    QCOMPARE(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out.d\\report"), false),
             QStringLiteral("C:\\out.d\\report_001"));
}

void TstArchivos::secuenciaConArchivoRetenido()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString deseado = dir.filePath(QStringLiteral("report.csv"));
    crear(dir.filePath(QStringLiteral("report_001.csv")));
    // 001 exists and is locked, so even with reuse allowed it is passed over, and 002, which
    // doesn't exist yet, is returned.
    Retenedor otro({dir.filePath(QStringLiteral("report_001.csv"))});
    QVERIFY(otro.listo());
    QCOMPARE(lib.GenerarSecuenciaArchivo(deseado, true), dir.filePath(QStringLiteral("report_002.csv")));
    // The next one exists but nobody holds it: reused.
    crear(dir.filePath(QStringLiteral("report_002.csv")));
    QCOMPARE(lib.GenerarSecuenciaArchivo(deseado, true), dir.filePath(QStringLiteral("report_002.csv")));
    // Without reuse the mere existence of 001 and 002 rules them out, locked or not, which leaves
    // 003.
    QCOMPARE(lib.GenerarSecuenciaArchivo(deseado, false), dir.filePath(QStringLiteral("report_003.csv")));
}

void TstArchivos::secuenciaDeCuatroCifras()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three digits are a minimum width: 7 becomes "007", while 1000 after 999 simply grows to four
    // digits.
    for (int n = 1; n <= 999; ++n)
        crear(dir.filePath(QStringLiteral("r_%1.txt").arg(n, 3, 10, QLatin1Char('0'))));
    QCOMPARE(lib.GenerarSecuenciaArchivo(dir.filePath(QStringLiteral("r.txt")), false),
             dir.filePath(QStringLiteral("r_1000.txt")));
}

void TstArchivos::secuenciaAgotada()
{
    // Every number the 16-bit counter can reach is taken: an error instead of a loop.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 32767 is the largest signed 16-bit value. The padding has to match the names the library
    // builds, or a number would look free.
    for (int n = 1; n <= 32767; ++n)
        crear(dir.filePath(QStringLiteral("x_%1").arg(n, 3, 10, QLatin1Char('0'))));
    const QString deseado = dir.filePath(QStringLiteral("x"));
    try {
        lib.GenerarSecuenciaArchivo(deseado, false);
        QFAIL("se devolvió un nombre que ya existe");
    } catch (const rtl::EGeneralError& e) {
        QVERIFY2(e.message().contains(deseado), qPrintable(e.message()));
    }
}

// Covers the four states of a file: missing, closed, held by another process, and released again.
// Only the held one counts as in use.
void TstArchivos::archivoEnUso()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString libre = dir.filePath(QStringLiteral("libre.txt"));
    const QString retenido = dir.filePath(QStringLiteral("retenido.txt"));
    crear(libre);
    crear(retenido);
    QCOMPARE(lib.ArchivoenUso(dir.filePath(QStringLiteral("no-existe.txt"))), false);
    QCOMPARE(lib.ArchivoenUso(libre), false);
    QCOMPARE(lib.ArchivoenUso(retenido), false);
    {
        // The block limits the lock's lifetime. Its end kills the other process and waits for it,
        // so the check that follows sees the file released.
        Retenedor otro({retenido});
        QVERIFY(otro.listo());
        QCOMPARE(lib.ArchivoenUso(retenido), true);
        QCOMPARE(lib.ArchivoenUso(libre), false);
    }
    QCOMPARE(lib.ArchivoenUso(retenido), false);
}

void TstArchivos::sufijoAleatorio()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("errores"));
    QString nombre;
    // Scripts the random draws, which makes the suffix predictable: 7 gives "007", put straight
    // after the base without an underscore.
    rtl::SetRandomSequence({7});
    lib.GenerarSecuenciaArchivo(base, QStringLiteral("log"), nombre);
    QCOMPARE(nombre, base + QStringLiteral("007.log"));
    rtl::SetRandomSequence({42});
    lib.GenerarSecuenciaArchivo(base, QStringLiteral("txt"), nombre);
    QCOMPARE(nombre, base + QStringLiteral("042.txt"));
    // An existing file that can be opened for writing is taken, and left as it was.
    crear(base + QStringLiteral("042.txt"));
    rtl::SetRandomSequence({42});
    lib.GenerarSecuenciaArchivo(base, QStringLiteral("txt"), nombre);
    QCOMPARE(nombre, base + QStringLiteral("042.txt"));
    QFile f(nombre);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The test for a busy file opens it for writing but must not truncate it, so the byte from
    // crear() is still there.
    QCOMPARE(f.readAll(), QByteArray("x"));
}

void TstArchivos::sufijoAleatorioEvitaLosRetenidos()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("e"));
    crear(base + QStringLiteral("042.log"));
    crear(base + QStringLiteral("043.log"));
    Retenedor otro({base + QStringLiteral("042.log"), base + QStringLiteral("043.log")});
    QVERIFY(otro.listo());
    QString nombre;
    // The first draw, 42, hits a locked file. The second, 9, has no file yet and is taken.
    rtl::SetRandomSequence({42, 9});
    lib.GenerarSecuenciaArchivo(base, QStringLiteral("log"), nombre);
    QCOMPARE(nombre, base + QStringLiteral("009.log"));
    // A draw already found busy moves on to the next suffix not yet tried.
    rtl::SetRandomSequence({42});
    // Starting from 42 again, 042 and 043 are both locked, so the first suffix that works is 044.
    lib.GenerarSecuenciaArchivo(base, QStringLiteral("log"), nombre);
    QCOMPARE(nombre, base + QStringLiteral("044.log"));
}

void TstArchivos::sufijoAleatorioAgotado()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("e"));
    QStringList todos;
    // Suffixes 000 to 099 are all the function tries, so with these hundred files locked nothing
    // is left and it has to raise an error.
    for (int r = 0; r < 100; ++r) {
        todos << base + QStringLiteral("%1.log").arg(r, 3, 10, QLatin1Char('0'));
        crear(todos.last());
    }
    Retenedor otro(todos);
    QVERIFY(otro.listo());
    rtl::SetRandomSequence({5});
    // Marker text: the output argument must keep it when the call throws, so a caller never picks
    // up a name that is in use.
    QString nombre = QStringLiteral("sin tocar");
    try {
        lib.GenerarSecuenciaArchivo(base, QStringLiteral("log"), nombre);
        QFAIL("se devolvió un archivo en uso");
    } catch (const rtl::EGeneralError& e) {
        QVERIFY2(e.message().contains(base), qPrintable(e.message()));
    }
    QCOMPARE(nombre, QStringLiteral("sin tocar"));
}

QTEST_GUILESS_MAIN(TstArchivos)
#include "tst_archivos.moc"
