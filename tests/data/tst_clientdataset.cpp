// The client dataset on its own: in-memory records, fields, filter, Locate, XML data
// packets, the table model, and opening through a provider.
#include "data/ClientDataSet.h"
#include "rtl/DateTime.h"
#include "rtl/SysUtils.h"
#include "tests/common/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace data;

namespace {

// Territory rows as the provider answers them (code 0 is the placeholder row).
void fillCountries(TClientDataSet& cds)
{
    cds.SetName(QStringLiteral("QryPais"));
    cds.FieldDefs().Add(QStringLiteral("cod_pais"), ftSmallint, 0, true).DisplayLabel = QStringLiteral("Pais");
    cds.FieldDefs().Add(QStringLiteral("nom_pais"), ftString, 40).DisplayLabel = QStringLiteral("Nombre Pais");
    cds.FieldDefs().Add(QStringLiteral("ind_pais"), ftInteger);
    cds.CreateDataSet();
    const struct
    {
        int code;
        const char* name;
        QVariant ind;
    } rows[] = {
        {0, "NINGUNO", 0}, {57, "COLOMBIA", 57}, {58, "Venezuela", 58}, {51, "PERU", QVariant()}, {1, "O'HARA", 1}};
    for (const auto& r : rows) {
        cds.Append();
        cds.FieldByName(QStringLiteral("COD_PAIS"))->SetAsInteger(r.code);
        cds.FieldByName(QStringLiteral("Nom_Pais"))->SetAsString(QString::fromUtf8(r.name));
        if (r.ind.isValid())
            cds.FieldByName(QStringLiteral("ind_pais"))->SetAsInteger(r.ind.toInt());
        cds.Post();
    }
}

// A provider answering from memory; it records what the dataset sent. The real
// remote connection lives in a layer above this one.
class FakeProvider : public IProviderClient
{
public:
    QString provider, commandText;
    QList<ProviderParam> params;
    ProviderResult answer;
    bool fail = false;
    ProviderResult OpenProvider(const QString& p, const QString& text, const QList<ProviderParam>& ps) override
    {
        provider = p;
        commandText = text;
        params = ps;
        if (fail)
            throw rtl::EGeneralError(QStringLiteral("Sentencia no reconocida"));
        return answer;
    }
};

} // namespace

class TestClientDataSet : public QObject
{
    Q_OBJECT
private slots:
    void inMemoryFields();
    void storedValues_data();
    void storedValues();
    void manyEdits();
    void requiredAndReadOnly();
    void filter_data();
    void filter();
    void badFilter();
    void locate();
    void keyForms_data();
    void keyForms();
    void deleteAndEmpty();
    void packetRoundTrip();
    void packetFromFile();
    void malformedPacket_data();
    void malformedPacket();
    void model();
    void openThroughProvider();
    void providerFailureLeavesClosed();
};

void TestClientDataSet::inMemoryFields()
{
    TClientDataSet cds;
    fillCountries(cds);
    QCOMPARE(cds.RecordCount(), 5);
    QCOMPARE(cds.FieldCount(), 3);
    TField* name = cds.FindField(QStringLiteral("NOM_PAIS"));
    QVERIFY(name);
    QCOMPARE(name->DataType(), ftString);
    QCOMPARE(name->Size(), 40);
    QCOMPARE(name->DisplayLabel(), QStringLiteral("Nombre Pais"));
    QCOMPARE(cds.FieldByName(QStringLiteral("ind_pais"))->DisplayLabel(), QStringLiteral("ind_pais"));
    QVERIFY(!cds.FindField(QStringLiteral("nom_empl")));
    try {
        cds.FieldByName(QStringLiteral("NOM_EMPL"));
        QFAIL("FieldByName de un campo inexistente no falló");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("NOM_EMPL")) && e.message().contains(QStringLiteral("QryPais")),
                 qPrintable(e.message()));
    }

    // Walking the records in order; a null reads as 0 and IsNull tells.
    QStringList names;
    int nulls = 0;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        names << cds.FieldByName(QStringLiteral("nom_pais"))->AsString();
        if (cds.FieldByName(QStringLiteral("ind_pais"))->IsNull()) {
            ++nulls;
            QCOMPARE(cds.FieldByName(QStringLiteral("ind_pais"))->AsInteger(), 0);
        }
    }
    QCOMPARE(names, (QStringList{"NINGUNO", "COLOMBIA", "Venezuela", "PERU", "O'HARA"}));
    QCOMPARE(nulls, 1);

    // A text longer than the size is cut; a number field refuses text that is no number.
    cds.Append();
    cds.FieldByName(QStringLiteral("cod_pais"))->SetAsInteger(99);
    cds.FieldByName(QStringLiteral("nom_pais"))->SetAsString(QString(50, u'x'));
    QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString().size(), 40);
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError,
                             cds.FieldByName(QStringLiteral("ind_pais"))->SetAsString(QStringLiteral("abc")));
    QVERIFY_THROWS_EXCEPTION(rtl::EConvertError, cds.FieldByName(QStringLiteral("cod_pais"))->SetAsInteger(70000));
    cds.Post();
    QCOMPARE(cds.RecordCount(), 6);
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_pais"))->AsInteger(), 99); // the new record is current

    // Dates keep their time of day.
    TClientDataSet dates;
    dates.FieldDefs().Add(QStringLiteral("FEC"), ftDateTime);
    dates.FieldDefs().Add(QStringLiteral("DIA"), ftDate);
    dates.CreateDataSet();
    dates.Append();
    const rtl::TDateTime when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 10, 250);
    dates.FieldByName(QStringLiteral("fec"))->SetAsDateTime(when);
    dates.FieldByName(QStringLiteral("dia"))->SetAsDateTime(when);
    dates.Post();
    QCOMPARE(dates.FieldByName(QStringLiteral("fec"))->AsDateTime(), when);
    QCOMPARE(dates.FieldByName(QStringLiteral("dia"))->AsDateTime(), rtl::EncodeDate(2024, 2, 29));
}

