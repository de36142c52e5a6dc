/*
 * Creates or completes the database schema from an SQL script embedded as a Qt resource, one for
 * SQLite and one for PostgreSQL. The script is cut into statements that run one by one in a single
 * transaction, followed by two column additions for older databases, so a failure reported as
 * rtl::Exception rolls everything back.
 */
#include "server/db/Database.h"
#include "server/db/Schema.h"
#include "rtl/Exceptions.h"
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

namespace server {

namespace {

// Statements of a script: separated by a ';' at the end of a line; "--" comments dropped.
QStringList scriptStatements(const QString& script)
{
    QStringList out;
    QString current;
    for (const QString& raw : script.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        // The raw line keeps its newline, so a "--" remark after code ends there and doesn't
        // swallow the next line. A line such as "x; -- note" doesn't end in ';', so its statement
        // runs on into the following lines.
        current += raw + QLatin1Char('\n');
        if (line.endsWith(QLatin1Char(';'))) {
            current = current.trimmed();
            current.chop(1);
            out << current;
            current.clear();
        }
    }
    // A last statement without a closing ';' still counts.
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

} // namespace

void createSchema(Database& db)
{
    const QString path = db.isSqlite() ? QStringLiteral(":/server/schema/sqlite.sql")
                                       : QStringLiteral(":/server/schema/postgres.sql");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("Falta el esquema de la base de datos en el servidor (%1)").arg(path));
    const QStringList statements = scriptStatements(QString::fromUtf8(f.readAll()));

    QSqlDatabase conn = db.connection();
    if (!conn.transaction())
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la transacción del esquema"));
    try {
        QSqlQuery q = db.query();
        for (const QString& s : statements)
            Database::exec(q, s);
        // Sessions of a database made before they were bound to their connection and
        // expired: the columns are added; such old sessions are no longer accepted.
        const QSqlRecord sessions = conn.record(db.isSqlite() ? QStringLiteral("GN_SESIO")
                                                              : QStringLiteral("gn_sesio"));
        // contains() ignores letter case, so PostgreSQL's lower-case has_conx matches too.
        if (!sessions.contains(QStringLiteral("HAS_CONX")))
            Database::exec(q, QStringLiteral("ALTER TABLE GN_SESIO ADD COLUMN HAS_CONX CHAR(64)"));
        if (!sessions.contains(QStringLiteral("FEC_USO")))
            Database::exec(q, QStringLiteral("ALTER TABLE GN_SESIO ADD COLUMN FEC_USO TIMESTAMP"));
        // Releases the statement before the commit, since SQLite can refuse to commit while one is
        // still active.
        q = QSqlQuery();
        if (!conn.commit())
            throw rtl::Exception(QStringLiteral("No se pudo guardar el esquema de la base de datos"));
    } catch (const rtl::Exception& e) {
        // A failed commit also lands here, so its message gets the same prefix.
        conn.rollback();
        throw rtl::Exception(QStringLiteral("Error al crear el esquema: %1").arg(e.message()));
    }
}

} // namespace server
