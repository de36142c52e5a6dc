#include "data/Database.h"
#include "data/SqlSupport.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimeZone>

namespace data {

namespace {

QAtomicInteger<quint64> g_connectionCounter;

} // namespace

TDatabase::TDatabase(QObject* parent) : QObject(parent)
{
    m_connectionName = QStringLiteral("zalmor-data-%1").arg(++g_connectionCounter);
}

TDatabase::~TDatabase()
{
    try {
        Close();
    } catch (...) {
    }
}

void TDatabase::fail(const QString& message) const
{
    throw EDatabaseError(message);
}

void TDatabase::checkThread() const
{
    if (QThread::currentThread() != thread())
        fail(QStringLiteral("La conexión a la base de datos solo se puede usar en el hilo que la creó"));
}

void TDatabase::SetDriverName(const QString& name)
{
    if (m_connected)
        fail(QStringLiteral("No se puede cambiar el controlador de una conexión abierta"));
    m_driverName = name;
    if (m_recording && kind() != Kind::MSSQL && kind() != Kind::ORA)
        m_recording = false;
}

TDatabase::Kind TDatabase::kind() const
{
    const QString d = m_driverName.trimmed().toUpper();
    if (d == QLatin1String("SQLITE"))
        return Kind::SQLite;
    if (d == QLatin1String("PG"))
        return Kind::PG;
    if (d == QLatin1String("MSSQL"))
        return Kind::MSSQL;
    if (d == QLatin1String("ORA"))
        return Kind::ORA;
    return Kind::Unknown;
}

QString TDatabase::Param(const QString& name) const
{
    return m_params.value(name.toLower());
}

void TDatabase::SetParam(const QString& name, const QString& value)
{
    m_params.insert(name.toLower(), value);
}

void TDatabase::SetFromSpec(const QString& spec)
{
    const sql::Address a = sql::parseAddress(spec);
    if (a.kind == sql::Address::Sqlite) {
        SetDriverName(QStringLiteral("SQLITE"));
        SetParam(QStringLiteral("Database"), a.path);
        return;
    }
    SetDriverName(QStringLiteral("PG"));
    SetParam(QStringLiteral("Server"), a.host);
    SetParam(QStringLiteral("Port"), QString::number(a.port));
    SetParam(QStringLiteral("User_Name"), a.user);
    SetParam(QStringLiteral("Password"), a.password);
    SetParam(QStringLiteral("Database"), a.database);
}

void TDatabase::SetRecordingMode(bool on)
{
    if (m_connected)
        fail(QStringLiteral("No se puede cambiar el modo de una conexión abierta"));
    if (on && kind() != Kind::MSSQL && kind() != Kind::ORA)
        fail(QStringLiteral("El modo de registro solo existe para los controladores MSSQL y ORA"));
    m_recording = on;
}

QSqlDatabase TDatabase::qtDatabase() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void TDatabase::Open()
{
    checkThread();
    if (m_connected)
        return;
    if (!m_recording) {
        QString qtDriver;
        switch (kind()) {
        case Kind::SQLite: qtDriver = QStringLiteral("QSQLITE"); break;
        case Kind::PG: qtDriver = QStringLiteral("QPSQL"); break;
        case Kind::MSSQL:
        case Kind::ORA: qtDriver = QStringLiteral("QODBC"); break;
        case Kind::Unknown: fail(QStringLiteral("Controlador de base de datos desconocido: '%1'").arg(m_driverName));
        }
        if (!QSqlDatabase::isDriverAvailable(qtDriver))
            fail(QStringLiteral("El controlador %1 de Qt no está instalado").arg(qtDriver));
        QString err;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(qtDriver, m_connectionName);
            db.setDatabaseName(Param(QStringLiteral("Database")));
            if (kind() != Kind::SQLite) {
                if (!Param(QStringLiteral("Server")).isEmpty())
                    db.setHostName(Param(QStringLiteral("Server")));
                if (!Param(QStringLiteral("Port")).isEmpty())
                    db.setPort(Param(QStringLiteral("Port")).toInt());
                db.setUserName(Param(QStringLiteral("User_Name")));
                db.setPassword(Param(QStringLiteral("Password")));
            }
            QString options = Param(QStringLiteral("Options"));
            // Several server processes may share one SQLite file.
            if (kind() == Kind::SQLite && !options.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
                options = options.isEmpty() ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000")
                                            : options + QStringLiteral(";QSQLITE_BUSY_TIMEOUT=10000");
            db.setConnectOptions(options);
            if (!db.open())
                err = sql::errorText(db.lastError());
            else if (kind() == Kind::SQLite && !sql::registerSqliteFunctions(db))
                err = QStringLiteral("no se pudo registrar la función CHR");
            if (!err.isEmpty())
                db.close();
        }
        if (!err.isEmpty()) {
            QSqlDatabase::removeDatabase(m_connectionName);
            fail(QStringLiteral("No se pudo conectar a la base de datos: %1").arg(err));
        }
        m_connected = true;
        if (kind() == Kind::PG) {
            // Timestamps travel in UTC and are read as local time: the session's zone
            // must be the process's.
            const QByteArray zone = QTimeZone::systemTimeZoneId();
            if (!zone.isEmpty()) {
                TParams p;
                p.CreateParam(ftString, QStringLiteral("ZONE")).SetValue(QString::fromUtf8(zone));
                try {
                    sql::execute(*this, QStringLiteral("SELECT set_config('TimeZone', :ZONE, false)"), p, nullptr);
                } catch (const EDatabaseError&) {
                    // A zone the server does not know: keep the server's.
                }
            }
        }
    } else {
        m_connected = true;
    }
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            Close();
            throw;
        }
    }
}