// A value of every field type reads back as it was stored, between two texts, next to a
// row of nulls, and after an edit of another field of its row.
void TestClientDataSet::storedValues_data()
{
    using rtl::Variant;
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<Variant>("value");
    const QString longText = QString(300, u'x') + QStringLiteral("ñ");
    QTest::newRow("smallint") << int(ftSmallint) << 0 << Variant(qint16(-32768));
    QTest::newRow("integer") << int(ftInteger) << 0 << Variant(qint32(2147483647));
    QTest::newRow("word") << int(ftWord) << 0 << Variant(quint16(65535));
    QTest::newRow("longword") << int(ftLongWord) << 0 << Variant(quint32(4294967295u));
    QTest::newRow("shortint") << int(ftShortint) << 0 << Variant(qint8(-128));
    QTest::newRow("byte") << int(ftByte) << 0 << Variant(quint8(255));
    QTest::newRow("largeint") << int(ftLargeint) << 0 << Variant(std::numeric_limits<qint64>::min());
    QTest::newRow("float") << int(ftFloat) << 0 << Variant(-1.0e300);
    QTest::newRow("currency") << int(ftCurrency) << 0 << Variant(1234.5);
    QTest::newRow("single") << int(ftSingle) << 0 << Variant(3.25f);
    QTest::newRow("bcd") << int(ftBCD) << 0 << Variant(rtl::Currency::fromScaled(-123456789));
    QTest::newRow("date keeps the day") << int(ftDate) << 0 << Variant::fromDate(45657.75);
    QTest::newRow("time keeps the hour") << int(ftTime) << 0 << Variant::fromDate(45657.75);
    QTest::newRow("datetime") << int(ftDateTime) << 0 << Variant::fromDate(-1.25);
    QTest::newRow("timestamp") << int(ftTimeStamp) << 0 << Variant::fromDate(45000.123456);
    QTest::newRow("boolean") << int(ftBoolean) << 0 << Variant(true);
    QTest::newRow("string in one byte") << int(ftString) << 0 << Variant(QStringLiteral("Año ñandú"));
    QTest::newRow("string beyond one byte") << int(ftString) << 0 << Variant(QStringLiteral("€ 𝄞"));
    QTest::newRow("string of a lone surrogate") << int(ftString) << 0 << Variant(QString(QChar(0xd800)) + u'x');
    QTest::newRow("string empty, not null") << int(ftString) << 0 << Variant(QString());
    QTest::newRow("string cut to its size") << int(ftFixedChar) << 4 << Variant(QStringLiteral("ñandú"));
    QTest::newRow("wide string, a long length") << int(ftWideString) << 0 << Variant(longText);
    QTest::newRow("memo") << int(ftMemo) << 4 << Variant(longText.repeated(300));
    QTest::newRow("blob") << int(ftBlob) << 0 << Variant(QByteArray("\0\1\xff", 3));
    QTest::newRow("blob empty") << int(ftBlob) << 0 << Variant(QByteArray());
    QTest::newRow("any kind: an array") << int(ftUnknown) << 0
                                        << Variant(QList<Variant>{
                                               Variant(qint16(1)), Variant("dos"), Variant::Null(), Variant(),
                                               Variant(QList<Variant>{Variant(QByteArray("b")), Variant(quint64(5))}),
                                               Variant(rtl::Currency::fromScaled(7)), Variant(2.5f), Variant(false)});
    QTest::newRow("any kind: a text") << int(ftUnknown) << 0 << Variant(QStringLiteral("€"));
    QTest::newRow("any kind: a date") << int(ftUnknown) << 0 << Variant::fromDate(3.5);
}

