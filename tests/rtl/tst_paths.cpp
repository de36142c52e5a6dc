/*
 * Checks the path, INI, GUID and random-number helpers of rtl against fixed expectations. Path
 * parts and INI encodings run as tables: a _data slot fills named columns, and the slot of the
 * same name without the suffix fetches them once per row. The INI and file-system tests write real
 * files in a temporary directory that is removed when the slot ends. The random test changes a
 * sequence held outside the test object, so it clears that sequence before it checks ordinary
 * numbers.
 */
#include "rtl/Guid.h"
#include "rtl/IniFile.h"
#include "rtl/Paths.h"
#include "rtl/Random.h"
#include <QtTest>

using namespace rtl;

class TstPaths : public QObject
{
    Q_OBJECT
private slots:
    void parts_data();
    void parts();
    void joinKeepsDoubledSeparator();
    void existsFollowsLinks();
    void iniReading();
    void iniEncodingAndLineEnds_data();
    void iniEncodingAndLineEnds();
    void iniWriteRoundTrip();
    void guidForm();
    void randomSequence();
};

void TstPaths::parts_data()
{
    // QFETCH finds a column by this text and type, so a rename here needs the same change in
    // parts().
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("base");
    QTest::newRow("windows") << "C:\\Datos\\Lote7\\int.txt"
                             << "int.txt"
                             << "C:\\Datos\\Lote7\\"
                             << ".txt"
                             << "int";
    // A drive colon ends the folder just as a separator does, so the name does not come back as
    // "C:int.csv".
    QTest::newRow("drive colon") << "C:int.csv"
                                 << "int.csv"
                                 << "C:"
                                 << ".csv"
                                 << "int";
    // The extension starts at the last dot: "a.b.csv" splits into "a.b" and ".csv".
    QTest::newRow("posix") << "/srv/out/a.b.csv"
                           << "a.b.csv"
                           << "/srv/out/"
                           << ".csv"
                           << "a.b";
    QTest::newRow("mixed") << "/srv\\x/y.txt"
                           << "y.txt"
                           << "/srv\\x/"
                           << ".txt"
                           << "y";
    // The dot in "v1.2" lies before the last separator, so it must not be taken for the start of
    // an extension.
    QTest::newRow("dot in folder only") << "C:\\v1.2\\leeme"
                                        << "leeme"
                                        << "C:\\v1.2\\"
                                        << ""
                                        << "leeme";
    QTest::newRow("no folder") << "solo.txt"
                               << "solo.txt"
                               << ""
                               << ".txt"
                               << "solo";
    QTest::newRow("trailing separator") << "C:\\Lote7\\"
                                        << ""
                                        << "C:\\Lote7\\"
                                        << ""
                                        << "";
}

void TstPaths::parts()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, ext);
    QFETCH(QString, base);
    QCOMPARE(ExtractFileName(path), name);
    QCOMPARE(ExtractFilePath(path), folder);
    QCOMPARE(ExtractFileExt(path), ext);
    QCOMPARE(ExtractBaseName(path), base);
    // The expected text is built from the ext column. With no extension nothing is cut, so
    // "C:\v1.2\leeme" becomes "C:\v1.2\leeme.pdf".
    QCOMPARE(ChangeFileExt(path, ".pdf"), path.left(path.size() - ext.size()) + ".pdf");
}

void TstPaths::joinKeepsDoubledSeparator()
{
    QCOMPARE(JoinPath("/tmp/Lote7", "a.txt"), QString("/tmp/Lote7/a.txt"));
    // JoinPath adds its separator without looking at the end of the folder. Callers that pass a
    // trailing slash get two.
    QCOMPARE(JoinPath("/tmp/Lote7/", "a.txt"), QString("/tmp/Lote7//a.txt"));
    QCOMPARE(ExtractFileDir("/tmp/Lote7/a.txt"), QString("/tmp/Lote7"));
    // The root keeps its slash, since removing it would leave an empty folder.
    QCOMPARE(ExtractFileDir("/a.txt"), QString("/"));
}

