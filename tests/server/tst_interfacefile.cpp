/*
 * Checks the bytes an interface file writer leaves on disk and the problems it reports on the way.
 * Tests of whole files build accounting rows with row() and pass them to writeAll(), which opens,
 * fills and finishes a writer, then reads the result back. Amount formatting and option checking
 * are called directly, without a writer, and the temporary name test drives a writer by hand so
 * that it can look at the directory between steps. Debits and credits of a document must match, or
 * the balance check adds a problem of its own.
 */
#include "rtl/DateTime.h"
#include "server/run/InterfaceFile.h"
#include <QDir>
#include <QtTest>

using namespace server;
using rtl::Variant;

namespace {
// Builds the 17 columns in the order the writer expects them. Several texts carry trailing blanks
// on purpose: "D1" goes in as "D1   " and the expected lines hold "D1", so these tests also cover
// trimming.
QList<Variant> row(const QString& doc, const QString& nature, double value, const QString& obs = "NOMINA ENERO",
                   const QString& account = "Sueldos  ")
{
    return {Variant(qint16(1)),    Variant::fromDate(rtl::EncodeDate(2024, 1, 31)),
            Variant(qint16(10)),   Variant(doc + "   "),
            Variant("K1 "),        Variant("510506    "),
            Variant(qint16(3)),    Variant(""),
            Variant(qint16(101)),  Variant("N"),
            Variant(nature),       Variant(obs),
            Variant("80123456  "), Variant(account),
            Variant(value),        Variant("ACME"),
            Variant("CC-1")};
}

// One call of the writer's callback. The code says what the problem is about: "Fila 1" for a
// refused row, counted from 1 without the header, or "Documento D2" for a balance.
struct Problem
{
    QString code, message;
};

QByteArray writeAll(const InterfaceFileOptions& opt, const QList<QList<Variant>>& rows, QList<Problem>& problems,
                    const QString& dir)
{
    InterfaceFileWriter w(opt, [&](const QString& c, const QString& m) { problems.append({c, m}); });
    const QString path = dir + "/salida" + InterfaceFileWriter::extension(opt.type);
    w.open(path);
    for (const auto& r : rows)
        w.addRow(r);
    // Must come before the read: until finish() nothing exists under the final name, and the
    // balance problems would be missing from the list.
    w.finish();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<no file>";
    return f.readAll();
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot it is named after.
class TstInterfaceFile : public QObject
{
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void amounts_data();
    void amounts();
    void unbalancedDocumentReported();
    void windows1252RefusesWhatDoesNotFit();
    void temporaryNameUntilFinished();
    void header_data();
    void header();
};

void TstInterfaceFile::lines_data()
{
    // Type 0 is plain text and 1 is CSV. Separators 0 to 3 are tab, semicolon, comma and pipe. The
    // expected bytes cover the header and the debit line only; lines() appends the credit.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("separator");
    QTest::addColumn<QString>("obs");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("problems");
    QTest::newRow("txt tab") << 0 << 0 << "NOMINA ENERO"
                             << QByteArray(
                                    "Cabecera\r\n1\t2024-01-31\t10\tD1\tK1\t510506\t3\t\t101\tN\tD\tNOMINA ENERO\t"
                                    "80123456\tSueldos\t1500.50\tACME\tCC-1\r\n")
                             << 0;
    QTest::newRow("csv semicolon quotes separator")
        << 1 << 1 << "A;B"
        << QByteArray("Cabecera\r\n1;2024-01-31;10;D1;K1;510506;3;;101;N;D;\"A;B\";"
                      "80123456;Sueldos;1500.50;ACME;CC-1\r\n")
        << 0;
    QTest::newRow("csv comma doubles quotes")
        << 1 << 2 << "dijo \"si\""
        << QByteArray("Cabecera\r\n1,2024-01-31,10,D1,K1,510506,3,,101,N,D,\"dijo \"\"si\"\"\","
                      "80123456,Sueldos,1500.50,ACME,CC-1\r\n")
        << 0;
    // Only the record ends in CR LF; the line feed inside the quoted field stays as it was given.
    QTest::newRow("csv pipe keeps line break quoted")
        << 1 << 3 << "linea1\nlinea2"
        << QByteArray("Cabecera\r\n1|2024-01-31|10|D1|K1|510506|3||101|N|D|\"linea1\nlinea2\"|"
                      "80123456|Sueldos|1500.50|ACME|CC-1\r\n")
        << 0;
    QTest::newRow("csv comma in field without separator meaning")
        << 1 << 1 << "a,b"
        << QByteArray("Cabecera\r\n1;2024-01-31;10;D1;K1;510506;3;;101;N;D;a,b;"
                      "80123456;Sueldos;1500.50;ACME;CC-1\r\n")
        << 0;
    // Plain text has no quoting, so a field holding the separator, a quote or a line break drops
    // its whole row. Only the header is left before the credit line.
    QTest::newRow("txt refuses separator") << 0 << 3 << "a|b" << QByteArray("Cabecera\r\n") << 1;
    QTest::newRow("txt refuses quote") << 0 << 1 << "a\"b" << QByteArray("Cabecera\r\n") << 1;
    QTest::newRow("txt refuses line break") << 0 << 0 << "a\r\nb" << QByteArray("Cabecera\r\n") << 1;
}

void TstInterfaceFile::lines()
{
    QFETCH(int, type);
    QFETCH(int, separator);
    QFETCH(QString, obs);
    QFETCH(QByteArray, expected);
    QFETCH(int, problems);
    QTemporaryDir dir;
    InterfaceFileOptions opt;
    opt.type = InterfaceFileOptions::Type(type);
    opt.separator = separator;
    opt.header = "Cabecera";
    QList<Problem> seen;
    // A debit and its matching credit in the same document keep the balance quiet.
    QList<Variant> credit = row("D1", "C", 1500.50);
    QByteArray creditLine;
    {
        // The credit is written alone first, and what follows the header is kept as the expected
        // second line. Its missing debit may be reported here, which is why these problems go to a
        // list nobody checks.
        QList<Problem> none;
        QTemporaryDir d2;
        const QByteArray only = writeAll(opt, {credit}, none, d2.path());
        creditLine = only.mid(only.indexOf("\r\n") + 2);
    }
    const QByteArray got = writeAll(opt, {row("D1", "D", 1500.50, obs), credit}, seen, dir.path());
    QCOMPARE(got, expected + creditLine);
    // In the refused cases the debit is absent from the file, yet one problem is expected: the
    // refusal must not also bring a balance report for D1.
    QCOMPARE(seen.size(), problems);
    if (problems) {
        QCOMPARE(seen[0].code, QString("Fila 1"));
        QVERIFY2(seen[0].message.contains("OBS_ERVA"), qPrintable(seen[0].message));
    }
}

void TstInterfaceFile::amounts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << 1500.5 << "1500.50";
    // The sum is slightly above 0.3 in binary, and the excess must not show.
    QTest::newRow("sum with binary noise") << (0.1 + 0.2) << "0.30";
    // The nearest double to 2.675 lies just below it, so rounding the exact binary value would
    // give 2.67. The expected 2.68 needs rounding on the decimal reading.
    QTest::newRow("half away from zero") << 2.675 << "2.68";
    QTest::newRow("negative") << -12.345 << "-12.35";
    // The integer part is zero and cannot carry the sign, so the minus must be kept separately.
    QTest::newRow("negative below one") << -0.5 << "-0.50";
    QTest::newRow("zero") << 0.0 << "0.00";
    QTest::newRow("large") << 123456789012.34 << "123456789012.34";
}

void TstInterfaceFile::amounts()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(InterfaceFileWriter::formatAmount(value), text);
}

