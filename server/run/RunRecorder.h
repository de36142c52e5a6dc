#pragma once
// What a run of procesar leaves in the database while it works: its registry row in
// GN_RGPRO, which the monitor and Progreso read, and its entries in the error log
// (GN_DLOGE), on a connection of their own so they are committed and seen at once.
#include "remote/WireNames.h"
#include "rtl/DateTime.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace server {

class Database;

// The program every run is registered and logged under.
inline const QString kProcesarProgram = QStringLiteral("ZNmItzor");
// The step of a run's registry row while it writes its file; every other step is its end.
using remote::kRunningStep;

// The run's registry row and log row, as the monitor and the cleanup name them, with
// :E company, :S session, :U user and :P program.
inline const QString kRegistryKey = QStringLiteral("COD_EMPR = :E AND RMT_IPRO = :S AND UPPER(COD_USUA) = UPPER(:U) "
                                                   "AND UPPER(COD_PROG) = UPPER(:P)");
inline const QString kLogKey = QStringLiteral("COD_EMPR = :E AND RMT_LOGP = :S AND UPPER(RTRIM(COD_USUA)) = UPPER(:U) "
                                              "AND UPPER(RTRIM(COD_PROG)) = UPPER(:P) AND RMT_THRD = 0");

// A connection of its own for the registry and the log, so that their writes are
// committed and seen by the monitor while the movement query is still being read.
// rtl::Exception when it cannot be opened.
class SideConnection
{
public:
    explicit SideConnection(Database& db);
    ~SideConnection();
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;
    QSqlQuery query() { return QSqlQuery(m_db); }
    // Writes that are seen together or not at all; rtl::Exception when the database
    // refuses. Rollback never raises.
    void begin();
    void commit();
    void rollback() { m_db.rollback(); }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// The run's registry row and log key.
struct RunKey
{
    qint32 company = 0;
    qint32 session = 0;
    QString user;
    rtl::TDateTime processDate = 0;
};

// Every write raises rtl::Exception with the database's text.
class RunRecorder
{
public:
    RunRecorder(SideConnection& side, const RunKey& key);

    // The run's one registry row, replacing what an earlier run of the key left.
    void startRegistry(const QString& step);
    void updateRegistry(qint64 record, double total, double employee, const QString& name, const QString& step);
    // The row of a run that will not finish: its step says so, and the monitor and
    // Progreso show it instead of a run that looks alive. False when the row is not
    // (or no longer) that of a run under way: it has ended, or another server marked it.
    bool interruptRegistry();

    // Entries wait here and reach GN_DLOGE together, appended to the key's one row.
    void log(const QString& code, const QString& message);
    qint64 logged() const { return m_logged; }
    void flushLog();

private:
    QVariantMap withKey(QVariantMap binds) const;

    SideConnection& m_side;
    RunKey m_key;
    const QVariantMap m_keyBinds;
    QStringList m_pending;
    qint64 m_logged = 0;
};

} // namespace server
