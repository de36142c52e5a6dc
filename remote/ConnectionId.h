#pragma once
// The id a client connection sends on every call (kConnectionKey). The server binds a
// session to it, with the token: it must not be guessable, so it carries at least 128
// random bits, and the server refuses an id whose text cannot hold that many.
#include <QString>

namespace remote {

// A new id: 128 bits from the system's random source, as 32 hex digits.
QString newConnectionId();

// Whether the text can hold 128 bits: at least 32 hex digits (dashes between them
// allowed, as a UUID is written), or at least 22 characters of the base64url alphabet
// when other letters of it appear; at most 128 characters. Anything else is refused.
bool isStrongConnectionId(const QString& id);

// What a login with no id, or a refused one, is answered.
QString connectionIdRefusedText();

} // namespace remote
