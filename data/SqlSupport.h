#pragma once
// Statement parameters, binding and reading results; and the helpers every connection
// to the host database shares, this layer's and the server's: addresses, error texts,
// the functions SQLite lacks and values read back.
#include "data/Database.h"
#include "data/Field.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

namespace data::sql {

struct ParsedSql
{
    QString positional;      // the text with every :NAME replaced by ?
    QStringList names;       // distinct names in order of first appearance
    QList<int> placeholders; // for every ?, the index of its name
};

// :NAME outside quotes and comments; "::" (a cast) and ":=" are not parameters.
ParsedSql parse(const QString& text);

struct ResultSet
{
    QList<TFieldDef> defs;
    QList<QList<rtl::Variant>> rows;
};

// Runs text on db with the values of params (by name), always bound. result, when
// given, receives the rows of a SELECT. Answers the rows affected.
// onError runs after a failure while the statement still exists (on PostgreSQL a
// statement can only be freed once an aborted transaction has been repaired).
int execute(TDatabase& db, const QString& text, const TParams& params, ResultSet* result,
            const std::function<void()>& onError = {});

// A database address: "sqlite:PATH" or postgresql://user:password@host:port/database
// (also postgres://). The host is required; the port defaults to 5432 and the database
// to "postgres". EDatabaseError with a Spanish text that never repeats the address, which
// may hold a password.
struct Address
{
    enum Kind { Sqlite, Postgres };
    Kind kind = Sqlite;
    QString path; // SQLite
    QString host, user, password, database;
    int port = 5432;
};
Address parseAddress(const QString& spec);

// The text of a failed connection or statement: the database's own words, else the
// driver's.
QString errorText(const QSqlError& e);

// Registers on an open SQLite connection the functions the statements written for the
// other databases use: CHR(n), the character of code point n; NULL for NULL, an error
// for 0, a surrogate or a code beyond U+10FFFF, as PostgreSQL answers. False when the
// connection has no SQLite handle or the registration fails.
bool registerSqliteFunctions(const QSqlDatabase& db);

// A value read from the database as a variant for a column of type t. NULL is Null;
// dates arrive as Qt dates or, from SQLite, as ISO text ('T' or a blank before the
// time); numbers a driver hands over as text are in the C locale. EDatabaseError for a
// value that is not the date or number t says.
rtl::Variant variantFromSql(const QVariant& value, TFieldType t);

} // namespace data::sql
