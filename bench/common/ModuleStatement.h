#pragma once
// The movement statement as the module sends it, for one company and in the order of its
// documents: what a user's own tool runs for the rows of the preview and of the file,
// whatever equivalent the server runs in its place.
#include "remote/WireStatements.h"
#include "server/db/Statements.h"
#include <QStringList>

namespace bench {

inline QString moduleStatement(const server::statements::MovementTypes& types, qint32 company)
{
    QStringList lines = remote::movementHeadLines();
    lines << remote::movementTypeLine(types.codes());
    lines << QStringLiteral("AND D.COD_EMPR = %1").arg(company);
    lines << remote::movementGroupingLines();
    lines << QStringLiteral("ORDER BY D.COD_EMPR,D.FEC_PROC,D.NRO_DOCU,D.NAT_TRAN,D.COD_CUEN,D.COD_TREL,D.COD_CONC,"
                            "D.COD_CCOS,D.COD_CLAV");
    return lines.join(QLatin1Char('\n'));
}

} // namespace bench
