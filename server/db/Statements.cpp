/*
 * Turns a client's statement text into a small value (a set of accounting types or an enumerator)
 * and that value into the SQL to run. A caller first passes the text to a recognise function,
 * where an empty optional means the text is unknown, and then gives the result to the matching SQL
 * and field functions. Movement and cleanup texts come from the remote definitions, while the
 * territory texts are kept here. Nothing is remembered between calls, so the caller carries the
 * recognised value along.
 */
#include "server/db/Statements.h"
#include "remote/WireStatements.h"
#include "rtl/DateTime.h"
#include <cmath>

namespace server::statements {

namespace {

// Recognising and building both go through this function, so they agree on how a type list is
// written.
QString typeLine(const MovementTypes& t)
{
    return remote::movementTypeLine(t.codes());
}

// Every non-empty subset of the four codes in their fixed order, as its line.
std::optional<MovementTypes> typesFromLine(const QString& line)
{
    // Instead of parsing the list, each possible line is built and compared whole. Starting at 1
    // leaves out the empty set; mask 5, for example, is nomina with parafis. Another order or
    // spacing matches none.
    for (int mask = 1; mask < 16; ++mask) {
        MovementTypes t;
        t.nomina = mask & 1;
        t.segSoc = mask & 2;
        t.parafis = mask & 4;
        t.provis = mask & 8;
        if (typeLine(t) == line)
            return t;
    }
    return std::nullopt;
}

// These four are compared character by character with the client's text. The doubled blanks and
// lower case are part of them, so tidying one would make its statement unknown.
const QString kPaises = QStringLiteral("select * from gn_paise");
const QString kDptos = QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0");
const QString kMpios = QStringLiteral(
    "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0");
const QString kLocas = QStringLiteral(
    "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0");

// A statement that the client sends as one line (with or without its line end).
bool isSingleLine(const QString& text, const QString& canonical)
{
    // A single final line end disappears in splitLines, but a blank line after it counts as a
    // second line and fails. Empty text gives no lines, and the size test keeps first() from being
    // called on it.
    const QStringList lines = splitLines(text);
    return lines.size() == 1 && lines.first() == canonical;
}

data::ProviderField field(const char* name, const char* type, int size = 0)
{
    return data::ProviderField{QString::fromLatin1(name), QString::fromLatin1(type), size};
}

// The movements of the types and the company, from the FROM line on, after `select`.
QStringList movementBodyLines(const QString& select, const MovementTypes& types, qint32 company)
{
    QStringList lines{select};
    // Drops the first four head lines, which hold the column list that `select` replaces. If lines
    // are added to or removed from that list, this number must follow.
    lines << remote::movementHeadLines().mid(4);
    lines << typeLine(types);
    // The one value written into the text instead of bound; being an integer, it can add nothing
    // but a number.
    lines << QStringLiteral("AND D.COD_EMPR = %1").arg(company);
    return lines;
}

} // namespace

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n'))
            continue;
        qsizetype end = i;
        // A CR is removed only just before an LF; anywhere else it stays in the line. The start
        // test keeps an empty line from taking a character of the line before.
        if (end > start && text.at(end - 1) == QLatin1Char('\r'))
            --end;
        lines << text.mid(start, end - start);
        start = i + 1;
    }
    // Text ending in a line end leaves start at the size, so no empty line is added: "a\r\nb" and
    // "a\r\nb\r\n" both give two lines.
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

QStringList MovementTypes::codes() const
{
    return remote::movementTypeCodes(nomina, segSoc, parafis, provis);
}

std::optional<MovementTypes> recogniseMovement(const QString& text)
{
    const QStringList lines = splitLines(text);
    const QStringList head = remote::movementHeadLines();
    const QStringList grouping = remote::movementGroupingLines();
    // The exact count is checked first, so the indexes below stay in range and extra lines at the
    // end are refused.
    if (lines.size() != head.size() + 1 + grouping.size())
        return std::nullopt;
    for (int i = 0; i < head.size(); ++i)
        if (lines.at(i) != head.at(i))
            return std::nullopt;
    // The type list is the only line that may vary; it sits between the head and the grouping.
    const std::optional<MovementTypes> types = typesFromLine(lines.at(head.size()));
    if (!types)
        return std::nullopt;
    for (int i = 0; i < grouping.size(); ++i)
        if (lines.at(head.size() + 1 + i) != grouping.at(i))
            return std::nullopt;
    return types;
}