void TestClientDataSet::storedValues()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(rtl::Variant, value);
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("ANTES"), ftString);
    cds.FieldDefs().Add(QStringLiteral("CAMPO"), TFieldType(type), size);
    cds.FieldDefs().Add(QStringLiteral("DESPUES"), ftWideMemo);
    cds.CreateDataSet();
    TField* before = cds.Fields(0);
    TField* field = cds.Fields(1);
    TField* after = cds.Fields(2);
    const rtl::Variant stored = CoerceToFieldType(value, TFieldType(type), size);
    cds.Append();
    before->SetAsString(QStringLiteral("a"));
    field->SetValue(value);
    after->SetAsString(QStringLiteral("z€"));
    cds.Post();
    cds.Append();
    after->SetAsString(QStringLiteral("y"));
    cds.Post();

    cds.First();
    QVERIFY2(field->Value().identical(stored), qPrintable(rtl::toDebugText(field->Value())));
    QVERIFY(!field->IsNull());
    QCOMPARE(before->AsString(), QStringLiteral("a"));
    QCOMPARE(after->AsString(), QStringLiteral("z€"));
    cds.Next();
    QVERIFY(field->IsNull() && before->IsNull());
    QVERIFY(field->Value().isNull());
    QCOMPARE(after->AsString(), QStringLiteral("y"));

    cds.First();
    cds.Edit();
    after->SetAsString(QStringLiteral("otro"));
    cds.Post();
    QVERIFY(field->Value().identical(stored));
    QCOMPARE(after->AsString(), QStringLiteral("otro"));
    QVERIFY(cds.Locate(QStringLiteral("CAMPO"), rtl::Variant::Null()));
    QCOMPARE(cds.RecNo(), 2);
}

// Rows edited over and over and deleted, so that their old records are let go of, keep
// their values, their order, the filter and Locate.
void TestClientDataSet::manyEdits()
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("COD"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("TXT"), ftMemo);
    cds.FieldDefs().Add(QStringLiteral("VAL"), ftFloat);
    cds.CreateDataSet();
    const auto text = [](int code, int round) { return QStringLiteral("%1-%2-").arg(code).arg(round).repeated(60); };
    for (int code = 0; code < 2000; ++code) {
        cds.Append();
        cds.Fields(0)->SetAsInteger(code);
        cds.Fields(1)->SetAsString(text(code, 0));
        cds.Post();
    }
    for (int round = 1; round <= 3; ++round)
        for (cds.First(); !cds.Eof(); cds.Next()) {
            cds.Edit();
            cds.Fields(1)->SetAsString(text(cds.Fields(0)->AsInteger(), round));
            cds.Fields(2)->SetAsFloat(round + 0.5);
            cds.Post();
        }
    for (cds.First(); !cds.Eof();) {
        if (cds.Fields(0)->AsInteger() % 3 == 0)
            cds.Delete();
        else
            cds.Next();
    }
    QCOMPARE(cds.RecordCount(), 1333);
    int expected = 1;
    for (cds.First(); !cds.Eof(); cds.Next(), expected += expected % 3 == 1 ? 1 : 2) {
        QCOMPARE(cds.Fields(0)->AsInteger(), expected);
        QCOMPARE(cds.Fields(1)->AsString(), text(expected, 3));
        QCOMPARE(cds.Fields(2)->AsFloat(), 3.5);
    }
    QVERIFY(cds.Locate(QStringLiteral("TXT"), rtl::Variant(QStringLiteral("1997-3-")), loPartialKey));
    QCOMPARE(cds.Fields(0)->AsInteger(), 1997);
    cds.SetFilter(QStringLiteral("COD >= 1990"));
    cds.SetFiltered(true);
    QCOMPARE(cds.RecordCount(), 7);
}

void TestClientDataSet::requiredAndReadOnly()
{
    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsRptErrores"));
    cds.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    cds.FieldDefs().Add(QStringLiteral("TXT"), ftString, 10).ReadOnly = true;
    cds.CreateDataSet();
    // Assigning outside editing is refused.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.FieldByName(QStringLiteral("ID"))->SetAsInteger(1));
    cds.Append();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.FieldByName(QStringLiteral("TXT"))->SetAsString(QStringLiteral("x")));
    try {
        cds.Post();
        QFAIL("Post sin el campo requerido no falló");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("'ID'")), qPrintable(e.message()));
    }
    QCOMPARE(cds.State(), dsInsert); // still editing, nothing stored
    QCOMPARE(cds.RecordCount(), 0);
    cds.FieldByName(QStringLiteral("ID"))->SetAsInteger(1);
    cds.Post();
    QCOMPARE(cds.RecordCount(), 1);
    cds.Edit();
    cds.FieldByName(QStringLiteral("ID"))->SetAsInteger(2);
    cds.Cancel();
    QCOMPARE(cds.FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
}

