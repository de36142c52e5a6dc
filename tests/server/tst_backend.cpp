// The server's methods and providers on both databases, through the real gRPC server
// over TCP loopback.
#include "tests/common/ServerTestEnv.h"
#include "remote/ConnectionId.h"
#include "remote/Marshal.h"
#include "rtl/DateTime.h"
#include "server/db/Database.h"
#include <QProcess>
#include <QScopeGuard>
#include <QSqlRecord>
#include <QtTest>
#include <cmath>
#include <grpcpp/grpcpp.h>
#include <latch>
#include <mutex>
#include <map>
#include <thread>

// Drives a running server as its clients do and checks answers, refusals and effects on the data.
// Most tests log in through `loggedIn` and call methods or open providers on that connection;
// those about connection ids, tokens and login limits use `RawClient`, which sets the headers
// itself. `count` and `insertLogRows` go straight to the backend's database to prepare rows and to
// verify what a call changed. A server is kept for each database kind and shared by the tests, so
// changes to limits or login policy have to be undone before the next one.
Q_DECLARE_METATYPE(QList<rtl::Variant>)
Q_DECLARE_METATYPE(rtl::Variant)

using namespace servertest;
using remote::EOleException;
using rtl::Variant;

namespace {

const QString kAnaPass = QStringLiteral("Clave-Ana1");
const QString kBetoPass = QStringLiteral("Clave-Beto2");

rtl::TDateTime monthStart()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth, 1);
}
// The movements are dated on this day, as `movementProvider` checks on its first row, so a range
// ending earlier finds none.
rtl::TDateTime monthEnd()
{
    return rtl::EncodeDate(server::Backend::kDemoYear, server::Backend::kDemoMonth,
                           rtl::DaysInMonth(server::Backend::kDemoYear, server::Backend::kDemoMonth));
}

// The order counts: tests change `params[0]` for the start and `params[1]` for the end.
QList<data::ProviderParam> dateParams()
{
    return {{QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), Variant::fromDate(monthStart())},
            {QStringLiteral("PDTFEC_FINA"), QStringLiteral("datetime"), Variant::fromDate(monthEnd())}};
}

// The movement statement as the client sends it (Part of the wire: lines and CR LF).
QString clientStatement(const QString& typeList)
{
    // These are the first 15 of 20 lines. `FEC_PROC` in the last of them has no alias, which works
    // only while a single one of the three joined tables has that column; `schemaAndSeedRunTwice`
    // checks it.
    const char* lines[] = {
        "SELECT D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,",
        "D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,",
        "D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,D.COD_TREL,",
        "F.NOM_CUEN,SUM(D.VAL_TRAN) VAL_TRAN,E.INI_EMPR,D.CCO_RELA",
        "FROM NM_NCMOV D,GN_EMPRE E,NM_NCMCO F",
        "WHERE D.COD_EMPR = E.COD_EMPR",
        "AND D.COD_EMPR = F.COD_EMPR",
        "AND D.COD_CONT = F.COD_CONT",
        "AND D.COD_CUEN = F.COD_CUEN",
        "AND D.SUB_CUE1 = F.SUB_CUE1",
        "AND D.SUB_CUE2 = F.SUB_CUE2",
        "AND D.SUB_CUE3 = F.SUB_CUE3",
        "AND D.SUB_CUE4 = F.SUB_CUE4",
        "AND D.SUB_CUE5 = F.SUB_CUE5",
        "AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA",
    };
    QString text;
    for (const char* l : lines)
        text += QString::fromLatin1(l) + "\r\n";
    // The list goes in as given, without quoting or checks, so that tests can also send lists the
    // server must refuse.
    text += "AND D.TIP_CONT IN (" + typeList + ")\r\n";
    text += "GROUP BY D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,\r\n"
            "D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,\r\n"
            "D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,d.COD_TREL,\r\n"
            "F.NOM_CUEN,D.NAT_TRAN,E.INI_EMPR,D.CCO_RELA\r\n";
    return text;
}

// The three delete texts go to the server as they stand. `ejecutarSql_data` changes one comparison
// sign in this one and the server must then refuse it, so an edit here, even to the spacing, can
// turn an accepted statement into a refused one.
const QString kDeleteDetail = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteHeader = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteRegistry = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Turns a remote failure into its status code so that it can be compared; `OK` means that `f`
// returned. Exceptions of other types pass through to the caller, and `message` keeps its old
// value when nothing is thrown.
grpc::StatusCode callCode(const std::function<void()>& f, QString* message = nullptr)
{
    try {
        f();
    } catch (const EOleException& e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return grpc::StatusCode::OK;
}

// Asks the database directly, past the service, so that results can be checked independently of
// it. The first column of the first row is the answer; -1 stands for no row, a value no COUNT can
// give.
qint64 count(server::Backend& b, const QString& sql, const QVariantMap& binds = {})
{
    QSqlQuery q = b.database().query();
    server::Database::exec(q, sql, binds);
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Gives a session two rows in the error log, one for program `ZNmItzor` and one for `OTRO`, plus
// one header row and one registry row. The tests count on these numbers: the log provider returns
// two rows, or one when asked for the program.
void insertLogRows(server::Backend& b, qint32 company, qint32 session, const QString& user)
{
    QSqlQuery q = b.database().query();
    const QVariant now = server::Database::dateValue(rtl::Now());
    server::Database::exec(
        q,
        "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
        "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (:U, :H, 'A', :E, :S, :U, 'ZNmItzor', :H, 0, :T)",
        {{"U", user}, {"H", now}, {"E", company}, {"S", session}, {"T", "<b>1:</b>  uno"}});
    server::Database::exec(
        q,
        "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
        "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (:U, :H, 'A', :E, :S, :U, 'OTRO', :H, 0, :T)",
        {{"U", user}, {"H", now}, {"E", company}, {"S", session}, {"T", "<b>2:</b>  dos"}});
    server::Database::exec(
        q, "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES (:E, :S, :U, 'ZNmItzor')",
        {{"U", user}, {"E", company}, {"S", session}});
    server::Database::exec(
        q,
        "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, "
        "RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (:S, :E, 1010, 'PEREZ', 5, :U, 'ZNmItzor', '1', "
        "'Escribiendo', :H, 40)",
        {{"U", user}, {"H", now}, {"E", company}, {"S", session}});
}

// A client that sets the metadata itself, as a program other than ours may.
class RawClient
{
public:
    // The stub is shared by the threads of `simultaneously`, which gRPC allows; the state of a
    // call lives in locals of `call`, so its methods can be const.
    explicit RawClient(const QString& address)
        : m_stub(zalmor::remote::v1::AppServer::NewStub(
              grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials())))
    {
    }

    // After a failed call `result` stays -1, which differs from an accepted login (0) and a
    // refused one (1), and `args` and `token` stay empty.
    struct Reply
    {
        grpc::Status status;
        qint32 result = -1;
        QList<Variant> args;
        std::string token; // a new session's
    };
    // An empty `connection` or `token` leaves its header out entirely instead of sending a blank
    // one, which is how tests imitate a client that has no id or hasn't logged in.
    Reply call(const std::string& method, const std::string& connection, const std::string& token,
               const QList<Variant>& args) const
    {
        grpc::ClientContext ctx;
        if (!connection.empty())
            ctx.AddMetadata("x-itzor-connection", connection);
        if (!token.empty())
            ctx.AddMetadata("x-itzor-session", token);
        zalmor::remote::v1::InvokeRequest req;
        req.set_prog_id(server::kClassicProgId.toStdString());
        req.set_method(method);
        remote::toWire(args, req.mutable_args());
        zalmor::remote::v1::InvokeReply reply;
        Reply r;
        r.status = m_stub->Invoke(&ctx, req, &reply);
        if (!r.status.ok())
            return r;
        // `reply.args()` holds the arguments as the server left them, so output values are found
        // at the positions where they were sent.
        r.result = remote::fromWire(reply.result()).toInt32();
        r.args = remote::fromWire(reply.args());
        // The session token travels in the reply's initial metadata, not among its arguments. The
        // found value points into memory owned by `ctx`, so it is copied into a string before
        // `ctx` goes.
        auto it = ctx.GetServerInitialMetadata().find("x-itzor-session");
        if (it != ctx.GetServerInitialMetadata().end())
            r.token = std::string(it->second.data(), it->second.size());
        return r;
    }
    // The three arguments are the request, the answer to be filled in and the error text; hence
    // `args.value(2)` for the text in `loginText`.
    Reply login(const std::string& connection, const QString& user, const QString& password, qint32 company = 1) const
    {
        return call("ProgramLogin", connection, "",
                    {servertest::loginRequest(user, password, company), Variant(QList<Variant>{}), Variant("")});
    }
    // What a login from a connection of its own was answered: empty for a session.
    QString loginText(const QString& user, const QString& password, qint32 company = 1) const
    {
        // A new connection id per try, so what accumulates between tries is kept by user and
        // address, not by connection.
        const Reply r = login(remote::newConnectionId().toStdString(), user, password, company);
        if (!r.status.ok())
            return QString::fromStdString(r.status.error_message());
        return r.result == 0 ? QString() : r.args.value(2).toString();
    }

private:
    std::unique_ptr<zalmor::remote::v1::AppServer::Stub> m_stub;
};

const QString kRefused = QStringLiteral("Usuario o clave inválidos");
const QString kBusy = QStringLiteral(
    "El servidor está ocupado con otros inicios de sesión; inténtelo de nuevo en unos segundos");

bool slowedDown(const QString& text)
{
    // Only the start is compared, since the number of seconds that follows varies.
    return text.startsWith(QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere"));
}

// fn(0) .. fn(n - 1), each on a thread of its own, all released at once; their answers.
std::vector<QString> simultaneously(int n, const std::function<QString(int)>& fn)
{
    // Sized before the threads start: each thread writes its own element, so no lock is needed,
    // and the vector must not grow while they run.
    std::vector<QString> answers(static_cast<size_t>(n));
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Holds the early threads until the last one has started, so the calls overlap instead
            // of running one after another as the threads are created.
            start.arrive_and_wait();
            answers[size_t(i)] = fn(i);
        });
    // The threads use locals of this function by reference, so they have to end before it returns.
    for (std::thread& t : threads)
        t.join();
    return answers;
}

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
qint64 procStatusBytes(qint64 pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // With the colon a field can't match a longer name that starts the same. For `VmRSS:  123456
    // kB` the blanks are trimmed, the number is split off and 123456 * 1024 = 126418944 is
    // returned.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Writes a field as `COD_EMPR:smallint:0`, so one comparison covers names, types, sizes and order.
QStringList fieldList(const data::ProviderResult& r)
{
    QStringList l;
    for (const auto& f : r.fields)
        l << QStringLiteral("%1:%2:%3").arg(f.name, f.dataType).arg(f.size);
    return l;
}

} // namespace

