#pragma once
// The only statements the server runs for a client: it recognises the client's text
// line by line and then runs its own copy, with the values bound. Nothing the client
// sends is ever spliced into SQL.
#include "data/ProviderClient.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace server::statements {

// The text split into lines at CR LF or LF; one final line end is not an extra line.
QStringList splitLines(const QString& text);

// The accounting types of a recognised movement statement, in their fixed order
// (payroll "N", social security "S", parafiscal "A", provisions "P").
struct MovementTypes
{
    bool nomina = false, segSoc = false, parafis = false, provis = false;
    QStringList codes() const;
};

// The movement statement as the client sends it: lines 1 to 16 of the canonical text,
// a type list that is a non-empty subset of 'N','S','A','P' in that order, and the
// four grouping lines exactly once. Nothing else is recognised.
std::optional<MovementTypes> recogniseMovement(const QString& text);
// The canonical client text for the types (every line followed by CR LF), as the
// movement data module builds it before opening.
QString canonicalMovementText(const MovementTypes& types);

// The server's copy: the same grouped query for the types, with the date range bound
// as :PDTFEC_INIC and :PDTFEC_FINA; limited to one company (the server's own integer:
// the company the caller works on). ordered adds an ORDER BY on company, date and
// document so rows of one document come together (then nature, account, third party,
// concept, cost centre, key and the other columns), sorting once.
QString movementSql(const MovementTypes& types, qint32 company, bool ordered);
// How many rows that query gives, counted with less work than it: the same movements
// and joins, grouped by the columns that tell its groups apart. The company's own
// columns are one value in every row (one company, one GN_EMPRE row by its key), so
// they are left out; the columns that differ most between groups come first, so the
// database's sort compares less of each row; no sum.
QString movementCountSql(const MovementTypes& types, qint32 company);
// Whether that query has any row: the same movements, neither grouped nor ordered, at
// most one row (a group exists wherever a movement does).
QString movementExistsSql(const MovementTypes& types, qint32 company);
// The fields of the movement rows, in the statement's column order.
QList<data::ProviderField> movementFields();
// A bound of the movement range: a date (days since 1899-12-30) of the years 1 to 9999.
// Anything else (NaN, infinite, far out) has no calendar date to filter on or to put
// in a file name.
bool isMovementRangeDate(double date);

// The three DELETE statements of the log and registry cleanup.
enum class Cleanup { LogDetail, LogHeader, Registry };
std::optional<Cleanup> recogniseCleanup(const QString& text);
// The server's copy, with :PSM_COD_EMPR, the session parameter, :PST_COD_USUA and
// :PST_COD_PROG; sessionParam names the second parameter.
QString cleanupSql(Cleanup which);
QString cleanupSessionParam(Cleanup which);

// The four territory statements of the general library.
enum class Territory { Paises, Departamentos, Municipios, Localidades };
std::optional<Territory> recogniseTerritory(const QString& text);
QString territorySql(Territory which);
QList<data::ProviderField> territoryFields(Territory which);

} // namespace server::statements