void TestClientDataSet::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    const QStringList all{"NINGUNO", "COLOMBIA", "Venezuela", "PERU", "O'HARA"};
    QTest::newRow("mayor que cero") << "cod_pais > 0" << QStringList{"COLOMBIA", "Venezuela", "PERU", "O'HARA"};
    QTest::newRow("igual") << "COD_PAIS = 57" << QStringList{"COLOMBIA"};
    QTest::newRow("distinto") << "cod_pais <> 57" << QStringList{"NINGUNO", "Venezuela", "PERU", "O'HARA"};
    QTest::newRow("menor o igual") << "cod_pais <= 51" << QStringList{"NINGUNO", "PERU", "O'HARA"};
    QTest::newRow("mayor o igual") << "cod_pais >= 57" << QStringList{"COLOMBIA", "Venezuela"};
    QTest::newRow("menor") << "cod_pais < 1" << QStringList{"NINGUNO"};
    QTest::newRow("texto") << "nom_pais = 'PERU'" << QStringList{"PERU"};
    QTest::newRow("texto con comilla") << "nom_pais = 'O''HARA'" << QStringList{"O'HARA"};
    QTest::newRow("texto distingue mayúsculas") << "nom_pais = 'venezuela'" << QStringList{};
    QTest::newRow("y") << "cod_pais > 0 AND cod_pais < 57" << QStringList{"PERU", "O'HARA"};
    QTest::newRow("o") << "cod_pais = 0 or nom_pais = 'PERU'" << QStringList{"NINGUNO", "PERU"};
    QTest::newRow("paréntesis y no") << "NOT (cod_pais = 0 OR cod_pais = 1) AND cod_pais > 0"
                                     << QStringList{"COLOMBIA", "Venezuela", "PERU"};
    QTest::newRow("nulo nunca es igual") << "ind_pais <> 0" << QStringList{"COLOMBIA", "Venezuela", "O'HARA"};
    QTest::newRow("is null") << "ind_pais IS NULL" << QStringList{"PERU"};
    QTest::newRow("is not null") << "ind_pais is not null and cod_pais > 1" << QStringList{"COLOMBIA", "Venezuela"};
    QTest::newRow("vacío") << "  " << all;
}

void TestClientDataSet::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    TClientDataSet cds;
    fillCountries(cds);
    cds.SetFilter(filter);
    cds.SetFiltered(true);
    QStringList got;
    for (cds.First(); !cds.Eof(); cds.Next())
        got << cds.FieldByName(QStringLiteral("nom_pais"))->AsString();
    QCOMPARE(got, names);
    QCOMPARE(cds.RecordCount(), names.size());
    cds.SetFiltered(false);
    QCOMPARE(cds.RecordCount(), 5);
}

void TestClientDataSet::badFilter()
{
    TClientDataSet cds;
    fillCountries(cds);
    cds.SetFiltered(true);
    for (const char* bad :
         {"cod_pais >", "cod_pais > 'x", "nada = 1", "cod_pais ! 1", "(cod_pais = 1", "cod_pais = 1 1"}) {
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.SetFilter(QString::fromUtf8(bad)));
        QCOMPARE(cds.RecordCount(), 5); // the filter in force stays
    }
    // A filter set while closed takes effect (and fails) at opening.
    TClientDataSet closed;
    closed.FieldDefs().Add(QStringLiteral("A"), ftInteger);
    closed.SetFilter(QStringLiteral("B > 0"));
    closed.SetFiltered(true);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, closed.CreateDataSet());
    QVERIFY(!closed.Active());
}

void TestClientDataSet::locate()
{
    TClientDataSet cds;
    fillCountries(cds);
    QVERIFY(cds.Locate(QStringLiteral("cod_pais"), rtl::Variant(qint32(58))));
    QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("Venezuela"));
    // Exact text by default; the option ignores letter case.
    QVERIFY(!cds.Locate(QStringLiteral("nom_pais"), rtl::Variant(QStringLiteral("colombia"))));
    QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("Venezuela")); // cursor stays
    QVERIFY(cds.Locate(QStringLiteral("nom_pais"), rtl::Variant(QStringLiteral("colombia")), loCaseInsensitive));
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_pais"))->AsInteger(), 57);
    QVERIFY(
        cds.Locate(QStringLiteral("nom_pais"), rtl::Variant(QStringLiteral("VENE")), loCaseInsensitive | loPartialKey));
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_pais"))->AsInteger(), 58);
    // Several fields with an array of values; a null key finds a null field.
    QVERIFY(cds.Locate(QStringLiteral("cod_pais;ind_pais"), QList<rtl::Variant>{qint32(57), qint32(57)}));
    QVERIFY(!cds.Locate(QStringLiteral("cod_pais;ind_pais"), QList<rtl::Variant>{qint32(57), qint32(58)}));
    QVERIFY(cds.Locate(QStringLiteral("ind_pais"), rtl::Variant::Null()));
    QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("PERU"));
    // Only the rows the filter lets through.
    cds.SetFilter(QStringLiteral("cod_pais > 0"));
    cds.SetFiltered(true);
    QVERIFY(!cds.Locate(QStringLiteral("cod_pais"), rtl::Variant(qint32(0))));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.Locate(QStringLiteral("cod_dpto"), rtl::Variant(qint32(1))));
    QCOMPARE(cds.Lookup(QStringLiteral("cod_pais"), rtl::Variant(qint32(51)), QStringLiteral("nom_pais")).toString(),
             QStringLiteral("PERU"));
}