void TstInterfaceFile::unbalancedDocumentReported()
{
    QTemporaryDir dir;
    InterfaceFileOptions opt;
    QList<Problem> seen;
    // D1 cancels out at 100 - 100 and stays quiet; D2 leaves 100 - 90.25 = 9.75 and is the single
    // problem expected.
    writeAll(opt, {row("D1", "D", 100), row("D1", "C", 100), row("D2", "D", 100), row("D2", "C", 90.25)}, seen,
             dir.path());
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].code, QString("Documento D2"));
    QVERIFY2(seen[0].message.contains("diferencia 9.75"), qPrintable(seen[0].message));
    QVERIFY2(seen[0].message.contains("2024-01-31"), qPrintable(seen[0].message));
}

void TstInterfaceFile::windows1252RefusesWhatDoesNotFit()
{
    QTemporaryDir dir;
    InterfaceFileOptions opt;
    opt.encoding = InterfaceFileOptions::Windows1252;
    opt.header = "Año €";
    QList<Problem> seen;
    const QByteArray got = writeAll(opt, {row("D1", "D", 1, "Ñandú ok"), row("D1", "C", 1, "snow ☃")}, seen,
                                    dir.path());
    QVERIFY(got.startsWith("A\xF1o \x80\r\n"));
    // The literal is split because a hex escape takes every hex digit after it: "\xD1a" would be
    // read as one oversized character.
    QVERIFY(got.contains("\xD1"
                         "and\xFA"
                         " ok"));
    // The row with the snowman is left out whole, with no question mark put in its place, and its
    // character is named in the one problem reported.
    QVERIFY(!got.contains("snow"));
    QVERIFY(!got.contains('?'));
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].message.contains("U+2603"), qPrintable(seen[0].message));
}

