#pragma once
// A database connection chosen by driver name: "SQLITE" (one file), "PG" (PostgreSQL),
// "MSSQL" and "ORA" (through ODBC). Each connection has its own Qt connection name and
// is used on the thread that created it.
#include "data/Params.h"
#include "rtl/Variant.h"
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>

namespace data {

class TDatabase : public QObject
{
    Q_OBJECT
public:
    explicit TDatabase(QObject* parent = nullptr);
    ~TDatabase() override;

    // As given; the driver is chosen without regard to letter case.
    QString DriverName() const { return m_driverName; }
    void SetDriverName(const QString& name);
    // Connection settings by name, without regard to letter case: "Database" (file for
    // SQLite, database name for PostgreSQL), "User_Name", "Password", "Server", "Port",
    // "Options" (passed to the Qt driver).
    QString Param(const QString& name) const;
    void SetParam(const QString& name, const QString& value);
    QMap<QString, QString> Params() const { return m_params; }
    // "sqlite:PATH" or postgresql://user:password@host:port/database.
    void SetFromSpec(const QString& spec);

    // Runs after every connection, before any statement of the caller.
    std::function<void(TDatabase&)> AfterConnect;

    // Raises EDatabaseError with the driver's text when the connection fails; an error
    // of AfterConnect closes the connection again and passes on.
    void Open();
    void Close();
    bool Connected() const { return m_connected; }
    void SetConnected(bool c) { c ? Open() : Close(); }

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return m_inTransaction; }

    // Runs a statement with :NAME parameters; values go to the parameters by position
    // in order of first appearance, always bound. Answers the rows affected.
    int ExecSQL(const QString& sql, const QList<rtl::Variant>& values = {});
    int ExecSQL(const QString& sql, const TParams& params);

    // A second connection with the same settings and AfterConnect, not connected, for
    // work that must not share this connection's transaction.
    std::unique_ptr<TDatabase> CloneConnection(QObject* parent = nullptr) const;

    // Recording mode, for tests of the SQL text of drivers whose servers are not here
    // ("MSSQL", "ORA"): Open connects to nothing, statements and bound values are kept
    // instead of run, queries open empty with their persistent fields.
    void SetRecordingMode(bool on);
    bool RecordingMode() const { return m_recording; }
    struct Recorded
    {
        enum class Kind { Exec, Open, StartTransaction, Commit, Rollback } kind = Kind::Exec;
        QString sql;
        QStringList paramNames;     // in order of first appearance
        QList<rtl::Variant> values; // one per name
    };
    const QList<Recorded>& RecordedStatements() const { return m_recorded; }
    void ClearRecorded() { m_recorded.clear(); }

    QString ConnectionName() const { return m_connectionName; }
    // The Qt connection (only while connected).
    QSqlDatabase qtDatabase() const;
    enum class Kind { SQLite, PG, MSSQL, ORA, Unknown };
    Kind kind() const;

    // For the queries of this connection: raises unless used on the creating thread,
    // and connects on first use.
    void EnsureConnected();
    void Record(Recorded::Kind kind, const QString& sql, const QStringList& names, const QList<rtl::Variant>& values);

private:
    void checkThread() const;
    [[noreturn]] void fail(const QString& message) const;

    QString m_driverName;
    QMap<QString, QString> m_params; // keys lower case
    QString m_connectionName;
    bool m_connected = false;
    bool m_inTransaction = false;
    bool m_recording = false;
    QList<Recorded> m_recorded;
};

} // namespace data
