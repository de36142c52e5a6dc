// Cleanup of the error log and the process registry through the application server:
// the real server on both databases, and a server method of the test's own for the
// results the real one never gives.
#include "LibraryDbTest.h"
#include "library/UGnLibre.h"

using namespace librarytest;
using rtl::Variant;

namespace {

const QString kAnaPass = QStringLiteral("Clave-Ana1");
const QString kBetoPass = QStringLiteral("Clave-Beto2");

// A log row and a header for each of two programs, and a registry row, under a session.
void insertRows(server::Backend& b, qint16 company, qint32 session, const QString& user)
{
    QSqlQuery q = b.database().query();
    const QVariant now = server::Database::dateValue(rtl::Now());
    for (const char* program : {"ZNmItzor", "OTRO"}) {
        const QVariantMap v = {{"U", user}, {"H", now}, {"E", int(company)}, {"S", session}, {"P", program}};
        server::Database::exec(q,
                               "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                               "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (:U, :H, 'A', :E, :S, :U, :P, :H, 0, "
                               "'<b>1:</b>  uno')",
                               v);
        server::Database::exec(
            q, "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES (:E, :S, :U, :P)", v);
        server::Database::exec(
            q,
            "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, "
            "COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (:S, :E, 1010, 'PEREZ', 5, :U, "
            ":P, '1', 'Escribiendo', :H, 40)",
            v);
    }
}

qint64 rowsOf(server::Backend& b, const QString& table, qint32 session, const QString& program)
{
    const QString column = table == QLatin1String("GN_RGPRO") ? "RMT_IPRO" : "RMT_LOGP";
    return count(
        b, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :S AND UPPER(RTRIM(COD_PROG)) = :P").arg(table, column),
        {{"S", session}, {"P", program}});
}

} // namespace

class TstLimpieza : public QObject
{
    Q_OBJECT

    Servers m_servers{[](Env& e) {
        servertest::addCompanies(e.backend->database(), {1, 2});
        e.backend->addUser("ana", kAnaPass, {1, 2}, false, "A");
        e.backend->addUser("beto", kBetoPass, {1}, false, "B");
    }};

    // Sessions of ana and beto in company 1, each with log, header and registry rows of
    // two programs.
    struct Sessions
    {
        std::unique_ptr<remote::TDCOMConnection> ana, beto;
        qint32 anaSession = 0, betoSession = 0;
    };
    Sessions sessions(Env& e)
    {
        Sessions s;
        s.ana = loggedIn(e, "ana", kAnaPass, 1, &s.anaSession);
        s.beto = loggedIn(e, "beto", kBetoPass, 1, &s.betoSession);
        insertRows(*e.backend, 1, s.anaSession, "ana");
        insertRows(*e.backend, 1, s.betoSession, "beto");
        return s;
    }

private slots:
    void initTestCase_data() { databaseRows(); }
    void init() { LIBRARYTEST_INIT_DATABASE(); }

