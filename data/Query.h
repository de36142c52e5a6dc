#pragma once
// A query on a database connection: statement lines with :NAME parameters (always
// bound, never spliced), ExecSQL, Open with the rows read through fields, and cached
// updates (appended rows held as pending inserts until applied).
#include "data/DataSet.h"
#include "data/Database.h"
#include <QPointer>

namespace data {

class TQuery : public TDataSet
{
    Q_OBJECT
public:
    explicit TQuery(QObject* parent = nullptr);
    ~TQuery() override;

    // Not owned; a connection destroyed meanwhile reads as none.
    TDatabase* Connection() const { return m_connection; }
    void SetConnection(TDatabase* db) { m_connection = db; }

    // The statement lines; the text run is every line followed by CR LF. The
    // parameters follow the text: one per distinct name, in order of first
    // appearance; a parameter that stays keeps its type, direction and value.
    QStringList& SQL() { return m_sql; }
    const QStringList& SQL() const { return m_sql; }
    void SetSQL(const QStringList& lines) { m_sql = lines; }
    QString SQLText() const;
    TParams& Params() override;

    // Runs a statement that returns no rows.
    void ExecSQL();
    int RowsAffected() const { return m_rowsAffected; }

    // Cached updates: while on, appended and posted rows are pending inserts into the
    // table the statement reads (or UpdateTableName). The caller owns the transaction.
    bool CachedUpdates() const { return m_cachedUpdates; }
    void SetCachedUpdates(bool on);
    QString UpdateTableName() const;
    void SetUpdateTableName(const QString& table) { m_updateTable = table; }
    // Columns numbered by the database, besides those found in its catalogue.
    QStringList AutoIncFields() const { return m_autoIncFields; }
    void SetAutoIncFields(const QStringList& names) { m_autoIncFields = names; }
    // Pending changes not yet committed.
    int ChangeCount() const { return int(m_pending.size()); }
    bool UpdatesPending() const { return !m_pending.isEmpty(); }
    // Runs every pending insert (inside the caller's transaction when there is one)
    // and answers how many failed; the rows stay pending until CommitUpdates.
    int ApplyUpdates();
    // The text of the last failed insert of ApplyUpdates.
    QString LastApplyError() const { return m_lastApplyError; }
    // After the caller's commit: forget the pending rows (they stay in the dataset).
    void CommitUpdates();
    // Drops the pending rows from the dataset.
    void CancelUpdates();
    void EmptyDataSet() override;

protected:
    void DoOpen() override;
    void DoClose() override;
    void RecordInserted(int rowIndex) override;
    void RecordModified(int rowIndex) override;
    void RecordDeleting(int rowIndex) override;

private:
    void syncParams();
    void markGenerated();
    TDatabase& connection();

    QPointer<TDatabase> m_connection;
    QStringList m_sql;
    QString m_parsedText;
    bool m_paramsParsed = false;
    int m_rowsAffected = 0;
    bool m_cachedUpdates = false;
    QString m_updateTable;
    QStringList m_autoIncFields;
    QList<int> m_pending; // row indexes of pending inserts
    QString m_lastApplyError;
};

} // namespace data
