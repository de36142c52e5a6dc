/*
 * Supplies the movement statement in three pieces meant to follow one another: fifteen head lines,
 * one line for the accounting types and four grouping lines, twenty in all. movementTypeCodes
 * turns four flags into codes and movementTypeLine turns those codes into the one line that
 * varies.
 */
#include "remote/WireStatements.h"

namespace remote {

QStringList movementHeadLines()
{
    // The selected columns stand in the order of MovementColumn, so a column added or moved here
    // must change there too.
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

// With only nomina and provis set the result is N, P; with no flag set it is empty.
QStringList movementTypeCodes(bool nomina, bool segSoc, bool parafis, bool provis)
{
    QStringList codes;
    if (nomina)
        codes << QStringLiteral("N");
    if (segSoc)
        codes << QStringLiteral("S");
    if (parafis)
        codes << QStringLiteral("A");
    if (provis)
        codes << QStringLiteral("P");
    return codes;
}

// codes must hold at least one entry, or nothing stands between the brackets of IN.
QString movementTypeLine(const QStringList& codes)
{
    QStringList quoted;
    for (const QString& c : codes)
        quoted << QLatin1Char('\'') + c + QLatin1Char('\'');
    return QStringLiteral("AND D.TIP_CONT IN (") + quoted.join(QLatin1Char(',')) + QLatin1Char(')');
}

QStringList movementGroupingLines()
{
    // SQL wants each selected column outside the SUM grouped, so these lines change together with
    // the head.
    static const QStringList lines = {
        QStringLiteral("GROUP BY D.COD_EMPR,D.FEC_PROC,E.COD_EMSE,D.NRO_DOCU,"),
        QStringLiteral("D.COD_CLAV,D.COD_CUEN,D.COD_CCOS,D.CAM_ADI1,"),
        QStringLiteral("D.COD_CONC,D.TIP_CONT,D.NAT_TRAN,D.OBS_ERVA,d.COD_TREL,"),
        QStringLiteral("F.NOM_CUEN,D.NAT_TRAN,E.INI_EMPR,D.CCO_RELA"),
    };
    return lines;
}

} // namespace remote
