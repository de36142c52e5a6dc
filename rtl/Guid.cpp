/*
 * Makes GUID texts with Qt's generator and checks for the same braced, upper-case shape, so
 * lower-case hexadecimal does not match.
 */
#include "Guid.h"
#include <QRegularExpression>
#include <QUuid>

namespace rtl {

QString CreateGuidString()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

bool IsGuidString(const QString& s)
{
    static const QRegularExpression re(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    return re.match(s).hasMatch();
}

} // namespace rtl