// Qt runs the test slots once per row of `initTestCase_data`, so they pass first over SQLite and
// then over PostgreSQL. The servers in `m_envs` outlive single tests: a test that changes limits,
// policies or users affects those after it unless it restores them.
class TstBackend : public QObject
{
    Q_OBJECT

    std::map<QString, std::unique_ptr<Env>> m_envs;

    // The seeded server of a database kind, with users ana (companies 1 and 2), beto
    // (company 3) and ceci (every company); made once per kind.
    Env& env()
    {
        QFETCH_GLOBAL(QString, db);
        auto& e = m_envs[db];
        // Made on first use and not in `initTestCase_data`, so that no PostgreSQL database is
        // created when `init` skips those tests.
        if (!e) {
            e = std::make_unique<Env>(db);
            // The fourth argument grants every company: with it ceci gets in although her list is
            // empty. Beto is stored with a capital, and the tests use other spellings to show that
            // letter case doesn't count in a user name at login.
            e->backend->addUser("ana", kAnaPass, {1, 2}, false, "A");
            e->backend->addUser("Beto", kBetoPass, {3}, false, "B");
            e->backend->addUser("ceci", "Clave-Ceci3", {}, true, "C");
        }
        return *e;
    }

    // For tests where the login is a precondition and not the subject. It returns a value, so the
    // `QVERIFY` macros, which return nothing, can't be used; a failed login stops the whole
    // program through `qFatal`.
    std::unique_ptr<remote::TDCOMConnection> loggedIn(const QString& user, const QString& pass, qint32 company,
                                                      qint32* session = nullptr)
    {
        auto c = env().connection();
        Variant answer;
        QString error;
        const qint32 r = servertest::login(*c, user, pass, company, &answer, &error);
        if (r != 0)
            qFatal("login %s: %s", qPrintable(user), qPrintable(error));
        if (session)
            *session = answer.at(0).toInt32();
        return c;
    }

    // A login policy for one test (waits of 5 s, so none ends within it); the default,
    // with clean counts, comes back after it.
    auto loginPolicy(int freeFailures, int freePeerFailures)
    {
        server::LoginThrottle::Policy policy;
        policy.freeFailures = freeFailures;
        policy.freePeerFailures = freePeerFailures;
        policy.firstDelay = std::chrono::seconds(5);
        env().backend->setLoginPolicy(policy);
        // The caller has to keep the returned guard in a variable: dropped at once, it would put
        // the default policy back before the test's first login. The guard holds its own shared
        // pointer to the backend.
        return qScopeGuard([backend = env().backend] { backend->setLoginPolicy({}); });
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("db");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }
    void init()
    {
        QFETCH_GLOBAL(QString, db);
        if (db == QLatin1String("postgres"))
            ZALMOR_REQUIRE_PG();
    }
    void cleanupTestCase() { m_envs.clear(); }

    void schemaAndSeedRunTwice()
    {
        Env& e = env();
        server::Backend& b = *e.backend;
        const qint64 moves = count(b, "SELECT COUNT(*) FROM NM_NCMOV");
        QVERIFY(moves > 5000);
        // A second run must neither fail nor add rows; the count taken before is the measure.
        b.initSchema();
        b.seedDemo();
        QCOMPARE(count(b, "SELECT COUNT(*) FROM NM_NCMOV"), moves);
        QCOMPARE(count(b, "SELECT COUNT(*) FROM GN_EMPRE"), 3);
        QCOMPARE(count(b, "SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG = 'ZNmItzor'"), 1);
        // Every document balances: debits equal credits per company, date and document.
        QCOMPARE(count(b, "SELECT COUNT(*) FROM (SELECT COD_EMPR, FEC_PROC, NRO_DOCU FROM NM_NCMOV "
                          "GROUP BY COD_EMPR, FEC_PROC, NRO_DOCU "
                          "HAVING ABS(SUM(CASE WHEN NAT_TRAN = 'D' THEN VAL_TRAN ELSE -VAL_TRAN END)) > 0.001) X"),
                 0);
        QCOMPARE(count(b, "SELECT COUNT(DISTINCT TIP_CONT) FROM NM_NCMOV"), 4);
        // Only the movement table of the three joined has a FEC_PROC.
        QSqlDatabase conn = b.database().connection();
        // PostgreSQL folds unquoted names to lower case, so the table names are given that way.
        QVERIFY(conn.record("nm_ncmov").contains("fec_proc"));
        QVERIFY(!conn.record("gn_empre").contains("fec_proc"));
        QVERIFY(!conn.record("nm_ncmco").contains("fec_proc"));
    }