    // The caller's rows of its session and program go, header and detail; the other
    // program's rows and another user's rows stay. The codes travel trimmed and
    // upper-cased, so blanks and lower case still find the rows.
    void limpiarLogErrores()
    {
        Env& e = m_servers.current();
        const Sessions s = sessions(e);
        remote::TDCOMConnection& ana = *s.ana;
        const qint32 anaSession = s.anaSession, betoSession = s.betoSession;

        TDtmGnLibre lib;
        lib.LimpiarLogErrores(ana, 1, anaSession, "  ana ", " znmitzor  ");
        QCOMPARE(rowsOf(*e.backend, "GN_DLOGE", anaSession, "ZNMITZOR"), 0);
        QCOMPARE(rowsOf(*e.backend, "GN_LOGPR", anaSession, "ZNMITZOR"), 0);
        QCOMPARE(rowsOf(*e.backend, "GN_DLOGE", anaSession, "OTRO"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_LOGPR", anaSession, "OTRO"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_RGPRO", anaSession, "ZNMITZOR"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_DLOGE", betoSession, "ZNMITZOR"), 1);

        // Nothing left to delete is no error.
        lib.LimpiarLogErrores(ana, 1, anaSession, "ana", "ZNmItzor");

        // Another user's session is refused by the server, with its text after the prefix.
        try {
            lib.LimpiarLogErrores(ana, 1, betoSession, "ana", "ZNmItzor");
            QFAIL("another user's session was accepted");
        } catch (const rtl::EGeneralError& err) {
            QVERIFY2(err.message().startsWith("Error al Borrar el Detalle del Log de Errores: La sesión"),
                     qPrintable(err.message()));
        }
        QCOMPARE(rowsOf(*e.backend, "GN_DLOGE", betoSession, "ZNMITZOR"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_LOGPR", betoSession, "ZNMITZOR"), 1);
    }

    void limpiarRegistroProc()
    {
        Env& e = m_servers.current();
        const Sessions s = sessions(e);
        remote::TDCOMConnection& ana = *s.ana;
        const qint32 anaSession = s.anaSession, betoSession = s.betoSession;

        TDtmGnLibre lib;
        lib.LimpiarRegistroProc(ana, 1, anaSession, "Ana", "znmitzor");
        QCOMPARE(rowsOf(*e.backend, "GN_RGPRO", anaSession, "ZNMITZOR"), 0);
        QCOMPARE(rowsOf(*e.backend, "GN_RGPRO", anaSession, "OTRO"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_DLOGE", anaSession, "ZNMITZOR"), 1);
        QCOMPARE(rowsOf(*e.backend, "GN_RGPRO", betoSession, "ZNMITZOR"), 1);

        try {
            lib.LimpiarRegistroProc(ana, 2, betoSession, "ana", "ZNmItzor");
            QFAIL("another user's session was accepted");
        } catch (const rtl::EGeneralError& err) {
            QVERIFY2(err.message().startsWith("Error al Borrar el Registro del Proceso: "), qPrintable(err.message()));
        }
        QCOMPARE(rowsOf(*e.backend, "GN_RGPRO", betoSession, "ZNMITZOR"), 1);
    }
};

// What the module sends and how it reads the answers, against an EjecutarSQL of the
// test's own that records each request and answers from a script.
class TstLimpiezaRespuestas : public QObject
{
    Q_OBJECT

    struct Script
    {
        QList<Variant> results; // one per call
        QString text;
        QList<QList<Variant>> requests;
        QStringList errorTextsIn;
    };
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::unique_ptr<server::ServerHost> m_host;

    std::unique_ptr<remote::TDCOMConnection> connection()
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(m_host->listenAddress());
        c->setServerName(server::kClassicProgId);
        return c;
    }

private slots:
    void initTestCase()
    {
        auto registry = std::make_shared<server::Registry>();
        std::shared_ptr<Script> script = m_script;
        registry->addMethod(
            server::kClassicProgId, QStringLiteral("EjecutarSQL"),
            [script](server::CallContext&, QList<Variant>& args) {
                script->requests.append(args.at(0).items());
                script->errorTextsIn.append(args.at(2).toString());
                args[2] = Variant(script->text);
                return script->results.value(script->requests.size() - 1, Variant(qint32(0)));
            },
            false);
        m_host = std::make_unique<server::ServerHost>(registry, server::AppService::SessionResolver());
        server::ServerOptions o;
        o.listen = QStringLiteral("127.0.0.1:0");
        m_host->start(o);
    }
    void init() { *m_script = Script(); }

    void requestShape()
    {
        auto c = connection();
        TDtmGnLibre lib;
        lib.LimpiarLogErrores(*c, 7, 123456, " ana ", "znMitzor ");
        lib.LimpiarRegistroProc(*c, 7, 123456, " ana ", "znMitzor ");
        QCOMPARE(m_script->requests.size(), 3);
        const QStringList tables = {"GN_DLOGE", "GN_LOGPR", "GN_RGPRO"};
        for (int i = 0; i < 3; ++i) {
            const QList<Variant>& r = m_script->requests.at(i);
            QCOMPARE(r.size(), 5);
            QVERIFY(r.at(0).isString());
            QVERIFY(r.at(0).toString().startsWith(" DELETE FROM " + tables.at(i) + "  WHERE"));
            QCOMPARE(r.at(1).type(), rtl::VarType::I2);
            QCOMPARE(r.at(1).toInt16(), qint16(7));
            QCOMPARE(r.at(2).type(), rtl::VarType::I4);
            QCOMPARE(r.at(2).toInt32(), 123456);
        }
        QCOMPARE(m_script->requests.at(0).at(3).toString(), QStringLiteral("ANA"));
        QCOMPARE(m_script->requests.at(1).at(4).toString(), QStringLiteral("ZNMITZOR"));
        // The registry delete sends the codes as given: its statement upper-cases both sides.
        QCOMPARE(m_script->requests.at(2).at(3).toString(), QStringLiteral(" ana "));
        QCOMPARE(m_script->requests.at(2).at(4).toString(), QStringLiteral("znMitzor "));
    }

    // Only a result of 1 is a failure; a detail delete that fails sends no header delete,
    // and the error text of the first call is passed back in the second.
    void results_data()
    {
        QTest::addColumn<QList<Variant>>("results");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("error");
        QTest::newRow("0 with a text") << QList<Variant>{Variant(qint32(0)), Variant(qint32(0))} << 2 << QString();
        QTest::newRow("2 with a text") << QList<Variant>{Variant(qint32(2)), Variant(qint16(-1))} << 2 << QString();
        QTest::newRow("a text result") << QList<Variant>{Variant("x"), Variant()} << 2 << QString();
        QTest::newRow("detail refused") << QList<Variant>{Variant(qint32(1))} << 1
                                        << "Error al Borrar el Detalle del Log de Errores: motivo";
        QTest::newRow("detail refused as 1.0")
            << QList<Variant>{Variant(1.0)} << 1 << "Error al Borrar el Detalle del Log de Errores: motivo";
        QTest::newRow("header refused") << QList<Variant>{Variant(qint32(0)), Variant(qint16(1))} << 2
                                        << "Error al Borrar el Log de Errores: motivo";
    }
    void results()
    {
        QFETCH(QList<Variant>, results);
        QFETCH(int, calls);
        QFETCH(QString, error);
        m_script->results = results;
        m_script->text = QStringLiteral("motivo");
        auto c = connection();
        TDtmGnLibre lib;
        QString raised;
        try {
            lib.LimpiarLogErrores(*c, 1, 5, "ana", "ZNmItzor");
        } catch (const rtl::EGeneralError& e) {
            raised = e.message();
        }
        QCOMPARE(raised, error);
        QCOMPARE(m_script->requests.size(), calls);
        if (calls == 2)
            QCOMPARE(m_script->errorTextsIn, QStringList({QString(), QStringLiteral("motivo")}));
    }

    void registroRefused()
    {
        m_script->results = {Variant(qint32(1))};
        m_script->text = QStringLiteral("sin permiso");
        auto c = connection();
        TDtmGnLibre lib;
        try {
            lib.LimpiarRegistroProc(*c, 1, 5, "ana", "ZNmItzor");
            QFAIL("a result of 1 was taken as success");
        } catch (const rtl::EGeneralError& e) {
            QCOMPARE(e.message(), QStringLiteral("Error al Borrar el Registro del Proceso: sin permiso"));
        }
    }

    // A failure of the call itself reaches the caller unchanged.
    void callFailure()
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(m_host->listenAddress());
        c->setServerName(QStringLiteral("Nadie.Nadie"));
        TDtmGnLibre lib;
        QVERIFY_THROWS_EXCEPTION(remote::EOleException, lib.LimpiarLogErrores(*c, 1, 5, "ana", "ZNmItzor"));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TstLimpieza a;
    TstLimpiezaRespuestas b;
    return QTest::qExec(&a, argc, argv) | QTest::qExec(&b, argc, argv);
}

#include "tst_limpieza.moc"
