#pragma once
// The server's answer to a transfer request: the handler chosen by the operation name,
// every path of the request kept inside the caller's own folder.
#include "rtl/Variant.h"
#include <QString>

namespace transfer {

// A path of a request resolved inside a user's folder, or the reason it is refused.
struct ConfinedPath
{
    QString path;  // absolute, '/' separators, no "." or ".." parts
    QString error; // empty when allowed
    bool ok() const { return error.isEmpty(); }
};

// Resolves `wirePath` (backslashes are separators; relative means inside the folder)
// against `userFolder` (absolute and canonical). Refused: a ".." part, a drive letter,
// an absolute path outside the folder, a path that leads out through a symbolic link
// (or passes a dangling one), and, unless `allowFolderItself`, the folder itself.
ConfinedPath confinePath(const QString& wirePath, const QString& userFolder, bool allowFolderItself);

// Answers one request of `Generic` for the caller whose folder is `userFolder` (created
// when missing): status 0 or 1, `response` an array whose element 0 is the error text
// followed by the handler's payload. An operation no handler serves, a request that is
// not an array, and a refused path are answered with status 1; nothing is touched then.
qint32 answerTransfer(const rtl::Variant& request, rtl::Variant& response, const QString& userFolder);

} // namespace transfer
