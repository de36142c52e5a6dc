#pragma once
// A real server for tests: a fresh database (an SQLite file, or a database of its own
// on the test PostgreSQL cluster, dropped at the end) with schema and demo data,
// served over TCP loopback.
#include "tests/common/PgDatabase.h"
#include "tests/common/TestSupport.h"
#include "remote/DCOMConnection.h"
#include "remote/itzor.grpc.pb.h"
#include "rtl/DateTime.h"
#include "rtl/Variant.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include "server/service/EmbeddedServer.h"
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace servertest {

using testsupport::PgDatabase;

struct Env
{
    QTemporaryDir dir;
    PgDatabase pg;
    std::shared_ptr<server::Backend> backend;
    std::unique_ptr<server::ServerHost> host;
    // The database: "sqlite:PATH" or a PostgreSQL URL.
    QString spec;

    // kind: "sqlite" or "postgres".
    explicit Env(const QString& kind, bool seed = true);
    ~Env();

    std::unique_ptr<remote::TDCOMConnection> connection(const QString& progId = server::kClassicProgId) const;
};

// A user of a SharedServer, as Backend::addUser takes it.
struct User
{
    QString name, password;
    QList<qint32> companies;
    bool allCompanies = false;
    QString type;
};

// The one server a test case shares: a fresh SQLite file with the demo data (the
// companies the logins name) and `users`, served as `options` say and installed as this
// process's in-process server. Its folder holds the database and the output root as
// the embedded server lays them out in $ZALMOR_HOME (zalmor.db, servidor).
struct SharedServer
{
    QTemporaryDir dir;
    // "sqlite:PATH"
    QString spec;
    std::shared_ptr<server::Backend> backend;
    std::unique_ptr<server::ServerHost> host;

    SharedServer(const QList<User>& users, const server::ServerOptions& options);
    ~SharedServer();
};

// The login request of the worker: alias, user, password, type, company, program,
// address, protocol, "N".
rtl::Variant loginRequest(const QString& user, const QString& password, qint32 company);

// Logs a connection in; the result code, and the answer and error text through the
// references.
qint32 login(remote::TDCOMConnection& c, const QString& user, const QString& password, qint32 company,
             rtl::Variant* answer = nullptr, QString* error = nullptr);

// A login over a raw stub with `connection`: the session token, empty when refused.
std::string rawLogin(zalmor::remote::v1::AppServer::Stub& stub, const std::string& connection, const QString& user,
                     const QString& password, qint32 company, const QString& progId = server::kClassicProgId);

// Bare companies (a name and nothing else), for tests whose users only need their
// companies to exist.
void addCompanies(server::Database& db, const QList<qint32>& codes);

// Company 7 with the two accounts its movements use: 510506 "SUELDOS" for debits and
// 250505 "SALARIOS POR PAGAR" for credits.
void addCompany7(server::Database& db);

// A movement of company 7 in January 2024: document, nature ("D" on account 510506,
// "C" on 250505), value, observation, day and accounting type.
struct Mov
{
    QString doc, nature;
    double value;
    QString obs;
    int day = 15;
    QString tipo = QStringLiteral("N");
};

void addMovements(server::Database& db, const QList<Mov>& movs);

// `rows` movements of company 7 on 31 January 2024, made by the database itself: a
// debit and its credit per document, the third party numbered as its document.
void addBulkMovements(server::Database& db, int rows);

// The statement of every accounting type, as the client sends it.
QString allTypesStatement();

// The error log rows (TXT_ERRO) of a session, one text.
QString logText(server::Database& db, qint32 session);

// A processing request: session, a new GUID, statement, range, header, file type and
// separator.
rtl::Variant dataIn(qint32 session, const QString& statement, rtl::TDateTime from, rtl::TDateTime to, int type, int sep,
                    const QString& header = QStringLiteral("ENCABEZADO INTERFAZ"));

} // namespace servertest
