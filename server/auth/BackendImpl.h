#pragma once
// The backend on the host database; internal to the server library.
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include <atomic>

namespace server {

class BackendImpl : public Backend
{
public:
    BackendImpl(std::unique_ptr<Database> db, const QString& outputRoot);

    void initSchema() override;
    void seedDemo() override;
    void addUser(const QString& user, const QString& password, const QList<qint32>& companies, bool allCompanies,
                 const QString& userType) override;
    QString saveUser(const QString& user, const QString& password, const QList<qint32>& companies, bool allCompanies,
                     const QString& userType, bool update) override;
    std::optional<SessionInfo> resolveSession(const QString& token, const QString& connectionId) override;
    void setSessionLimits(std::chrono::seconds idle, std::chrono::seconds maxAge) override;
    int purgeExpiredSessions() override;
    QString outputRoot() const override { return m_outputRoot; }
    QString userFolder(const QString& user) override;
    Database& database() override { return *m_db; }
    std::optional<QString> sessionUser(qint32 sessionId) override;

    LoginThrottle& loginThrottle() { return m_loginThrottle; }
    void setLoginPolicy(const LoginThrottle::Policy& policy) override { m_loginThrottle.setPolicy(policy); }
    // Checks user and password; the stored user row's code and type, or nothing.
    struct UserRow
    {
        QString user, userType;
        bool allCompanies = false;
        QList<qint32> companies;
    };
    std::optional<UserRow> checkPassword(const QString& user, const QString& password);
    // A new session for the user and login company, bound to the connection that logged
    // in: its id and the token (both kept hashed).
    std::pair<qint32, QString> createSession(const QString& user, qint32 company, const QString& connectionId);
    // Whether GN_EMPRE has the company.
    bool companyExists(qint32 company);

private:
    QList<qint32> userCompanies(const QString& user);
    // How much older than the real last use the written one may be.
    qint64 lastUseSlackMs() const;
    // The oldest login and last use a live session may have now.
    std::pair<QVariant, QVariant> liveLimits() const;
    void purgeNowAndThen();

    std::unique_ptr<Database> m_db;
    QString m_outputRoot;
    std::atomic<qint64> m_sessionIdle{std::chrono::seconds(kDefaultSessionIdle).count()};
    std::atomic<qint64> m_sessionMaxAge{std::chrono::seconds(kDefaultSessionMaxAge).count()};
    std::atomic<qint64> m_lastPurgeMs{0};
    LoginThrottle m_loginThrottle;
};

} // namespace server
