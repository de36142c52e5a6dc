#include "remote/FileStream.h"
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <exception>

namespace remote {

namespace {

void* tagOf(int t)
{
    return reinterpret_cast<void*>(intptr_t(t));
}

} // namespace

// Asynchronous, so that the answer is seen while a chunk is still on its way: a server
// that answers early stops reading, and some transports (the in-process one) never fail
// a send that nobody reads.
grpc::Status sendFileChunks(zalmor::remote::v1::AppServer::Stub& stub, grpc::ClientContext& ctx,
                            const std::function<bool(zalmor::remote::v1::FileChunk& chunk)>& next,
                            zalmor::remote::v1::FileReply& reply)
{
    enum { Send = 1, Finish = 2 };
    grpc::CompletionQueue cq;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncWriter<zalmor::remote::v1::FileChunk>> writer = stub.PrepareAsyncWriteFile(
        &ctx, &reply, &cq);
    writer->StartCall(tagOf(Send));
    writer->Finish(&status, tagOf(Finish));
    int pending = 2;
    bool sending = true; // one send (the start, a chunk or the close) at a time
    bool stopped = false, closed = false, answered = false;
    std::exception_ptr error;
    zalmor::remote::v1::FileChunk chunk;
    bool more = false;
    try {
        more = next(chunk);
    } catch (...) {
        error = std::current_exception();
        ctx.TryCancel();
    }
    while (pending > 0) {
        if (!sending && !stopped && !answered && !error && !closed) {
            if (more) {
                writer->Write(chunk, tagOf(Send)); // serialised here: chunk may change now
                try {
                    more = next(chunk);
                } catch (...) {
                    error = std::current_exception();
                    ctx.TryCancel();
                }
            } else {
                writer->WritesDone(tagOf(Send));
                closed = true;
            }
            sending = true;
            ++pending;
        }
        void* tag = nullptr;
        bool ok = false;
        if (!cq.Next(&tag, &ok))
            break;
        --pending;
        if (tag == tagOf(Finish)) {
            answered = true;
            if (sending)
                ctx.TryCancel(); // the send nobody reads any more
        } else {
            sending = false;
            stopped = stopped || !ok;
        }
    }
    cq.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq.Next(&tag, &ok)) {
    }
    if (error)
        std::rethrow_exception(error);
    return status;
}

} // namespace remote
