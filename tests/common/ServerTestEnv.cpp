/*
 * Sets up the databases, hosts, logins and rows that tests need to talk to a real server. Env and
 * SharedServer both open a backend on a fresh database, create the schema and only then start a
 * host on it; their destructors release the host before the backend. The login helpers share one
 * request and send it either through a TDCOMConnection or as a raw gRPC call. The add functions
 * write rows straight to the database, without passing through the server.
 */
#include "tests/common/ServerTestEnv.h"
#include "remote/Marshal.h"
#include "remote/WireNames.h"
#include "rtl/Guid.h"
#include "server/db/Statements.h"
#include <QSqlQuery>
#include <grpcpp/client_context.h>

namespace servertest {

Env::Env(const QString& kind, bool seed)
{
    // The temporary folder serves both kinds: with PostgreSQL it still holds the output root,
    // though not the database.
    spec = kind == QLatin1String("postgres") ? pg.create() : QStringLiteral("sqlite:") + dir.filePath("host.db");
    backend = server::Backend::open(spec, dir.filePath(QStringLiteral("salida")));
    backend->initSchema();
    if (seed)
        backend->seedDemo();
    host = server::ServerHost::forBackend(backend);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    host->start(o);
}

Env::~Env()
{
    // The order matters: the host serves from the backend, and the backend uses the database that
    // is dropped last. With SQLite no name was ever set, so the drop does nothing.
    host.reset();
    backend.reset();
    pg.drop();
}

std::unique_ptr<remote::TDCOMConnection> Env::connection(const QString& progId) const
{
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(host->listenAddress());
    c->setServerName(progId);
    // Opened but not logged in; the caller does that with login().
    c->Open();
    return c;
}

SharedServer::SharedServer(const QList<User>& users, const server::ServerOptions& options)
{
    // Aborts the whole test program, since neither the database nor the output root has a place
    // without the folder.
    if (!dir.isValid())
        qFatal("no se pudo crear la carpeta del servidor de pruebas: %s", qPrintable(dir.errorString()));
    spec = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("zalmor.db"));
    backend = server::Backend::open(spec, dir.filePath(QStringLiteral("servidor")));
    backend->initSchema();
    backend->seedDemo();
    // Added before the host starts, so the first client to connect already finds them.
    for (const User& u : users)
        backend->addUser(u.name, u.password, u.companies, u.allCompanies, u.type);
    host = server::ServerHost::forBackend(backend);
    host->start(options);
    host->installAsInProcess();
}

SharedServer::~SharedServer()
{
    host.reset();
    backend.reset();
}

