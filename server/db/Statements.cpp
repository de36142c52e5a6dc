#include "server/db/Statements.h"
#include "rtl/DateTime.h"
#include <cmath>

namespace server::statements {

namespace {

const QStringList& movementHead()
{
    static const QStringList lines = {
        QStringLiteral("SELECT D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,"),
        QStringLiteral("D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,"),
        QStringLiteral("D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,D.COD_TREL,"),
        QStringLiteral("F.NOM_CUEN,SUM(D.VAL_TRAN) VAL_TRAN,E.INI_EMPR,D.CCO_RELA"),
        QStringLiteral("FROM NM_NCMOV D,GN_EMPRE E,NM_NCMCO F"),
        QStringLiteral("WHERE D.COD_EMPR = E.COD_EMPR"),
        QStringLiteral("AND D.COD_EMPR = F.COD_EMPR"),
        QStringLiteral("AND D.COD_CONT = F.COD_CONT"),
        QStringLiteral("AND D.COD_CUEN = F.COD_CUEN"),
        QStringLiteral("AND D.SUB_CUE1 = F.SUB_CUE1"),
        QStringLiteral("AND D.SUB_CUE2 = F.SUB_CUE2"),
        QStringLiteral("AND D.SUB_CUE3 = F.SUB_CUE3"),
        QStringLiteral("AND D.SUB_CUE4 = F.SUB_CUE4"),
        QStringLiteral("AND D.SUB_CUE5 = F.SUB_CUE5"),
        QStringLiteral("AND FEC_PROC BETWEEN :PDTFEC_INIC AND :PDTFEC_FINA"),
    };
    return lines;
}

const QStringList& movementGrouping()
{
    static const QStringList lines = {
        QStringLiteral("GROUP BY D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,"),
        QStringLiteral("D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,"),
        QStringLiteral("D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,d.COD_TREL,"),
        QStringLiteral("F.NOM_CUEN,D.NAT_TRAN,E.INI_EMPR,D.CCO_RELA"),
    };
    return lines;
}

const QString kTypeLinePrefix = QStringLiteral("AND D.TIP_CONT IN (");

QString typeLine(const MovementTypes& t)
{
    QStringList quoted;
    for (const QString& c : t.codes())
        quoted << QLatin1Char('\'') + c + QLatin1Char('\'');
    return kTypeLinePrefix + quoted.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Every non-empty subset of the four codes in their fixed order, as its line.
std::optional<MovementTypes> typesFromLine(const QString& line)
{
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

const QString kDeleteDetail = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteHeader = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kDeleteRegistry = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

const QString kPaises = QStringLiteral("select * from gn_paise");
const QString kDptos = QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0");
const QString kMpios = QStringLiteral(
    "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0");
const QString kLocas = QStringLiteral(
    "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0");

// A statement that the client sends as one line (with or without its line end).
bool isSingleLine(const QString& text, const QString& canonical)
{
    const QStringList lines = splitLines(text);
    return lines.size() == 1 && lines.first() == canonical;
}

data::ProviderField field(const char* name, const char* type, int size = 0)
{
    return data::ProviderField{QString::fromLatin1(name), QString::fromLatin1(type), size};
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
        if (end > start && text.at(end - 1) == QLatin1Char('\r'))
            --end;
        lines << text.mid(start, end - start);
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

QStringList MovementTypes::codes() const
{
    QStringList c;
    if (nomina)
        c << QStringLiteral("N");
    if (segSoc)
        c << QStringLiteral("S");
    if (parafis)
        c << QStringLiteral("A");
    if (provis)
        c << QStringLiteral("P");
    return c;
}

std::optional<MovementTypes> recogniseMovement(const QString& text)
{
    const QStringList lines = splitLines(text);
    const QStringList& head = movementHead();
    const QStringList& grouping = movementGrouping();
    if (lines.size() != head.size() + 1 + grouping.size())
        return std::nullopt;
    for (int i = 0; i < head.size(); ++i)
        if (lines.at(i) != head.at(i))
            return std::nullopt;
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
    QStringList lines = movementHead();
    lines << typeLine(types);
    lines << movementGrouping();
    QString text;
    for (const QString& l : std::as_const(lines))
        text += l + QStringLiteral("\r\n");
    return text;
}

QString movementSql(const MovementTypes& types, qint32 company, bool ordered)
{
    QStringList lines = movementHead();
    lines << typeLine(types);
    lines << QStringLiteral("AND D.COD_EMPR = %1").arg(company);
    lines << movementGrouping();
    if (ordered)
        lines << QStringLiteral("ORDER BY D.COD_EMPR,D.FEC_PROC,D.NRO_DOCU,D.NAT_TRAN,D.COD_CUEN,D.COD_TREL,"
                                "D.COD_CONC,D.COD_CCOS,D.COD_CLAV");
    return lines.join(QLatin1Char('\n'));
}

QList<data::ProviderField> movementFields()
{
    return {
        field("COD_EMPR", "smallint"),      field("FEC_PROC", "datetime"),      field("COD_EMSE", "smallint"),
        field("NRO_DOCU", "fixedchar", 20), field("COD_CLAV", "fixedchar", 15), field("COD_CUEN", "fixedchar", 30),
        field("COD_CCOS", "smallint"),      field("CAM_ADI1", "fixedchar", 30), field("COD_CONC", "smallint"),
        field("TIP_CONT", "fixedchar", 1),  field("NAT_TRAN", "fixedchar", 1),  field("OBS_ERVA", "fixedchar", 250),
        field("COD_TREL", "fixedchar", 30), field("NOM_CUEN", "fixedchar", 60), field("VAL_TRAN", "float"),
        field("INI_EMPR", "fixedchar", 10), field("CCO_RELA", "string", 100),
    };
}

std::optional<Cleanup> recogniseCleanup(const QString& text)
{
    if (isSingleLine(text, kDeleteDetail))
        return Cleanup::LogDetail;
    if (isSingleLine(text, kDeleteHeader))
        return Cleanup::LogHeader;
    if (isSingleLine(text, kDeleteRegistry))
        return Cleanup::Registry;
    return std::nullopt;
}

QString cleanupSql(Cleanup which)
{
    switch (which) {
    case Cleanup::LogDetail: return kDeleteDetail;
    case Cleanup::LogHeader: return kDeleteHeader;
    case Cleanup::Registry: return kDeleteRegistry;
    }
    return {};
}

QString cleanupSessionParam(Cleanup which)
{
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

QString territorySql(Territory which)
{
    switch (which) {
    case Territory::Paises:
        // The table's columns in table order, as "select *" gives them.
        return QStringLiteral("SELECT cod_pais,nom_pais,abr_pais,ind_pais,cod_mone,act_usua,act_hora,act_esta "
                              "FROM gn_paise ORDER BY cod_pais");
    case Territory::Departamentos:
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
    static const double kAfterLast = rtl::EncodeDate(9999, 12, 31) + 1;
    return std::isfinite(date) && date >= kFirst && date < kAfterLast;
}

} // namespace server::statements
