#pragma once
// A database of its own on the test PostgreSQL cluster (ZALMOR_TEST_PG), created on
// demand and dropped with the object, so tests and benches can run side by side.
#include <QString>
#include <QVariant>

namespace testsupport {

class PgDatabase
{
public:
    explicit PgDatabase(const QString& prefix = QStringLiteral("zt_")) : m_prefix(prefix) {}
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    ~PgDatabase() { drop(); }

    // A new empty database; its URL.
    QString create();
    void drop();
    QString name() const { return m_name; }

    // Runs a statement on the cluster's own database (what cannot run on this one); the
    // first value of its first row, if any.
    static QVariant adminExec(const QString& sql);

private:
    QString m_prefix;
    QString m_name;
};

} // namespace testsupport
