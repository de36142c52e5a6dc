// The movement data module against the real provider: the statement text of every
// choice of types is the one the server accepts, rebuilt once however often it is
// rebuilt, and the rows and their count reach the dataset and the form's label.
#include "tests/common/ServerTestEnv.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "server/db/Statements.h"
#include <QLabel>
#include <QSqlQuery>
#include <QtTest>
#include <malloc.h>

using server::statements::MovementTypes;

namespace {

rtl::TDateTime monthStart()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 1);
}
// The last day comes from the calendar, so the inclusive BETWEEN of the statement takes in the
// whole month. Both ends are plain dates at midnight.
rtl::TDateTime monthEnd()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth,
                           rtl::DaysInMonth(server::Backend::kDemoYear, server::Backend::kDemoMonth));
}

// The heap in use, every thread's.
qint64 heapInUse()
{
    // Large blocks are mapped apart from the arenas and counted only in hblkhd, so uordblks alone
    // would miss them. Both are needed for a dataset of many rows.
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

} // namespace

class TstDNmItzor : public QObject
{
    Q_OBJECT
    std::unique_ptr<servertest::Env> m_env;
    // Declared after m_env, so it is destroyed first: members go in reverse order, and the
    // connection ends while its environment still exists.
    std::unique_ptr<remote::TDCOMConnection> m_cnx;

