/*
 * Runs the movement statement and hands out its rows one at a time, either as wire values or as
 * raw fields. open() picks a source for the connection's driver, and each next() moves to a row;
 * on the libpq and SQLite sources it also points m_raw at the driver's own memory, so those raw
 * fields hold only until the following next(). writeRow() and appendRow() decode each raw field
 * directly and fall back to variant() for whatever the direct way declines. The fallback goes
 * through QVariant and RowConverter, so it costs more per field. The driver sources borrow the
 * connection's handle and use it even in their destructors, so they must be destroyed before the
 * connection closes.
 */
#include "server/run/MovementSource.h"
#include "remote/Marshal.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include "server/db/Database.h"
#include "server/db/Statements.h"
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <charconv>
#include <cstring>
#include <vector>

namespace server {

namespace {

[[noreturn]] void databaseError(const QString& text)
{
    // libpq ends its messages with a newline, which trimmed() takes off.
    throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(text.trimmed()));
}

const QList<data::ProviderField>& fields()
{
    // Built on the first call and shared by the sources after that; C++ makes this initialisation
    // happen once even when several threads arrive together.
    static const QList<data::ProviderField> f = statements::movementFields();
    return f;
}

// ":NAME" placeholders (outside quoted texts) as PostgreSQL's $1, $2 ... in order of
// first use; `names` gets each name once.
QByteArray positional(const QString& sql, QStringList& names)
{
    // For example, "a = :X AND b = ':Y' AND c = :X" becomes "a = $1 AND b = ':Y' AND c = $1", with
    // names holding just X.
    QString out;
    out.reserve(sql.size());
    bool quoted = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // A doubled quote inside a text flips the flag twice, so the scan still counts as being
        // inside the text after it.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // Past the end it answers false, which is what stops the name scan at the last character.
        // A digit may continue a name but not start one, so a colon before a number is copied as
        // it is.
        const auto nameChar = [&](qsizetype k, bool first) {
            if (k >= sql.size())
                return false;
            const QChar n = sql.at(k);
            return n == QLatin1Char('_') || (n.isLetter() && n.unicode() < 0x80) || (!first && n.isDigit());
        };
        if (!quoted && c == QLatin1Char(':') && nameChar(i + 1, true)) {
            qsizetype j = i + 1;
            while (nameChar(j, false))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            qsizetype index = names.indexOf(name);
            // A repeated name gets its first number again, so the values sent must match names in
            // count and order.
            if (index < 0) {
                names.append(name);
                index = names.size() - 1;
            }
            out += QLatin1Char('$') + QString::number(index + 1);
            // The loop's own ++i then lands on j, the first character after the name.
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out.toUtf8();
}

// A bound value as text: dates as local wall time, the way the rows store them.
QByteArray pgText(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    // Other types go as plain text too; the server converts them, since no parameter types are
    // sent with the query.
    return v.toString().toUtf8();
}

class PostgresSource final : public MovementSource
{
public:
    PostgresSource(PGconn* conn, const QString& sql, const QVariantMap& binds) : m_conn(conn)
    {
        QStringList names;
        const QByteArray text = positional(sql, names);
        std::vector<QByteArray> values;
        std::vector<const char*> pointers;
        for (const QString& name : std::as_const(names)) {
            const auto it = binds.constFind(name);
            // A placeholder with no bind, or with a null one, is sent as SQL NULL through a null
            // pointer. The empty entry in values keeps both vectors on the same index.
            if (it == binds.constEnd() || it->isNull()) {
                values.emplace_back();
                pointers.push_back(nullptr);
            } else {
                values.push_back(pgText(*it));
                // This pointer mainly marks the parameter as not null; the loop below takes it
                // again once values has stopped growing.
                pointers.push_back(values.back().constData());
            }
        }
        // Pointers into values stay valid: values is not resized from here on.
        for (size_t i = 0; i < values.size(); ++i)
            if (pointers[i])
                pointers[i] = values[i].constData();
        // The null type and format arrays let the server infer the parameter types and take the
        // values as text, and the final 0 asks for text results, which next() and variant() rely
        // on. Success here means only that the query was sent: an error in the statement itself
        // shows up at the first next().
        if (!PQsendQueryParams(m_conn, text.constData(), int(pointers.size()), nullptr, pointers.data(), nullptr,
                               nullptr, 0))
            databaseError(QString::fromUtf8(PQerrorMessage(m_conn)));
        m_running = true;
        // libpq accepts this only straight after sending, before any PQgetResult. Without it the
        // whole result would be gathered in memory before the first row came out.
        if (!PQsetSingleRowMode(m_conn)) {
            // A constructor that throws never reaches its destructor, so the results are drained
            // here or the connection would stay busy.
            finishQuery();
            databaseError(QStringLiteral("no se pudo leer la consulta fila por fila"));
        }
    }

    ~PostgresSource() override
    {
        // Still true only when the reader left before the last row or an error ended it.
        if (m_running) {
            // Stopped early: the server stops sending and the connection is left clean.
            if (PGcancel* cancel = PQgetCancel(m_conn)) {
                char buf[256];
                // This only asks the server to stop. Rows already on their way, and the result
                // that reports the cancellation, still arrive and are drained by finishQuery()
                // below.
                PQcancel(cancel, buf, sizeof buf);
                PQfreeCancel(cancel);
            }
        }
        finishQuery();
    }

    bool next() override
    {
        // Frees the previous row, and with it the texts m_raw pointed at.
        clearRow();
        if (!m_running)
            return false;
        m_row = PQgetResult(m_conn);
        if (!m_row) {
            m_running = false;
            return false;
        }
        switch (PQresultStatus(m_row)) {
        case PGRES_SINGLE_TUPLE: break;
        case PGRES_TUPLES_OK: // the end: a last result without rows
            // PGRES_TUPLES_OK is not yet the end for libpq: PQgetResult must also answer null
            // before the connection takes another command.
            finishQuery();
            return false;
        default: {
            // Copied before finishQuery(), which frees the result that owns the message.
            const QString error = QString::fromUtf8(PQresultErrorMessage(m_row));
            finishQuery();
            databaseError(error);
        }
        }
        // Checked before the loop below, which reads a fixed number of columns by position.
        if (PQnfields(m_row) != kMovementColumnCount) {
            finishQuery();
            databaseError(QStringLiteral("la consulta de movimientos no dio %1 columnas").arg(kMovementColumnCount));
        }
        for (int c = 0; c < kMovementColumnCount; ++c) {
            RawField& f = m_raw[size_t(c)];
            // In single-row mode each result holds one row, so the row index is 0 throughout.
            if (PQgetisnull(m_row, 0, c)) {
                f.kind = RawField::Null;
            } else {
                f.kind = RawField::Text;
                // Points into m_row without a copy, so it lives until clearRow().
                f.text = PQgetvalue(m_row, 0, c);
                f.size = PQgetlength(m_row, 0, c);
            }
        }
        return true;
    }

    // As Qt's PostgreSQL driver reads a value by its column type, then as the field.
    rtl::Variant variant(int c) override
    {
        {
            QVariant v;
            // A null field leaves v invalid, and the converter receives it that way.
            if (m_row && !PQgetisnull(m_row, 0, c)) {
                const QByteArray text(PQgetvalue(m_row, 0, c), PQgetlength(m_row, 0, c));
                // The column's type decides the reading because each value arrives as text: "12"
                // becomes an int for int4 but a double for numeric.
                switch (PQftype(m_row, c)) {
                case 16: // bool
                    v = text.startsWith('t');
                    break;
                case 21: // int2
                case 23: // int4
                    v = text.toInt();
                    break;
                case 20: // int8
                    v = text.toLongLong();
                    break;
                case 700:  // float4
                case 701:  // float8
                case 1700: // numeric
                    // A numeric passes through a double here, so digits beyond its precision of
                    // about 15 to 17 are rounded.
                    v = text.toDouble();
                    break;
                default: // texts, and dates as ISO text
                    v = QString::fromUtf8(text);
                    break;
                }
            }
            return m_converter.value(c, v);
        }
    }

private:
    void clearRow()
    {
        // Setting the pointer back to null lets next(), finishQuery() and the destructor call this
        // in any order without freeing a row twice.
        if (m_row) {
            PQclear(m_row);
            m_row = nullptr;
        }
    }
    void finishQuery()
    {
        clearRow();
        // Reading until null is what returns the connection to idle; on an idle one the first call
        // already gives null.
        while (PGresult* r = PQgetResult(m_conn))
            PQclear(r);
        m_running = false;
    }

    // Borrowed from Qt's driver, which keeps ownership; it is never closed here.
    PGconn* m_conn;
    PGresult* m_row = nullptr;
    // True from the moment the query is sent until its results are used up. Meanwhile libpq
    // refuses any other command on this connection.
    bool m_running = false;
    RowConverter m_converter{fields()};
};

class SqliteSource final : public MovementSource
{
public:
    SqliteSource(sqlite3* db, const QString& sql, const QVariantMap& binds) : m_db(db)
    {
        // Sorting the month is most of the read: two helper threads may sort beside this one.
        sqlite3_limit(m_db, SQLITE_LIMIT_WORKER_THREADS, 2);
        const QByteArray text = sql.toUtf8();
        // On failure SQLite leaves m_stmt null, so throwing from the constructor leaks no
        // statement.
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            databaseError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        for (auto it = binds.constBegin(); it != binds.constEnd(); ++it) {
            // The lookup includes the colon, and a name used several times in the statement has a
            // single index. Zero means the statement does not use that name, so the bind is
            // skipped.
            const int index = sqlite3_bind_parameter_index(m_stmt, (QLatin1Char(':') + it.key()).toUtf8().constData());
            if (index > 0)
                bind(index, *it);
        }
    }
    ~SqliteSource() override { sqlite3_finalize(m_stmt); }

    bool next() override
    {
        // Each step invalidates the column pointers of the row before. Callers stop at the first
        // false, since stepping a finished statement would run it again from its first row.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
            databaseError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        for (int c = 0; c < kMovementColumnCount; ++c) {
            RawField& f = m_raw[size_t(c)];
            switch (sqlite3_column_type(m_stmt, c)) {
            case SQLITE_NULL: f.kind = RawField::Null; break;
            case SQLITE_INTEGER:
                f.kind = RawField::Integer;
                f.integer = sqlite3_column_int64(m_stmt, c);
                break;
            case SQLITE_FLOAT:
                f.kind = RawField::Real;
                f.real = sqlite3_column_double(m_stmt, c);
                break;
            case SQLITE_TEXT:
                f.kind = RawField::Text;
                // The text is asked for before its size, so that sqlite3_column_bytes counts the
                // UTF-8 form just fetched.
                f.text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
                f.size = sqlite3_column_bytes(m_stmt, c);
                break;
            default: f.kind = RawField::Other; break;
            }
        }
        return true;
    }

    // As Qt's SQLite driver reads a value by its storage class, then as the field.
    rtl::Variant variant(int c) override
    {
        {
            QVariant v;
            switch (sqlite3_column_type(m_stmt, c)) {
            case SQLITE_INTEGER: v = qlonglong(sqlite3_column_int64(m_stmt, c)); break;
            case SQLITE_FLOAT: v = sqlite3_column_double(m_stmt, c); break;
            case SQLITE_TEXT:
                // Has to come before the UTF-16 call, while the UTF-8 text is still there to copy.
                keepRawText(c);
                // SQLite gives the length in bytes and QString wants UTF-16 units: 10 bytes make 5
                // characters.
                v = QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(m_stmt, c)),
                            sqlite3_column_bytes16(m_stmt, c) / qsizetype(sizeof(QChar)));
                break;
            case SQLITE_BLOB:
                v = QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, c)),
                               sqlite3_column_bytes(m_stmt, c));
                break;
            default: break;
            }
            return m_converter.value(c, v);
        }
    }

