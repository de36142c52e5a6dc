#pragma once
// What the server keeps in place of a secret or of a text someone typed: its BLAKE2b
// digest of 32 bytes, as 64 lower-case hex digits.
#include <QString>

namespace server {

QString textDigest(const QString& text);

} // namespace server
