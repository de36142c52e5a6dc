/*
 * Creates and drops a uniquely named database through short-lived connections, each opened from
 * the ZALMOR_TEST_PG URL. The name is kept from create to drop, and an empty name means there is
 * nothing to drop.
 */
#include "tests/common/PgDatabase.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <cstdio>

namespace testsupport {

QString PgDatabase::create()
{
    // Id128 is hex without braces or dashes, so the name needs no quotes in SQL. Keep the prefix
    // lower case: PostgreSQL folds an unquoted name, but the URL keeps it as written.
    m_name = m_prefix + QUuid::createUuid().toString(QUuid::Id128).left(20);
    adminExec(QStringLiteral("CREATE DATABASE %1").arg(m_name));
    QUrl url(qEnvironmentVariable("ZALMOR_TEST_PG"));
    url.setPath(QLatin1Char('/') + m_name);
    return url.toString();
}

void PgDatabase::drop()
{
    // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
    if (!m_name.isEmpty())
        adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    m_name.clear();
}

QVariant PgDatabase::adminExec(const QString& sql)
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
    // Qt wants the handle and its query gone before removal, hence the inner block above.
    QSqlDatabase::removeDatabase(name);
    return first;
}

} // namespace testsupport
