// The movement rows read straight from the driver write the same interface file, byte
// for byte, and log the same problems, as the rows read through Qt Sql's variants: on
// SQLite and PostgreSQL, for every file type, separator and encoding. Both the file and
// the provider's reply read a raw field one way: it agrees with the variants' reading.
#include "tests/common/ServerTestEnv.h"
#include "server/run/InterfaceFile.h"
#include "server/run/MovementSource.h"
#include "server/db/Statements.h"
#include "remote/Marshal.h"
#include <QtTest>
#include <algorithm>

using namespace servertest;
using server::InterfaceFileOptions;
using server::InterfaceFileWriter;
using server::MovementSource;

namespace {

// One movement of company 7 with every column the file shows chosen by the test.
struct Row
{
    // The order of the fields matters: rows() and countIsTheQueryRows() fill this aggregate by
    // position. The defaults from third on let a row give just the columns it changes.
    QString doc, nature;
    double value;
    QString obs;
    QString third = QStringLiteral("80123456");
    QVariant relation = QStringLiteral("CC-REL"); // a null QVariant for NULL
    int day = 15;
    QString time = QStringLiteral("00:00:00");
    // A QVariant and not an int, so that a null one can be bound as NULL, as the second B-1 row
    // does.
    QVariant costCentre = 10;
};

// Adds to what the table already holds, so a test can call it again on top of the fixture's rows.
// The account follows from the nature: "D" goes to 510506, anything else to 250505. Two rows alike
// in everything but the value are alike in the table too, and the read can sum them into one.
void insert(server::Database& db, const QList<Row>& rows)
{
    QSqlQuery q = db.query();
    for (const Row& r : rows) {
        QDateTime when(QDate(2024, 1, r.day), QTime::fromString(r.time, QStringLiteral("HH:mm:ss")));
        server::Database::exec(
            q,
            "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, CAM_ADI1, "
            "COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
            "VALUES (7, :F, :D, 'K1 ', 1, :A, :CC, '', 101, 'N', :N, :O, :T, :V, :R)",
            {{"F", when},
             {"D", r.doc},
             {"A", r.nature == "D" ? "510506" : "250505"},
             {"CC", r.costCentre},
             {"N", r.nature},
             {"O", r.obs},
             {"T", r.third},
             {"V", r.value},
             {"R", r.relation}});
    }
}

// Twelve movements that the read gives back as twelve rows. The two B-1 rows are the ones at
// 10:30, the two exceptions that samePathBytes and decodedFieldsAreTheVariants expect. In A-2 one
// side has 0.125 and the other 0.13, the document that does not balance. A row added here also
// changes the 16 and 15 of countIsTheQueryRows_data.
QList<Row> rows()
{
    return {
        {"A-1", "D", 2.675, "AÑO NUEVO – cuota de enero"},
        {"A-1", "C", 2.675, "ÁÉÍÓÚ ñ ü, cierre; total|final"},
        {"A-2", "D", 0.125, "mitad exacta", "PROVEEDOR SAS  "},
        {"A-2", "C", 0.13, "documento desbalanceado por un centavo"},
        {"A-3", "D", -10.5, "negativo", "80123456", QVariant()},
        {"A-3", "C", -10.5, "comilla \"doble\" y tab\taquí", "80123456", QStringLiteral("línea\r\nsiguiente")},
        {"A-4", "D", 12345678.905, "símbolo fuera de Windows-1252: ✓", "NIT 900.1", QStringLiteral("€ sí")},
        {"A-4", "C", 12345678.905, "texto con espacios al final   ", "80123456", QStringLiteral("con espacio  "), 20},
        {"B-1", "D", 1.005, "hora distinta de medianoche", "80123456", QStringLiteral("CC"), 16, "10:30:00"},
        {"B-1", "C", 1.005, "sin centro de costo", "80123456", QStringLiteral("CC"), 16, "10:30:00", QVariant()},
        {"C-1", "D", 1000000, "Ω omega", "ÑANDÚ LTDA"},
        {"C-1", "C", 1000000, "", "ÑANDÚ LTDA"},
    };
}

// A database of the kind with the rows above, and the server's statement for them.
struct Fixture
{
    Env env;
    QString sql;
    // The first and last day of January 2024, around the 15th and 16th that the rows use. They are
    // kept beside the statement because open() can run several times and countIsTheQueryRows binds
    // them to its count as well.
    QVariantMap binds{{"PDTFEC_INIC", server::Database::dateValue(rtl::EncodeDate(2024, 1, 1))},
                      {"PDTFEC_FINA", server::Database::dateValue(rtl::EncodeDate(2024, 1, 31))}};
    explicit Fixture(const QString& db) : env(db, false)
    {
        addCompany7(database());
        insert(database(), rows());
        server::statements::MovementTypes types;
        types.nomina = true;
        sql = server::statements::movementSql(types, 7, true);
    }
    server::Database& database() { return env.backend->database(); }
    // Each call starts a new read, so one fixture serves both paths in turn. The default is the
    // driver's path, the one under test; QtSql gives the reference.
    std::unique_ptr<MovementSource> open(MovementSource::Path path = MovementSource::Path::Driver)
    {
        return MovementSource::open(database(), sql, binds, path);
    }
};

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data. Three data slots here just call
// samePathBytes_data, so one table sets the databases for four tests; countIsTheQueryRows has its
// own because its expected number differs by database.
class TstMovementSource : public QObject
{
    Q_OBJECT

private slots:
    void samePathBytes_data();
    void samePathBytes();
    void wireRowsAsVariants_data() { samePathBytes_data(); }
    void wireRowsAsVariants();
    void decodedFieldsAreTheVariants_data() { samePathBytes_data(); }
    void decodedFieldsAreTheVariants();
    void decodeFieldForms_data();
    void decodeFieldForms();
    void chunkRowsAsVariants_data() { samePathBytes_data(); }
    void chunkRowsAsVariants();
    void countIsTheQueryRows_data();
    void countIsTheQueryRows();
};

void TstMovementSource::samePathBytes_data()
{
    QTest::addColumn<QString>("db");
    for (const char* db : {"sqlite", "postgres"})
        QTest::newRow(db) << QString::fromLatin1(db);
}

void TstMovementSource::samePathBytes()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(db);
    // Two types, four separators and two encodings make 16 rounds per database, each writing one
    // file by each path from the same rows.
    for (int type : {0, 1}) {
        for (int sep = 0; sep < 4; ++sep) {
            for (auto encoding : {InterfaceFileOptions::Utf8, InterfaceFileOptions::Windows1252}) {
                InterfaceFileOptions options;
                options.type = InterfaceFileOptions::Type(type);
                options.separator = sep;
                options.encoding = encoding;
                // The header has a semicolon, and guillemets that take two bytes in UTF-8 but one
                // in Windows-1252, so its encoding is compared too.
                options.header = QStringLiteral("INTERFAZ DE ENERO; «prueba»");
                const QString what = QStringLiteral("tipo %1, separador %2, %3")
                                         .arg(type)
                                         .arg(sep)
                                         .arg(encoding == InterfaceFileOptions::Utf8 ? "UTF-8" : "Windows-1252");
                QByteArray files[2];
                QStringList problems[2];
                qint64 byVariants[2] = {};
                for (int p = 0; p < 2; ++p) {
                    const auto path = p == 0 ? MovementSource::Path::Driver : MovementSource::Path::QtSql;
                    // The name depends only on the path, so the rounds reuse two files. Their
                    // bytes must be taken into files[p] before the next round.
                    const QString file = f.env.dir.filePath(QStringLiteral("salida-%1.txt").arg(p));
                    // Problems are kept as code and text in the order they are raised, so
                    // comparing the two lists also checks that order.
                    InterfaceFileWriter writer(options, [&](const QString& code, const QString& message) {
                        problems[p] << code + QStringLiteral(": ") + message;
                    });
                    std::unique_ptr<MovementSource> source = f.open(path);
                    while (source->next()) {
                        if (!writer.isOpen())
                            writer.open(file);
                        // The writer gets the raw fields at once but the variants as a function,
                        // which it calls for the rows it does not write from the raw form. The
                        // function reads the source's current row, so it has to be called before
                        // the source moves on.
                        writer.addRow(source->raw(), [&] { return source->variants(); });
                    }
                    writer.finish();
                    byVariants[p] = writer.rowsByVariants();
                    QFile written(file);
                    QVERIFY(written.open(QIODevice::ReadOnly));
                    files[p] = written.readAll();
                }
                // Shown in hex, since a difference in encoding or in blanks at the end would be
                // hard to see as text.
                QVERIFY2(files[0] == files[1],
                         qPrintable(what + QStringLiteral(":\n") + QString::fromLatin1(files[0].toHex()) +
                                    QStringLiteral("\n") + QString::fromLatin1(files[1].toHex())));
                QCOMPARE(problems[0], problems[1]);
                QVERIFY2(!problems[0].isEmpty(), qPrintable(what)); // the unbalanced document at least
                // The driver's rows mostly take the direct way: all but the two at 10:30 in
                // UTF-8; in Windows-1252 those with any character beyond ASCII go round.
                if (encoding == InterfaceFileOptions::Utf8)
                    QCOMPARE(byVariants[0], 2);
                // Through Qt Sql all the rows go by the variants. This proves that the second file
                // is a real reference and not the direct way compared with itself.
                QCOMPARE(byVariants[1], qint64(rows().size()));
            }
        }
    }
}

