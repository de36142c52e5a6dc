// The movement data module against the real provider: the statement text of every
// choice of types is the one the server accepts, rebuilt once however often it is
// rebuilt, and the rows and their count reach the dataset and the form's label.
#include "tests/common/ServerTestEnv.h"
#include "process/DNmItzor.h"
#include "process/UNmItzor.h"
#include "server/db/Statements.h"
#include <QLabel>
#include <QtTest>

using server::statements::MovementTypes;

namespace {

rtl::TDateTime monthStart()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 1);
}
rtl::TDateTime monthEnd()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth,
                           rtl::DaysInMonth(server::Backend::kDemoYear, server::Backend::kDemoMonth));
}

} // namespace

class TstDNmItzor : public QObject
{
    Q_OBJECT
    std::unique_ptr<servertest::Env> m_env;
    std::unique_ptr<remote::TDCOMConnection> m_cnx;

    std::unique_ptr<TDtmNmItzor> modulo(rtl::TDateTime inicio, rtl::TDateTime fin)
    {
        auto dtm = std::make_unique<TDtmNmItzor>();
        dtm->CdsNmItzor->SetRemoteServer(m_cnx.get());
        dtm->CdsNmItzor->ParamByName(QStringLiteral("PDTFEC_INIC")).SetAsDateTime(inicio);
        dtm->CdsNmItzor->ParamByName(QStringLiteral("PDTFEC_FINA")).SetAsDateTime(fin);
        return dtm;
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<servertest::Env>(QStringLiteral("sqlite"));
        m_env->backend->addUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2}, false, QStringLiteral("A"));
        m_cnx = m_env->connection();
        QCOMPARE(servertest::login(*m_cnx, QStringLiteral("ana"), QStringLiteral("clave-ana"), 1), 0);
    }

    void statementOfEveryChoice_data()
    {
        QTest::addColumn<int>("mask");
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
        QCOMPARE(dtm->CdsNmItzor->SQL().size(), 16);
        dtm->CdsNmItzor->Open();
        QCOMPARE(dtm->CdsNmItzor->SQLText(), server::statements::canonicalMovementText(types));

        // The server ran it: only the chosen types come back, each of them.
        QSet<QString> seen;
        for (dtm->CdsNmItzor->First(); !dtm->CdsNmItzor->Eof(); dtm->CdsNmItzor->Next())
            seen << dtm->CdsNmItzor->FieldByName(QStringLiteral("TIP_CONT"))->AsString();
        const QStringList codes = types.codes();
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
        QVERIFY(!dtm->CdsNmItzor->Active());
        dtm->CambiarSQL(true, false, false, true);
        dtm->CdsNmItzor->Open();
        MovementTypes np;
        np.nomina = np.provis = true;
        QCOMPARE(dtm->CdsNmItzor->SQL().size(), 20);
        QCOMPARE(dtm->CdsNmItzor->SQL().at(15), QStringLiteral("AND D.TIP_CONT IN ('N','P')"));
        QCOMPARE(dtm->CdsNmItzor->SQLText(), server::statements::canonicalMovementText(np));
    }

    void noTypeChangesNothing()
    {
        auto dtm = modulo(monthStart(), monthEnd());
        dtm->CambiarSQL(true, false, false, false);
        dtm->CdsNmItzor->Open();
        const QStringList before = dtm->CdsNmItzor->SQL();
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, dtm->CambiarSQL(false, false, false, false));
        QVERIFY(dtm->CdsNmItzor->Active());
        QCOMPARE(dtm->CdsNmItzor->SQL(), before);
    }

    // The rows of the provider with the module's own fields, and the count in the
    // form's label; an empty range shows 0, a failed opening keeps the label.
    void rowsAndCountReachTheForm()
    {
        TFrmNmItzor form;
        FrmNmItzor = &form;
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

        auto vacio = modulo(monthStart() - 60, monthStart() - 30);
        vacio->CambiarSQL(true, false, false, false);
        vacio->CdsNmItzor->Open();
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0)"));

        // A connection without a login: the provider refuses, the dataset stays closed.
        auto sinSesion = m_env->connection();
        vacio->CambiarSQL(true, false, false, false);
        vacio->CdsNmItzor->SetRemoteServer(sinSesion.get());
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, vacio->CdsNmItzor->Open());
        QVERIFY(!vacio->CdsNmItzor->Active());
        QCOMPARE(form.LblNroReg->text(), QStringLiteral("Nro. Registros ( 0)"));
        FrmNmItzor = nullptr;
    }
};

QTEST_MAIN(TstDNmItzor)
#include "tst_dnmitzor.moc"