rtl::Variant loginRequest(const QString& user, const QString& password, qint32 company)
{
    // The array is positional: the empty type keeps its place so that the company stays at index
    // 4.
    return rtl::Variant(QList<rtl::Variant>{rtl::Variant("alias"), rtl::Variant(user), rtl::Variant(password),
                                            rtl::Variant(""), rtl::Variant(company), rtl::Variant("ZNmItzor"),
                                            rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")});
}

qint32 login(remote::TDCOMConnection& c, const QString& user, const QString& password, qint32 company,
             rtl::Variant* answer, QString* error)
{
    rtl::Variant request = loginRequest(user, password, company);
    rtl::Variant out = rtl::Variant(QList<rtl::Variant>{});
    // Locals take the answer and the error text, so the call has somewhere to put them when the
    // caller passes null pointers. They are handed over whatever the result code, which lets a
    // test read why a login was refused.
    QString text;
    const rtl::Variant r = c.AppServer().Call(QStringLiteral("ProgramLogin"), request, out, text);
    if (answer)
        *answer = out;
    if (error)
        *error = text;
    return r.toInt32();
}

std::string rawLogin(zalmor::remote::v1::AppServer::Stub& stub, const std::string& connection, const QString& user,
                     const QString& password, qint32 company, const QString& progId)
{
    grpc::ClientContext ctx;
    ctx.AddMetadata(remote::kConnectionKey, connection);
    zalmor::remote::v1::InvokeRequest req;
    req.set_prog_id(progId.toStdString());
    req.set_method("ProgramLogin");
    // The same three arguments as in login(): the request, an empty array for the answer and an
    // empty string for the error text.
    const QList<rtl::Variant> args{loginRequest(user, password, company), rtl::Variant(QList<rtl::Variant>{}),
                                   rtl::Variant(QString())};
    remote::toWire(args, req.mutable_args());
    zalmor::remote::v1::InvokeReply reply;
    // A failed RPC, a result code other than 0 and a reply without the session key all end in an
    // empty string.
    if (!stub.Invoke(&ctx, req, &reply).ok() || reply.result().i4() != 0)
        return {};
    // The server's initial metadata can be read only once the call has received it, so this has to
    // follow Invoke.
    auto it = ctx.GetServerInitialMetadata().find(remote::kSessionKey);
    // The metadata value is a view without a terminating null, so it is copied by length, and
    // before ctx goes away.
    return it == ctx.GetServerInitialMetadata().end() ? std::string()
                                                      : std::string(it->second.data(), it->second.size());
}

void addCompanies(server::Database& db, const QList<qint32>& codes)
{
    QSqlQuery q = db.query();
    // Code 9 becomes 'EMPRESA 9'; the remaining columns are the same for each company.
    for (qint32 c : codes)
        server::Database::exec(q,
                               "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, INI_EMPR) "
                               "VALUES (:C, :N, '900000000', 170, 1, 'EMP')",
                               {{"C", c}, {"N", QStringLiteral("EMPRESA %1").arg(c)}});
}

void addCompany7(server::Database& db)
{
    QSqlQuery q = db.query();
    server::Database::exec(q, "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, INI_EMPR) "
                              "VALUES (7, 'EMPRESA PRUEBA', '900123456', 170, 3, 'EPR')");
    // The accounts go under COD_CONT 1, the value both movement helpers write, so change them
    // together.
    server::Database::exec(q, "INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, NOM_CUEN) VALUES "
                              "(7, 1, '510506', 'SUELDOS'), (7, 1, '250505', 'SALARIOS POR PAGAR')");
}

void addMovements(server::Database& db, const QList<Mov>& movs)
{
    QSqlQuery q = db.query();
    for (const Mov& m : movs) {
        // The nature picks the account: "D" goes to 510506 and anything else to 250505. The day
        // must be one of January's, 1 to 31.
        server::Database::exec(
            q,
            "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, CAM_ADI1, "
            "COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
            "VALUES (7, :F, :D, 'K1', 1, :A, 10, '', 101, :T, :N, :O, '80123456', :V, 'CC-REL')",
            {{"F", server::Database::dateValue(rtl::EncodeDate(2024, 1, m.day))},
             {"D", m.doc},
             {"A", m.nature == "D" ? "510506" : "250505"},
             {"T", m.tipo},
             {"N", m.nature},
             {"O", m.obs},
             {"V", m.value}});
    }
}

void addBulkMovements(server::Database& db, int rows)
{
    // Both forms yield the numbers 0 to rows - 1, and `rows` should be at least 1 because the
    // recursive one starts from a row of its own. Integer division pairs them: rows = 4 gives
    // documents D0, D0, D1, D1, each a debit and then a credit. An odd count leaves the last debit
    // without its credit.
    const QString numbers = db.isSqlite()
                                ? QString(
                                      "(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "SELECT i FROM n)")
                                      .arg(rows - 1)
                                : QString("(SELECT i FROM generate_series(0, %1) AS g(i))").arg(rows - 1);
    QSqlQuery q = db.query();
    // One INSERT from a SELECT spares a statement per row, which matters at bulk sizes.
    server::Database::exec(
        q,
        "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, CAM_ADI1, "
        "COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
        "SELECT 7, :F, 'D' || CAST(i / 2 AS TEXT), 'K', 1, CASE WHEN i % 2 = 1 THEN '250505' ELSE '510506' END, "
        "1, '', 1, 'N', CASE WHEN i % 2 = 1 THEN 'C' ELSE 'D' END, 'X', CAST(i / 2 AS TEXT), 10, '' FROM " +
            numbers + " T",
        {{"F", server::Database::dateValue(rtl::EncodeDate(2024, 1, 31))}});
}

QString allTypesStatement()
{
    // Built by the server's own function, so the tests follow any change to that text.
    server::statements::MovementTypes t;
    t.nomina = t.segSoc = t.parafis = t.provis = true;
    return server::statements::canonicalMovementText(t);
}

QString logText(server::Database& db, qint32 session)
{
    QSqlQuery q = db.query();
    // The query sets no order, so look for a text in the result and do not rely on its position.
    // No rows give an empty string.
    server::Database::exec(q, "SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = :S", {{"S", session}});
    QStringList all;
    while (q.next())
        all << q.value(0).toString();
    return all.join("\n");
}

rtl::Variant dataIn(qint32 session, const QString& statement, rtl::TDateTime from, rtl::TDateTime to, int type, int sep,
                    const QString& header)
{
    // Positional, and not in the order of the parameters: the header sits at index 5, before type
    // and separator. The new GUID makes two requests with equal arguments differ.
    return rtl::Variant(QList<rtl::Variant>{rtl::Variant(session), rtl::Variant(rtl::CreateGuidString()),
                                            rtl::Variant(statement), rtl::Variant::fromDate(from),
                                            rtl::Variant::fromDate(to), rtl::Variant(header),
                                            rtl::Variant(qint32(type)), rtl::Variant(qint32(sep))});
}

} // namespace servertest