private:
    // The UTF-16 reading frees the column's UTF-8 text, which the raw row points at: the
    // row keeps a copy of its own from then on.
    void keepRawText(int c)
    {
        RawField& f = m_raw[size_t(c)];
        std::string& copy = m_rawCopy[size_t(c)];
        // A text already copied for this row is left alone, so reading the same column twice is
        // harmless.
        if (f.kind != RawField::Text || f.text == copy.data())
            return;
        copy.assign(f.text, size_t(f.size));
        f.text = copy.data();
    }

    // As Qt's SQLite driver binds: date-times as their ISO text with milliseconds.
    void bind(int index, const QVariant& v)
    {
        switch (v.metaType().id()) {
        case QMetaType::QDateTime: {
            // ISO text has a T between day and time, where pgText() writes a blank.
            const QByteArray t = v.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because t ends with this
            // block while the statement runs later.
            sqlite3_bind_text(m_stmt, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short: sqlite3_bind_int64(m_stmt, index, v.toLongLong()); break;
        case QMetaType::Double: sqlite3_bind_double(m_stmt, index, v.toDouble()); break;
        default:
            if (v.isNull()) {
                sqlite3_bind_null(m_stmt, index);
            } else {
                const QByteArray t = v.toString().toUtf8();
                sqlite3_bind_text(m_stmt, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
            break;
        }
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    RowConverter m_converter{fields()};
    // One buffer per column, overwritten from row to row; a raw field points into it only after
    // variant() has read that column as text.
    std::string m_rawCopy[kMovementColumnCount];
};

// Reads through QSqlQuery alone. The raw fields are marked Other once and next() never touches
// them, so text() always goes through variant() here.
class QtSqlSource final : public MovementSource
{
public:
    QtSqlSource(Database& db, const QString& sql, const QVariantMap& binds) : m_query(db.query()), m_converter(fields())
    {
        for (RawField& f : m_raw)
            f.kind = RawField::Other;
        Database::exec(m_query, sql, binds);
    }

    bool next() override
    {
        if (m_query.next())
            return true;
        // QSqlQuery::next() answers false both at the end and on a failure; only lastError() tells
        // them apart, and a failure must not pass for a complete read.
        if (m_query.lastError().isValid())
            databaseError(m_query.lastError().databaseText().isEmpty() ? m_query.lastError().text()
                                                                       : m_query.lastError().databaseText());
        return false;
    }

    rtl::Variant variant(int c) override { return m_converter.value(c, m_query.value(c)); }

private:
    QSqlQuery m_query;
    RowConverter m_converter;
};

} // namespace

std::unique_ptr<MovementSource> MovementSource::open(Database& db, const QString& sql, const QVariantMap& binds,
                                                     Path path)
{
    if (path == Path::Driver) {
        const QSqlDatabase conn = db.connection();
        // Qt names the handle after libpq's struct (or its typedef).
        PGconn* pg = sqlDriverHandle<PGconn>(conn, "pg_conn*");
        // The handle is matched by its type name, so both spellings are tried before the
        // connection is taken as not PostgreSQL.
        if (!pg)
            pg = sqlDriverHandle<PGconn>(conn, "PGconn*");
        if (pg)
            return std::make_unique<PostgresSource>(pg, sql, binds);
        if (sqlite3* lite = sqlDriverHandle<sqlite3>(conn, "sqlite3*"))
            return std::make_unique<SqliteSource>(lite, sql, binds);
    }
    // Reached when the caller asked for Path::QtSql or when neither native handle was found.
    return std::make_unique<QtSqlSource>(db, sql, binds);
}

QList<rtl::Variant> MovementSource::variants()
{
    QList<rtl::Variant> row;
    row.reserve(kMovementColumnCount);
    for (int c = 0; c < kMovementColumnCount; ++c)
        row.append(variant(c));
    return row;
}

void MovementSource::writeRow(zalmor::remote::v1::Row& out)
{
    auto* values = out.mutable_values();
    values->Reserve(kMovementColumnCount);
    for (int c = 0; c < kMovementColumnCount; ++c) {
        zalmor::remote::v1::Variant* v = values->Add();
        FieldValue f;
        // writeValue() sets v only when it returns true, so the fallback always fills an untouched
        // value.
        if (!decodeField(MovementColumn(c), m_raw[size_t(c)], f) || !writeValue(c, f, *v))
            remote::toWire(variant(c), v);
    }
}

bool MovementSource::writeValue(int c, const FieldValue& f, zalmor::remote::v1::Variant& v)
{
    double days = 0;
    switch (f.kind) {
    case FieldValue::Null: v.mutable_null(); return true;
    // Protobuf has no 16-bit integer type, so a smallint travels in a 32-bit one.
    case FieldValue::Smallint: v.set_i2(qint32(f.integer)); return true;
    case FieldValue::Float: v.set_r8(f.real); return true;
    case FieldValue::Date:
        if (!dayOf(c, f, days))
            return false;
        v.set_date(days);
        return true;
    case FieldValue::Text: v.set_str(f.text, size_t(textSize(c, f))); return true;
    }
    return false;
}

void MovementSource::appendRow(remote::RowBytes& out)
{
    for (int c = 0; c < kMovementColumnCount; ++c) {
        FieldValue f;
        // appendValue() must write nothing before it returns false, or the column would appear
        // twice and shift those after it. Its cases have to stay in step with writeValue(), as
        // both give the same row.
        if (!decodeField(MovementColumn(c), m_raw[size_t(c)], f) || !appendValue(c, f, out))
            out.variant(variant(c));
    }
    out.end();
}

bool MovementSource::appendValue(int c, const FieldValue& f, remote::RowBytes& out)
{
    double days = 0;
    switch (f.kind) {
    case FieldValue::Null: out.null(); return true;
    case FieldValue::Smallint: out.i2(qint32(f.integer)); return true;
    case FieldValue::Float: out.r8(f.real); return true;
    case FieldValue::Date:
        if (!dayOf(c, f, days))
            return false;
        out.date(days);
        return true;
    case FieldValue::Text: out.str(f.text, size_t(textSize(c, f))); return true;
    }
    return false;
}

bool MovementSource::dayOf(int c, const FieldValue& f, double& days)
{
    // The day of a date text as Qt reads it, once per text.
    std::string& last = m_lastDate[c];
    // Compares the bytes with the last date text of this column. If 500 rows in a row share one
    // date, the first goes through variant() and the other 499 cost a memcmp.
    if (last.size() != size_t(f.size) || std::memcmp(last.data(), f.text, size_t(f.size)) != 0) {
        const rtl::Variant value = variant(c);
        if (value.type() != rtl::VarType::Date) {
            // A text that does not read as a date is not remembered, so its column takes the
            // variants' way.
            last.clear();
            return false;
        }
        // The variants' reading may have moved the raw text (SQLite): the row's own.
        const RawField& raw = m_raw[size_t(c)];
        last.assign(raw.text, size_t(raw.size));
        m_lastDateValue[c] = value.toDate();
    }
    days = m_lastDateValue[c];
    return true;
}

qsizetype MovementSource::textSize(int c, const FieldValue& f)
{
    // Counted in bytes: a fixed text "AB  " goes from 4 to 2, and one made only of blanks to 0.
    // Other texts keep their trailing blanks.
    qsizetype n = f.size;
    // Fixed-length texts as the provider trims them: their trailing blanks.
    if (isFixedText(MovementColumn(c)))
        while (n > 0 && f.text[n - 1] == ' ')
            --n;
    return n;
}

QString MovementSource::text(MovementColumn column)
{
    const RawField& f = m_raw[size_t(column)];
    // The raw text spares building a variant; other kinds, nulls included, take the longer way
    // below. Needs a current row, that is, a next() that returned true.
    if (f.kind == RawField::Text)
        return rtl::Trim(QString::fromUtf8(f.text, f.size));
    const rtl::Variant v = variant(int(column));
    return v.isNull() || v.isEmpty() ? QString() : rtl::Trim(v.toString());
}

} // namespace server
