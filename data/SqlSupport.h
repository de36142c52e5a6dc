#pragma once
// Inside the data layer: statement parameters, binding and reading results.
#include "data/Database.h"
#include "data/Field.h"
#include <QSqlQuery>
#include <functional>

namespace data::sql {

struct ParsedSql
{
    QString positional;   // the text with every :NAME replaced by ?
    QStringList names;    // distinct names in order of first appearance
    QList<int> placeholders;     // for every ?, the index of its name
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

} // namespace data::sql
