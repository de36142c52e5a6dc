#include "server/db/Database.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <vector>
#include <QSqlDriver>
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

namespace server {

namespace {

std::atomic<quint64> g_nextId{1};

// Names of the connections this thread opened, removed when the thread ends (a
// connection belongs to the thread that opened it).
// Set once the process has begun to exit: Qt's table of connections goes with its other
// globals then, and a server thread that ends after that must leave its connections be.
std::atomic<bool> g_exiting{false};

void watchForExit()
{
    // Registered after the first addDatabase made Qt's table, so it runs before the
    // table is destroyed.
    static const bool registered = [] {
        std::atexit([] { g_exiting = true; });
        return true;
    }();
    (void)registered;
}

struct ThreadConnections
{
    QHash<quint64, QString> names;
    ~ThreadConnections()
    {
        if (g_exiting)
            return;
        for (const QString& name : std::as_const(names))
            QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections t_connections;

[[noreturn]] void raise(const QSqlError& e)
{
    throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(data::sql::errorText(e)));
}

// An empty file is a new SQLite database. An existing file is left as it is; any other
// failure is the driver's to report when it opens the path.
void createPrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

std::unique_ptr<Database> Database::open(const QString& spec)
{
    std::unique_ptr<Database> db(new Database());
    db->m_id = g_nextId++;
    db->m_address = data::sql::parseAddress(spec);
    if (db->isSqlite()) {
        // SQLite's allocation statistics take one global mutex per malloc, which
        // serialises every thread that reads; this server never asks for them. Only
        // possible before SQLite's first use, so a later call changes nothing.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // A new file may be asked for in a folder that does not exist yet. The file holds
        // the password hashes: what is made here only its owner may read, and SQLite gives
        // its journal, WAL and shared-memory files the database file's mode.
        const QString folder = QFileInfo(db->m_address.path).absolutePath();
        if (!rtl::ForcePrivateDirectories(folder))
            throw rtl::Exception(
                QStringLiteral("No se pudo crear la carpeta «%1» de la base de datos SQLite").arg(folder));
        createPrivateFile(db->m_address.path);
    }
    db->connection(); // fails here, with a clear message, rather than on the first call
    return db;
}

Database::~Database()
{
    QSet<QString> names;
    {
        QMutexLocker lock(&m_mutex);
        names = m_names;
    }
    t_connections.names.remove(m_id);
    for (const QString& name : std::as_const(names))
        QSqlDatabase::removeDatabase(name);
}

namespace {

// A PostgreSQL connection that the server ended (a restart, a terminated backend) stays
// open for Qt. Reading what the server sent to an idle connection (its farewell and the
// end of the stream) tells libpq it is gone; the thread then opens a new one instead of
// failing on it.
bool lost(const QSqlDatabase& db)
{
    PGconn* conn = sqlDriverHandle<PGconn>(db, "pg_conn*");
    if (!conn)
        conn = sqlDriverHandle<PGconn>(db, "PGconn*");
    if (!conn)
        return false;
    // An idle connection has nothing to read unless the server said goodbye: read it
    // (its last words, then the end of the stream) so libpq sees the connection is gone.
    for (int i = 0; i < 3 && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE; ++i) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !PQconsumeInput(conn))
            break;
    }
    return PQstatus(conn) != CONNECTION_OK;
}

} // namespace

QSqlDatabase Database::connection()
{
    auto it = t_connections.names.constFind(m_id);
    if (it != t_connections.names.constEnd()) {
        QSqlDatabase db = QSqlDatabase::database(*it, false);
        if (db.isOpen() && !lost(db))
            return db;
    }
    const QString name =
        QStringLiteral("zsrv_%1_%2").arg(m_id).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(isSqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    watchForExit();
    if (isSqlite()) {
        db.setDatabaseName(m_address.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db.setHostName(m_address.host);
        db.setPort(m_address.port);
        db.setDatabaseName(m_address.database);
        db.setUserName(m_address.user);
        db.setPassword(m_address.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        const QString why = data::sql::errorText(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        if (isSqlite())
            throw rtl::Exception(QStringLiteral("No se pudo abrir el archivo de base de datos SQLite «%1» (%2)")
                                     .arg(m_address.path, why));
        throw rtl::Exception(QStringLiteral("No se pudo abrir la base de datos: %1").arg(why));
    }
    configure(db);
    t_connections.names.insert(m_id, name);
    QMutexLocker lock(&m_mutex);
    m_names.insert(name);
    return db;
}

void Database::configure(QSqlDatabase& db)
{
    if (isSqlite()) {
        if (!data::sql::registerSqliteFunctions(db))
            throw rtl::Exception(
                QStringLiteral("No se pudo abrir la base de datos: no se pudo registrar la función CHR"));
        QSqlQuery q(db);
        // Readers do not block the writer of a long run.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET client_min_messages TO warning"));
    }
}

QSqlQuery Database::query()
{
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    return q;
}

void Database::exec(QSqlQuery& q, const QString& sql, const QVariantMap& binds)
{
    // Without values it runs directly: PostgreSQL prepares no DDL.
    if (binds.isEmpty()) {
        if (!q.exec(sql))
            raise(q.lastError());
        return;
    }
    if (!q.prepare(sql))
        raise(q.lastError());
    for (auto it = binds.constBegin(); it != binds.constEnd(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), it.value());
    execPrepared(q);
}

void Database::execPrepared(QSqlQuery& q)
{
    if (!q.exec())
        raise(q.lastError());
}

QVariant Database::dateValue(rtl::TDateTime dt)
{
    return rtl::toQDateTime(dt);
}

namespace {

// A provider field's value in the variant kind its type declares; fixed-length texts
// right-trimmed (PostgreSQL pads them, SQLite does not).
rtl::Variant convert(const QVariant& value, data::TFieldType type)
{
    rtl::Variant v = data::sql::variantFromSql(value, type);
    if (v.isNull())
        return v;
    switch (type) {
    case data::ftSmallint: return rtl::Variant(v.toInt16());
    case data::ftInteger: return rtl::Variant(v.toInt32());
    case data::ftFloat: return rtl::Variant(v.toDouble());
    case data::ftCurrency: return rtl::Variant(v.toCurrency());
    case data::ftBoolean: return rtl::Variant(v.toBool());
    case data::ftBlob: return rtl::Variant(v.toByteArray());
    case data::ftDate:
    case data::ftDateTime: return v;
    case data::ftFixedChar: {
        QString s = v.toString();
        qsizetype n = s.size();
        while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
            --n;
        if (n != s.size())
            s.truncate(n);
        return rtl::Variant(s);
    }
    default: return v.isString() ? v : rtl::Variant(value.toString());
    }
}

} // namespace

RowConverter::RowConverter(const QList<data::ProviderField>& fields)
    : m_lastDateIn(fields.size()), m_lastDateOut(fields.size())
{
    for (const data::ProviderField& f : fields)
        m_types.push_back(data::FieldTypeFromProviderName(f.dataType));
}

void RowConverter::read(const QSqlQuery& q, QList<rtl::Variant>& row)
{
    const int n = int(m_types.size());
    row.clear();
    row.reserve(n);
    for (int i = 0; i < n; ++i)
        row.append(value(i, q.value(i)));
}

rtl::Variant RowConverter::value(int column, const QVariant& v)
{
    const data::TFieldType type = m_types[size_t(column)];
    if ((type == data::ftDate || type == data::ftDateTime) && !v.isNull()) {
        if (m_lastDateIn[size_t(column)] != v) {
            m_lastDateOut[size_t(column)] = convert(v, type);
            m_lastDateIn[size_t(column)] = v;
        }
        return m_lastDateOut[size_t(column)];
    }
    return convert(v, type);
}

data::ProviderResult readRows(QSqlQuery& q, const QList<data::ProviderField>& fields)
{
    data::ProviderResult r;
    r.fields = fields;
    readRows(q, fields, [&r](const QList<rtl::Variant>& row) {
        r.rows.append(row);
        return true;
    });
    return r;
}

void readRows(QSqlQuery& q, const QList<data::ProviderField>& fields,
              const std::function<bool(const QList<rtl::Variant>& row)>& row)
{
    RowConverter converter(fields);
    QList<rtl::Variant> values;
    while (q.next()) {
        converter.read(q, values);
        if (!row(values))
            return;
    }
    if (q.lastError().isValid())
        raise(q.lastError());
}

} // namespace server
