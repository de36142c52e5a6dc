#pragma once
// The server's database side: schema, demo data, users, sessions, and the methods and
// providers of the classic ProgID. Thread-safe: gRPC calls arrive on many threads,
// each gets its own database connection.
#include "server/service/ServerApi.h"
#include <QString>
#include <QStringList>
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

    virtual void initSchema() = 0;         // idempotent
    virtual void seedDemo() = 0;           // companies, accounts, a month of movements
    // companies empty with all = true: every company.
    virtual void addUser(const QString& user, const QString& password, const QList<qint32>& companies,
                         bool allCompanies, const QString& userType) = 0;
    // The session a token names, or nothing.
    virtual std::optional<SessionInfo> resolveSession(const QString& token) = 0;
    // Before serving: checks that the output root can be written (rtl::Exception with a
    // Spanish text naming it and the reason otherwise) and puts right what a previous
    // process left there (temporary files, unfinished runs). One line per thing done.
    virtual QStringList startUp() = 0;
    // Registers ProgramLogin, the methods and the providers of the classic ProgID.
    virtual void registerAll(Registry& registry) = 0;
    virtual QString outputRoot() const = 0;
    // The caller's own folder of the output root (created on demand).
    virtual QString userFolder(const QString& user) = 0;

    // The host database (one connection per calling thread), for the server's other
    // modules.
    virtual Database& database() = 0;
    // The user who owns a session, or nothing when there is no such session.
    virtual std::optional<QString> sessionUser(qint32 sessionId) = 0;

    // The month of movements that seedDemo writes (every document dated its last day).
    static constexpr int kDemoYear = 2024;
    static constexpr int kDemoMonth = 1;
};

// Users are the same when equal trimmed and without regard to letter case.
bool sameUser(const QString& a, const QString& b);
bool companyAllowed(const SessionInfo& session, qint32 company);

} // namespace server
