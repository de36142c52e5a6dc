#pragma once
// The server's database side: schema, demo data, users, sessions, and the methods and
// providers of the classic ProgID. Thread-safe: gRPC calls arrive on many threads,
// each gets its own database connection.
#include "server/auth/LoginThrottle.h"
#include "server/CallContext.h"
#include "server/db/Schema.h"
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace server {

class Database;

class Backend
{
public:
    // dbSpec: "sqlite:PATH" or a PostgreSQL URL (postgresql://user:pass@host:port/db).
    // outputRoot: the folder under which each user has its own folder.
    // Raises rtl::Exception with a Spanish message when the database cannot be opened.
    static std::shared_ptr<Backend> open(const QString& dbSpec, const QString& outputRoot);
    virtual ~Backend() = default;

    virtual void initSchema() = 0; // idempotent
    virtual void seedDemo() = 0;   // companies, accounts, a month of movements
    // companies empty with all = true: every company.
    virtual void addUser(const QString& user, const QString& password, const QList<qint32>& companies,
                         bool allCompanies, const QString& userType) = 0;
    // The operator's tool: creates a user, or with `update` replaces an existing one
    // (the code compared trimmed and without regard to letter case, as logins compare
    // it). What was done, for the operator to read. rtl::Exception when the code exists
    // and `update` is not set, or the data is refused as addUser refuses it.
    virtual QString saveUser(const QString& user, const QString& password, const QList<qint32>& companies,
                             bool allCompanies, const QString& userType, bool update) = 0;
    // The session a token names when it is sent with the connection id that logged in and
    // has not expired (idle too long, or too old); nothing otherwise. A session found
    // counts as used now; its last use is written at most once a minute (a quarter of the
    // idle time when that is shorter), and idle time is judged in the user's favour by as
    // much. Expired ones are purged from time to time.
    virtual std::optional<SessionInfo> resolveSession(const QString& token, const QString& connectionId) = 0;
    // How long a session lives: since its last use, and at most since its login.
    virtual void setSessionLimits(std::chrono::seconds idle, std::chrono::seconds maxAge) = 0;
    // How failed logins slow down further attempts (LoginThrottle).
    virtual void setLoginPolicy(const LoginThrottle::Policy& policy) = 0;
    // Deletes the sessions that can no longer be used; their number. Done on its own
    // every few minutes.
    virtual int purgeExpiredSessions() = 0;
    static constexpr std::chrono::seconds kDefaultSessionIdle = std::chrono::hours(8);
    static constexpr std::chrono::seconds kDefaultSessionMaxAge = std::chrono::hours(12);
    virtual QString outputRoot() const = 0;
    // The caller's own folder of the output root (created on demand).
    virtual QString userFolder(const QString& user) = 0;

    // The host database (one connection per calling thread), for the server's other
    // modules.
    virtual Database& database() = 0;
    // The user who owns a live session, or nothing when there is no such session.
    virtual std::optional<QString> sessionUser(qint32 sessionId) = 0;

    // The month of movements that seedDemo writes (every document dated its last day).
    static constexpr int kDemoYear = server::kDemoYear;
    static constexpr int kDemoMonth = server::kDemoMonth;
};

// Users are the same when equal trimmed and without regard to letter case.
bool sameUser(const QString& a, const QString& b);
bool companyAllowed(const SessionInfo& session, qint32 company);
// The company a call works on: the one its x-itzor-company names, when the caller may
// use it, else the session's login company. Raises CallError (PermissionDenied) for a
// company the caller may not use or a value that is no company number.
qint32 currentCompany(const CallContext& ctx);
// "La empresa N no existe".
QString companyMissingText(qint32 company);

} // namespace server