QString canonicalMovementText(const MovementTypes& types)
{
    QStringList lines = remote::movementHeadLines();
    lines << typeLine(types);
    lines << remote::movementGroupingLines();
    QString text;
    // The last line gets its CR LF too, which splitLines drops again when the text is recognised.
    for (const QString& l : std::as_const(lines))
        text += l + QStringLiteral("\r\n");
    return text;
}

QString movementSql(const MovementTypes& types, qint32 company, bool ordered)
{
    QStringList lines = remote::movementHeadLines();
    lines << typeLine(types);
    lines << QStringLiteral("AND D.COD_EMPR = %1").arg(company);
    // Without an order the grouping stays as the client wrote it, and only the company condition
    // is added.
    if (!ordered) {
        lines << remote::movementGroupingLines();
        return lines.join(QLatin1Char('\n'));
    }
    // The same groups, the order's columns first and the order taking every grouping
    // column: the database sorts once for both, where grouping and then ordering by the
    // document sorted twice. The rest of the columns, in the grouping's order, settle
    // what the document's order leaves tied.
    const QString columns = QStringLiteral("D.COD_EMPR,D.FEC_PROC,D.NRO_DOCU,D.NAT_TRAN,D.COD_CUEN,D.COD_TREL,"
                                           "D.COD_CONC,D.COD_CCOS,D.COD_CLAV,E.COD_EMSE,D.CAM_ADI1,D.TIP_CONT,"
                                           "D.OBS_ERVA,F.NOM_CUEN,E.INI_EMPR,D.CCO_RELA");
    lines << QStringLiteral("GROUP BY ") + columns << QStringLiteral("ORDER BY ") + columns;
    return lines.join(QLatin1Char('\n'));
}

