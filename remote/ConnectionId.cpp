/*
 * Draws the random text that names a client connection, and judges a received one by its alphabet
 * and length alone, since randomness itself cannot be seen in a text.
 */
#include "remote/ConnectionId.h"
#include <QByteArray>
#include <QRandomGenerator>

namespace remote {

namespace {

constexpr int kMinHexDigits = 32;
// Each character carries 6 bits: 21 of them would give 126, short of 128.
constexpr int kMinBase64Chars = 22; // 132 bits
constexpr int kMaxLength = 128;

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isBase64Url(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

} // namespace

QString newConnectionId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

bool isStrongConnectionId(const QString& id)
{
    if (id.size() > kMaxLength)
        return false;
    int hexDigits = 0;
    bool hexOnly = true;
    for (QChar c : id) {
        if (!isBase64Url(c))
            return false;
        if (isHexDigit(c))
            ++hexDigits;
        else if (c != QLatin1Char('-'))
            hexOnly = false;
    }
    // A UUID has 36 characters but 32 hex digits, and passes. 31 hex digits fail although they
    // exceed 22 characters, because a hex digit is worth 4 bits. An empty text counts as hex with
    // 0 digits and fails.
    return hexOnly ? hexDigits >= kMinHexDigits : id.size() >= kMinBase64Chars;
}

QString connectionIdRefusedText()
{
    return QStringLiteral("La conexión no envió un identificador válido (al menos 32 cifras hexadecimales "
                          "aleatorias); no se puede iniciar la sesión");
}

} // namespace remote
