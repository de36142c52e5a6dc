#pragma once
// A database of its own on the test PostgreSQL cluster (ZALMOR_TEST_PG), created on
// demand and dropped with the object, so tests and benches can run side by side.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <cstdio>

namespace testsupport {

class PgDatabase
{
public:
    explicit PgDatabase(const QString& prefix = QStringLiteral("zt_")) : m_prefix(prefix) {}
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    ~PgDatabase() { drop(); }

    // A new empty database; its URL.
    QString create()
    {
        m_name = m_prefix + QUuid::createUuid().toString(QUuid::Id128).left(20);
        adminExec(QStringLiteral("CREATE DATABASE %1").arg(m_name));
        QUrl url(qEnvironmentVariable("ZALMOR_TEST_PG"));
        url.setPath(QLatin1Char('/') + m_name);
        return url.toString();
    }
    void drop()
    {
        if (!m_name.isEmpty())
            adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        m_name.clear();
    }
    QString name() const { return m_name; }

    // Runs a statement on the cluster's own database (what cannot run on this one); the
    // first value of its first row, if any.
    static QVariant adminExec(const QString& sql)
    {
        QVariant first;
        const QString name = QStringLiteral("pgadmin_") + QUuid::createUuid().toString(QUuid::Id128);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            const QUrl url(qEnvironmentVariable("ZALMOR_TEST_PG"));
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setUserName(url.userName());
            db.setPassword(url.password());
            db.setDatabaseName(url.path().mid(1));
            if (!db.open()) {
                std::fprintf(stderr, "PostgreSQL de pruebas: %s\n", qPrintable(db.lastError().text()));
            } else {
                QSqlQuery q(db);
                if (!q.exec(sql))
                    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
                else if (q.next())
                    first = q.value(0);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return first;
    }

private:
    QString m_prefix;
    QString m_name;
};

} // namespace testsupport
