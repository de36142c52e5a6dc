#pragma once
// Statements both ends of the wire agree on: the movement statement the module sends to
// the provider "DtsPNmItzor" and to procesar, with its columns, and the three DELETEs of
// the log and registry cleanup. The module builds its texts from these; the server
// recognises a client's text against them and then runs its own copy.
#include "data/FieldTypes.h"
#include <QString>
#include <QStringList>

namespace remote {

// Lines 1 to 15 of the movement statement: the columns, the joins and the date range
// (:PDTFEC_INIC, :PDTFEC_FINA).
QStringList movementHeadLines();
// The accounting types chosen, in their fixed order: payroll "N", social security "S",
// parafiscal "A", provisions "P".
QStringList movementTypeCodes(bool nomina, bool segSoc, bool parafis, bool provis);
// Line 16 for those codes, each quoted: "AND D.TIP_CONT IN ('N','P')".
QString movementTypeLine(const QStringList& codes);
// The four grouping lines. Read exactly as they stand, lower-case alias and repeated
// D.NAT_TRAN included.
QStringList movementGroupingLines();

// The statement's columns, in its order (also the interface file's).
enum class MovementColumn {
    COD_EMPR,
    FEC_PROC,
    COD_EMSE,
    NRO_DOCU,
    COD_CLAV,
    COD_CUEN,
    COD_CCOS,
    CAM_ADI1,
    COD_CONC,
    TIP_CONT,
    NAT_TRAN,
    OBS_ERVA,
    COD_TREL,
    NOM_CUEN,
    VAL_TRAN,
    INI_EMPR,
    CCO_RELA
};
inline constexpr int kMovementColumnCount = 17;

// A column as the provider declares it: its name, field type and size (texts only).
struct MovementColumnDef
{
    const char* name;
    data::TFieldType type;
    int size;
};
inline constexpr MovementColumnDef kMovementColumns[kMovementColumnCount] = {
    {"COD_EMPR", data::ftSmallint, 0},   {"FEC_PROC", data::ftDateTime, 0},   {"COD_EMSE", data::ftSmallint, 0},
    {"NRO_DOCU", data::ftFixedChar, 20}, {"COD_CLAV", data::ftFixedChar, 15}, {"COD_CUEN", data::ftFixedChar, 30},
    {"COD_CCOS", data::ftSmallint, 0},   {"CAM_ADI1", data::ftFixedChar, 30}, {"COD_CONC", data::ftSmallint, 0},
    {"TIP_CONT", data::ftFixedChar, 1},  {"NAT_TRAN", data::ftFixedChar, 1},  {"OBS_ERVA", data::ftFixedChar, 250},
    {"COD_TREL", data::ftFixedChar, 30}, {"NOM_CUEN", data::ftFixedChar, 60}, {"VAL_TRAN", data::ftFloat, 0},
    {"INI_EMPR", data::ftFixedChar, 10}, {"CCO_RELA", data::ftString, 100},
};
constexpr const MovementColumnDef& movementColumn(MovementColumn column)
{
    return kMovementColumns[int(column)];
}

// The cleanup's DELETEs, each sent as one line. Their parameters in order: the company
// (:PSM_COD_EMPR), the session (:PIN_RMT_LOGP, the registry's :PIN_RMT_IPRO), the user
// (:PST_COD_USUA) and the program (:PST_COD_PROG).
inline const QString kDeleteLogDetail = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
inline const QString kDeleteLogHeader = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
inline const QString kDeleteRegistry = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

} // namespace remote