// Locate and Lookup read their key values alike.
void TestClientDataSet::keyForms_data()
{
    using rtl::Variant;
    QTest::addColumn<QString>("fields");
    QTest::addColumn<Variant>("key");
    QTest::addColumn<QString>("found"); // empty: no record
    QTest::newRow("one field, scalar") << "cod_pais" << Variant(qint32(58)) << "Venezuela";
    QTest::newRow("one field, one-element array") << "cod_pais" << Variant(QList<Variant>{qint32(58)}) << "Venezuela";
    QTest::newRow("one field, null") << "ind_pais" << Variant::Null() << "PERU";
    QTest::newRow("two fields") << "cod_pais;ind_pais" << Variant(QList<Variant>{qint32(57), qint32(57)}) << "COLOMBIA";
    QTest::newRow("two fields, no match")
        << "cod_pais;ind_pais" << Variant(QList<Variant>{qint32(57), qint32(58)}) << "";
}

void TestClientDataSet::keyForms()
{
    QFETCH(QString, fields);
    QFETCH(rtl::Variant, key);
    QFETCH(QString, found);
    TClientDataSet cds;
    fillCountries(cds);
    const rtl::Variant looked = cds.Lookup(fields, key, QStringLiteral("nom_pais"));
    QCOMPARE(looked.isNull() ? QString() : looked.toString(), found);
    QCOMPARE(cds.Locate(fields, key), !found.isEmpty());
    if (!found.isEmpty())
        QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString(), found);
}

void TestClientDataSet::deleteAndEmpty()
{
    TClientDataSet cds;
    fillCountries(cds);
    QVERIFY(cds.Locate(QStringLiteral("cod_pais"), rtl::Variant(qint32(58))));
    cds.Delete();
    QCOMPARE(cds.RecordCount(), 4);
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_pais"))->AsInteger(), 51); // the next record
    cds.Last();
    cds.Delete();
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_pais"))->AsInteger(), 51); // the new last one
    cds.EmptyDataSet();
    QCOMPARE(cds.RecordCount(), 0);
    QVERIFY(cds.Eof() && cds.Bof());
    QVERIFY(cds.FieldByName(QStringLiteral("cod_pais"))->IsNull());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.Delete());
    QCOMPARE(cds.FieldCount(), 3); // the structure stays
    cds.Close();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.Append());
}