// The provider's rows built straight into the wire carry what the variants carry.
void TstMovementSource::wireRowsAsVariants()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(db);
    std::unique_ptr<MovementSource> source = f.open();
    int n = 0;
    while (source->next()) {
        zalmor::remote::v1::Row direct, viaVariants;
        source->writeRow(direct);
        remote::toWire(source->variants(), viaVariants.mutable_values());
        QCOMPARE(QByteArray::fromStdString(direct.SerializeAsString()).toHex(),
                 QByteArray::fromStdString(viaVariants.SerializeAsString()).toHex());
        // The raw row still reads the same after the variants' reading (procesar takes the
        // progress texts from it after a row went the variants' way).
        zalmor::remote::v1::Row again;
        source->writeRow(again);
        QCOMPARE(QByteArray::fromStdString(again.SerializeAsString()).toHex(),
                 QByteArray::fromStdString(direct.SerializeAsString()).toHex());
        ++n;
    }
    // Without this count, a source that gave no rows would pass, as the loop would compare
    // nothing.
    QCOMPARE(n, rows().size());
}

// Every field the decoder takes from the real drivers holds what Qt Sql's reading of it
// holds; only the dates at 10:30 are left to that reading.
void TstMovementSource::decodedFieldsAreTheVariants()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(db);
    std::unique_ptr<MovementSource> source = f.open();
    QStringList leftOut;
    while (source->next()) {
        // One number serves as the decoder's column, the index into the raw row and the argument
        // of variant(), so the three must keep the same order.
        for (int c = 0; c < server::kMovementColumnCount; ++c) {
            const auto column = server::MovementColumn(c);
            const QString name = server::movementColumnName(c);
            server::FieldValue v;
            const bool decoded = server::decodeField(column, source->raw()[size_t(c)], v);
            // The variants' reading may free the driver's text: the decoded bytes first.
            const QByteArray bytes(v.text, v.size);
            const rtl::Variant expected = source->variant(c);
            if (!decoded) {
                leftOut << name + QStringLiteral(" ") + expected.toString();
                continue;
            }
            switch (v.kind) {
            case server::FieldValue::Null: QVERIFY2(expected.isNull(), qPrintable(name)); break;
            case server::FieldValue::Smallint: QCOMPARE(v.integer, expected.toInt64()); break;
            // QCOMPARE on doubles allows a tiny relative difference, so this does not compare down
            // to the last bit.
            case server::FieldValue::Float: QCOMPARE(v.real, expected.toDouble()); break;
            case server::FieldValue::Date: {
                quint16 y, m, d;
                rtl::DecodeDate(expected.toDate(), y, m, d);
                // The decoded text is the driver's own and may go on with a midnight time. Its
                // first ten characters are the date: 2024-01-15T00:00:00.000 gives 2024-01-15.
                QCOMPARE(QString::fromLatin1(bytes.left(10)), QDate(y, m, d).toString(Qt::ISODate));
                break;
            }
            case server::FieldValue::Text: {
                QString text = QString::fromUtf8(bytes);
                // In a fixed-length column the variant comes without the blanks at the end, while
                // the decoded text may still have them, so they are cut here. In the other columns
                // they count and must match.
                if (server::isFixedText(column))
                    while (text.endsWith(QLatin1Char(' ')))
                        text.chop(1);
                QCOMPARE(text, expected.toString());
                // The flag is checked against the bytes as decoded, before blanks are cut. One
                // byte of 0x80 or more, as in the Ñ of "AÑO", makes it false; an empty text counts
                // as ASCII.
                QCOMPARE(v.ascii, std::all_of(bytes.begin(), bytes.end(), [](char ch) { return quint8(ch) < 0x80; }));
                break;
            }
            }
        }
    }
    // Two rows at 10:30 with one date each make two fields. More would mean that the decoder turns
    // away some other form, and fewer that it takes a date with a time.
    QCOMPARE(leftOut.size(), 2);
    for (const QString& field : std::as_const(leftOut))
        QVERIFY2(field.startsWith(QStringLiteral("FEC_PROC ")), qPrintable(field));
}

