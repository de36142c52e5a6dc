/*
 * Keeps one run's registry row and log row in the database through a second connection, cloned
 * from the caller's and opened under a name of its own. The recorder borrows that connection,
 * which must outlive it, and binds the same key values into each statement. startRegistry puts the
 * row in place; updateRegistry and interruptRegistry change it only while RES_RGPR is still '1'.
 * Log entries gather in memory and reach the table when flushLog is called, so entries not flushed
 * are lost with the object.
 */
#include "server/run/RunRecorder.h"
#include "server/db/Database.h"
#include "rtl/Exceptions.h"
#include <QSqlError>
#include <atomic>

namespace server {

namespace {

constexpr int kLogEntryMax = 1024;

// Qt finds connections by name in one table for the whole process, so two threads opening side
// connections together must never draw the same number.
std::atomic<quint64> g_sideId{1};

} // namespace

SideConnection::SideConnection(Database& db)
{
    m_name = QStringLiteral("procesar-side-%1").arg(g_sideId++);
    m_db = QSqlDatabase::cloneDatabase(db.connection(), m_name);
    if (!m_db.open())
        throw rtl::Exception(QStringLiteral("No se pudo abrir la base de datos: %1").arg(m_db.lastError().text()));
}

SideConnection::~SideConnection()
{
    m_db.close();
    // removeDatabase expects no handle to the connection to be left, so the member is emptied
    // first. Queries handed out by query() must be gone by now too.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void SideConnection::begin()
{
    if (!m_db.transaction())
        throw rtl::Exception(QStringLiteral("No se pudo abrir una transacción: %1").arg(m_db.lastError().text()));
}

void SideConnection::commit()
{
    if (!m_db.commit())
        throw rtl::Exception(QStringLiteral("No se pudo confirmar la transacción: %1").arg(m_db.lastError().text()));
}

RunRecorder::RunRecorder(SideConnection& side, const RunKey& key)
    : m_side(side),
      m_key(key), m_keyBinds{{"E", key.company}, {"S", key.session}, {"U", key.user}, {"P", kProcesarProgram}}
{
}

void RunRecorder::startRegistry(const QString& step)
{
    QSqlQuery q = m_side.query();
    Database::exec(q, QStringLiteral("DELETE FROM GN_RGPRO WHERE ") + kRegistryKey, m_keyBinds);
    Database::exec(q,
                   QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, "
                                  "COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) "
                                  "VALUES (:S, :E, 0, '', 0, :U, :P, '1', :D, :F, 0)"),
                   withKey({{"D", step}, {"F", Database::dateValue(rtl::Now())}}));
}

// A row that is missing or whose RES_RGPR is no longer '1' is left as it is, without an error.
void RunRecorder::updateRegistry(qint64 record, double total, double employee, const QString& name, const QString& step)
{
    QSqlQuery q = m_side.query();
    Database::exec(q,
                   QStringLiteral("UPDATE GN_RGPRO SET NRO_REGI = :N, NUM_RGPR = :T, COD_EMPL = :C, NOM_EMPL = :M, "
                                  "DES_RGPR = :D, FEC_RGPR = :F WHERE RES_RGPR = '1' AND ") +
                       kRegistryKey,
                   withKey({{"N", qint64(record)},
                            {"T", total},
                            {"C", employee},
                            {"M", name.left(128)},
                            {"D", step.left(255)},
                            {"F", Database::dateValue(rtl::Now())}}));
}

// The test for a running row and the change of its step are one statement. A second call no longer
// finds kRunningStep and returns false, so one caller alone is told that it marked the run.
bool RunRecorder::interruptRegistry()
{
    QSqlQuery q = m_side.query();
    Database::exec(
        q,
        QStringLiteral("UPDATE GN_RGPRO SET DES_RGPR = :D, FEC_RGPR = :F WHERE RES_RGPR = '1' AND "
                       "DES_RGPR = :R AND ") +
            kRegistryKey,
        withKey({{"D", remote::kInterruptedStep}, {"F", Database::dateValue(rtl::Now())}, {"R", kRunningStep}}));
    return q.numRowsAffected() > 0;
}

void RunRecorder::log(const QString& code, const QString& message)
{
    m_pending.append(QStringLiteral("<b>") + code + QStringLiteral(":</b>  ") + message);
    ++m_logged;
}

void RunRecorder::flushLog()
{
    if (m_pending.isEmpty())
        return;
    QString text = m_pending.join(QStringLiteral("\r\n"));
    // Emptied before the first statement, so entries of a flush that throws are not written again
    // by the next one. m_logged keeps counting them.
    m_pending.clear();
    QSqlQuery q = m_side.query();
    Database::exec(q, QStringLiteral("SELECT COUNT(COD_EMPR) FROM GN_DLOGE WHERE ") + kLogKey, m_keyBinds);
    const bool exists = q.next() && q.value(0).toLongLong() > 0;
    q.finish();
    // Appended with a bound line break, so the statement needs no CHR on any database.
    if (!exists) {
        // The first entry opens the key's row, cut as the library's own log cuts it.
        const QString first = text.section(QStringLiteral("\r\n"), 0, 0);
        Database::exec(q,
                       QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                                      "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) "
                                      "VALUES (:A, :H, 'A', :E, :S, :U, :P, :F, 0, :T)"),
                       withKey({{"A", m_key.user.left(8)},
                                {"H", Database::dateValue(rtl::Now())},
                                {"F", Database::dateValue(m_key.processDate)},
                                {"T", first.left(kLogEntryMax)}}));
        if (text.size() == first.size())
            return;
        // The 2 skips the line break after the first entry. With entries of 1500 and 40
        // characters, the insert stores 1024 of the first, and mid(1502) leaves the 40 for the
        // update below.
        text = text.mid(first.size() + 2);
    }
    Database::exec(q, QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = TXT_ERRO || :T WHERE ") + kLogKey,
                   withKey({{"T", QStringLiteral("\r\n") + text}}));
}

QVariantMap RunRecorder::withKey(QVariantMap binds) const
{
    // The key's values replace binds of the same name, so callers must not use E, S, U or P for
    // values of their own.
    binds.insert(m_keyBinds);
    return binds;
}

} // namespace server
