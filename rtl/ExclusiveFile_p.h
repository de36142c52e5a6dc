#pragma once
// Internal to rtl: the open-and-lock steps ExclusiveFile is made of, which AtomicFile
// uses for the target it holds and for its temporary file.
#include <QByteArray>
#include <QString>

namespace rtl::detail {

// A short Spanish text for an errno value.
QString errnoText(int err);
// EInOutError "No se puede abrir el archivo ...", with the reason given.
[[noreturn]] void openError(const QString& path, const QString& reason);
[[noreturn]] void inUseError(const QString& path);
// Opens without truncating and without blocking on a FIFO; only regular files qualify.
// Returns the descriptor, or -1 with `err` set (EISDIR/EINVAL for non-regular files).
int openRegular(const QByteArray& native, int flags, int& err);
// Lock held and no other writer: true. The lock stays on `fd`.
bool lockExclusive(int fd);

} // namespace rtl::detail
