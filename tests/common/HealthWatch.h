#pragma once
// A Watch of a server's health (the standard gRPC health service) on a connection of
// its own: what a balancer that keeps its connection sees, SERVING first, then each
// change, until the stream ends. A stop closes the port at once, so only a watch opened
// before it sees the NOT_SERVING of a drain.
#include <QString>
#include <grpcpp/client_context.h>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class HealthWatch
{
public:
    explicit HealthWatch(const QString& address);
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

    // The statuses received so far (grpc::health::v1::HealthCheckResponse::ServingStatus).
    std::vector<int> seen() const;
    bool sawNotServing() const;

private:
    grpc::ClientContext m_ctx;
    mutable std::mutex m_mutex;
    std::vector<int> m_seen;
    std::thread m_thread;
};

} // namespace testsupport