void TDatabase::Close()
{
    if (!m_connected)
        return;
    if (m_inTransaction) {
        try {
            Rollback();
        } catch (...) {
        }
    }
    m_connected = false;
    m_inTransaction = false;
    if (m_recording)
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TDatabase::EnsureConnected()
{
    checkThread();
    if (!m_connected)
        Open();
}

void TDatabase::Record(Recorded::Kind kind, const QString& sql, const QStringList& names,
                       const QList<rtl::Variant>& values)
{
    m_recorded.append(Recorded{kind, sql, names, values});
}

void TDatabase::StartTransaction()
{
    EnsureConnected();
    if (m_inTransaction)
        fail(QStringLiteral("Ya hay una transacción activa en la conexión"));
    if (m_recording) {
        Record(Recorded::Kind::StartTransaction, QString(), {}, {});
    } else {
        QSqlDatabase db = qtDatabase();
        if (!db.transaction())
            fail(QStringLiteral("No se pudo iniciar la transacción: %1").arg(sql::errorText(db.lastError())));
    }
    m_inTransaction = true;
}

void TDatabase::Commit()
{
    checkThread();
    if (!m_inTransaction)
        fail(QStringLiteral("No hay una transacción activa en la conexión"));
    if (m_recording) {
        Record(Recorded::Kind::Commit, QString(), {}, {});
        m_inTransaction = false;
        return;
    }
    QSqlDatabase db = qtDatabase();
    if (!db.commit()) {
        const QString err = sql::errorText(db.lastError());
        db.rollback();
        m_inTransaction = false;
        fail(QStringLiteral("No se pudo confirmar la transacción: %1").arg(err));
    }
    m_inTransaction = false;
}

void TDatabase::Rollback()
{
    checkThread();
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (m_recording) {
        Record(Recorded::Kind::Rollback, QString(), {}, {});
        return;
    }
    QSqlDatabase db = qtDatabase();
    if (!db.rollback())
        fail(QStringLiteral("No se pudo deshacer la transacción: %1").arg(sql::errorText(db.lastError())));
}

int TDatabase::ExecSQL(const QString& sqlText, const QList<rtl::Variant>& values)
{
    const sql::ParsedSql parsed = sql::parse(sqlText);
    if (values.size() > parsed.names.size())
        fail(QStringLiteral("La sentencia tiene %1 parámetros y se dieron %2 valores")
                 .arg(parsed.names.size())
                 .arg(values.size()));
    TParams params;
    for (int i = 0; i < parsed.names.size(); ++i) {
        TParam& p = params.CreateParam(ftUnknown, parsed.names[i]);
        if (i < values.size())
            p.SetValue(values[i]);
    }
    return sql::execute(*this, sqlText, params, nullptr);
}

int TDatabase::ExecSQL(const QString& sqlText, const TParams& params)
{
    return sql::execute(*this, sqlText, params, nullptr);
}

std::unique_ptr<TDatabase> TDatabase::CloneConnection(QObject* parent) const
{
    auto db = std::make_unique<TDatabase>(parent);
    db->m_driverName = m_driverName;
    db->m_params = m_params;
    db->m_recording = m_recording;
    db->AfterConnect = AfterConnect;
    return db;
}

} // namespace data