void TestClientDataSet::packetRoundTrip()
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    cds.FieldDefs().Add(QStringLiteral("RMT_LOGP"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("NUM_GRAN"), ftLargeint);
    cds.FieldDefs().Add(QStringLiteral("COD_USUA"), ftFixedChar, 8);
    cds.FieldDefs().Add(QStringLiteral("NOM_WIDE"), ftWideString, 20);
    cds.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftMemo);
    cds.FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat).Currency = true;
    cds.FieldDefs().Add(QStringLiteral("VAL_MONE"), ftCurrency);
    cds.FieldDefs().Add(QStringLiteral("VAL_BCD"), ftBCD);
    cds.FieldDefs().Add(QStringLiteral("FEC_PROC"), ftDateTime);
    cds.FieldDefs().Add(QStringLiteral("FEC_DIA"), ftDate);
    cds.FieldDefs().Add(QStringLiteral("HOR_DIA"), ftTime);
    cds.FieldDefs().Add(QStringLiteral("IND_ACTI"), ftBoolean);
    cds.FieldDefs().Add(QStringLiteral("BMP_REPO"), ftBlob);
    cds.CreateDataSet();
    const rtl::TDateTime when = rtl::EncodeDate(2023, 12, 31) + rtl::EncodeTime(23, 59, 58, 7);
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    cds.Append();
    cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(-3);
    cds.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(2147483647);
    cds.FieldByName(QStringLiteral("NUM_GRAN"))->SetAsLargeInt(Q_INT64_C(9007199254740993));
    cds.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(QStringLiteral("ADMIN"));
    cds.FieldByName(QStringLiteral("NOM_WIDE"))->SetAsString(QStringLiteral("Añoñuevo €"));
    cds.FieldByName(QStringLiteral("TXT_ERRO"))
        ->SetAsString(QStringLiteral("<b>8:</b>  línea 1\r\nlínea \"2\" & <3>\ttab"));
    cds.FieldByName(QStringLiteral("VAL_TRAN"))->SetAsFloat(1234567.891);
    cds.FieldByName(QStringLiteral("VAL_MONE"))->SetAsFloat(-0.1);
    cds.FieldByName(QStringLiteral("VAL_BCD"))->SetValue(rtl::Currency::fromScaled(-123456789));
    cds.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(when);
    cds.FieldByName(QStringLiteral("FEC_DIA"))->SetAsDateTime(rtl::EncodeDate(1899, 12, 30));
    cds.FieldByName(QStringLiteral("HOR_DIA"))->SetAsDateTime(rtl::EncodeTime(6, 30, 0, 500));
    cds.FieldByName(QStringLiteral("IND_ACTI"))->SetAsBoolean(true);
    cds.FieldByName(QStringLiteral("BMP_REPO"))->SetAsBytes(bytes);
    cds.Post();
    cds.Append(); // a row of nulls but the key
    cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    cds.Post();

    const QString xml = cds.XMLData();
    QVERIFY(xml.contains(QStringLiteral("<DATAPACKET")));
    QVERIFY(xml.contains(QStringLiteral("attrname=\"COD_USUA\" fieldtype=\"string\" WIDTH=\"8\"")));

    TClientDataSet back;
    back.SetXMLData(xml);
    QCOMPARE(back.RecordCount(), 2);
    QCOMPARE(back.FieldCount(), cds.FieldCount());
    for (int i = 0; i < cds.FieldCount(); ++i) {
        QCOMPARE(back.Fields(i)->FieldName(), cds.Fields(i)->FieldName());
        QCOMPARE(back.Fields(i)->DataType(), cds.Fields(i)->DataType());
        QCOMPARE(back.Fields(i)->Size(), cds.Fields(i)->Size());
    }
    QVERIFY(back.FieldByName(QStringLiteral("COD_EMPR"))->Required());
    cds.First();
    for (int row = 0; row < 2; ++row, cds.Next(), back.Next())
        for (int i = 0; i < cds.FieldCount(); ++i)
            QVERIFY2(back.Fields(i)->Value().identical(cds.Fields(i)->Value()),
                     qPrintable(QStringLiteral("fila %1, campo %2").arg(row).arg(cds.Fields(i)->FieldName())));
    // A second round gives the same text.
    QCOMPARE(back.XMLData(), xml);
}

void TestClientDataSet::packetFromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TClientDataSet cds;
    fillCountries(cds);
    const QString path = dir.filePath(QStringLiteral("paises.xml"));
    cds.SaveToFile(path);
    TClientDataSet back;
    back.SetName(QStringLiteral("CdsAux"));
    back.LoadFromFile(path);
    QCOMPARE(back.RecordCount(), 5);
    QVERIFY(back.Locate(QStringLiteral("nom_pais"), rtl::Variant(QStringLiteral("O'HARA"))));
    // A packet written by the library itself, with its row states and a Latin-1 declaration.
    const QByteArray foreign = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"
                               "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                               "<FIELD attrname=\"TEX_EROR\" fieldtype=\"string\" WIDTH=\"2000\"/>"
                               "<FIELD attrname=\"FEC\" fieldtype=\"dateTime\"/>"
                               "</FIELDS><PARAMS LCID=\"1034\"/></METADATA><ROWDATA>"
                               "<ROW RowState=\"4\" TEX_EROR=\"Error en la \xf1"
                               "apa\" FEC=\"20240115T08:30:00000\"/>"
                               "<ROW RowState=\"4\" TEX_EROR=\"segunda\"/>"
                               "</ROWDATA></DATAPACKET>";
    QFile f(dir.filePath(QStringLiteral("errores.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(foreign);
    f.close();
    back.LoadFromFile(f.fileName());
    QCOMPARE(back.RecordCount(), 2);
    QCOMPARE(back.FieldByName(QStringLiteral("TEX_EROR"))->AsString(), QStringLiteral("Error en la ñapa"));
    QCOMPARE(back.FieldByName(QStringLiteral("FEC"))->AsDateTime(),
             rtl::EncodeDate(2024, 1, 15) + rtl::EncodeTime(8, 30, 0, 0));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, back.LoadFromFile(dir.filePath(QStringLiteral("no-existe.xml"))));
}

void TestClientDataSet::malformedPacket_data()
{
    QTest::addColumn<QString>("xml");
    const QString head = QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                        "<FIELD attrname=\"N\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>");
    const QString tail = QStringLiteral("</ROWDATA></DATAPACKET>");
    QTest::newRow("vacío") << QString();
    QTest::newRow("no es XML") << QStringLiteral("hola");
    QTest::newRow("sin cerrar") << head + QStringLiteral("<ROW N=\"1\"/>");
    QTest::newRow("otra raíz") << QStringLiteral("<PAQUETE/>");
    QTest::newRow("sin campos") << QStringLiteral("<DATAPACKET><ROWDATA/></DATAPACKET>");
    QTest::newRow("tipo desconocido") << QStringLiteral(
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"zz\"/>"
        "</FIELDS></METADATA></DATAPACKET>");
    QTest::newRow("sin nombre") << QStringLiteral("<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/>"
                                                  "</FIELDS></METADATA></DATAPACKET>");
    QTest::newRow("número no válido") << head + QStringLiteral("<ROW N=\"uno\"/>") + tail;
    QTest::newRow("número fuera de rango") << head + QStringLiteral("<ROW N=\"99999999999\"/>") + tail;
    QTest::newRow("ancho no válido") << QStringLiteral(
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"x\"/>"
        "</FIELDS></METADATA></DATAPACKET>");
}