// The file is written under a name of its own and takes the final name whole, in one
// step: an older file of that name stays as it was until then.
void TstInterfaceFile::temporaryNameUntilFinished()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    // Hidden files are listed too, so a temporary name starting with a dot still counts.
    const auto entries = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
    {
        InterfaceFileWriter w(InterfaceFileOptions{}, nullptr);
        w.open(path);
        w.addRow(row("D1", "D", 1));
        QCOMPARE(entries().size(), 1);
        QVERIFY2(rtl::AtomicFile::isTemporaryName(entries().value(0)), qPrintable(entries().value(0)));
    } // dropped without finish: nothing is offered
    QCOMPARE(entries(), QStringList());

    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("anterior");
    }
    InterfaceFileOptions opt;
    opt.header = "H";
    InterfaceFileWriter w(opt, nullptr);
    w.open(path);
    w.addRow(row("D1", "D", 1));
    QFile before(path);
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), QByteArray("anterior"));
    w.finish();
    QCOMPARE(entries(), QStringList{"f.txt"});
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll().startsWith("H\r\n1\t"));
}

void TstInterfaceFile::header_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("separator");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("firstLine"); // empty: refused
    QTest::newRow("csv, separator in the header") << 1 << 1 << "Interfaz; enero" << QByteArray("\"Interfaz; enero\"");
    QTest::newRow("csv, quote in the header") << 1 << 2 << "Lote \"7\"" << QByteArray("\"Lote \"\"7\"\"\"");
    QTest::newRow("csv, another separator") << 1 << 2 << "A;B|C" << QByteArray("A;B|C");
    // Unlike a plain text field, a plain text header may hold quotes and separators, and is
    // written without quoting.
    QTest::newRow("txt keeps it as typed") << 0 << 1 << "Interfaz; \"enero\"" << QByteArray("Interfaz; \"enero\"");
    QTest::newRow("line feed") << 1 << 1 << "uno\ndos" << QByteArray();
    QTest::newRow("carriage return") << 0 << 0 << "uno\rdos" << QByteArray();
}

void TstInterfaceFile::header()
{
    QFETCH(int, type);
    QFETCH(int, separator);
    QFETCH(QString, header);
    QFETCH(QByteArray, firstLine);
    InterfaceFileOptions opt;
    opt.type = InterfaceFileOptions::Type(type);
    opt.separator = separator;
    opt.header = header;
    QString error;
    QCOMPARE(InterfaceFileWriter::validOptions(opt, error), !firstLine.isEmpty());
    if (firstLine.isEmpty()) {
        QCOMPARE(error, QString("El encabezado no puede contener saltos de línea"));
        return;
    }
    QTemporaryDir dir;
    QList<Problem> problems;
    const QByteArray got = writeAll(opt, {row("D1", "D", 1), row("D1", "C", 1)}, problems, dir.path());
    QCOMPARE(got.left(got.indexOf("\r\n")), firstLine);
    // Header, debit and credit each end in one CR LF, so quoting the header must not add or lose a
    // line.
    QCOMPARE(got.count("\r\n"), 3);
}

// The tests run without an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TstInterfaceFile)
#include "tst_interfacefile.moc"