QString movementCountSql(const MovementTypes& types, qint32 company)
{
    // The parenthesis opened here is closed by ") T" in the grouping line below. Each group yields
    // one row holding 1, and the outer query counts them.
    QStringList lines = movementBodyLines(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1"), types, company);
    // Thirteen of the sixteen grouping columns; COD_EMPR, COD_EMSE and INI_EMPR are those left
    // out. A new grouping column that can split a group has to come here too, or the count falls
    // short of the rows.
    lines << QStringLiteral("GROUP BY D.COD_TREL,D.NRO_DOCU,D.OBS_ERVA,D.COD_CONC,D.COD_CUEN,D.FEC_PROC,D.COD_CLAV,"
                            "D.COD_CCOS,D.CAM_ADI1,D.TIP_CONT,D.NAT_TRAN,F.NOM_CUEN,D.CCO_RELA) T");
    return lines.join(QLatin1Char('\n'));
}

QString movementExistsSql(const MovementTypes& types, qint32 company)
{
    QStringList lines = movementBodyLines(QStringLiteral("SELECT 1"), types, company);
    lines << QStringLiteral("LIMIT 1");
    return lines.join(QLatin1Char('\n'));
}

QList<data::ProviderField> movementFields()
{
    QList<data::ProviderField> fields;
    // Names, types and sizes come from the remote column table, so its order must follow the
    // select list.
    for (const remote::MovementColumnDef& c : remote::kMovementColumns)
        fields.append({QString::fromLatin1(c.name), data::FieldTypeToProviderName(c.type), c.size});
    return fields;
}

std::optional<Cleanup> recogniseCleanup(const QString& text)
{
    if (isSingleLine(text, remote::kDeleteLogDetail))
        return Cleanup::LogDetail;
    if (isSingleLine(text, remote::kDeleteLogHeader))
        return Cleanup::LogHeader;
    if (isSingleLine(text, remote::kDeleteRegistry))
        return Cleanup::Registry;
    return std::nullopt;
}

QString cleanupSql(Cleanup which)
{
    switch (which) {
    case Cleanup::LogDetail: return remote::kDeleteLogDetail;
    case Cleanup::LogHeader: return remote::kDeleteLogHeader;
    case Cleanup::Registry: return remote::kDeleteRegistry;
    }
    // Reached only by a value outside the enumeration, which gets an empty statement.
    return {};
}

QString cleanupSessionParam(Cleanup which)
{
    // Both log deletes share one session parameter; the registry has its own.
    return which == Cleanup::Registry ? QStringLiteral("PIN_RMT_IPRO") : QStringLiteral("PIN_RMT_LOGP");
}

std::optional<Territory> recogniseTerritory(const QString& text)
{
    if (isSingleLine(text, kPaises))
        return Territory::Paises;
    if (isSingleLine(text, kDptos))
        return Territory::Departamentos;
    if (isSingleLine(text, kMpios))
        return Territory::Municipios;
    if (isSingleLine(text, kLocas))
        return Territory::Localidades;
    return std::nullopt;
}

// Each select list must keep the column order of territoryFields for the same value. The server's
// texts also add an order by key, which the client's lack.
QString territorySql(Territory which)
{
    switch (which) {
    case Territory::Paises:
        // The table's columns in table order, as "select *" gives them.
        return QStringLiteral("SELECT cod_pais,nom_pais,abr_pais,ind_pais,cod_mone,act_usua,act_hora,act_esta "
                              "FROM gn_paise ORDER BY cod_pais");
    case Territory::Departamentos:
        // Department rows are those with municipality 0, so the seeded 0 row is returned as well.
        return QStringLiteral("SELECT cod_pais,cod_dpto,nom_mpio FROM gn_divip WHERE cod_mpio = 0 "
                              "ORDER BY cod_pais,cod_dpto");
    case Territory::Municipios:
        return QStringLiteral("SELECT cod_pais,cod_dpto,cod_mpio,nom_mpio FROM gn_divip "
                              "WHERE cod_mpio > 0 AND cod_loca = 0 ORDER BY cod_pais,cod_dpto,cod_mpio");
    case Territory::Localidades:
        return QStringLiteral("SELECT cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio FROM gn_divip "
                              "WHERE cod_loca > 0 ORDER BY cod_pais,cod_dpto,cod_mpio,cod_loca");
    }
    return {};
}

QList<data::ProviderField> territoryFields(Territory which)
{
    switch (which) {
    case Territory::Paises:
        return {field("COD_PAIS", "smallint"), field("NOM_PAIS", "string", 40),  field("ABR_PAIS", "string", 8),
                field("IND_PAIS", "integer"),  field("COD_MONE", "smallint"),    field("ACT_USUA", "string", 8),
                field("ACT_HORA", "datetime"), field("ACT_ESTA", "fixedchar", 1)};
    case Territory::Departamentos:
        return {field("COD_PAIS", "smallint"), field("COD_DPTO", "smallint"), field("NOM_MPIO", "string", 30)};
    case Territory::Municipios:
        return {field("COD_PAIS", "smallint"), field("COD_DPTO", "smallint"), field("COD_MPIO", "smallint"),
                field("NOM_MPIO", "string", 30)};
    case Territory::Localidades:
        return {field("COD_PAIS", "smallint"), field("COD_DPTO", "smallint"), field("COD_MPIO", "smallint"),
                field("COD_LOCA", "smallint"), field("NOM_MPIO", "string", 30)};
    }
    return {};
}

bool isMovementRangeDate(double date)
{
    static const double kFirst = rtl::EncodeDate(1, 1, 1);
    // The bound is the midnight after the last day and is excluded, so a time on 9999-12-31, such
    // as noon, still passes.
    static const double kAfterLast = rtl::EncodeDate(9999, 12, 31) + 1;
    return std::isfinite(date) && date >= kFirst && date < kAfterLast;
}

} // namespace server::statements
