#include "data/Query.h"
#include "data/SqlSupport.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QSqlRecord>

namespace data {

namespace {
bool isPlainIdentifier(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    return re.match(s).hasMatch();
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
    const QString text = SQLText();
    if (m_paramsParsed && text == m_parsedText)
        return;
    TParams& current = TDataSet::Params();
    const sql::ParsedSql parsed = sql::parse(text);
    TParams next;
    for (const QString& name : parsed.names) {
        TParam& p = next.CreateParam(ftUnknown, name);
        if (const TParam* old = current.FindParam(name)) {
            p = *old;
            p.SetName(name);
        }
    }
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
    if (db.RecordingMode() && rs.defs.isEmpty())
        rs.defs = FieldDefs().items();
    LoadData(rs.defs, std::move(rs.rows));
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
    static const QRegularExpression re(QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)?)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(SQLText());
    return m.hasMatch() ? m.captured(1) : QString();
}

void TQuery::SetCachedUpdates(bool on)
{
    if (on == m_cachedUpdates)
        return;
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
    for (const QString& n : m_autoIncFields)
        if (TField* f = FindField(n)) {
            f->SetAutoGenerateValue(arAutoInc);
            f->SetReadOnly(true);
        }
    TDatabase& db = connection();
    const QString table = UpdateTableName();
    if (db.RecordingMode() || table.isEmpty() || !isPlainIdentifier(table))
        return;
    const QSqlRecord rec = db.qtDatabase().record(db.kind() == TDatabase::Kind::PG ? table.toLower() : table);
    QStringList identity;
    if (db.kind() == TDatabase::Kind::PG) {
        TParams p;
        p.CreateParam(ftString, QStringLiteral("T")).SetValue(table.toLower());
        sql::ResultSet rs;
        sql::execute(db,
                     QStringLiteral("SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass(:T) "
                                    "AND a.attidentity <> '' AND NOT a.attisdropped"),
                     p, &rs);
        for (const auto& r : rs.rows)
            identity.append(r.value(0).toString());
    }
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        const int ri = rec.indexOf(f->FieldName());
        bool generated = identity.contains(f->FieldName(), Qt::CaseInsensitive);
        if (ri >= 0) {
            const QSqlField qf = rec.field(ri);
            if (qf.requiredStatus() == QSqlField::Required)
                f->SetRequired(true);
            generated = generated || qf.isAutoValue();
        }
        if (generated) {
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
    if (m_cachedUpdates && !m_pending.contains(rowIndex))
        Fail(QStringLiteral("Con actualizaciones en caché solo se pueden modificar los registros nuevos"));
}

void TQuery::RecordDeleting(int rowIndex)
{
    if (!m_cachedUpdates)
        return;
    if (!m_pending.contains(rowIndex))
        Fail(QStringLiteral("Con actualizaciones en caché solo se pueden borrar los registros nuevos"));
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
    const QString table = UpdateTableName();
    if (!isPlainIdentifier(table))
        Fail(QStringLiteral("No se pudo determinar la tabla en la que se insertan los registros"));
    QList<int> cols;
    QStringList names, marks;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        if (f->AutoGenerateValue() == arAutoInc)
            continue;
        if (!isPlainIdentifier(f->FieldName()))
            Fail(QStringLiteral("El campo '%1' no tiene un nombre de columna válido").arg(f->FieldName()));
        cols.append(i);
        names.append(f->FieldName());
        marks.append(u':' + f->FieldName());
    }
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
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
    auto addRowParams = [&](TParams& ps, int row, const QString& prefix) {
        for (int c : cols) {
            TField* f = Fields(c);
            ps.CreateParam(f->DataType(), prefix + f->FieldName()).SetValue(rows()[row].at(c));
        }
    };
    // Where the database runs a VALUES list of several rows (SQLite, PostgreSQL), rows go
    // in chunks of one statement each (under 1000 parameters): one round trip per chunk
    // instead of one per row. A chunk that fails is tried again row by row, so the count
    // of failed rows stays exact.
    const bool chunked = !db.RecordingMode() && !cols.isEmpty()
                         && (db.kind() == TDatabase::Kind::SQLite || db.kind() == TDatabase::Kind::PG);
    const qsizetype perChunk = chunked ? std::max<qsizetype>(1, 999 / cols.size()) : 1;
    int failed = 0;
    m_lastApplyError.clear();
    const QList<int> pending = m_pending;
    for (qsizetype start = 0; start < pending.size(); start += perChunk) {
        const QList<int> chunk = pending.mid(start, perChunk);
        if (chunk.size() > 1) {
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
        for (int row : chunk) {
            TParams ps;
            addRowParams(ps, row, QString());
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
            rows().removeAt(row);
    });
}

} // namespace data
