#include "server/auth/Digest.h"
#include <QByteArray>
#include <sodium.h>

namespace server {

QString textDigest(const QString& text)
{
    const QByteArray in = text.toUtf8();
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(in.constData()),
                       static_cast<unsigned long long>(in.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

} // namespace server
