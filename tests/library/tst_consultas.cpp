// The query helpers on a real SQLite file: re-running a parameterised query, replacing
// its ordering, the conditions of a command text, grid columns, datasets found by their
// owner's name, and words.
#include "host/Application.h"
#include "library/UGnLibre.h"
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

using rtl::Variant;

// Exercises TDtmGnLibre's query helpers in Qt Test slots that share one SQLite database, which
// initTestCase creates and fills. The slots that run SQL build their own SQuery on m_db, pass it
// to a helper and then check the rows, the SQL text and whether the query is open. A hook that
// counts openings tells a real re-run from a mere return to the first record. Grids, client
// datasets and named components are built in memory. The four rows of T stand behind the expected
// counts and names, so a slot that changed them would break others.
class TstConsultas : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first: the connection is gone before the temporary
    // directory is removed with the database file in it.
    SDatabase m_db;

    // How many times the query has been opened.
    static int openings(data::TDataSet& ds) { return ds.property("aperturas").toInt(); }
    // The count lives in a dynamic property of the dataset itself. An unset property reads as an
    // invalid QVariant, whose toInt() is 0, so no setup is needed, but openings before this call
    // go uncounted.
    void track(SQuery& q)
    {
        q.AfterOpen = [](data::TDataSet& ds) { ds.setProperty("aperturas", ds.property("aperturas").toInt() + 1); };
    }

