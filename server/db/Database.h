#pragma once
// The server's host database: one Qt Sql connection per thread (gRPC calls arrive on
// many threads), SQLite or PostgreSQL, with the few helpers that differ between them.
#include "data/ProviderClient.h"
#include "data/SqlSupport.h"
#include "rtl/Variant.h"
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace server {

class Database
{
public:
    enum class Kind { Sqlite, Postgres };

    // The address: "sqlite:PATH" or postgresql://user:pass@host:port/db. Opens a first
    // connection on the calling thread; raises rtl::Exception with a Spanish message.
    static std::unique_ptr<Database> open(const QString& spec);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Kind kind() const { return m_address.kind == data::sql::Address::Sqlite ? Kind::Sqlite : Kind::Postgres; }
    bool isSqlite() const { return kind() == Kind::Sqlite; }
    // The calling thread's connection, opened on first use. rtl::Exception when it
    // cannot be opened.
    QSqlDatabase connection();

    // A query on this thread's connection: forward only, numbers as doubles.
    QSqlQuery query();
    // Prepares and executes; rtl::Exception with the database's text on failure.
    static void exec(QSqlQuery& q, const QString& sql, const QVariantMap& binds = {});
    static void execPrepared(QSqlQuery& q);

    // A date-time as bound (local wall time, as the host's clients mean it).
    static QVariant dateValue(rtl::TDateTime dt);

private:
    Database() = default;
    void configure(QSqlDatabase& db);

    data::sql::Address m_address;
    quint64 m_id = 0;
    QMutex m_mutex;
    QSet<QString> m_names; // every connection made, for the close at the end
};

// The driver's own handle of a connection when Qt names it `typeName` ("sqlite3*",
// "PGconn*" or "pg_conn*"), else null.
template <typename Handle> Handle* sqlDriverHandle(const QSqlDatabase& db, const char* typeName)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<Handle* const*>(h.constData());
}

// Converts the current row of a query into variants of the kinds the fields declare
// (smallint, integer, float, currency, date, datetime, boolean, string, fixedchar,
// memo, blob), as data::sql::variantFromSql reads them; fixed-length texts come back
// right-trimmed on both databases. Raises rtl::Exception for a value that is not the
// date or number its field says. Rows of one run mostly share their dates, so the last
// date read per column is converted once.
class RowConverter
{
public:
    explicit RowConverter(const QList<data::ProviderField>& fields);
    void read(const QSqlQuery& q, QList<rtl::Variant>& row);
    // One value of the column, as a driver handed it over.
    rtl::Variant value(int column, const QVariant& v);

private:
    std::vector<data::TFieldType> m_types;
    std::vector<QVariant> m_lastDateIn;
    std::vector<rtl::Variant> m_lastDateOut;
};

// Runs an executed query to its end into a provider result with the given fields,
// which name the query's columns in order.
data::ProviderResult readRows(QSqlQuery& q, const QList<data::ProviderField>& fields);
// The same, each row handed to `row` as it is read; `row` answers false to stop there.
void readRows(QSqlQuery& q, const QList<data::ProviderField>& fields,
              const std::function<bool(const QList<rtl::Variant>& row)>& row);

} // namespace server