void TstPaths::existsFollowsLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString deep = dir.filePath("a/b/c");
    QVERIFY(ForceDirectories(deep));
    QVERIFY(DirectoryExists(deep));
    QFile f(dir.filePath("a/f.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QFile::link(dir.filePath("a/f.txt"), dir.filePath("link.txt")));
    QVERIFY(QFile::link(deep, dir.filePath("linkdir")));
    QVERIFY(FileExists(dir.filePath("link.txt")));
    QVERIFY(!FileExists(deep));
    QVERIFY(DirectoryExists(dir.filePath("linkdir")));
    // Creating the link succeeds although its target does not exist. FileExists must then judge
    // the target, not the link entry.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
    QVERIFY(!FileExists(dir.filePath("dangling")));
}

void TstPaths::iniReading()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Textos.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The second "formato" differs only in case and must lose to the first. The blank before the
    // first CR LF must not reach the value.
    f.write("; comentario\r\n[Fechas]\r\nFormato = yyyy-mm-dd \r\nformato=ignorada\r\n[SQL]\r\nVersion=2019\r\n");
    f.close();
    TIniFile ini(path);
    QCOMPARE(ini.ReadString("FECHAS", "FORMATO", "x"), QString("yyyy-mm-dd"));
    QCOMPARE(ini.ReadInteger("sql", "version", 0), 2019);
    QCOMPARE(ini.ReadString("sql", "falta", "def"), QString("def"));
    // "yyyy-mm-dd" is no integer, so the caller's default 7 comes back instead of an error.
    QCOMPARE(ini.ReadInteger("fechas", "formato", 7), 7);
    QVERIFY(ini.SectionExists("Sql"));
    // A file that does not exist reads as one without sections, and constructing the reader raises
    // nothing.
    TIniFile missing(dir.filePath("no-existe.ini"));
    QCOMPARE(missing.ReadString("a", "b", "def"), QString("def"));
    QVERIFY(missing.ReadSections().isEmpty());
}

void TstPaths::iniEncodingAndLineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("formato");
    QTest::addColumn<QString>("version");
    QTest::newRow("CR only") << QByteArray("[Fechas]\rFormato=dd/mm/yyyy\r[SQL]\rVersion=2019\r") << "dd/mm/yyyy"
                             << "2019";
    // The last line has no terminator, yet its value must still be read.
    QTest::newRow("mixed line ends") << QByteArray("[Fechas]\r\nFormato=x\n[SQL]\rVersion=8") << "x"
                                     << "8";
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[Fechas]\nFormato=a\xC3\xB1o\n[SQL]\nVersion=1")
                                    << QString("año") << "1";
    // 0xF1 followed by "o" is not valid UTF-8, so the bytes must be read as Windows-1252, where
    // 0x80 is the euro sign and 0x96 the en dash.
    QTest::newRow("Windows-1252") << QByteArray("[Fechas]\r\nFormato=a\xF1o \x80\x96\r\n[SQL]\r\nVersion=\x9C")
                                  << QString("año €–") << QString("œ");
}

void TstPaths::iniEncodingAndLineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, formato);
    QFETCH(QString, version);
    QTemporaryDir dir;
    const QString path = dir.filePath("Textos.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    TIniFile ini(path);
    QCOMPARE(ini.ReadString("Fechas", "Formato", "?"), formato);
    QCOMPARE(ini.ReadString("SQL", "Version", "?"), version);
}

void TstPaths::iniWriteRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub.ini");
    TIniFile ini(path);
    ini.WriteString("Uno", "Clave", "valor ñ");
    ini.WriteString("uno", "clave", "otro");
    // The first object is still alive here, so WriteString must have reached the disk without
    // waiting for a destructor.
    TIniFile again(path);
    QCOMPARE(again.ReadString("UNO", "CLAVE", ""), QString("otro"));
    // The second write found the section despite its case, and the spelling of the first write
    // stays.
    QCOMPARE(again.ReadSections(), QStringList({"Uno"}));
}

void TstPaths::guidForm()
{
    const QString g = CreateGuidString();
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    QCOMPARE(g.size(), 38);
    QVERIFY2(IsGuidString(g), qPrintable(g));
    QVERIFY(g != CreateGuidString());
    QVERIFY(!IsGuidString(g.toLower()));
}

void TstPaths::randomSequence()
{
    // Values are reduced to the range with a result that is not negative: 12 gives 2 and -1 gives
    // 9 for a range of 10. The fourth call starts the list again.
    SetRandomSequence({5, 12, -1});
    QCOMPARE(Random(10), 5);
    QCOMPARE(Random(10), 2);
    QCOMPARE(Random(10), 9);
    QCOMPARE(Random(10), 5);
    // An empty list ends the scripted values. Without this call the loop below would test the
    // three numbers above again.
    SetRandomSequence({});
    for (int i = 0; i < 200; ++i) {
        const int r = Random(3);
        QVERIFY(r >= 0 && r < 3);
    }
}

QTEST_APPLESS_MAIN(TstPaths)
#include "tst_paths.moc"
