// The host's parameter text split into gSlParams, with the "AND" condition taken out.
#include "host/Ugnproce.h"
#include "plugin/DLLUFORM.h"
#include <QtTest>

// Checks how SepararParametros turns one text into a list of tokens and a condition. A test puts
// the text in gStParHpv and passes that same variable; the call points gSlParams at a new list and
// leaves in gStParHpv just the condition, if there was one. The rows of separar_data feed separar,
// and the other tests cover a second call and a very long text.
class TstParametros : public QObject
{
    Q_OBJECT

private slots:
    // The list each call makes is the host's to free; here the test is the host.
    void cleanup()
    {
        // Runs after each data row too. Clearing the pointer lets separar's QVERIFY tell a newly
        // made list from the previous row's.
        delete gSlParams;
        gSlParams = nullptr;
    }
    void separar_data();
    void separar();
    void listaNuevaCadaVez();
    void textoLargo();
};

void TstParametros::separar_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QStringList>("lista");
    QTest::addColumn<QString>("condicion");

    QTest::newRow("tres palabras") << "uno dos tres" << QStringList{"uno", "dos", "tres"} << "";
    QTest::newRow("blancos repetidos") << "uno   dos  tres  " << QStringList{"uno", "dos", "tres"} << "";
    QTest::newRow("una palabra") << "uno" << QStringList{"uno"} << "";
    QTest::newRow("frase con blancos") << "\"frase con blancos\"" << QStringList{"frase con blancos"} << "";
    QTest::newRow("blancos dentro de las comillas se recortan")
        << "\"  frase  \" palabra" << QStringList{"frase", "palabra"} << "";
    QTest::newRow("frase después de palabra")
        << "palabra \"una frase\" fin" << QStringList{"palabra", "una frase", "fin"} << "";
    QTest::newRow("frase vacía") << "uno \"\" dos" << QStringList{"uno", "", "dos"} << "";
    QTest::newRow("tabulador no separa") << "a\tb c" << QStringList{"a\tb", "c"} << "";
    // The blank splits this into "uno\x01" and "\tdos\t", and trimming then drops the control
    // characters at the ends. In the row above, the tab is inside the token and stays.
    QTest::newRow("control en los extremos se recorta") << "uno\x01 \tdos\t" << QStringList{"uno", "dos"} << "";
    QTest::newRow("condición entre comillas") << "\"AND X = 1\"" << QStringList{} << "AND X = 1";
    QTest::newRow("dos condiciones: queda la primera")
        << "uno \"AND A = 1\" dos \"AND B = 2\"" << QStringList{"uno", "dos"} << "AND A = 1";
    QTest::newRow("and en minúscula") << "x \"and c.cod_empr = 1\"" << QStringList{"x"} << "and c.cod_empr = 1";
    // The first three letters decide, in either case: "Andrés" becomes the condition, and "anDes",
    // a second match, is dropped from the list as well.
    QTest::newRow("cualquier palabra que empiece por a-n-d") << "Andrés uno anDes" << QStringList{"uno"} << "Andrés";
    QTest::newRow("AN no basta") << "an and" << QStringList{"an"} << "and";
    QTest::newRow("palabra repetida") << "x x y x" << QStringList{"x", "x", "y", "x"} << "";
    QTest::newRow("prefijo de la palabra siguiente") << "ab abc ab" << QStringList{"ab", "abc", "ab"} << "";
    QTest::newRow("mayúsculas y minúsculas se conservan") << "Uno DOS" << QStringList{"Uno", "DOS"} << "";
    // Leading blanks complete an empty token before the text is first trimmed.
    QTest::newRow("blancos al inicio") << "  uno dos" << QStringList{"", "uno", "dos"} << "";
    // An opening quote ends the word in progress, so "x=" is a token of its own.
    QTest::newRow("comillas dentro de una palabra") << "x=\"a b\" c" << QStringList{"x=", "a b", "c"} << "";
    QTest::newRow("comillas sin cerrar") << "uno \"dos tres " << QStringList{"uno", "dos tres"} << "";
    QTest::newRow("condición sin cerrar") << "uno \"AND Z = 3" << QStringList{"uno"} << "AND Z = 3";
    QTest::newRow("frase pegada a palabra") << "\"a b\"c" << QStringList{"a b", "c"} << "";
}

void TstParametros::separar()
{
    QFETCH(QString, texto);
    QFETCH(QStringList, lista);
    QFETCH(QString, condicion);
    gStParHpv = texto;
    SepararParametros(gStParHpv);
    // Leaves the test before the null pointer would be dereferenced below.
    QVERIFY(gSlParams);
    QCOMPARE(*gSlParams, lista);
    QCOMPARE(gStParHpv, condicion);
}

void TstParametros::listaNuevaCadaVez()
{
    gStParHpv = QStringLiteral("uno");
    SepararParametros(gStParHpv);
    QStringList* anterior = gSlParams;
    gStParHpv = QStringLiteral("dos");
    SepararParametros(gStParHpv);
    // The first list is still allocated here, so a new one cannot have reused its address.
    QVERIFY(gSlParams != anterior);
    // The earlier list is left to its owner, unchanged.
    QCOMPARE(*anterior, QStringList{"uno"});
    QCOMPARE(*gSlParams, QStringList{"dos"});
    // cleanup frees just the list gSlParams points to now.
    delete anterior;
}

void TstParametros::textoLargo()
{
    // Past 32 767 characters the text is split like a short one.
    QStringList palabras;
    // Builds param0000 to param5999, nine characters each: 59,999 with the blanks between them,
    // and 140,007 once the condition and the last word are added.
    for (int i = 0; i < 6000; ++i)
        palabras << QStringLiteral("param%1").arg(i, 4, 10, QLatin1Char('0'));
    const QString larga(40000, QLatin1Char('z'));
    gStParHpv = palabras.join(QLatin1Char(' ')) + QStringLiteral(" \"AND ") + larga + QStringLiteral("\" ") + larga;
    QVERIFY(gStParHpv.size() > 100000);
    SepararParametros(gStParHpv);
    // The extra token is the long word at the end; the condition is not counted.
    QCOMPARE(gSlParams->size(), palabras.size() + 1);
    QCOMPARE(gSlParams->mid(0, palabras.size()), palabras);
    QCOMPARE(gSlParams->last(), larga);
    QCOMPARE(gStParHpv, QStringLiteral("AND ") + larga);
}

QTEST_GUILESS_MAIN(TstParametros)
#include "tst_parametros.moc"
