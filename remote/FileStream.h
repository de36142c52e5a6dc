#pragma once
// What the client, the server and the bridge agree on for ReadFile and WriteFile.
//
// ReadFile announces the file's size in the initial metadata kFileSizeKey and then sends
// it in chunks of kFileChunkBytes. A refusal of the handler (the texts and statuses of
// "GetFile") ends the call with a non-OK status whose message is the Spanish text and
// the handler's status in the trailing metadata kFileStatusKey; a status without that
// key is a failure of the call itself. WriteFile's sender announces the size the same
// way, in its request metadata, and the server keeps nothing that does not add up to it.
#include "remote/itzor.grpc.pb.h"
#include <QtGlobal>
#include <functional>

namespace remote {

inline constexpr qint64 kFileChunkBytes = 1024 * 1024;
inline constexpr char kFileSizeKey[] = "x-itzor-file-size";
inline constexpr char kFileStatusKey[] = "x-itzor-status";

// The sending half of a WriteFile call on `stub`: `next` fills each chunk in turn (and
// answers false at the end), the next one read while the last one travels. Stops as soon
// as the server has answered, which it may do before reading everything (a refusal):
// `reply` and the returned status are then the server's. An error raised by `next`
// cancels the call and propagates.
grpc::Status sendFileChunks(zalmor::remote::v1::AppServer::Stub& stub, grpc::ClientContext& ctx,
                            const std::function<bool(zalmor::remote::v1::FileChunk& chunk)>& next,
                            zalmor::remote::v1::FileReply& reply);

} // namespace remote