// The forms the drivers give that are read straight, and their neighbours that are not.
void TstMovementSource::decodeFieldForms_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("decoded");
    const int text = server::RawField::Text;
    const auto add = [&](const char* name, server::MovementColumn c, const QByteArray& t, bool decoded) {
        QTest::newRow(name) << int(c) << text << t << decoded;
    };
    using C = server::MovementColumn;
    // The 16-bit range is checked at both edges: 32767 and -32768 are taken, one step further is
    // not. A refusal is no error: the field is then read through the variants.
    add("smallint max", C::COD_CCOS, "32767", true);
    add("smallint min", C::COD_CCOS, "-32768", true);
    add("smallint max + 1", C::COD_CCOS, "32768", false);
    add("smallint min - 1", C::COD_EMPR, "-32769", false);
    add("smallint with a blank", C::COD_EMPR, "7 ", false);
    add("smallint empty", C::COD_EMPR, "", false);
    add("amount with decimals", C::VAL_TRAN, "-12.05", true);
    add("amount with a unit", C::VAL_TRAN, "12.05 COP", false);
    // A date is taken when the day exists and what follows it, if anything, is exactly midnight.
    // 29 February passes for 2024, a leap year, and fails for 2023. A fraction needs digits and
    // they must be zeros: ".000" passes, while "." and ".5" do not.
    add("date alone", C::FEC_PROC, "2024-02-29", true);
    add("date, T and midnight", C::FEC_PROC, "2024-01-15T00:00:00.000", true);
    add("date, blank and midnight", C::FEC_PROC, "2024-01-15 00:00:00", true);
    add("date in no calendar", C::FEC_PROC, "2023-02-29", false);
    add("date of year 0", C::FEC_PROC, "0000-01-01", false);
    add("date, a second past midnight", C::FEC_PROC, "2024-01-15 00:00:01", false);
    add("date, a point without digits", C::FEC_PROC, "2024-01-15 00:00:00.", false);
    add("date, half a second", C::FEC_PROC, "2024-01-15 00:00:00.5", false);
    add("date with an offset", C::FEC_PROC, "2024-01-15 00:00:00+00", false);
    add("text in UTF-8", C::OBS_ERVA, "AÑO ✓", true);
    // Broken UTF-8 is refused in three forms. C3 opens a character of two bytes and the second is
    // missing; C0 AF spells a slash in two bytes where one is enough; ED A0 80 is the surrogate
    // U+D800, which UTF-8 does not allow.
    add("text cut inside a character", C::OBS_ERVA, "A\xC3", false);
    add("text of an overlong form", C::CCO_RELA, "\xC0\xAF", false);
    add("text of a surrogate", C::COD_TREL, "\xED\xA0\x80", false);
    // The rows from here on carry no text. For them decodeFieldForms supplies 7 as the integer and
    // 12.05 as the real, so the real refused as a smallint is 12.05.
    QTest::newRow("integer of SQLite") << int(C::COD_EMPR) << int(server::RawField::Integer) << QByteArray() << true;
    QTest::newRow("real of SQLite") << int(C::VAL_TRAN) << int(server::RawField::Real) << QByteArray() << true;
    QTest::newRow("real as a smallint") << int(C::COD_EMPR) << int(server::RawField::Real) << QByteArray() << false;
    QTest::newRow("integer as a date") << int(C::FEC_PROC) << int(server::RawField::Integer) << QByteArray() << false;
    QTest::newRow("a blob") << int(C::OBS_ERVA) << int(server::RawField::Other) << QByteArray() << false;
}

