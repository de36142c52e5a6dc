#include "server/db/Database.h"
#include "rtl/Exceptions.h"
#include <QDateTime>
#include <QHash>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <vector>
#include <sqlite3.h>

namespace server {

namespace {

std::atomic<quint64> g_nextId{1};

// Names of the connections this thread opened, removed when the thread ends (a
// connection belongs to the thread that opened it).
struct ThreadConnections
{
    QHash<quint64, QString> names;
    ~ThreadConnections()
    {
        for (const QString& name : std::as_const(names))
            QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections t_connections;

// CHR(n): the character of code point n, as the other databases have it.
void sqliteChr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const qint64 code = sqlite3_value_int64(argv[0]);
    if (code < 0 || code > 0x10FFFF) {
        sqlite3_result_null(ctx);
        return;
    }
    const char32_t c = static_cast<char32_t>(code);
    const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString dbError(const QSqlError& e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    return t;
}

} // namespace

std::unique_ptr<Database> Database::open(const QString& spec)
{
    std::unique_ptr<Database> db(new Database());
    db->m_id = g_nextId++;
    if (spec.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        db->m_kind = Kind::Sqlite;
        // SQLite's allocation statistics take one global mutex per malloc, which
        // serialises every thread that reads; this server never asks for them. Only
        // possible before SQLite's first use, so a later call changes nothing.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        db->m_sqlitePath = spec.mid(7);
        if (db->m_sqlitePath.isEmpty())
            throw rtl::Exception(QStringLiteral("Falta la ruta del archivo SQLite en la base de datos \"sqlite:RUTA\""));
    } else if (spec.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
               || spec.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        const QUrl url(spec, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw rtl::Exception(QStringLiteral("La dirección de PostgreSQL no es válida"));
        db->m_kind = Kind::Postgres;
        db->m_host = url.host();
        db->m_port = url.port(5432);
        db->m_user = url.userName(QUrl::FullyDecoded);
        db->m_password = url.password(QUrl::FullyDecoded);
        db->m_dbName = url.path(QUrl::FullyDecoded).mid(1);
        if (db->m_dbName.isEmpty())
            db->m_dbName = QStringLiteral("postgres");
    } else {
        throw rtl::Exception(
            QStringLiteral("Base de datos no reconocida: use \"sqlite:RUTA\" o una dirección postgresql://"));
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

QSqlDatabase Database::connection()
{
    auto it = t_connections.names.constFind(m_id);
    if (it != t_connections.names.constEnd()) {
        QSqlDatabase db = QSqlDatabase::database(*it, false);
        if (db.isOpen())
            return db;
    }
    const QString name = QStringLiteral("zsrv_%1_%2")
                             .arg(m_id)
                             .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(isSqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    if (isSqlite()) {
        db.setDatabaseName(m_sqlitePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db.setHostName(m_host);
        db.setPort(m_port);
        db.setDatabaseName(m_dbName);
        db.setUserName(m_user);
        db.setPassword(m_password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        const QString why = dbError(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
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
        const QVariant h = db.driver()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
            sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
            if (handle)
                sqlite3_create_function_v2(handle, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqliteChr,
                                           nullptr, nullptr, nullptr);
        }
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
            throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(dbError(q.lastError())));
        return;
    }
    if (!q.prepare(sql))
        throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(dbError(q.lastError())));
    for (auto it = binds.constBegin(); it != binds.constEnd(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), it.value());
    execPrepared(q);
}

void Database::execPrepared(QSqlQuery& q)
{
    if (!q.exec())
        throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(dbError(q.lastError())));
}

QVariant Database::dateValue(rtl::TDateTime dt)
{
    return rtl::toQDateTime(dt);
}

namespace {

enum class Kind { SmallInt, Integer, Float, Currency, Boolean, DateTime, Blob, FixedChar, Text };

Kind kindOf(const QString& dataType)
{
    if (dataType == QLatin1String("smallint"))
        return Kind::SmallInt;
    if (dataType == QLatin1String("integer"))
        return Kind::Integer;
    if (dataType == QLatin1String("float"))
        return Kind::Float;
    if (dataType == QLatin1String("currency"))
        return Kind::Currency;
    if (dataType == QLatin1String("boolean"))
        return Kind::Boolean;
    if (dataType == QLatin1String("date") || dataType == QLatin1String("datetime"))
        return Kind::DateTime;
    if (dataType == QLatin1String("blob"))
        return Kind::Blob;
    if (dataType == QLatin1String("fixedchar"))
        return Kind::FixedChar;
    return Kind::Text;
}

rtl::Variant dateFromSql(const QVariant& value)
{
    QDateTime dt;
    if (value.metaType().id() == QMetaType::QDateTime)
        dt = value.toDateTime();
    else if (value.metaType().id() == QMetaType::QDate)
        dt = value.toDate().startOfDay();
    else {
        // SQLite keeps dates as ISO text, with a 'T' or a blank before the time.
        QString s = value.toString();
        if (s.size() > 10 && s.at(10) == QLatin1Char(' '))
            s[10] = QLatin1Char('T');
        dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0));
    }
    if (!dt.isValid())
        return rtl::Variant::Null();
    return rtl::Variant::fromDate(rtl::fromQDateTime(dt));
}

rtl::Variant convert(const QVariant& value, Kind kind)
{
    if (value.isNull())
        return rtl::Variant::Null();
    switch (kind) {
    case Kind::SmallInt:
        return rtl::Variant(static_cast<qint16>(value.toInt()));
    case Kind::Integer:
        return rtl::Variant(static_cast<qint32>(value.toLongLong()));
    case Kind::Float:
        return rtl::Variant(value.toDouble());
    case Kind::Currency:
        return rtl::Variant(rtl::Currency::fromDouble(value.toDouble()));
    case Kind::Boolean:
        return rtl::Variant(value.toBool());
    case Kind::DateTime:
        return dateFromSql(value);
    case Kind::Blob:
        return rtl::Variant(value.toByteArray());
    case Kind::FixedChar: {
        QString s = value.toString();
        qsizetype n = s.size();
        while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
            --n;
        if (n != s.size())
            s.truncate(n);
        return rtl::Variant(s);
    }
    case Kind::Text:
        break;
    }
    return rtl::Variant(value.toString());
}

} // namespace

rtl::Variant variantFromSql(const QVariant& value, const QString& dataType)
{
    return convert(value, kindOf(dataType));
}

QVariant sqlFromVariant(const rtl::Variant& v)
{
    switch (v.type()) {
    case rtl::VarType::Empty:
    case rtl::VarType::Null:
        return QVariant();
    case rtl::VarType::Date:
        return Database::dateValue(v.toDate());
    case rtl::VarType::Str:
        return v.toString();
    case rtl::VarType::Bool:
        return v.toBool();
    case rtl::VarType::R4:
    case rtl::VarType::R8:
    case rtl::VarType::Currency:
        return v.toDouble();
    case rtl::VarType::ByteArray:
        return v.toByteArray();
    case rtl::VarType::Array:
        return QVariant();
    default:
        return v.toInt64();
    }
}

RowConverter::RowConverter(const QList<data::ProviderField>& fields)
    : m_lastDateIn(fields.size()), m_lastDateOut(fields.size())
{
    for (const data::ProviderField& f : fields)
        m_kinds.push_back(int(kindOf(f.dataType)));
}

void RowConverter::read(const QSqlQuery& q, QList<rtl::Variant>& row)
{
    const int n = int(m_kinds.size());
    row.clear();
    row.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QVariant v = q.value(i);
        const Kind kind = Kind(m_kinds[size_t(i)]);
        if (kind == Kind::DateTime && !v.isNull()) {
            if (m_lastDateIn[size_t(i)] != v) {
                m_lastDateOut[size_t(i)] = convert(v, Kind::DateTime);
                m_lastDateIn[size_t(i)] = v;
            }
            row.append(m_lastDateOut[size_t(i)]);
        } else {
            row.append(convert(v, kind));
        }
    }
}

data::ProviderResult readRows(QSqlQuery& q, const QList<data::ProviderField>& fields)
{
    data::ProviderResult r;
    r.fields = fields;
    RowConverter converter(fields);
    while (q.next()) {
        QList<rtl::Variant> row;
        converter.read(q, row);
        r.rows.append(std::move(row));
    }
    if (q.lastError().isValid())
        throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(dbError(q.lastError())));
    return r;
}

} // namespace server