void TestClientDataSet::malformedPacket()
{
    QFETCH(QString, xml);
    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsAux"));
    fillCountries(cds);
    cds.SetName(QStringLiteral("CdsAux"));
    QVERIFY(cds.Locate(QStringLiteral("cod_pais"), rtl::Variant(qint32(57))));
    try {
        cds.SetXMLData(xml);
        QFAIL("un paquete mal formado no falló");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("Paquete de datos XML no válido")), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(QStringLiteral("CdsAux")), qPrintable(e.message()));
    }
    // Nothing changed: same fields, rows and current record.
    QCOMPARE(cds.FieldCount(), 3);
    QCOMPARE(cds.RecordCount(), 5);
    QCOMPARE(cds.FieldByName(QStringLiteral("nom_pais"))->AsString(), QStringLiteral("COLOMBIA"));
}

void TestClientDataSet::model()
{
    TClientDataSet cds;
    QAbstractItemModelTester tester(&cds, QAbstractItemModelTester::FailureReportingMode::QtTest);
    fillCountries(cds);
    QCOMPARE(cds.rowCount(), 5);
    QCOMPARE(cds.columnCount(), 3);
    QCOMPARE(cds.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Pais"));
    QCOMPARE(cds.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre Pais"));
    QCOMPARE(cds.headerData(2, Qt::Horizontal).toString(), QStringLiteral("ind_pais"));
    QCOMPARE(cds.data(cds.index(1, 1)).toString(), QStringLiteral("COLOMBIA"));
    QCOMPARE(cds.data(cds.index(3, 2)).toString(), QString()); // null shows empty
    cds.SetFilter(QStringLiteral("cod_pais > 0"));
    cds.SetFiltered(true);
    QCOMPARE(cds.rowCount(), 4);
    QCOMPARE(cds.data(cds.index(0, 1)).toString(), QStringLiteral("COLOMBIA"));
    cds.Append();
    cds.FieldByName(QStringLiteral("cod_pais"))->SetAsInteger(7);
    cds.Post();
    QCOMPARE(cds.rowCount(), 5);
    cds.Edit();
    cds.FieldByName(QStringLiteral("cod_pais"))->SetAsInteger(0); // leaves the filter
    cds.Post();
    QCOMPARE(cds.rowCount(), 4);
    cds.First();
    cds.Delete();
    QCOMPARE(cds.rowCount(), 3);
    cds.EmptyDataSet();
    QCOMPARE(cds.rowCount(), 0);
    cds.Close();
    QCOMPARE(cds.columnCount(), 3); // persistent fields stay

    // A value shown as money, by the user's separators.
    TClientDataSet money;
    QAbstractItemModelTester moneyTester(&money, QAbstractItemModelTester::FailureReportingMode::QtTest);
    money.FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat).Currency = true;
    money.FieldDefs().Add(QStringLiteral("VAL_PLANO"), ftFloat);
    money.CreateDataSet();
    money.Append();
    money.FieldByName(QStringLiteral("VAL_TRAN"))->SetAsFloat(1234567.5);
    money.FieldByName(QStringLiteral("VAL_PLANO"))->SetAsFloat(1234567.5);
    money.Post();
    QCOMPARE(money.data(money.index(0, 0)).toString(), rtl::FormatFloat(QStringLiteral("#,##0.00"), 1234567.5L));
    QCOMPARE(money.data(money.index(0, 1)).toString(), rtl::FloatToStr(1234567.5L));
    QCOMPARE(money.data(money.index(0, 0), Qt::EditRole).toDouble(), 1234567.5);
}

void TestClientDataSet::openThroughProvider()
{
    FakeProvider server;
    server.answer.fields = {{"COD_EMPR", "smallint", 0},
                            {"FEC_PROC", "datetime", 0},
                            {"COD_CUEN", "fixedchar", 30},
                            {"VAL_TRAN", "float", 0},
                            {"OBS_ERVA", "string", 250}};
    const rtl::TDateTime d = rtl::EncodeDate(2024, 1, 31);
    server.answer.rows = {{qint16(1), rtl::Variant::fromDate(d), "110505", 1500.5, rtl::Variant::Null()},
                          {qint16(2), rtl::Variant::fromDate(d), "2205", -20.25, "ok"}};
    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsNmItzor"));
    cds.SetRemoteServer(&server);
    cds.SetProviderName(QStringLiteral("DtsPNmItzor"));
    cds.SQL() << QStringLiteral("SELECT D.COD_EMPR") << QStringLiteral("FROM NM_NCMOV D")
              << QStringLiteral("AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA");
    cds.Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_INIC")).SetValue(rtl::Variant::fromDate(d - 30));
    cds.Params().CreateParam(ftDateTime, QStringLiteral("PDTFEC_FINA"));
    // Persistent fields: labels and flags survive every opening; the other columns are left out.
    cds.FieldDefs().Add(QStringLiteral("COD_EMPR"), ftSmallint, 0, true).DisplayLabel = QStringLiteral("Empresa");
    cds.FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat).DisplayLabel = QStringLiteral("Valor");
    cds.FieldDefs().Add(QStringLiteral("COD_CUEN"), ftFixedChar, 30).DisplayLabel = QStringLiteral("Cuenta");
    QStringList events;
    cds.BeforeOpen = [&](TDataSet& ds) {
        events << QStringLiteral("before");
        static_cast<TClientDataSet&>(ds).SQL() << QStringLiteral("GROUP BY D.COD_EMPR");
    };
    cds.AfterOpen = [&](TDataSet& ds) { events << QStringLiteral("after %1").arg(ds.RecordCount()); };
    cds.Open();
    QCOMPARE(events, (QStringList{"before", "after 2"}));
    QCOMPARE(server.provider, QStringLiteral("DtsPNmItzor"));
    QCOMPARE(server.commandText,
             QStringLiteral("SELECT D.COD_EMPR\r\nFROM NM_NCMOV D\r\n"
                            "AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA\r\nGROUP BY D.COD_EMPR\r\n"));
    QCOMPARE(server.params.size(), 2);
    QCOMPARE(server.params[0].name, QStringLiteral("PDTFEC_INIC"));
    QCOMPARE(server.params[0].dataType, QStringLiteral("datetime"));
    QCOMPARE(server.params[0].value.toDate(), d - 30);
    QVERIFY(server.params[1].value.isNull());
    QCOMPARE(cds.FieldCount(), 3);
    QCOMPARE(cds.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Valor"));
    QVERIFY(!cds.FindField(QStringLiteral("OBS_ERVA")));
    cds.Last();
    QCOMPARE(cds.FieldByName(QStringLiteral("val_tran"))->AsFloat(), -20.25);
    QCOMPARE(cds.FieldByName(QStringLiteral("cod_cuen"))->AsString(), QStringLiteral("2205"));
    cds.FieldByName(QStringLiteral("val_tran"))->SetCurrency(true);
    cds.Close();
    cds.SQL().clear();
    cds.SetCommandText(QStringLiteral("select * from gn_paise"));
    cds.Open();
    QCOMPARE(server.commandText, QStringLiteral("select * from gn_paise"));
    QVERIFY(cds.FieldByName(QStringLiteral("val_tran"))->Currency()); // the field itself survived
    QCOMPARE(cds.ParamByName(QStringLiteral("pdtfec_inic")).DataType(), ftDateTime);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.ParamByName(QStringLiteral("PDTFEC_OTRA")));
    QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, cds.Params()[2]);

    // Without persistent fields the provider's columns make the fields.
    TClientDataSet plain;
    plain.SetRemoteServer(&server);
    plain.SetProviderName(QStringLiteral("DtsPTemporal"));
    plain.Open();
    QCOMPARE(plain.FieldNames(), (QStringList{"COD_EMPR", "FEC_PROC", "COD_CUEN", "VAL_TRAN", "OBS_ERVA"}));
    QCOMPARE(plain.FieldByName(QStringLiteral("fec_proc"))->DataType(), ftDateTime);
    QCOMPARE(plain.FieldByName(QStringLiteral("cod_cuen"))->Size(), 30);
    plain.Close();
    QCOMPARE(plain.FieldCount(), 0);
}

void TestClientDataSet::providerFailureLeavesClosed()
{
    FakeProvider server;
    server.fail = true;
    TClientDataSet cds;
    cds.SetName(QStringLiteral("CdsNmItzor"));
    bool after = false;
    cds.AfterOpen = [&](TDataSet&) { after = true; };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.Open()); // no provider at all
    cds.SetRemoteServer(&server);
    cds.SetProviderName(QStringLiteral("DtsPNmItzor"));
    QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, cds.Open());
    QVERIFY(!cds.Active());
    QVERIFY(!after);
    // A column of a type the wire does not name.
    server.fail = false;
    server.answer.fields = {{"X", "decimal(4)", 0}};
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds.Open());
    QVERIFY(!cds.Active());
    QCOMPARE(cds.FieldCount(), 0);
}

QTEST_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
