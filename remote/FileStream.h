#pragma once
// What the client, the server and the bridge agree on for ReadFile and WriteFile.
//
// ReadFile announces the file's size in the initial metadata kFileSizeKey and then sends
// it in chunks of kFileChunkBytes. A refusal of the handler (the texts and statuses of
// "GetFile") ends the call with a non-OK status whose message is the Spanish text and
// the handler's status in the trailing metadata kFileStatusKey; a status without that
// key is a failure of the call itself.
#include <QtGlobal>

namespace remote {

inline constexpr qint64 kFileChunkBytes = 1024 * 1024;
inline constexpr char kFileSizeKey[] = "x-itzor-file-size";
inline constexpr char kFileStatusKey[] = "x-itzor-status";

} // namespace remote