void TstMovementSource::decodeFieldForms()
{
    QFETCH(int, column);
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    QFETCH(bool, decoded);
    server::RawField raw;
    raw.kind = server::RawField::Kind(kind);
    // Both numbers are set whatever the kind, so a decoder that looked at the wrong member would
    // be caught by the value it returns.
    raw.integer = 7;
    raw.real = 12.05;
    // The raw field borrows these bytes and the decoded value may point at them too, so text has
    // to live until the last comparison.
    raw.text = text.constData();
    raw.size = text.size();
    server::FieldValue v;
    QCOMPARE(server::decodeField(server::MovementColumn(column), raw, v), decoded);
    if (!decoded)
        return;
    switch (v.kind) {
    // An empty text marks a row that came as a number, so 7 is expected; otherwise the text itself
    // is converted, such as -32768. The empty smallint text was refused and has already returned.
    case server::FieldValue::Smallint: QCOMPARE(v.integer, text.isEmpty() ? 7 : text.toLongLong()); break;
    case server::FieldValue::Float: QCOMPARE(v.real, text.isEmpty() ? 12.05 : text.toDouble()); break;
    case server::FieldValue::Date:
    // Dates and texts must come back whole: a date with a midnight time keeps it, and cutting it
    // is left to whoever uses the value.
    case server::FieldValue::Text: QCOMPARE(QByteArray(v.text, v.size), text); break;
    case server::FieldValue::Null: QFAIL("a field with a value read as null");
    }
}