    void passwordsStoredHashed()
    {
        server::Backend& b = *env().backend;
        QSqlQuery q = b.database().query();
        server::Database::exec(q, "SELECT CLA_USUA FROM GN_USUAR WHERE COD_USUA = 'ana'");
        QVERIFY(q.next());
        const QString stored = q.value(0).toString();
        // The prefix marks an Argon2id hash in its encoded form, which carries salt and cost with
        // it.
        QVERIFY2(stored.startsWith("$argon2id$"), qPrintable(stored));
        QVERIFY(!stored.contains(kAnaPass));
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, b.addUser("../x", "p", {1}, false, "A"));
    }

    // The server's connections read values, run CHR and word their errors as the data
    // layer's do, on either database.
    void sqlHelpersShared()
    {
        server::Database& db = env().backend->database();
        const QList<data::ProviderField> fields{{"C", "string", 1}, {"F", "datetime", 0}, {"K", "fixedchar", 4}};
        QSqlQuery q = db.query();
        server::Database::exec(q, "SELECT CHR(241), '2024-01-31 12:00:00', CAST('ab' AS CHAR(4))");
        const data::ProviderResult r = server::readRows(q, fields);
        QCOMPARE(r.rows.size(), 1);
        QCOMPARE(r.rows[0][0].toString(), QStringLiteral("ñ"));
        QCOMPARE(r.rows[0][1].type(), rtl::VarType::Date);
        // A date counts days, so noon adds half a day: 12 / 24 = 0.5.
        QCOMPARE(r.rows[0][1].toDate(), rtl::EncodeDate(2024, 1, 31) + 0.5);
        // PostgreSQL pads `CHAR(4)` to `ab` and two blanks; reading a fixedchar strips them, so
        // both databases give the same text.
        QCOMPARE(r.rows[0][2].toString(), QStringLiteral("ab"));

        QSqlQuery chr = db.query();
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, server::Database::exec(chr, "SELECT CHR(0)"));
        // A date column holding no date is an error, not a silent Null.
        QSqlQuery bad = db.query();
        server::Database::exec(bad, "SELECT 'x', '31/01/2024', 'k'");
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, server::readRows(bad, fields));
        try {
            QSqlQuery missing = db.query();
            server::Database::exec(missing, "SELECT * FROM NO_EXISTE");
            QFAIL("la tabla inexistente no falló");
        } catch (const rtl::Exception& e) {
            QVERIFY2(e.message().startsWith("Error de la base de datos: "), qPrintable(e.message()));
            // PostgreSQL reports the unquoted name in lower case and SQLite as written, hence the
            // comparison without regard to case.
            QVERIFY2(e.message().contains("no_existe", Qt::CaseInsensitive), qPrintable(e.message()));
        }
    }

    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<qint32>("company");
        QTest::addColumn<bool>("accepted");
        // `type` has two uses: the user type when the login is accepted, and the expected error
        // text when it is refused, with empty standing for the general one.
        QTest::addColumn<QString>("type");
        QTest::newRow("accepted") << "ana" << kAnaPass << 1 << true << "A";
        QTest::newRow("user in other case, with blanks") << " ANA  " << kAnaPass << 2 << true << "A";
        QTest::newRow("every company") << "ceci"
                                       << "Clave-Ceci3" << 3 << true << "C";
        QTest::newRow("wrong password") << "ana"
                                        << "clave-ana1" << 1 << false << "";
        // Must get the same text as a wrong password, so the answer doesn't reveal which users
        // exist.
        QTest::newRow("unknown user") << "nadie" << kAnaPass << 1 << false << "";
        QTest::newRow("company not allowed")
            << "ana" << kAnaPass << 3 << false << "El usuario ana no tiene acceso a la empresa 3";
        QTest::newRow("empty password") << "beto"
                                        << "" << 3 << false << "";
    }
    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(qint32, company);
        QFETCH(bool, accepted);
        QFETCH(QString, type);
        auto c = env().connection();
        Variant answer;
        QString error;
        const qint32 r = servertest::login(*c, user, password, company, &answer, &error);
        if (accepted) {
            QCOMPARE(r, 0);
            QCOMPARE(error, QString());
            QCOMPARE(answer.arrayCount(), 2);
            QCOMPARE(answer.at(0).type(), rtl::VarType::I4);
            QVERIFY(answer.at(0).toInt32() > 0);
            QCOMPARE(answer.at(1).toString(), type);
            QVERIFY(c->hasSession());
            QCOMPARE(c->AppServer().Call("buscarfechaservidor").type(), rtl::VarType::Date);
        } else {
            QVERIFY(r != 0);
            // A right password with a company the user may not use is told as such.
            QCOMPARE(error, type.isEmpty() ? QStringLiteral("Usuario o clave inválidos") : type);
            QVERIFY(!c->hasSession());
            QCOMPARE(callCode([&] { c->AppServer().Call("buscarfechaservidor"); }), grpc::StatusCode::UNAUTHENTICATED);
        }
    }

    // A token is good only with the connection id that logged in, and only while the
    // session is neither idle too long nor too old; expired rows are purged.
    void sessionsBoundAndExpiring()
    {
        Env& e = env();
        const RawClient client(e.host->listenAddress());
        // The reply passed on here is just the token, so the session number is read as the highest
        // in the table. This relies on numbers growing and on no other login running meanwhile.
        const auto login = [&](const std::string& connection, qint32* session) {
            const RawClient::Reply r = client.login(connection, "ana", kAnaPass);
            *session = int(count(*e.backend, "SELECT MAX(RMT_SESI) FROM GN_SESIO"));
            return r.token;
        };
        const auto clock = [&](const std::string& token, const std::string& connection) {
            return client.call("buscarfechaservidor", connection, token, {}).status;
        };
        // Pads the number with zeros to 32 hex digits, the shortest hex id accepted: `id(3)` is 31
        // zeros and a 3.
        const auto id = [](int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); };

        qint32 session = 0;
        const std::string token = login(id(1), &session);
        QVERIFY(!token.empty());
        QVERIFY(clock(token, id(1)).ok());
        // A valid token is refused with a different id and with none at all, and the text is the
        // one for a caller who isn't logged in.
        for (const std::string& other : {id(2), std::string()}) {
            const grpc::Status st = clock(token, other);
            QCOMPARE(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
            QCOMPARE(QString::fromStdString(st.error_message()), server::notLoggedInText());
        }
        // A login with no connection id gets no session.
        qint32 none = 0;
        QCOMPARE(login("", &none), std::string());

        // Too old: refused with the not-logged-in text, and a request naming it is refused.
        QSqlQuery q = e.backend->database().query();
        server::Database::exec(q, "UPDATE GN_SESIO SET FEC_CREA = :F WHERE RMT_SESI = :S",
                               {{"F", server::Database::dateValue(rtl::EncodeDate(2000, 1, 1))}, {"S", session}});
        QCOMPARE(clock(token, id(1)).error_code(), grpc::StatusCode::UNAUTHENTICATED);
        QVERIFY(!e.backend->sessionUser(session));
        // Idle too long: the same.
        qint32 idle = 0;
        const std::string idleToken = login(id(3), &idle);
        QVERIFY(clock(idleToken, id(3)).ok());
        // 9 / 24 is nine hours in days, past the default idle time; the call just before shows the
        // session was good until then.
        server::Database::exec(q, "UPDATE GN_SESIO SET FEC_USO = :F WHERE RMT_SESI = :S",
                               {{"F", server::Database::dateValue(rtl::Now() - 9.0 / 24)}, {"S", idle}});
        QCOMPARE(clock(idleToken, id(3)).error_code(), grpc::StatusCode::UNAUTHENTICATED);
        // At least two: the sessions aged here. Others left by earlier tests may have expired as
        // well.
        QVERIFY(e.backend->purgeExpiredSessions() >= 2);
        QCOMPARE(count(*e.backend, "SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI IN (:A, :B)",
                       {{"A", session}, {"B", idle}}),
                 0);
        // Shorter limits are server options.
        qint32 fresh = 0;
        const std::string freshToken = login(id(4), &fresh);
        // Used two seconds ago: over an idle limit of zero whatever the clock's grain.
        server::Database::exec(q, "UPDATE GN_SESIO SET FEC_USO = :F WHERE RMT_SESI = :S",
                               {{"F", server::Database::dateValue(rtl::Now() - 2.0 / 86400)}, {"S", fresh}});
        // Restores the limits even when a check fails and the test returns early; the environment
        // is shared with later tests.
        const auto restore = qScopeGuard([&] {
            e.backend->setSessionLimits(server::Backend::kDefaultSessionIdle, server::Backend::kDefaultSessionMaxAge);
        });
        e.backend->setSessionLimits(std::chrono::seconds(0), server::Backend::kDefaultSessionMaxAge);
        QCOMPARE(clock(freshToken, id(4)).error_code(), grpc::StatusCode::UNAUTHENTICATED);
        // The same token works once the limits are back: expiry is worked out at each check, and a
        // refusal doesn't delete the session.
        e.backend->setSessionLimits(server::Backend::kDefaultSessionIdle, server::Backend::kDefaultSessionMaxAge);
        QVERIFY(clock(freshToken, id(4)).ok());
    }

    // After a few failures for a user, attempts wait (growing, capped) and are told so at
    // once; the right password works again once the wait is over, and resets the count.
    // The log names the user tried, never the password.
    void failedLoginsSlowDown()
    {
        Env& e = env();
        // A user of its own, so that failures left by other tests don't add to this count.
        e.backend->addUser("dora", "Clave-Dora4", {1}, false, "U");
        server::LoginThrottle::Policy policy;
        // Three free failures: the loop's four tries all reach the password check, and the fourth
        // failure starts the wait of 1 s. The fifth try, with the right password, is then put off.
        policy.freeFailures = 3;
        policy.firstDelay = std::chrono::milliseconds(1000);
        policy.maxDelay = std::chrono::milliseconds(2000);
        e.backend->setLoginPolicy(policy);
        QStringList log;
        std::mutex logMutex;
        // The sink is called from the server's threads while the test runs, so `log` is guarded by
        // the mutex.
        e.host->service().setLogSink([&](const QString& line) {
            std::lock_guard lock(logMutex);
            log << line;
        });
        auto c = e.connection();
        QString error;
        for (int i = 0; i < 4; ++i) {
            // Capitals and a trailing blank count as the same user: the wait earned here applies
            // to `dora` below.
            QCOMPARE(servertest::login(*c, "DORA ", "mala-clave", 1, nullptr, &error), 1);
            QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
        }
        QCOMPARE(servertest::login(*c, "dora", "Clave-Dora4", 1, nullptr, &error), 1);
        QVERIFY2(error.startsWith("Demasiados intentos fallidos de inicio de sesión; espere 1 segundo"),
                 qPrintable(error));
        // Tries again until the wait has passed, for at most 5 s. A try that is put off must not
        // lengthen the wait, or this would not end in success.
        QTRY_COMPARE_WITH_TIMEOUT(servertest::login(*c, "dora", "Clave-Dora4", 1, nullptr, &error), 0, 5000);
        // One wrong try after the success is answered as a wrong password, not as a wait: the
        // count began again from zero.
        QCOMPARE(servertest::login(*c, "dora", "mala-clave", 1, nullptr, &error), 1);
        QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
        e.backend->setLoginPolicy({});
        e.host->service().setLogSink({});

        std::lock_guard lock(logMutex);
        // Exactly four: the loop's tries, logged as typed but trimmed. The later wrong try is
        // logged as `dora`, and the filter heeds case.
        QVERIFY2(
            log.filter("usuario=DORA OK resultado=1 (inicio de sesión rechazado: usuario o clave inválidos)").size() ==
                4,
            qPrintable(log.join('\n')));
        QVERIFY2(
            !log.filter("usuario=dora OK resultado=1 (inicio de sesión demorado tras intentos fallidos)").isEmpty(),
            qPrintable(log.join('\n')));
        QVERIFY(log.filter("mala-clave").isEmpty() && log.filter("Clave-Dora4").isEmpty());
    }

    // The session is bound to the connection id, so an id a stranger could guess is
    // refused, for the login and for every later call: fewer than 32 hex digits, or
    // fewer than 22 base64url characters. Ours carry 128 random bits.
    void connectionIdsOfAtLeast128Bits_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        // A hex digit is worth four bits: 32 digits make 128 bits, 31 make 124.
        QTest::newRow("32 hex digits") << "0123456789abcdef0123456789ABCDEF" << true;
        QTest::newRow("31 hex digits") << "0123456789abcdef0123456789ABCDE" << false;
        QTest::newRow("a UUID") << "3f2504e0-4f89-41d3-9a0c-0305e82c3301" << true;
        QTest::newRow("a UUID short of a digit") << "3f2504e0-4f89-41d3-9a0c-0305e82c330" << false;
        // 60 dashes and 31 hex digits, 91 characters in all. A dash is also a base64url character,
        // so counting characters alone would accept this.
        QTest::newRow("dashes add nothing") << QString(60, '-') + "0123456789abcdef0123456789abcde" << false;
        // Six bits a character: 22 make 132 bits, 21 make 126, just under the 128 needed.
        QTest::newRow("22 base64url") << "Zx9_-aQ3kLm0pR7sT2uVwY" << true;
        QTest::newRow("21 base64url") << "Zx9_-aQ3kLm0pR7sT2uVw" << false;
        QTest::newRow("other characters") << "conexion 0123456789abcdef0123456789abcdef" << false;
        // The letter `a` is a hex digit, so length alone can be the reason for this refusal.
        QTest::newRow("129 characters") << QString(129, 'a') << false;
        QTest::newRow("none") << "" << false;
    }
    void connectionIdsOfAtLeast128Bits()
    {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        Env& e = env();
        const RawClient client(e.host->listenAddress());
        const RawClient::Reply r = client.login(id.toStdString(), "ana", kAnaPass);
        // A refused id isn't a gRPC error: the call succeeds, and the result and the third
        // argument carry the refusal.
        QVERIFY(r.status.ok());
        if (accepted) {
            QCOMPARE(r.result, 0);
            QVERIFY(client.call("buscarfechaservidor", id.toStdString(), r.token, {}).status.ok());
        } else {
            QCOMPARE(r.result, 1);
            QCOMPARE(r.args.value(2).toString(), remote::connectionIdRefusedText());
            QVERIFY(r.token.empty());
        }
    }
    void clientConnectionIdsAreRandom()
    {
        auto a = env().connection();
        auto b = env().connection();
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY2(hex32.match(a->connectionId()).hasMatch(), qPrintable(a->connectionId()));
        QVERIFY(a->connectionId() != b->connectionId());
    }

    // The last use is written at most once per slack (a quarter of a short idle time): a
    // session used more often than its idle time is never refused, and goes once idle
    // time and slack have both passed.
    void idleExpiryNeverEarly()
    {
        Env& e = env();
        e.backend->setSessionLimits(std::chrono::seconds(1), server::Backend::kDefaultSessionMaxAge);
        auto restore = qScopeGuard([&] {
            e.backend->setSessionLimits(server::Backend::kDefaultSessionIdle, server::Backend::kDefaultSessionMaxAge);
        });
        auto c = loggedIn("ana", kAnaPass, 1);
        for (int i = 0; i < 2; ++i) {
            // Two gaps of 0.7 s make 1.4 s since the login, over the idle time of 1 s, while each
            // gap is under it. The calls succeed only if a use renews the session.
            QTest::qSleep(700);
            QCOMPARE(callCode([&] { c->AppServer().Call("buscarfechaservidor"); }), grpc::StatusCode::OK);
        }
        // The slack here is 1000 / 4 = 250 ms, so the session must be gone after 1250 ms at the
        // latest; 1400 leaves a margin.
        QTest::qSleep(1400);
        QCOMPARE(callCode([&] { c->AppServer().Call("buscarfechaservidor"); }), grpc::StatusCode::UNAUTHENTICATED);
    }

    // A success clears that user's failures from that address and their share of the
    // address's count, nothing more: an attacker's own account does not clear the names
    // it guessed.
    void successClearsOnlyItsShare()
    {
        // The address's count decides here: four free failures for it, against five for a user,
        // which no name in this test reaches.
        const auto restore = loginPolicy(5, 4);
        const RawClient client(env().host->listenAddress());
        for (const char* user : {"ceci", "ceci", "x1", "x2"})
            QCOMPARE(client.loginText(user, "mala-clave"), kRefused);
        // This success takes ceci's two failures off the four. With 2 left, x3, x4 and x5 bring
        // the count to 3, 4 and 5; the fifth exceeds the four free ones and starts the wait that
        // x6 meets. Clearing all four would let x6 through to the password check.
        QCOMPARE(client.loginText("ceci", "Clave-Ceci3"), QString());
        // The address keeps the two failures of x1 and x2: three more pass, the next waits.
        for (const char* user : {"x3", "x4", "x5"})
            QCOMPARE(client.loginText(user, "mala-clave"), kRefused);
        QVERIFY(slowedDown(client.loginText("x6", "mala-clave")));
        // Even the right password waits, because the wait belongs to the address and not to ceci.
        QVERIFY(slowedDown(client.loginText("ceci", "Clave-Ceci3")));
    }

    // Of simultaneous wrong tries only those the count lets through reach the password
    // check: here one, whose failure starts the wait.
    void simultaneousTriesCountedBeforeTheCheck()
    {
        // No free failure for the user, so the first one starts the wait; 1000 for the address is
        // out of reach of 100 tries, so only the user's count acts.
        const auto restore = loginPolicy(0, 1000);
        const RawClient client(env().host->listenAddress());
        constexpr int kTries = 100;
        const std::vector<QString> texts = simultaneously(kTries,
                                                          [&](int) { return client.loginText("ana", "mala-clave"); });
        // Counting after the check instead could let many of the 100 threads through before the
        // first failure was recorded.
        QCOMPARE(int(std::count(texts.begin(), texts.end(), kRefused)), 1);
        QCOMPARE(int(std::count_if(texts.begin(), texts.end(), slowedDown)), kTries - 1);
    }

    // The user's count is kept per address: failures from one address never hold back the
    // right password from another, while the guessing address stays slowed.
    void userFailuresKeptPerAddress()
    {
        Env& e = env();
        // Two free failures make the third start the wait, so three tries are answered and the
        // fourth is put off. The address limit of 20 isn't reached.
        const auto restore = loginPolicy(2, 20);
        // The same server on [::1] as well: another address on this machine.
        auto v6 = server::ServerHost::forBackend(e.backend);
        server::ServerOptions o;
        // Both servers share one backend, and with it the failure counts; only the address the
        // client comes from differs.
        o.listen = QStringLiteral("[::1]:0");
        try {
            v6->start(o);
        } catch (const rtl::Exception& ex) {
            QSKIP(qPrintable(QStringLiteral("Sin IPv6 en la interfaz local: %1").arg(ex.message())));
        }
        const RawClient here(e.host->listenAddress()), there(v6->listenAddress());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(here.loginText("Beto", "mala-clave", 3), kRefused);
        QVERIFY(slowedDown(here.loginText("Beto", kBetoPass, 3)));
        QCOMPARE(there.loginText("beto", kBetoPass, 3), QString());
        // The login from the other address has just succeeded, yet this one still waits: a success
        // doesn't clear the failures counted for another address.
        QVERIFY(slowedDown(here.loginText("beto", kBetoPass, 3)));
    }

    // Each password check holds 64 MiB: however many logins arrive at once only a few
    // checks run together, so 100 simultaneous logins add under 300 MB to the real server.
    // Those that find no turn in time are told the server is busy.
    void simultaneousLoginsBoundMemory()
    {
        QFETCH_GLOBAL(QString, db);
        if (db != QLatin1String("sqlite"))
            QSKIP("La memoria de los inicios de sesión no depende de la base de datos");
#if defined(__SANITIZE_ADDRESS__)
        // Freed blocks wait in AddressSanitizer's quarantine, so the peak is not the server's.
        QSKIP("Con AddressSanitizer el pico de memoria no es el del servidor");
#endif
        // A server in its own process, so that the memory read from /proc isn't mixed with that of
        // the test and its 100 threads.
        QTemporaryDir dir;
        const QString spec = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("host.db"));
        const QList<std::pair<QString, qint32>> users{{"ana", 1}, {"Beto", 3}, {"ceci", 2}};
        {
            auto backend = server::Backend::open(spec, dir.filePath(QStringLiteral("salida")));
            backend->initSchema();
            addCompanies(backend->database(), {1, 2, 3});
            for (const auto& [user, company] : users)
                backend->addUser(user, "Clave-" + user, {company}, false, "U");
        }
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(ZNMITZOR_SERVER, {"--db", spec, "--output-root", dir.filePath(QStringLiteral("salida")),
                                       "--listen", "127.0.0.1:0"});
        QVERIFY(server.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished(10000);
        });
        QString address;
        // The address is the last word of the line the server prints; port 0 in the options lets
        // the system choose the port, so it can't be known before.
        while (address.isEmpty() && server.waitForReadyRead(10000))
            if (server.canReadLine())
                address = QString::fromUtf8(server.readLine()).trimmed().section(' ', -1);
        QVERIFY2(!address.isEmpty(), "el servidor no dijo dónde escucha");

        const RawClient client(address);
        // One login before the first reading, so that what the server sets up at its first use is
        // in the baseline and not in the growth.
        QCOMPARE(client.loginText("ana", "Clave-ana"), QString());
        const qint64 before = procStatusBytes(server.processId(), "VmRSS");
        QVERIFY(before > 0);
        constexpr int kLogins = 100;
        const std::vector<QString> texts = simultaneously(kLogins, [&](int i) {
            const auto& [user, company] = users[i % users.size()];
            return client.loginText(user, "Clave-" + user, company);
        });
        // `VmHWM` is the highest resident size so far, so a peak that has already passed still
        // counts. A check takes 67108864 bytes: four at once make 268 MB, under the limit, and
        // five make 336 MB, over it; 100 would take 6.7 GB.
        const qint64 added = procStatusBytes(server.processId(), "VmHWM") - before;
        QVERIFY2(added < 300 * 1000 * 1000, qPrintable(QStringLiteral("%1 MB").arg(added / 1000000)));
        const int succeeded = int(std::count(texts.begin(), texts.end(), QString()));
        QVERIFY(succeeded > 0);
        QCOMPARE(succeeded + int(std::count(texts.begin(), texts.end(), kBusy)), kLogins);
    }

    // A request the parser cannot read (here variants nested 5000 levels deep) is the
    // caller's fault, told in Spanish; the server goes on serving.
    void deeplyNestedRequestRefused()
    {
        Env& e = env();
        auto stub = zalmor::remote::v1::AppServer::NewStub(
            grpc::CreateChannel(e.host->listenAddress().toStdString(), grpc::InsecureChannelCredentials()));
        zalmor::remote::v1::InvokeRequest req;
        req.set_prog_id(server::kClassicProgId.toStdString());
        req.set_method("buscarfechaservidor");
        // `v` moves one level down at each step, so the result is a chain 5000 deep, far past the
        // 100 levels named in the answer.
        zalmor::remote::v1::Variant* v = req.add_args();
        for (int i = 0; i < 5000; ++i)
            v = v->mutable_array()->add_items();
        // No session is sent, yet the expected code isn't `UNAUTHENTICATED`: the request has to
        // fail in parsing, before the session is looked at.
        grpc::ClientContext ctx;
        zalmor::remote::v1::InvokeReply reply;
        const grpc::Status st = stub->Invoke(&ctx, req, &reply);
        QCOMPARE(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(QString::fromStdString(st.error_message()),
                 QStringLiteral("La solicitud no se pudo leer: sus bytes están mal formados o anida variantes a más de "
                                "100 niveles"));
        auto c = loggedIn("ana", kAnaPass, 1);
        QCOMPARE(c->AppServer().Call("buscarfechaservidor").type(), rtl::VarType::Date);
    }

    void sessionsAreNumberedAndDistinct()
    {
        qint32 s1 = 0, s2 = 0;
        auto c1 = loggedIn("ana", kAnaPass, 1, &s1);
        auto c2 = loggedIn("ana", kAnaPass, 1, &s2);
        QVERIFY(s2 != s1);
        // Both sessions stay usable.
        QCOMPARE(c1->AppServer().Call("BuscarFechaServidor").type(), rtl::VarType::Date);
        // The two spellings show that method names are matched without regard to case.
        QCOMPARE(c2->AppServer().Call("buscarfechaservidor").type(), rtl::VarType::Date);
    }

    void unauthenticatedCallsRefused()
    {
        auto c = env().connection();
        Variant req = Variant(QList<Variant>{Variant(kDeleteDetail), Variant(qint16(1)), Variant(qint32(1)),
                                             Variant("ANA"), Variant("ZNMITZOR")});
        Variant out;
        QString text;
        QString message;
        QCOMPARE(callCode([&] { c->AppServer().Call("EjecutarSQL", req, out, text); }, &message),
                 grpc::StatusCode::UNAUTHENTICATED);
        QVERIFY(!message.isEmpty());
        QCOMPARE(callCode([&] { c->AppServer().Call("DiviPol", req, out, text); }), grpc::StatusCode::UNAUTHENTICATED);
        for (const char* provider : {"DtsPNmItzor", "DtsPGnRgpro", "DtsPGnDloge", "DtsPTemporal", "DtsPGnEmpre"})
            QCOMPARE(callCode([&] { c->OpenProvider(provider, clientStatement("'N'"), dateParams()); }),
                     grpc::StatusCode::UNAUTHENTICATED);
    }

    void unknownNamesGiveClearErrors()
    {
        auto c = loggedIn("ana", kAnaPass, 1);
        QString message;
        QCOMPARE(callCode([&] { c->AppServer().Call("NoExiste"); }, &message), grpc::StatusCode::NOT_FOUND);
        QVERIFY2(message.contains("NoExiste", Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(callCode([&] { c->OpenProvider("DtsPNoExiste", "", {}); }), grpc::StatusCode::NOT_FOUND);
        // A known method with an unusable request answers with result 1, while an unknown one
        // fails the call with `NOT_FOUND`.
        QCOMPARE(c->AppServer().Call("EJECUTARSQL", Variant(), Variant(), QString()).toInt32(), 1);

        // Connecting under an unknown name succeeds; the refusal comes with the first call, here
        // the login.
        auto other = env().connection(QStringLiteral("Otro.Servidor"));
        QCOMPARE(callCode([&] { servertest::login(*other, "ana", kAnaPass, 1); }, &message),
                 grpc::StatusCode::NOT_FOUND);
        QVERIFY2(message.contains("Otro.Servidor", Qt::CaseInsensitive), qPrintable(message));
    }

    void movementProvider_data()
    {
        QTest::addColumn<QString>("typeList");
        QTest::addColumn<QString>("expectedTypes");
        // The expected letters are in alphabetical order because the test sorts what it finds: N,
        // S, A, P becomes `ANPS`.
        QTest::newRow("all four") << "'N','S','A','P'"
                                  << "ANPS";
        QTest::newRow("payroll only") << "'N'"
                                      << "N";
        QTest::newRow("payroll and provisions") << "'N','P'"
                                                << "NP";
    }
    void movementProvider()
    {
        QFETCH(QString, typeList);
        QFETCH(QString, expectedTypes);
        auto c = loggedIn("ana", kAnaPass, 1);
        const data::ProviderResult r = c->OpenProvider("dtspnmitzor", clientStatement(typeList), dateParams());
        QCOMPARE(fieldList(r), QStringList({"COD_EMPR:smallint:0", "FEC_PROC:datetime:0", "COD_EMSE:smallint:0",
                                            "NRO_DOCU:fixedchar:20", "COD_CLAV:fixedchar:15", "COD_CUEN:fixedchar:30",
                                            "COD_CCOS:smallint:0", "CAM_ADI1:fixedchar:30", "COD_CONC:smallint:0",
                                            "TIP_CONT:fixedchar:1", "NAT_TRAN:fixedchar:1", "OBS_ERVA:fixedchar:250",
                                            "COD_TREL:fixedchar:30", "NOM_CUEN:fixedchar:60", "VAL_TRAN:float:0",
                                            "INI_EMPR:fixedchar:10", "CCO_RELA:string:100"}));
        QVERIFY(r.rows.size() > 100);
        QSet<QString> types;
        QSet<qint16> companies;
        std::map<QString, double> balance;
        for (const auto& row : r.rows) {
            QCOMPARE(row.size(), 17);
            QCOMPARE(row.at(0).type(), rtl::VarType::I2);
            QCOMPARE(row.at(1).type(), rtl::VarType::Date);
            QCOMPARE(row.at(14).type(), rtl::VarType::R8);
            // ana may also use company 2, and the statement names no company number. The server
            // has to narrow the rows to the company given at login.
            companies << row.at(0).toInt16();
            types << row.at(9).toString();
            QVERIFY(!row.at(3).toString().endsWith(' '));
            const QString doc = row.at(0).toString() + "/" + row.at(3).toString();
            // Debits (`D`) add and the rest subtract, so a document with 100 on each side ends at
            // 0. The tolerance below allows for rounding in sums of doubles.
            balance[doc] += (row.at(10).toString() == "D" ? 1 : -1) * row.at(14).toDouble();
        }
        // Only the company of the login, only the chosen types, every document balanced.
        QCOMPARE(companies, QSet<qint16>({1}));
        QStringList t = types.values();
        t.sort();
        QCOMPARE(t.join(""), expectedTypes);
        for (const auto& [doc, diff] : balance)
            QVERIFY2(std::abs(diff) < 0.001, qPrintable(doc));
        QCOMPARE(r.rows.first().at(1).toDate(), monthEnd());

        // A date range outside the month gives no rows.
        auto params = dateParams();
        // The end becomes the 6th (day 1 plus 5), before the last day of the month, on which the
        // movements are dated.
        params[1].value = Variant::fromDate(monthStart() + 5);
        QCOMPARE(c->OpenProvider("DtsPNmItzor", clientStatement(typeList), params).rows.size(), 0);
    }

    void movementStatementRefused_data()
    {
        QTest::addColumn<QString>("text");
        const QString ok = clientStatement("'N','S','A','P'");
        QString oneChar = ok;
        oneChar.replace("WHERE D.COD_EMPR = E.COD_EMPR", "WHERE D.COD_EMPR = E.COD_EMPS");
        QTest::newRow("one character changed") << oneChar;
        QString upperAlias = ok;
        upperAlias.replace("d.COD_TREL", "D.COD_TREL");
        QTest::newRow("alias of line 19 in upper case") << upperAlias;
        // Both types are accepted ones; their order is what gets the list refused.
        QTest::newRow("types out of order") << clientStatement("'S','N'");
        QTest::newRow("type not one of the four") << clientStatement("'N','X'");
        QTest::newRow("empty type list") << clientStatement("");
        QTest::newRow("blank after comma") << clientStatement("'N', 'S'");
        const QString grouping = ok.mid(ok.indexOf("GROUP BY"));
        QTest::newRow("grouping lines twice") << ok + grouping;
        QTest::newRow("without grouping lines") << ok.left(ok.indexOf("GROUP BY"));
        QTest::newRow("statement appended") << ok + "; DELETE FROM GN_EMPRE\r\n";
        QTest::newRow("injection in the type list") << clientStatement("'N') OR 1=1; DELETE FROM GN_EMPRE; --");
        QTest::newRow("empty") << QString();
    }
    void movementStatementRefused()
    {
        QFETCH(QString, text);
        // ceci may use every company, so a lack of access can't be what causes the refusals.
        auto c = loggedIn("ceci", "Clave-Ceci3", 1);
        QString message;
        QCOMPARE(callCode([&] { c->OpenProvider("DtsPNmItzor", text, dateParams()); }, &message),
                 grpc::StatusCode::INVALID_ARGUMENT);
        QVERIFY(!message.isEmpty());
        QCOMPARE(count(*env().backend, "SELECT COUNT(*) FROM GN_EMPRE"), 3);
        // The statement accepted with LF line ends and without the last line end.
        QString lf = clientStatement("'N'");
        // Differences in line ends are tolerated: LF alone is accepted, and `chop(1)` takes off
        // the last one.
        lf.replace("\r\n", "\n");
        lf.chop(1);
        QVERIFY(c->OpenProvider("DtsPNmItzor", lf, dateParams()).rows.size() > 0);
    }

    // A range procesar would refuse gives no rows either. Empty stands for the parameters
    // left out.
    void movementParametersRefused_data()
    {
        // `param` is the index in `dateParams()` of the value to replace, 0 for the start and 1
        // for the end; -1 sends no parameters.
        QTest::addColumn<int>("param");
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QString>("message");
        const QString notADate = "El parámetro %1 no es una fecha válida entre los años 1 y 9999";
        QTest::newRow("none") << -1 << Variant() << "Falta el parámetro PDTFEC_INIC";
        QTest::newRow("text") << 0 << Variant("no es fecha") << "El valor del parámetro PDTFEC_INIC no es válido";
        // NaN gives false in `<` and `>` comparisons, so a range check that refuses what is below
        // or above the limits would let it pass; hence a row for it.
        QTest::newRow("NaN") << 0 << Variant::fromDate(std::nan("")) << notADate.arg("PDTFEC_INIC");
        QTest::newRow("1e300") << 1 << Variant::fromDate(1e300) << notADate.arg("PDTFEC_FINA");
        // One day before 1 January of year 1, the first date inside the range that the message
        // names.
        QTest::newRow("before year 1") << 0 << Variant::fromDate(rtl::EncodeDate(1, 1, 1) - 1)
                                       << notADate.arg("PDTFEC_INIC");
    }
    void movementParametersRefused()
    {
        QFETCH(int, param);
        QFETCH(Variant, value);
        QFETCH(QString, message);
        auto c = loggedIn("ana", kAnaPass, 1);
        QList<data::ProviderParam> params;
        if (param >= 0) {
            params = dateParams();
            params[param].value = value;
        }
        QString text;
        QCOMPARE(callCode([&] { c->OpenProvider("DtsPNmItzor", clientStatement("'N'"), params); }, &text),
                 grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(text, message);
    }

    void companyProvider()
    {
        auto c = loggedIn("ana", kAnaPass, 1);
        const data::ProviderResult r = c->OpenProvider("DtsPGnEmpre", "", {});
        QCOMPARE(fieldList(r), QStringList({"COD_EMPR:smallint:0", "NOM_EMPR:string:100", "NIT_EMPR:string:20",
                                            "PAI_EMPR:smallint:0", "BMP_REPO:blob:0"}));
        QCOMPARE(r.rows.size(), 2);
        QCOMPARE(r.rows.at(0).at(0).toInt16(), qint16(1));
        QCOMPARE(r.rows.at(1).at(0).toInt16(), qint16(2));
        QVERIFY(!r.rows.at(0).at(1).toString().isEmpty());
        QVERIFY(!r.rows.at(0).at(2).toString().isEmpty());
        QCOMPARE(r.rows.at(0).at(3).toInt16(), qint16(170));
        QCOMPARE(r.rows.at(0).at(4).type(), rtl::VarType::ByteArray);
        // The start of the PNG signature. The hex escape ends before `P` because that isn't a hex
        // digit.
        QVERIFY(r.rows.at(0).at(4).toByteArray().startsWith("\x89PNG"));
    }

    void territoryProvider_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("firstRow");
        QTest::newRow("countries") << "select * from gn_paise\r\n"
                                   << "COD_PAIS:smallint:0 NOM_PAIS:string:40 ABR_PAIS:string:8 IND_PAIS:integer:0 "
                                      "COD_MONE:smallint:0 ACT_USUA:string:8 ACT_HORA:datetime:0 ACT_ESTA:fixedchar:1"
                                   << "0";
        QTest::newRow("departments") << "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\r\n"
                                     << "COD_PAIS:smallint:0 COD_DPTO:smallint:0 NOM_MPIO:string:30"
                                     << "170|0|SIN DEPARTAMENTO";
        QTest::newRow("municipalities")
            << "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0"
            << "COD_PAIS:smallint:0 COD_DPTO:smallint:0 COD_MPIO:smallint:0 NOM_MPIO:string:30"
            << "170|5|1|MEDELLÍN";
        QTest::newRow("localities")
            << "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0\r\n"
            << "COD_PAIS:smallint:0 COD_DPTO:smallint:0 COD_MPIO:smallint:0 COD_LOCA:smallint:0 NOM_MPIO:string:30"
            << "170|5|1|1|POPULAR";
    }
    void territoryProvider()
    {
        QFETCH(QString, text);
        QFETCH(QString, fields);
        QFETCH(QString, firstRow);
        auto c = loggedIn("beto", kBetoPass, 3);
        const data::ProviderResult r = c->OpenProvider("DtsPTemporal", text, {});
        QCOMPARE(fieldList(r).join(' '), fields);
        QVERIFY(r.rows.size() > 3);
        QStringList first;
        for (const Variant& v : r.rows.first())
            first << v.toString();
        // Compares as many values as `firstRow` has parts: `170|5|1|MEDELLÍN` has three bars, so
        // four values count; the `0` of the countries has none, so one does.
        QCOMPARE(first.mid(0, firstRow.count('|') + 1).join('|'), firstRow);
        // Anything else, even the same words in other letter case, is refused.
        QCOMPARE(callCode([&] { c->OpenProvider("DtsPTemporal", text.toUpper(), {}); }),
                 grpc::StatusCode::INVALID_ARGUMENT);
    }

    void registryProvider()
    {
        Env& e = env();
        qint32 anaHost = 0, anaWorker = 0, betoSession = 0;
        auto host = loggedIn("ana", kAnaPass, 1, &anaHost);
        // Same user in other case, in a session of its own: it reads the rows that belong to
        // `anaHost`.
        auto worker = loggedIn("ANA", kAnaPass, 1, &anaWorker);
        auto beto = loggedIn("beto", kBetoPass, 3, &betoSession);
        insertLogRows(*e.backend, 1, anaHost, "ana");
        insertLogRows(*e.backend, 3, betoSession, "Beto");

        // The two empty variants mean no filter on program and user; the session number and
        // company do the selecting.
        const QList<data::ProviderParam> params = {
            {"PSM_COD_EMPR", "smallint", Variant(qint16(1))},
            {"PIN_RMT_IPRO", "integer", Variant(anaHost)},
            {"PST_COD_PROG", "string", Variant()},
            {"PST_COD_USUA", "string", Variant()},
        };
        // The worker's connection reads the rows of the host's session.
        data::ProviderResult r = worker->OpenProvider("DtsPGnRgpro", "", params);
        QCOMPARE(fieldList(r),
                 QStringList({"RMT_IPRO:integer:0", "COD_EMPR:smallint:0", "COD_EMPL:float:0", "NOM_EMPL:string:128",
                              "NRO_REGI:integer:0", "COD_USUA:string:8", "COD_PROG:string:8", "RES_RGPR:string:1",
                              "DES_RGPR:string:255", "FEC_RGPR:datetime:0", "NUM_RGPR:float:0"}));
        QCOMPARE(r.rows.size(), 1);
        QCOMPARE(r.rows.at(0).at(0).toInt32(), anaHost);
        QCOMPARE(r.rows.at(0).at(4).toInt32(), 5);
        QCOMPARE(r.rows.at(0).at(10).toDouble(), 40.0);

        // Another user's session or company is refused.
        auto foreign = params;
        // Copies of the good parameters with one value changed, so each refusal has a single
        // cause: first beto's session, then a company ana may not use.
        foreign[1].value = Variant(betoSession);
        QCOMPARE(callCode([&] { worker->OpenProvider("DtsPGnRgpro", "", foreign); }),
                 grpc::StatusCode::PERMISSION_DENIED);
        foreign = params;
        foreign[0].value = Variant(qint16(3));
        QCOMPARE(callCode([&] { worker->OpenProvider("DtsPGnRgpro", "", foreign); }),
                 grpc::StatusCode::PERMISSION_DENIED);
        // Without values, only the caller's own rows come back.
        r = beto->OpenProvider("DtsPGnRgpro", "", {{"PSM_COD_EMPR", "smallint", Variant::Null()}});
        QVERIFY(!r.rows.isEmpty());
        // Rows for ana's session exist in the same table, so a missing filter would show up here.
        for (const auto& row : r.rows)
            QCOMPARE(row.at(5).toString(), QStringLiteral("Beto"));
    }

    void errorLogProvider()
    {
        Env& e = env();
        qint32 session = 0;
        auto c = loggedIn("ana", kAnaPass, 2, &session);
        insertLogRows(*e.backend, 2, session, "ana");
        QList<data::ProviderParam> params = {{"PSM_COD_EMPR", "smallint", Variant(qint16(2))},
                                             {"PIN_RMT_LOGP", "integer", Variant(session)},
                                             {"PST_COD_PROG", "string", Variant()}};
        data::ProviderResult r = c->OpenProvider("DtsPGnDloge", "", params);
        QCOMPARE(fieldList(r),
                 QStringList({"COD_EMPR:smallint:0", "RMT_LOGP:integer:0", "COD_USUA:fixedchar:8",
                              "COD_PROG:fixedchar:8", "FEC_PROC:datetime:0", "RMT_ERRO:integer:0", "TXT_ERRO:memo:0"}));
        QCOMPARE(r.rows.size(), 2);
        QVERIFY(r.rows.at(0).at(5).toInt32() != r.rows.at(1).at(5).toInt32()); // numbered by the database
        QCOMPARE(r.rows.at(0).at(6).toString(), QStringLiteral("<b>1:</b>  uno"));
        QCOMPARE(r.rows.at(0).at(2).toString(), QStringLiteral("ana"));
        // Lower case still matches `ZNmItzor`, and the row of `OTRO` drops out, leaving one of the
        // two.
        params[2].value = Variant("znmitzor");
        QCOMPARE(c->OpenProvider("DtsPGnDloge", "", params).rows.size(), 1);
        params[0].value = Variant(qint16(3));
        QCOMPARE(callCode([&] { c->OpenProvider("DtsPGnDloge", "", params); }), grpc::StatusCode::PERMISSION_DENIED);
    }

    void ejecutarSql_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("company");
        // `foreignSession` aims the request at beto's session instead of ana's; `deletes` tells
        // whether the statement must run.
        QTest::addColumn<bool>("foreignSession");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("log detail") << kDeleteDetail << "GN_DLOGE"
                                    << "ANA" << 1 << false << true;
        QTest::newRow("log header") << kDeleteHeader << "GN_LOGPR"
                                    << "ANA" << 1 << false << true;
        QTest::newRow("registry, user as typed") << kDeleteRegistry << "GN_RGPRO"
                                                 << "ana" << 1 << false << true;
        QTest::newRow("statement with line end") << kDeleteDetail + "\r\n"
                                                 << "GN_DLOGE"
                                                 << "ANA" << 1 << false << true;
        QTest::newRow("another user's session") << kDeleteDetail << "GN_DLOGE"
                                                << "ANA" << 1 << true << false;
        QTest::newRow("another user named") << kDeleteDetail << "GN_DLOGE"
                                            << "BETO" << 1 << false << false;
        QTest::newRow("company not allowed") << kDeleteDetail << "GN_DLOGE"
                                             << "ANA" << 3 << false << false;
        QString changed = kDeleteDetail;
        changed.replace("RMT_LOGP = :PIN_RMT_LOGP", "RMT_LOGP > :PIN_RMT_LOGP");
        QTest::newRow("statement changed") << changed << "GN_DLOGE"
                                           << "ANA" << 1 << false << false;
        QTest::newRow("other statement") << "DELETE FROM GN_DLOGE"
                                         << "GN_DLOGE"
                                         << "ANA" << 1 << false << false;
    }
    void ejecutarSql()
    {
        QFETCH(QString, statement);
        QFETCH(QString, table);
        QFETCH(QString, user);
        QFETCH(int, company);
        QFETCH(bool, foreignSession);
        QFETCH(bool, deletes);
        Env& e = env();
        qint32 hostSession = 0, betoSession = 0;
        auto host = loggedIn("ana", kAnaPass, 1, &hostSession);
        auto worker = loggedIn("ana", kAnaPass, 1); // a second session of the same user
        auto beto = loggedIn("beto", kBetoPass, 3, &betoSession);
        insertLogRows(*e.backend, 1, hostSession, "ana");
        // beto's rows are stored under the company the request will name (1, or 3 when it names
        // 3), so they aren't left alone merely because of another company.
        insertLogRows(*e.backend, company == 3 ? 3 : 1, betoSession, "Beto");
        const qint32 target = foreignSession ? betoSession : hostSession;
        const QString sessionColumn = table == "GN_RGPRO" ? "RMT_IPRO" : "RMT_LOGP";
        const QString countSql = QStringLiteral(
                                     "SELECT COUNT(*) FROM %1 WHERE %2 = :S AND UPPER(RTRIM(COD_PROG)) = 'ZNMITZOR'")
                                     .arg(table, sessionColumn);
        // Must be above 0, or a statement that deleted nothing would pass for one that did. The
        // count is limited to one program, so the `OTRO` row isn't in it.
        const qint64 before = count(*e.backend, countSql, {{"S", target}});
        QVERIFY(before > 0);
        const qint64 total = count(*e.backend, "SELECT COUNT(*) FROM " + table);

        Variant req(QList<Variant>{Variant(statement), Variant(qint16(company)), Variant(target), Variant(user),
                                   Variant(table == "GN_RGPRO" ? "ZNmItzor" : "ZNMITZOR")});
        Variant out;
        QString text;
        // Sent by the worker's session while the rows carry the host's: what counts is that both
        // belong to the same user.
        const qint32 r = worker->AppServer().Call("EjecutarSQL", req, out, text).toInt32();
        if (deletes) {
            QCOMPARE(r, 0);
            QCOMPARE(count(*e.backend, countSql, {{"S", target}}), 0);
            // Only the named session's rows of that user and program went.
            QCOMPARE(count(*e.backend, "SELECT COUNT(*) FROM " + table), total - before);
        } else {
            QCOMPARE(r, 1);
            QVERIFY(!text.isEmpty());
            QCOMPARE(count(*e.backend, "SELECT COUNT(*) FROM " + table), total);
        }
    }

    void diviPol_data()
    {
        QTest::addColumn<QList<Variant>>("keys");
        // One name is expected for each key: country, department, municipality, locality.
        QTest::addColumn<QStringList>("names");
        QTest::newRow("locality") << QList<Variant>{Variant(qint32(170)), Variant(qint16(5)), Variant(qint16(1)),
                                                    Variant(qint16(14))}
                                  << QStringList{"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "EL POBLADO"};
        // A key with no entry gives `NO EXISTE` in its place and the result is still 0; the levels
        // above keep their names.
        QTest::newRow("unknown municipality")
            << QList<Variant>{Variant(qint32(170)), Variant(qint32(99)), Variant(qint32(7))}
            << QStringList{"COLOMBIA", "VICHADA", "NO EXISTE"};
        // 0 in the last place gives an empty name, unlike 0 for the country in the next row, which
        // gives `NO EXISTE`.
        QTest::newRow("locality 0 gives no name")
            << QList<Variant>{Variant(qint32(170)), Variant(qint32(11)), Variant(qint32(1)), Variant(qint32(0))}
            << QStringList{"COLOMBIA", "BOGOTÁ, D.C.", "BOGOTÁ, D.C.", ""};
        QTest::newRow("country 0 and null department")
            << QList<Variant>{Variant(qint32(0)), Variant::Null()} << QStringList{"NO EXISTE", "NO EXISTE"};
    }
    void diviPol()
    {
        QFETCH(QList<Variant>, keys);
        QFETCH(QStringList, names);
        auto c = loggedIn("beto", kBetoPass, 3);
        Variant k(keys);
        Variant out(QList<Variant>{});
        QString text = "previo";
        QCOMPARE(c->AppServer().Call("DiviPol", k, out, text).toInt32(), 0);
        QStringList got;
        for (const Variant& v : out.items())
            got << v.toString();
        QCOMPARE(got, names);
        Variant bad(QList<Variant>{Variant("x")});
        QCOMPARE(c->AppServer().Call("divipol", bad, out, text).toInt32(), 1);
        QVERIFY(!text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstBackend)
#include "tst_backend.moc"
