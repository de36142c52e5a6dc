/*
 * Runs statements with bound parameters on a connection and turns rows appended to an open result
 * into inserts. The parameter list is rebuilt from the statement text when it is asked for and the
 * text has changed. Opening loads the rows and, under cached updates, marks the columns the
 * database numbers; the record hooks then maintain a list of the row indexes still to be inserted.
 * ApplyUpdates sends those rows in chunks, falling back to single rows, but keeps the list, so the
 * caller ends with CommitUpdates after its commit or CancelUpdates to drop the rows.
 */
#include "data/Query.h"
#include "data/SqlSupport.h"
#include "rtl/DateTime.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QSqlRecord>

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

// PostgreSQL: the rows of a chunk as one array per column, inserted by one statement
// (INSERT ... SELECT * FROM UNNEST(...)) of as many parameters as columns. False when a
// column's type has no array form here; the caller then binds row by row.
bool pgArrayInsert(const QString& table, const QStringList& names, const QList<TFieldType>& types,
                   const QList<QList<rtl::Variant>>& values, QString& sqlText, TParams& params)
{
    // The casts are settled before any value is converted, so an unsupported type returns with
    // sqlText and params untouched. Each type is wide enough for its field: ftWord reaches 65535
    // and needs int4, ftLongWord reaches 4294967295 and needs int8.
    QStringList casts;
    for (TFieldType t : types) {
        QString c;
        if (IsStringType(t))
            c = QStringLiteral("text[]");
        else if (t == ftSmallint)
            c = QStringLiteral("int2[]");
        else if (t == ftInteger || t == ftAutoInc || t == ftWord || t == ftShortint || t == ftByte)
            c = QStringLiteral("int4[]");
        else if (t == ftLongWord || t == ftLargeint)
            c = QStringLiteral("int8[]");
        else if (t == ftFloat || t == ftCurrency || t == ftSingle || t == ftBCD)
            c = QStringLiteral("float8[]");
        else if (t == ftDate)
            c = QStringLiteral("date[]");
        else if (t == ftDateTime || t == ftTimeStamp)
            c = QStringLiteral("timestamp[]");
        else if (t == ftBoolean)
            c = QStringLiteral("bool[]");
        else
            return false;
        casts.append(c);
    }
    QStringList unnest;
    for (qsizetype col = 0; col < types.size(); ++col) {
        const TFieldType t = types[col];
        // Builds an array literal: 1, null and 3 become {"1",NULL,"3"}. NULL must stay without
        // quotes, since "NULL" in quotes is the four-letter text.
        QString array = QStringLiteral("{");
        for (qsizetype row = 0; row < values.size(); ++row) {
            if (row > 0)
                array += u',';
            const rtl::Variant& v = values[row][col];
            if (v.isNull() || v.isEmpty()) {
                array += QStringLiteral("NULL");
                continue;
            }
            QString text;
            if (IsStringType(t)) {
                text = v.toString();
                if (text.contains(QChar(0))) // no text value of PostgreSQL holds one
                    return false;
                // A null text binds as NULL, as the driver binds it.
                if (text.isNull()) {
                    array += QStringLiteral("NULL");
                    continue;
                }
            } else if (t == ftSmallint) {
                text = QString::number(v.toInt16());
            } else if (t == ftInteger || t == ftAutoInc) {
                text = QString::number(v.toInt32());
            } else if (t == ftWord) {
                text = QString::number(v.toWord());
            } else if (t == ftShortint) {
                text = QString::number(v.toInt8());
            } else if (t == ftByte) {
                text = QString::number(v.toByte());
            } else if (t == ftLongWord) {
                text = QString::number(v.toUInt32());
            } else if (t == ftLargeint) {
                text = QString::number(v.toInt64());
            } else if (t == ftSingle || t == ftFloat || t == ftCurrency || t == ftBCD) {
                const double d = t == ftSingle ? double(v.toSingle()) : v.toDouble();
                // Returning false here may leave arrays of earlier columns in params, so the
                // caller must discard them.
                if (!qIsFinite(d))
                    return false;
                // Seventeen significant digits bring a double back unchanged when the server reads
                // the text.
                text = QString::number(d, 'g', 17);
            } else if (t == ftDate || t == ftDateTime || t == ftTimeStamp) {
                text = wallClock(v.toDate(), t == ftDate);
            } else if (t == ftBoolean) {
                text = v.toBool() ? QStringLiteral("t") : QStringLiteral("f");
            }
            array += u'"';
            for (const QChar ch : std::as_const(text)) {
                // Inside a quoted element the backslash and the quote need a backslash before
                // them: a"b is written a\"b.
                if (ch == u'\\' || ch == u'"')
                    array += u'\\';
                array += ch;
            }
            array += u'"';
        }
        array += u'}';
        const QString name = QStringLiteral("A%1").arg(col);
        // The array travels as plain text under a name made from the column's position, and the
        // cast makes the server read it as an array: CAST(:A0 AS int4[]).
        params.CreateParam(ftMemo, name).SetValue(array);
        unnest.append(QStringLiteral("CAST(:%1 AS %2)").arg(name, casts[col]));
    }
    // UNNEST pairs the arrays by position, so element 2 of each array makes row 2. This relies on
    // names, types and the values of each row sharing one column order, and on nulls taking up an
    // element.
    sqlText = QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM UNNEST(%3)")
                  .arg(table, names.join(QStringLiteral(", ")), unnest.join(QStringLiteral(", ")));
    return true;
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
    // The row being edited is posted before the list is tested, so a new row still in the editor
    // is applied too.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    if (m_pending.isEmpty())
        return 0;
    TDatabase& db = connection();
    const QString table = UpdateTableName();
    if (!isPlainIdentifier(table))
        Fail(QStringLiteral("No se pudo determinar la tabla en la que se insertan los registros"));
    QList<int> cols;
    QStringList names, marks;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        // Columns the database numbers are left out, so that it supplies their values.
        if (f->AutoGenerateValue() == arAutoInc)
            continue;
        if (!isPlainIdentifier(f->FieldName()))
            Fail(QStringLiteral("El campo '%1' no tiene un nombre de columna válido").arg(f->FieldName()));
        cols.append(i);
        names.append(f->FieldName());
        marks.append(u':' + f->FieldName());
    }
    // The single-row form, used for a chunk of one row and for retrying a refused chunk.
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    // On PostgreSQL a failed statement spoils the transaction: each insert gets its own
    // savepoint so that the rest still run and the count is right.
    const bool savepoints = db.kind() == TDatabase::Kind::PG && db.InTransaction() && !db.RecordingMode();
    // Runs one insert; false (its text kept) when the database refuses it.
    QString error;
    auto tryInsert = [&](const QString& sqlText, const TParams& ps) {
        try {
            // The savepoint is set before the insert and released after success. The callback
            // given to the insert holds the rollback to that savepoint, which makes the
            // transaction usable again after a refused statement.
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
    // The prefix separates the rows sharing a statement: field nom is R0_nom in the first and
    // R1_nom in the second. An empty prefix matches the marks of the single-row insert.
    auto addRowParams = [&](TParams& ps, int row, const QString& prefix) {
        for (int c : cols) {
            TField* f = Fields(c);
            ps.CreateParam(f->DataType(), prefix + f->FieldName()).SetValue(rows()[row].at(c));
        }
    };
    // Where the database takes several rows in one statement, rows go in chunks of one
    // statement each: SQLite a VALUES list (under 1000 parameters), PostgreSQL one array
    // per column. One round trip per chunk instead of one per row. A chunk that fails is
    // tried again row by row, so the count of failed rows stays exact.
    const bool pg = db.kind() == TDatabase::Kind::PG;
    const bool chunked = !db.RecordingMode() && !cols.isEmpty() && (db.kind() == TDatabase::Kind::SQLite || pg);
    // With 7 columns SQLite gets 999 / 7 = 142 rows, or 994 parameters, and the minimum of 1 keeps
    // the loop advancing for very wide tables. PostgreSQL's parameter count depends on the columns
    // alone, so its row count is fixed.
    const qsizetype perChunk = !chunked ? 1 : pg ? 1000 : std::max<qsizetype>(1, 999 / cols.size());
    QList<TFieldType> colTypes;
    for (int c : cols)
        colTypes.append(Fields(c)->DataType());
    int failed = 0;
    m_lastApplyError.clear();
    const QList<int> pending = m_pending;
    for (qsizetype start = 0; start < pending.size(); start += perChunk) {
        const QList<int> chunk = pending.mid(start, perChunk);
        if (chunk.size() > 1 && pg) {
            QList<QList<rtl::Variant>> values;
            for (int row : chunk) {
                QList<rtl::Variant> v;
                for (int c : cols)
                    v.append(rows()[row].at(c));
                values.append(v);
            }
            QString arrays;
            TParams ps;
            // Stays false when the arrays cannot be built, by answer or by exception. Nothing has
            // been sent by then, so the single-row loop below can take over directly.
            bool built = false;
            try {
                built = pgArrayInsert(table, names, colTypes, values, arrays, ps);
            } catch (const rtl::Exception&) {
                // A value that does not convert: the rows go one by one and it is counted.
            }
            // A refused statement inserts none of its rows, so falling through to send them all
            // again creates no duplicates.
            if (built && tryInsert(arrays, ps))
                continue;
        } else if (chunk.size() > 1) {
            TParams ps;
            QStringList tuples;
            for (qsizetype r = 0; r < chunk.size(); ++r) {
                const QString prefix = QStringLiteral("R%1_").arg(r);
                addRowParams(ps, chunk[r], prefix);
                QStringList rowMarks;
                for (const QString& n : std::as_const(names))
                    rowMarks.append(u':' + prefix + n);
                tuples.append(u'(' + rowMarks.join(QStringLiteral(", ")) + u')');
            }
            const QString multi = QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                                      .arg(table, names.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")));
            if (tryInsert(multi, ps))
                continue;
        }
        // Failures are counted only here, and a chunk's own error is not reported if its rows then
        // succeed. One bad row in a chunk of 1000 costs the refused chunk plus 1000 single
        // inserts, and counts as 1.
        for (int row : chunk) {
            TParams ps;
            addRowParams(ps, row, QString());
            if (!tryInsert(insert, ps)) {
                ++failed;
                m_lastApplyError = error;
            }
        }
    }
    // The pending list is left intact, so after a rollback the same rows can be applied again.
    // After a commit, CommitUpdates must come before the next call, or the rows would be inserted
    // twice.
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
    // The edit in progress is abandoned first, since its row may be among those about to be
    // removed.
    if (State() == dsInsert || State() == dsEdit)
        Cancel();
    QList<int> pending = m_pending;
    // Rows are removed from the highest index down so that the remaining indexes stay valid: with
    // 3 and 5 pending, removing 3 first would move row 5 to 4.
    std::sort(pending.begin(), pending.end(), std::greater<int>());
    m_pending.clear();
    ReplaceData([&] {
        for (int row : pending)
            rows().removeAt(row);
    });
}

} // namespace data