// The provider's rows written straight into a chunk's bytes carry what the variants carry.
void TstMovementSource::chunkRowsAsVariants()
{
    QFETCH(QString, db);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(db);
    std::unique_ptr<MovementSource> source = f.open();
    std::string chunk;
    remote::RowBytes out(chunk);
    zalmor::remote::v1::OpenReply viaVariants;
    while (source->next()) {
        source->appendRow(out);
        remote::toWire(source->variants(), viaVariants.add_rows()->mutable_values());
    }
    QCOMPARE(viaVariants.rows_size(), rows().size());
    // The appended rows must equal an OpenReply that has rows and nothing else. That is possible
    // because protobuf writes a repeated message field as its entries one after another, each with
    // its own tag and length and no count in front.
    QCOMPARE(QByteArray::fromStdString(chunk).toHex(),
             QByteArray::fromStdString(viaVariants.SerializeAsString()).toHex());
}

// The moc include has to follow the class, which is declared in this source file. The functions
// defined further down still run, since moc takes the slots from the class declaration.
QTEST_GUILESS_MAIN(TstMovementSource)
#include "tst_movementsource.moc"

// procesar's count groups by fewer columns, in another order, than its read: it still
// counts the read's rows. Movements that sum into one row, blanks at the end of a text
// (one group on PostgreSQL, whose fixed-length texts ignore them, two on SQLite), nulls,
// sub-accounts of one account named alike or apart, a type left out and another company.
void TstMovementSource::countIsTheQueryRows_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<qint64>("groups");
    // The fixture's twelve rows, one for D-1 and two for E-1 make 15. SQLite has one more, because
    // "PROVEEDOR SAS" with and without its two blanks stays apart there. The repeats of A-1 and
    // B-1 add none.
    QTest::newRow("sqlite") << QStringLiteral("sqlite") << qint64(16);
    QTest::newRow("postgres") << QStringLiteral("postgres") << qint64(15);
}