    // Gives each test its own module, with server and date range set but the dataset still closed.
    // The caller chooses the types with CambiarSQL and then opens it. The connection is only lent:
    // m_cnx keeps the ownership and must outlive the module.
    std::unique_ptr<TDtmNmItzor> modulo(rtl::TDateTime inicio, rtl::TDateTime fin)
    {
        auto dtm = std::make_unique<TDtmNmItzor>();
        dtm->CdsNmItzor->SetRemoteServer(m_cnx.get());
        dtm->CdsNmItzor->ParamByName(QStringLiteral("PDTFEC_INIC")).SetAsDateTime(inicio);
        dtm->CdsNmItzor->ParamByName(QStringLiteral("PDTFEC_FINA")).SetAsDateTime(fin);
        return dtm;
    }

private slots:
    // Qt Test runs this once before the tests and skips them if it fails, so a login that does not
    // answer 0 stops everything here.
    void initTestCase()
    {
        m_env = std::make_unique<servertest::Env>(QStringLiteral("sqlite"));
        m_env->backend->addUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2}, false, QStringLiteral("A"));
        m_cnx = m_env->connection();
        QCOMPARE(servertest::login(*m_cnx, QStringLiteral("ana"), QStringLiteral("clave-ana"), 1), 0);
    }

    // Makes one row for each non-empty choice of the four types, masks 1 to 15. Mask 5 has bits 0
    // and 2 set and gives the row "NA". Mask 0 is left to noTypeChangesNothing, because CambiarSQL
    // refuses it.
    void statementOfEveryChoice_data()
    {
        QTest::addColumn<int>("mask");
        // The order of the letters must match the bits the test reads: 1 is nomina, 2 segSoc, 4
        // parafis and 8 provis. It only names the rows, so a mismatch would mislabel a failure.
        const char* codes = "NSAP";
        for (int mask = 1; mask < 16; ++mask) {
            QString name;
            for (int i = 0; i < 4; ++i)
                if (mask & (1 << i))
                    name += QLatin1Char(codes[i]);
            QTest::newRow(qPrintable(name)) << mask;
        }
    }
    void statementOfEveryChoice()
    {
        QFETCH(int, mask);
        MovementTypes types;
        types.nomina = mask & 1;
        types.segSoc = mask & 2;
        types.parafis = mask & 4;
        types.provis = mask & 8;
        auto dtm = modulo(monthStart(), monthEnd());
        dtm->CambiarSQL(types.nomina, types.segSoc, types.parafis, types.provis);
        // The fifteen lines the module loads with, plus one for the type list.
        QCOMPARE(dtm->CdsNmItzor->SQL().size(), 16);
        dtm->CdsNmItzor->Open();
        QCOMPARE(dtm->CdsNmItzor->SQLText(), server::statements::canonicalMovementText(types));

        // The server ran it: only the chosen types come back, each of them.
        QSet<QString> seen;
        for (dtm->CdsNmItzor->First(); !dtm->CdsNmItzor->Eof(); dtm->CdsNmItzor->Next())
            seen << dtm->CdsNmItzor->FieldByName(QStringLiteral("TIP_CONT"))->AsString();
        const QStringList codes = types.codes();
        // Comparing sets checks both directions: a type not chosen would add a code, and a chosen
        // one without rows would lack its own. The demo month must therefore hold movements of all
        // four types.
        QCOMPARE(seen, QSet<QString>(codes.begin(), codes.end()));
    }

    void rebuildsGiveOneStatement()
    {
        auto dtm = modulo(monthStart(), monthEnd());
        // As loaded: the fifteen lines without the type list.
        QCOMPARE(dtm->CdsNmItzor->SQL().size(), 15);
        QCOMPARE(dtm->CdsNmItzor->SQL().last(), QStringLiteral("AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA"));

        dtm->CambiarSQL(true, true, true, true);
        dtm->CdsNmItzor->Open();
        dtm->CambiarSQL(true, false, false, true);
        // A rebuild closes the open dataset, so rows of the old choice are never shown under the
        // new statement.
        QVERIFY(!dtm->CdsNmItzor->Active());
        // The same choice again, now on a closed dataset: the repeated call must not leave a
        // second type list in the text.
        dtm->CambiarSQL(true, false, false, true);
        dtm->CdsNmItzor->Open();
        MovementTypes np;
        np.nomina = np.provis = true;
        // The line list is longer here than the 16 lines found after a single call, yet the list
        // of types still follows the fifteen loaded lines, at index 15, and SQLText is still the
        // canonical text.
        QCOMPARE(dtm->CdsNmItzor->SQL().size(), 20);
        QCOMPARE(dtm->CdsNmItzor->SQL().at(15), QStringLiteral("AND D.TIP_CONT IN ('N','P')"));
        QCOMPARE(dtm->CdsNmItzor->SQLText(), server::statements::canonicalMovementText(np));
    }

    void noTypeChangesNothing()
    {
        auto dtm = modulo(monthStart(), monthEnd());
        dtm->CambiarSQL(true, false, false, false);
        dtm->CdsNmItzor->Open();
        // A copy, so that the later comparison is against the lines as they were and not against
        // the dataset's own list.
        const QStringList before = dtm->CdsNmItzor->SQL();
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, dtm->CambiarSQL(false, false, false, false));
        // The refusal has to come before CambiarSQL closes the dataset or touches a line;
        // otherwise the user would lose the rows on display.
        QVERIFY(dtm->CdsNmItzor->Active());
        QCOMPARE(dtm->CdsNmItzor->SQL(), before);
    }

    // The rows of the provider with the module's own fields, and the count in the
    // form's label; an empty range shows 0, a failed opening keeps the label.
    void rowsAndCountReachTheForm()
    {
        TFrmNmItzor form;
        // The module is not handed the form, so this global is the link through which an opening
        // finds the label.
        FrmNmItzor = &form;
        // The form's initial text has a space after the 0, while the text written by an opening
        // has none, as in "( 0)". The two show whether the label has been updated.
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0 )"));

        auto dtm = modulo(monthStart(), monthEnd());
        SClientDataSet* cds = dtm->CdsNmItzor;
        dtm->CambiarSQL(true, true, true, true);
        cds->Open();
        QVERIFY(cds->RecordCount() > 1000);
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( %1)").arg(cds->RecordCount()));
        QCOMPARE(cds->FieldCount(), 17);
        const data::TField* valor = cds->FieldByName(QStringLiteral("VAL_TRAN"));
        QCOMPARE(valor->DisplayLabel(), QStringLiteral("Valor"));
        QVERIFY(valor->Currency() && valor->ReadOnly() && !valor->Required());
        QCOMPARE(cds->FieldByName(QStringLiteral("COD_CONC"))->DisplayLabel(), QStringLiteral("Cód. Concepto"));
        QVERIFY(cds->FieldByName(QStringLiteral("INI_EMPR"))->Required());
        QCOMPARE(cds->FieldByName(QStringLiteral("COD_EMSE"))->DataType(), data::ftSmallint);
        QCOMPARE(cds->FieldByName(QStringLiteral("FEC_PROC"))->AsDateTime(), monthEnd());

        // TDateTime counts in days, so this range runs from 60 to 30 days before the first of the
        // month, where the test counts on there being no movements.
        auto vacio = modulo(monthStart() - 60, monthStart() - 30);
        vacio->CambiarSQL(true, false, false, false);
        vacio->CdsNmItzor->Open();
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0)"));

        // A connection without a login: the provider refuses, the dataset stays closed.
        auto sinSesion = m_env->connection();
        // Closes the dataset left open by the empty range before its connection is changed, so
        // that the next Open really asks the provider.
        vacio->CambiarSQL(true, false, false, false);
        vacio->CdsNmItzor->SetRemoteServer(sinSesion.get());
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, vacio->CdsNmItzor->Open());
        QVERIFY(!vacio->CdsNmItzor->Active());
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0)"));
        // The form lives on this function's stack, so the global must not keep pointing at it for
        // later tests.
        FrmNmItzor = nullptr;
    }

    // A month of many rows stays packed in the dataset: a row holds less than its values
    // would as variants alone, and reads back as the provider sent it.
    void rowsHeldPacked()
    {
        // 30 000 movements of their own in the month after the demo's, each its own group.
        const rtl::TDateTime day = monthEnd() + 15;
        {
            // The block ends the query before the module opens, so no statement of the test's own
            // is still active on the database while the provider reads.
            server::Database& db = m_env->backend->database();
            QSqlQuery q = db.query();
            // The document number repeats every 1000 rows, but the remark and COD_TREL carry n
            // itself and keep the groups apart. For n = 30000 the row has NOM-0, 1010030000 and a
            // value of 1030000.
            server::Database::exec(
                q,
                QStringLiteral(
                    "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, "
                    "CAM_ADI1, COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
                    "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 30000) "
                    "SELECT 1, :F, 'NOM-' || (n % 1000), 'SUELDO', 1, '510506', 1, '', 1, 'N', 'D', "
                    "'NOMINA FEBRERO 2024 - EMPLEADO ' || n, 1010000000 + n, 1000000 + n, 'ADMINISTRACION' FROM s"),
                {{QStringLiteral("F"), server::Database::dateValue(day)}});
        }
        auto dtm = modulo(day, day);
        SClientDataSet* cds = dtm->CdsNmItzor;
        dtm->CambiarSQL(true, true, true, true);
        cds->Open(); // what the first opening sets up for good
        // The same statement and range asked straight from the connection, as the reference for
        // the values. It is fetched before the first heap reading, so its memory is in both
        // readings and drops out of the difference.
        const data::ProviderResult sent = m_cnx->OpenProvider(
            cds->ProviderName(), cds->SQLText(),
            {{QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), rtl::Variant::fromDate(day)},
             {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), rtl::Variant::fromDate(day)}});
        // Closes the dataset again, so the measured opening loads all the rows anew while the
        // one-time setup is already paid for.
        dtm->CambiarSQL(true, true, true, true);

        const qint64 before = heapInUse();
        cds->Open();
        const qint64 held = heapInUse() - before;
        const int rows = cds->RecordCount();
        QCOMPARE(rows, 30000);
        QCOMPARE(rows, sent.rows.size());
        // With 17 fields, 30 000 rows make 510 000 variants. sizeof leaves out any text held
        // outside the variant, so the limit is lower than what such storage would really take.
        const qint64 asVariants = qint64(rows) * cds->FieldCount() * qint64(sizeof(rtl::Variant));
        QVERIFY2(held < asVariants, qPrintable(QStringLiteral("%1 bytes for %2 rows").arg(held).arg(rows)));

        for (const QList<rtl::Variant>& row : sent.rows) {
            // Both sides advance together, so the dataset must keep the provider's order. Coerce
            // first brings the raw value to the field's type, since identical would otherwise
            // compare it with a value already converted.
            for (int i = 0; i < cds->FieldCount(); ++i)
                QVERIFY(cds->Fields(i)->Value().identical(cds->Fields(i)->Coerce(row[i])));
            cds->Next();
        }
        // After one Next for each row sent, the cursor must be past the end: the dataset holds no
        // extra rows.
        QVERIFY(cds->Eof());
    }
};

// The form and its label are widgets, which need the application object this macro creates.
QTEST_MAIN(TstDNmItzor)
#include "tst_dnmitzor.moc"
