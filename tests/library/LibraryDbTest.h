#pragma once
// What the library's database tests share: one real server per database kind (SQLite
// and the test PostgreSQL cluster), made on first use, with the programs master row of
// the module; statements and counts straight on the server's database; logged-in
// connections.
#include "tests/common/ServerTestEnv.h"
#include "server/db/Database.h"
#include <QSqlRecord>
#include <QtTest>
#include <functional>
#include <map>

namespace librarytest {

using servertest::Env;

// The rows of initTestCase_data(): every test runs on both databases.
inline void databaseRows()
{
    QTest::addColumn<QString>("db");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

// In init(): a missing cluster fails under the test command and skips by hand.
#define LIBRARYTEST_INIT_DATABASE()                                                                                    \
    do {                                                                                                               \
        QFETCH_GLOBAL(QString, db);                                                                                    \
        if (db == QLatin1String("postgres"))                                                                           \
            ZALMOR_REQUIRE_PG();                                                                                       \
    } while (0)

inline void exec(server::Backend& b, const QString& sql, const QVariantMap& binds = {})
{
    QSqlQuery q = b.database().query();
    server::Database::exec(q, sql, binds);
}

inline QList<QVariantList> rows(server::Backend& b, const QString& sql, const QVariantMap& binds = {})
{
    QSqlQuery q = b.database().query();
    server::Database::exec(q, sql, binds);
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.record().count(); ++i)
            r << q.value(i);
        out << r;
    }
    return out;
}

inline qint64 count(server::Backend& b, const QString& sql, const QVariantMap& binds = {})
{
    const QList<QVariantList> r = rows(b, sql, binds);
    return r.isEmpty() ? -1 : r.first().value(0).toLongLong();
}

// The server of the current database kind (the "db" global data), made once, without
// the demo data but with the module's row in the programs master; setup runs once on
// each new one (users, say).
class Servers
{
public:
    explicit Servers(std::function<void(Env&)> setup = {}) : m_setup(std::move(setup)) {}

    Env& current()
    {
        QFETCH_GLOBAL(QString, db);
        auto& e = m_envs[db];
        if (!e) {
            e = std::make_unique<Env>(db, false);
            exec(*e->backend, "INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('ZNmItzor', 'Interfaz TZOR')");
            if (m_setup)
                m_setup(*e);
        }
        return *e;
    }

private:
    std::function<void(Env&)> m_setup;
    std::map<QString, std::unique_ptr<Env>> m_envs;
};

// A new connection of the server logged in as the user; its session through session.
inline std::unique_ptr<remote::TDCOMConnection> loggedIn(Env& e, const QString& user, const QString& password,
                                                         qint32 company, qint32* session = nullptr)
{
    auto c = e.connection();
    rtl::Variant answer;
    QString error;
    if (servertest::login(*c, user, password, company, &answer, &error) != 0)
        qFatal("login %s: %s", qPrintable(user), qPrintable(error));
    if (session)
        *session = answer.at(0).toInt32();
    return c;
}

} // namespace librarytest