void TstMovementSource::countIsTheQueryRows()
{
    QFETCH(QString, db);
    QFETCH(qint64, groups);
    if (db == "postgres")
        ZALMOR_REQUIRE_PG();
    Fixture f(db);
    // The A-1 and B-1 rows repeat one of the fixture's in everything but the value and merge with
    // it. For B-1 this needs two null cost centres to fall in one group, as they do in SQL's GROUP
    // BY; the two D-1 rows need it for the relation as well.
    insert(f.database(),
           {{"A-1", "D", 1, "AÑO NUEVO – cuota de enero"},
            {"A-2", "D", 1, "mitad exacta", "PROVEEDOR SAS"},
            {"B-1", "C", 1, "sin centro de costo", "80123456", QStringLiteral("CC"), 16, "10:30:00", QVariant()},
            {"D-1", "D", 1, "", "80123456", QVariant(), 15, "00:00:00", QVariant()},
            {"D-1", "D", 2, "", "80123456", QVariant(), 15, "00:00:00", QVariant()}});
    {
        QSqlQuery q = f.database().query();
        server::Database::exec(q, "INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, SUB_CUE1, NOM_CUEN) VALUES "
                                  "(7, 1, '510506', 'X', 'SUELDOS INTEGRALES'), (7, 1, '510506', 'Y', 'SUELDOS')");
        server::Database::exec(q, "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, INI_EMPR) "
                                  "VALUES (8, 'OTRA EMPRESA', '900999999', 170, 3, 'OEM')");
        struct Sub
        {
            int company;
            const char* sub;
            const char* type;
        };
        // Five movements that differ in company, sub-account and type. The first three belong to
        // the read; the one of type P and the one of company 8 must be left out by the read and by
        // the count.
        for (const Sub& m : {Sub{7, "", "N"}, Sub{7, "X", "N"}, Sub{7, "Y", "N"}, Sub{7, "X", "P"}, Sub{8, "", "N"}})
            server::Database::exec(
                q,
                "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, SUB_CUE1, COD_CCOS, "
                "CAM_ADI1, COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
                "VALUES (:C, :F, 'E-1', 'K1', 1, '510506', :S, 10, '', 101, :T, 'D', 'sub', '1', 5, 'CC')",
                {{"C", m.company},
                 {"F", server::Database::dateValue(rtl::EncodeDate(2024, 1, 20))},
                 {"S", QString::fromLatin1(m.sub)},
                 {"T", QString::fromLatin1(m.type)}});
    }
    qint64 read = 0;
    for (std::unique_ptr<MovementSource> source = f.open(); source->next();)
        ++read;
    // The read is held to the known number first; otherwise read and count could be wrong in the
    // same way and still agree.
    QCOMPARE(read, groups);
    // These must be the types that Fixture's constructor sets, as the fixture keeps only the
    // finished statement.
    server::statements::MovementTypes types;
    types.nomina = true;
    QSqlQuery q = f.database().query();
    server::Database::exec(q, server::statements::movementCountSql(types, 7), f.binds);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toLongLong(), read);
}