private slots:
    void initTestCase()
    {
        m_db.SetFromSpec("sqlite:" + m_dir.filePath("consultas.db"));
        m_db.Open();
        m_db.ExecSQL("CREATE TABLE T (COD_EMPR SMALLINT, COD_PROG VARCHAR(8), VAL REAL)");
        // Company 1 has its programs inserted as B, A, so that an ordering by name is visible.
        // Company 4464 serves the 16-bit case in reConsultar.
        m_db.ExecSQL("INSERT INTO T VALUES (1, 'B', 2.5), (1, 'A', 1.5), (2, 'C', 3), (4464, 'D', 0)");
    }

    // The calls build on one another: whether a call opens the query depends on the parameter
    // values left by the one before, so moving a step changes the expected counts.
    void reConsultar()
    {
        SQuery q;
        q.SetName("QryPrueba");
        q.SetConnection(&m_db);
        q.SQL() << "SELECT COD_PROG FROM T WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PROG >= :PST_COD_PROG"
                << "ORDER BY COD_PROG";
        // The types decide how a value is stored: this one makes the 70000 passed further down
        // wrap to 16 bits.
        q.Params()[0].SetDataType(data::ftSmallint);
        q.Params()[1].SetDataType(data::ftString);
        track(q);
        TDtmGnLibre lib;
        lib.ReConsultar(q, {Variant(qint32(1)), Variant("A")});
        QCOMPARE(openings(q), 1);
        QCOMPARE(q.RecordCount(), 2);
        // With two rows this moves to record 2; otherwise the RecNo check below would find 1 even
        // if the helper had not moved the cursor.
        q.Last();
        // The same values keep it open and go back to the first record.
        lib.ReConsultar(q, {Variant(1.0), Variant("A")});
        // The double 1.0 counts as equal to the small integer 1 already stored, so a different
        // variant type alone causes no opening.
        QCOMPARE(openings(q), 1);
        QCOMPARE(q.RecNo(), 1);
        // A null element keeps its parameter's value; the other changed, so it runs.
        lib.ReConsultar(q, {Variant::Null(), Variant("B")});
        QCOMPARE(openings(q), 2);
        // The company is still 1 and the names now start at B, which leaves one of the two rows.
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.Params()[0].Value(), Variant(qint16(1)));
        // Forced, or with an empty list, it runs again.
        lib.ReConsultar(q, {Variant(qint16(1)), Variant("B")}, true);
        QCOMPARE(openings(q), 3);
        lib.ReConsultar(q, {});
        QCOMPARE(openings(q), 4);
        // A small integer parameter takes the low 16 bits of the value.
        lib.ReConsultar(q, {Variant(qint32(70000)), Variant("A")});
        // 70000 is 65536 + 4464, so 4464 remains, and the one row of that company is D.
        QCOMPARE(q.Params()[0].Value(), Variant(qint16(4464)));
        QCOMPARE(q.FieldByName("COD_PROG")->AsString(), QStringLiteral("D"));
        // More values than parameters: the parameter list's index error.
        QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, lib.ReConsultar(q, {Variant(1), Variant("A"), Variant(3)}));
    }

    // A null element leaves its parameter as it was, and here the second one has had no value at
    // all. The message counts from 1, so index 1 is reported as parameter 2, and the query must
    // stay closed.
    void reConsultarUnsetParameter()
    {
        SQuery q;
        q.SetName("QrySinValor");
        q.SetConnection(&m_db);
        q.SQL() << "SELECT COD_PROG FROM T WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PROG = :PST_COD_PROG";
        TDtmGnLibre lib;
        try {
            lib.ReConsultar(q, {Variant(qint32(1)), Variant::Null()});
            QFAIL("a parameter without value was accepted");
        } catch (const rtl::EGeneralError& e) {
            QCOMPARE(e.message(), QStringLiteral("No se ha asignado el parámetro 2 de la consulta QrySinValor"));
        }
        QVERIFY(!q.Active());
    }

    // A client dataset has the same parameter rules; its rows come from memory here.
    void reConsultarClientDataSet()
    {
        SClientDataSet cds;
        cds.SetName("CdsPrueba");
        cds.FieldDefs().Add("A", data::ftInteger);
        cds.CreateDataSet();
        cds.Params().CreateParam(data::ftInteger, "PIN_A");
        TDtmGnLibre lib;
        // CreateDataSet left the dataset open, so the inactive state checked next comes from this
        // call: a refusal does not bring the old rows back. A plain Variant() counts as no value,
        // like a null.
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, lib.ReConsultar(cds, {Variant()}));
        QVERIFY(!cds.Active());
    }

    // The expected text starts at the word where, in the command's own letter case, and stops
    // before the first group by or order by, without the blank or line break in between.
    void sentenciaWhere_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("where");
        QTest::newRow("group by") << "select cod_prog from gn_rgpro where cod_empr = 1 group by cod_prog"
                                  << "where cod_empr = 1";
        QTest::newRow("to the end") << "SELECT * FROM T\r\nWhere A = 1"
                                    << "Where A = 1";
        QTest::newRow("group by before order by") << "SELECT A FROM T WHERE A > 1\nGROUP BY A ORDER BY A"
                                                  << "WHERE A > 1";
        QTest::newRow("order by only") << "SELECT A FROM T WHERE A > 1 ORDER BY A"
                                       << "WHERE A > 1";
        QTest::newRow("no where") << "SELECT A FROM T ORDER BY A"
                                  << "";
        // The clause that would end the text comes before its start, so nothing can be cut out and
        // the answer is empty.
        QTest::newRow("clause before where") << "SELECT A FROM T ORDER BY A WHERE"
                                             << "";
    }
    void sentenciaWhere()
    {
        QFETCH(QString, command);
        QFETCH(QString, where);
        SClientDataSet cds;
        // The dataset gets no connection and is not opened: the answer comes from the command text
        // alone.
        cds.SetCommandText(command);
        TDtmGnLibre lib;
        QCOMPARE(lib.SentenciaWhere(cds), where);
    }

    // An empty "first" means the first row is not checked: without ORDER BY, SQL promises no
    // order. The query leaves out company 4464, so the last name is C, not D.
    void verOrden_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("first");
        QTest::newRow("a column descending") << "COD_PROG DESC"
                                             << "C";
        // The values 1.5, 2.5 and 3 are all different, so A comes first by VAL and the second item
        // has no tie to break.
        QTest::newRow("several, qualified names and numbers") << "T.VAL asc, 1 DESC"
                                                              << "A";
        QTest::newRow("blank keeps no ordering") << "   "
                                                 << "";
    }
    void verOrden()
    {
        QFETCH(QString, order);
        QFETCH(QString, first);
        SQuery q;
        q.SetConnection(&m_db);
        q.SQL() << "SELECT COD_PROG FROM T"
                << "WHERE COD_EMPR < 5"
                << "ORDER BY COD_PROG";
        TDtmGnLibre lib;
        // Nothing has opened the query yet, so the helper has to open it as well as change its
        // text.
        lib.VerOrden(q, order);
        QVERIFY(q.Active());
        // The old ordering line must be gone. The new one is a line of its own that starts with a
        // blank and keeps the ordering exactly as given.
        QStringList expected{"SELECT COD_PROG FROM T", "WHERE COD_EMPR < 5"};
        if (!order.trimmed().isEmpty())
            expected << " ORDER BY " + order;
        QCOMPARE(q.SQL(), expected);
        if (!first.isEmpty())
            QCOMPARE(q.FieldByName("COD_PROG")->AsString(), first);
    }

    // The form that verOrden shows as accepted is a list of column names or numbers parted by
    // commas, with an optional direction. Each row here departs from it in one way.
    void verOrdenRefused_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("statement after it") << "COD_PROG; DELETE FROM T";
        QTest::newRow("subquery") << "(SELECT 1)";
        QTest::newRow("comment") << "COD_PROG -- x";
        QTest::newRow("function") << "UPPER(COD_PROG)";
        QTest::newRow("quote") << "COD_PROG'";
        QTest::newRow("empty item") << "COD_PROG,,VAL";
        QTest::newRow("two directions") << "COD_PROG ASC DESC";
        QTest::newRow("case expression") << "CASE WHEN 1 = 1 THEN VAL END";
    }
    void verOrdenRefused()
    {
        QFETCH(QString, order);
        SQuery q;
        q.SetConnection(&m_db);
        q.SQL() << "SELECT COD_PROG FROM T ORDER BY COD_PROG";
        // Opened beforehand, so that the Active check below would notice a helper that closes the
        // query before it refuses the ordering.
        q.Open();
        TDtmGnLibre lib;
        try {
            lib.VerOrden(q, order);
            QFAIL("a hostile ordering was accepted");
        } catch (const rtl::EGeneralError& e) {
            QVERIFY2(e.message().startsWith("El orden \""), qPrintable(e.message()));
        }
        // The query was not touched.
        QVERIFY(q.Active());
        QCOMPARE(q.SQL(), QStringList{"SELECT COD_PROG FROM T ORDER BY COD_PROG"});
        // Reads the table through a second query: all four rows are still there, so the DELETE in
        // the first data row was not run.
        SQuery count;
        count.SetConnection(&m_db);
        count.SQL() << "SELECT COUNT(*) AS N FROM T";
        count.Open();
        QCOMPARE(count.FieldByName("N")->AsInteger(), 4);
    }

    void numeroColumna()
    {
        TDBGrid grid;
        grid.Columns().Add("COD_EMPR");
        grid.Columns().Add("cod_prog");
        grid.Columns().Add("COD_PROG");
        TDtmGnLibre lib;
        // Positions count from 0 and the lower-case column at 1 is passed over, which gives 2.
        QCOMPARE(lib.NumeroColumna(grid, "COD_PROG"), 2); // letter case counts
        QCOMPARE(lib.NumeroColumna(grid, "COD_EMPR"), 0);
        // An unknown column raises an error; callers get no -1 to test for.
        QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, lib.NumeroColumna(grid, "VAL"));
    }

    void buscarDataset()
    {
        TDtmGnLibre lib;
        // The application-level component of the owner's name holds the dataset wanted.
        auto* registered = new QObject;
        registered->setObjectName("Frm_Movimientos");
        auto* wanted = new SClientDataSet(registered);
        wanted->SetName("CdsMovim");
        auto* notADataset = new QObject(registered);
        notADataset->setObjectName("CdsRaro");
        host::Application()->InsertComponent(registered);

        QObject owner;
        owner.setObjectName("Frm_Movimientos");
        // It has the same name as the dataset under the registered component but another owner, so
        // the pointer comparison shows which of the two was found.
        auto* mine = new SClientDataSet(&owner);
        mine->SetName("CdsMovim");
        QCOMPARE(lib.BuscarDataset(mine), static_cast<data::TDataSet*>(wanted));
        // Once a component with the owner's name is found, the search ends inside it: a missing
        // child gives null and a child that is no dataset raises an error, with no falling back to
        // the argument.
        mine->SetName("CdsOtro");
        QCOMPARE(lib.BuscarDataset(mine), nullptr);
        mine->SetName("CdsRaro");
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, lib.BuscarDataset(mine));
        // No underscore, or no application-level component of that name: the dataset itself.
        owner.setObjectName("FrmMovimientos");
        QCOMPARE(lib.BuscarDataset(mine), static_cast<data::TDataSet*>(mine));
        owner.setObjectName("Frm_Ninguno");
        QCOMPARE(lib.BuscarDataset(mine), static_cast<data::TDataSet*>(mine));
        // Taken out of the application before it is deleted, so that no later lookup by name can
        // reach a destroyed object.
        host::Application()->RemoveComponent(registered);
        delete registered;
    }

    void separarPalabras_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("three blanks between") << "uno   dos" << QStringList{"uno", "dos"};
        QTest::newRow("blanks around") << "  uno " << QStringList{"uno"};
        QTest::newRow("tab inside a word") << "a\tb c" << QStringList{"a\tb", "c"};
        // The blank leaves a tab and a line break as pieces; neither counts as a word, though a
        // tab between letters is kept.
        QTest::newRow("control characters alone") << "\t \n" << QStringList();
    }
    void separarPalabras()
    {
        QFETCH(QString, phrase);
        QFETCH(QStringList, words);
        TDtmGnLibre lib;
        QCOMPARE(lib.SepararPalabras(phrase), words);
    }
};

int main(int argc, char** argv)
{
    // Qt needs its application object before any widget is built, so it comes before the tests.
    QApplication app(argc, argv);
    TstConsultas t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_consultas.moc"
