#pragma once
// The backend on the host database; internal to the server library.
#include "server/db/Backend.h"
#include "server/db/Database.h"

namespace server {

class BackendImpl : public Backend
{
public:
    BackendImpl(std::unique_ptr<Database> db, const QString& outputRoot);

    void initSchema() override;
    void seedDemo() override;
    void addUser(const QString& user, const QString& password, const QList<qint32>& companies, bool allCompanies,
                 const QString& userType) override;
    std::optional<SessionInfo> resolveSession(const QString& token) override;
    QStringList startUp() override;
    void registerAll(Registry& registry) override;
    QString outputRoot() const override { return m_outputRoot; }
    QString userFolder(const QString& user) override;
    Database& database() override { return *m_db; }
    std::optional<QString> sessionUser(qint32 sessionId) override;

    // Checks user and password; the stored user row's code and type, or nothing.
    struct UserRow
    {
        QString user, userType;
        bool allCompanies = false;
        QList<qint32> companies;
    };
    std::optional<UserRow> checkPassword(const QString& user, const QString& password);
    // A new session for the user and login company: its id and the token (kept hashed).
    std::pair<qint32, QString> createSession(const QString& user, qint32 company);

private:
    QList<qint32> userCompanies(const QString& user);

    std::unique_ptr<Database> m_db;
    QString m_outputRoot;
};

// The methods and providers of the classic ProgID.
void registerClassicMethods(BackendImpl& backend, Registry& registry);
void registerProviders(BackendImpl& backend, Registry& registry);
// Fills the demo data (idempotent: the demo month is written again).
void seedDemoData(Database& db);
// The schema script of the database's kind.
void createSchema(Database& db);

} // namespace server
