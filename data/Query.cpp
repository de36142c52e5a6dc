#include "data/Query.h"
#include "data/SqlSupport.h"
#include "rtl/DateTime.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QSqlRecord>

#include <optional>
#include <utility>

namespace data {

namespace {
// Identifiers cannot be bound as parameters, so names placed in the statement text pass through
// this check. It accepts pais and ventas.pais, and refuses an empty name, a space, a quote or a
// second dot.
bool isPlainIdentifier(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    return re.match(s).hasMatch();
}

// "yyyy-mm-dd hh:nn:ss.zzz" (or the date alone) of the local date-time, without going
// through the system's time zone: the session's zone is the process's, so the server
// reads the same instant a bound QDateTime gives.
QString wallClock(rtl::TDateTime dt, bool dateOnly)
{
    // The parts are padded with zeros to a fixed width: 5 March 2024 at 9:07:03 and 45 ms gives
    // 2024-03-05 09:07:03.045.
    quint16 y, m, d, h, n, s, ms;
    rtl::DecodeDate(dt, y, m, d);
    QString text = QStringLiteral("%1-%2-%3")
                       .arg(y, 4, 10, QLatin1Char('0'))
                       .arg(m, 2, 10, QLatin1Char('0'))
                       .arg(d, 2, 10, QLatin1Char('0'));
    if (dateOnly)
        return text;
    rtl::DecodeTime(dt, h, n, s, ms);
    return text + QStringLiteral(" %1:%2:%3.%4")
                      .arg(h, 2, 10, QLatin1Char('0'))
                      .arg(n, 2, 10, QLatin1Char('0'))
                      .arg(s, 2, 10, QLatin1Char('0'))
                      .arg(ms, 3, 10, QLatin1Char('0'));
}

// The columns one ApplyUpdates inserts into its table, in order.
struct InsertColumns
{
    QString table;
    QStringList names;
    QList<TFieldType> types;
};

using RowValues = QList<QList<rtl::Variant>>;

// One row's values as parameters :PREFIXNAME, typed as their columns.
void addRowParams(const InsertColumns& c, const QList<rtl::Variant>& values, const QString& prefix, TParams& ps)
{
    for (qsizetype i = 0; i < c.names.size(); ++i)
        ps.CreateParam(c.types[i], prefix + c.names[i]).SetValue(values[i]);
}

QString rowInsert(const InsertColumns& c)
{
    QStringList marks;
    for (const QString& n : c.names)
        marks.append(u':' + n);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(c.table, c.names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// SQLite: the rows of a chunk as one VALUES list, each row's values parameters of
// their own.
bool valuesListInsert(const InsertColumns& c, const RowValues& values, QString& sqlText, TParams& params)
{
    QStringList tuples;
    for (qsizetype r = 0; r < values.size(); ++r) {
        const QString prefix = QStringLiteral("R%1_").arg(r);
        addRowParams(c, values[r], prefix, params);
        QStringList rowMarks;
        for (const QString& n : c.names)
            rowMarks.append(u':' + prefix + n);
        tuples.append(u'(' + rowMarks.join(QStringLiteral(", ")) + u')');
    }
    sqlText = QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                  .arg(c.table, c.names.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")));
    return true;
}

// A column type's PostgreSQL array form: the cast of the array and the text of one
// element. The text is nullopt for a value no element of that array can carry (the
// rows then go one by one) and a null text for NULL.
struct PgArrayType
{
    const char* cast;
    std::optional<QString> (*text)(const rtl::Variant& v);
};

std::optional<QString> finiteText(double d)
{
    if (!qIsFinite(d))
        return std::nullopt;
    return QString::number(d, 'g', 17);
}

const PgArrayType* pgArrayType(TFieldType t)
{
    using Text = std::optional<QString>;
    static const PgArrayType text{"text[]", [](const rtl::Variant& v) -> Text {
                                      const QString s = v.toString();
                                      if (s.contains(QChar(0))) // no text value of PostgreSQL holds one
                                          return std::nullopt;
                                      return s; // a null text binds as NULL, as the driver binds it
                                  }};
    if (IsStringType(t))
        return &text;
    static const std::pair<TFieldType, PgArrayType> types[] = {
        {ftSmallint, {"int2[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toInt16()); }}},
        {ftInteger, {"int4[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toInt32()); }}},
        {ftAutoInc, {"int4[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toInt32()); }}},
        {ftWord, {"int4[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toWord()); }}},
        {ftShortint, {"int4[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toInt8()); }}},
        {ftByte, {"int4[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toByte()); }}},
        {ftLongWord, {"int8[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toUInt32()); }}},
        {ftLargeint, {"int8[]", [](const rtl::Variant& v) -> Text { return QString::number(v.toInt64()); }}},
        {ftFloat, {"float8[]", [](const rtl::Variant& v) { return finiteText(v.toDouble()); }}},
        {ftCurrency, {"float8[]", [](const rtl::Variant& v) { return finiteText(v.toDouble()); }}},
        {ftBCD, {"float8[]", [](const rtl::Variant& v) { return finiteText(v.toDouble()); }}},
        {ftSingle, {"float8[]", [](const rtl::Variant& v) { return finiteText(double(v.toSingle())); }}},
        {ftDate, {"date[]", [](const rtl::Variant& v) -> Text { return wallClock(v.toDate(), true); }}},
        {ftDateTime, {"timestamp[]", [](const rtl::Variant& v) -> Text { return wallClock(v.toDate(), false); }}},
        {ftTimeStamp, {"timestamp[]", [](const rtl::Variant& v) -> Text { return wallClock(v.toDate(), false); }}},
        {ftBoolean,
         {"bool[]",
          [](const rtl::Variant& v) -> Text { return v.toBool() ? QStringLiteral("t") : QStringLiteral("f"); }}},
    };
    for (const auto& [type, form] : types)
        if (type == t)
            return &form;
    return nullptr;
}

// PostgreSQL: the rows of a chunk as one array per column, inserted by one statement
// (INSERT ... SELECT * FROM UNNEST(...)) of as many parameters as columns. False when a
// column's type or a value has no array form here; the caller then binds row by row.
bool pgArrayInsert(const InsertColumns& c, const RowValues& values, QString& sqlText, TParams& params)
{
    QList<const PgArrayType*> forms;
    for (TFieldType t : c.types) {
        const PgArrayType* form = pgArrayType(t);
        if (!form)
            return false;
        forms.append(form);
    }
    QStringList unnest;
    for (qsizetype col = 0; col < forms.size(); ++col) {
        QString array = QStringLiteral("{");
        for (qsizetype row = 0; row < values.size(); ++row) {
            if (row > 0)
                array += u',';
            const rtl::Variant& v = values[row][col];
            std::optional<QString> text;
            if (!v.isNull() && !v.isEmpty()) {
                text = forms[col]->text(v);
                if (!text)
                    return false;
            }
            if (!text || text->isNull()) {
                array += QStringLiteral("NULL");
                continue;
            }
            array += u'"';
            for (const QChar ch : std::as_const(*text)) {
                if (ch == u'\\' || ch == u'"')
                    array += u'\\';
                array += ch;
            }
            array += u'"';
        }
        array += u'}';
        const QString name = QStringLiteral("A%1").arg(col);
        params.CreateParam(ftMemo, name).SetValue(array);
        unnest.append(QStringLiteral("CAST(:%1 AS %2)").arg(name, QLatin1String(forms[col]->cast)));
    }
    sqlText = QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM UNNEST(%3)")
                  .arg(c.table, c.names.join(QStringLiteral(", ")), unnest.join(QStringLiteral(", ")));
    return true;
}

// How a driver takes several pending rows in one statement: up to rowsPerChunk rows a
// statement, built by `statement` (false: that chunk goes row by row). One round trip
// per chunk instead of one per row. Where the driver has no such form, one row a
// statement.
struct ChunkStrategy
{
    qsizetype rowsPerChunk = 1;
    bool (*statement)(const InsertColumns&, const RowValues&, QString&, TParams&) = nullptr;
};

ChunkStrategy chunkStrategy(const TDatabase& db, qsizetype columns)
{
    if (db.RecordingMode() || columns == 0)
        return {};
    switch (db.kind()) {
    case TDatabase::Kind::SQLite:
        return {std::max<qsizetype>(1, 999 / columns), valuesListInsert}; // under 1000 parameters
    case TDatabase::Kind::PG: return {1000, pgArrayInsert};
    default: return {};
    }
}

} // namespace

TQuery::TQuery(QObject* parent) : TDataSet(parent) {}

TQuery::~TQuery() = default;

QString TQuery::SQLText() const
{
    QString out;
    for (const QString& line : m_sql)
        out += line + QStringLiteral("\r\n");
    return out;
}

void TQuery::syncParams()
{
    // SQL() hands out a modifiable reference, so an edit gives no notice; comparing the text is
    // how it is detected.
    const QString text = SQLText();
    if (m_paramsParsed && text == m_parsedText)
        return;
    // The base class's list is named explicitly because this class's own Params() calls syncParams
    // and would recurse.
    TParams& current = TDataSet::Params();
    const sql::ParsedSql parsed = sql::parse(text);
    TParams next;
    for (const QString& name : parsed.names) {
        TParam& p = next.CreateParam(ftUnknown, name);
        if (const TParam* old = current.FindParam(name)) {
            // Copying the whole parameter also brings its old spelling, so the name is set again:
            // after :cod becomes :COD the value stays and the name reads COD.
            p = *old;
            p.SetName(name);
        }
    }
    // The assignment replaces the parameter objects, so references taken before the text changed
    // must not be used afterwards.
    current = next;
    m_parsedText = text;
    m_paramsParsed = true;
}

TParams& TQuery::Params()
{
    syncParams();
    return TDataSet::Params();
}

TDatabase& TQuery::connection()
{
    // The QPointer reads null both when no connection was set and when the database object has
    // been destroyed.
    if (!m_connection)
        Fail(QStringLiteral("La consulta no tiene conexión a la base de datos"));
    return *m_connection;
}

void TQuery::ExecSQL()
{
    TDatabase& db = connection();
    m_rowsAffected = sql::execute(db, SQLText(), Params(), nullptr);
}

void TQuery::DoOpen()
{
    TDatabase& db = connection();
    sql::ResultSet rs;
    m_rowsAffected = sql::execute(db, SQLText(), Params(), &rs);
    // While recording, a result without columns takes the dataset's own field definitions, so the
    // fields can still be built.
    if (db.RecordingMode() && rs.defs.isEmpty())
        rs.defs = FieldDefs().items();
    LoadData(rs.defs, std::move(rs.rows));
    // The pending indexes refer to the rows of the previous load and mean nothing for the new
    // ones. Marking comes after LoadData because it works on the fields that loading sets up.
    m_pending.clear();
    if (m_cachedUpdates)
        markGenerated();
}

void TQuery::DoClose()
{
    m_pending.clear();
}

QString TQuery::UpdateTableName() const
{
    if (!m_updateTable.isEmpty())
        return m_updateTable;
    // Takes the first FROM directly followed by a name, so "select * from ventas.pais p" gives
    // ventas.pais. A parenthesis after FROM does not match, and the search goes on into the
    // subquery; a table set explicitly takes precedence.
    static const QRegularExpression re(
        QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(SQLText());
    return m.hasMatch() ? m.captured(1) : QString();
}

void TQuery::SetCachedUpdates(bool on)
{
    if (on == m_cachedUpdates)
        return;
    // With the mode off, the record hooks no longer maintain the pending indexes, so the list must
    // be empty first.
    if (!on && !m_pending.isEmpty())
        Fail(QStringLiteral("Hay cambios pendientes: aplíquelos o cancélelos antes de desactivar la caché"));
    m_cachedUpdates = on;
    if (on && Active())
        markGenerated();
}

// Columns the database numbers are read-only and left out of inserts; required
// columns come from the table's definition.
void TQuery::markGenerated()
{
    // The columns named by the caller come first because they need no catalogue: they are marked
    // even while recording or when no table can be determined.
    for (const QString& n : m_autoIncFields)
        if (TField* f = FindField(n)) {
            f->SetAutoGenerateValue(arAutoInc);
            f->SetReadOnly(true);
        }
    TDatabase& db = connection();
    const QString table = UpdateTableName();
    if (db.RecordingMode() || table.isEmpty() || !isPlainIdentifier(table))
        return;
    // PostgreSQL folds unquoted names to lower case, and the insert writes the table unquoted, so
    // the catalogue is asked for the same folded name.
    const QSqlRecord rec = db.qtDatabase().record(db.kind() == TDatabase::Kind::PG ? table.toLower() : table);
    QStringList identity;
    if (db.kind() == TDatabase::Kind::PG) {
        TParams p;
        p.CreateParam(ftString, QStringLiteral("T")).SetValue(table.toLower());
        sql::ResultSet rs;
        // to_regclass gives null for an unknown table, so the query then returns no rows instead
        // of raising an error.
        sql::execute(db,
                     QStringLiteral("SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass(:T) "
                                    "AND a.attidentity <> '' AND NOT a.attisdropped"),
                     p, &rs);
        for (const auto& r : rs.rows)
            identity.append(r.value(0).toString());
    }
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        // A field with no column in the table, such as a computed one, gets -1 and takes nothing
        // from the table's definition.
        const int ri = rec.indexOf(f->FieldName());
        bool generated = identity.contains(f->FieldName(), Qt::CaseInsensitive);
        if (ri >= 0) {
            const QSqlField qf = rec.field(ri);
            if (qf.requiredStatus() == QSqlField::Required)
                f->SetRequired(true);
            generated = generated || qf.isAutoValue();
        }
        if (generated) {
            // ApplyUpdates tests this value to leave the column out of the insert.
            f->SetAutoGenerateValue(arAutoInc);
            f->SetReadOnly(true);
        }
    }
}

void TQuery::RecordInserted(int rowIndex)
{
    if (m_cachedUpdates)
        m_pending.append(rowIndex);
}

void TQuery::RecordModified(int rowIndex)
{
    // ApplyUpdates only inserts, so a change to a row read from the database would never reach it;
    // pending rows may be edited freely until applied.
    if (m_cachedUpdates && !m_pending.contains(rowIndex))
        Fail(QStringLiteral("Con actualizaciones en caché solo se pueden modificar los registros nuevos"));
}

void TQuery::RecordDeleting(int rowIndex)
{
    if (!m_cachedUpdates)
        return;
    if (!m_pending.contains(rowIndex))
        Fail(QStringLiteral("Con actualizaciones en caché solo se pueden borrar los registros nuevos"));
    // The row leaves the list before the later indexes move down. With 6 and 7 pending, deleting
    // row 6 leaves 6 for the former 7; shifting first would give 6 twice and the removal would
    // drop both.
    m_pending.removeAll(rowIndex);
    for (int& p : m_pending)
        if (p > rowIndex)
            --p;
}

void TQuery::EmptyDataSet()
{
    TDataSet::EmptyDataSet();
    m_pending.clear();
}

int TQuery::ApplyUpdates()
{
    CheckActive();
    if (State() == dsEdit || State() == dsInsert)
        Post();
    if (m_pending.isEmpty())
        return 0;
    TDatabase& db = connection();
    InsertColumns columns;
    columns.table = UpdateTableName();
    if (!isPlainIdentifier(columns.table))
        Fail(QStringLiteral("No se pudo determinar la tabla en la que se insertan los registros"));
    QList<int> cols;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        if (f->AutoGenerateValue() == arAutoInc)
            continue;
        if (!isPlainIdentifier(f->FieldName()))
            Fail(QStringLiteral("El campo '%1' no tiene un nombre de columna válido").arg(f->FieldName()));
        cols.append(i);
        columns.names.append(f->FieldName());
        columns.types.append(f->DataType());
    }
    const QString insert = rowInsert(columns);
    // On PostgreSQL a failed statement spoils the transaction: each insert gets its own
    // savepoint so that the rest still run and the count is right.
    const bool savepoints = db.kind() == TDatabase::Kind::PG && db.InTransaction() && !db.RecordingMode();
    // Runs one insert; false (its text kept) when the database refuses it.
    QString error;
    auto tryInsert = [&](const QString& sqlText, const TParams& ps) {
        try {
            if (savepoints)
                sql::execute(db, QStringLiteral("SAVEPOINT zalmor_apply"), TParams(), nullptr);
            sql::execute(db, sqlText, ps, nullptr, [&] {
                if (savepoints)
                    sql::execute(db, QStringLiteral("ROLLBACK TO SAVEPOINT zalmor_apply"), TParams(), nullptr);
            });
            if (savepoints)
                sql::execute(db, QStringLiteral("RELEASE SAVEPOINT zalmor_apply"), TParams(), nullptr);
            return true;
        } catch (const rtl::Exception& e) {
            error = e.message();
            return false;
        }
    };
    auto valuesOf = [&](int row) {
        QList<rtl::Variant> v;
        for (int c : cols)
            v.append(StoredValue(row, c));
        return v;
    };
    // A chunk that fails is tried again row by row, so the count of failed rows stays exact.
    const ChunkStrategy strategy = chunkStrategy(db, cols.size());
    int failed = 0;
    m_lastApplyError.clear();
    const QList<int> pending = m_pending;
    for (qsizetype start = 0; start < pending.size(); start += strategy.rowsPerChunk) {
        const QList<int> chunk = pending.mid(start, strategy.rowsPerChunk);
        if (chunk.size() > 1 && strategy.statement) {
            RowValues values;
            for (int row : chunk)
                values.append(valuesOf(row));
            QString text;
            TParams ps;
            bool built = false;
            try {
                built = strategy.statement(columns, values, text, ps);
            } catch (const rtl::Exception&) {
                // A value that does not convert: the rows go one by one and it is counted.
            }
            if (built && tryInsert(text, ps))
                continue;
        }
        for (int row : chunk) {
            TParams ps;
            addRowParams(columns, valuesOf(row), QString(), ps);
            if (!tryInsert(insert, ps)) {
                ++failed;
                m_lastApplyError = error;
            }
        }
    }
    return failed;
}

void TQuery::CommitUpdates()
{
    m_pending.clear();
}

void TQuery::CancelUpdates()
{
    if (m_pending.isEmpty())
        return;
    if (State() == dsInsert || State() == dsEdit)
        Cancel();
    QList<int> pending = m_pending;
    std::sort(pending.begin(), pending.end(), std::greater<int>());
    m_pending.clear();
    ReplaceData([&] {
        for (int row : pending)
            RemoveStoredRow(row);
    });
}

} // namespace data
