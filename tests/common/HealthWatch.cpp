/*
 * Gathers health statuses on a background thread that blocks in Read and appends under a mutex,
 * while callers get copies of the list. Destroying the object cancels the call, which ends that
 * thread.
 */
#include "tests/common/HealthWatch.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include <grpcpp/grpcpp.h>
#include <algorithm>

namespace testsupport {

HealthWatch::HealthWatch(const QString& address)
{
    auto stub = grpc::health::v1::Health::NewStub(
        grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()));
    // The stub is local to the constructor, so the lambda takes it over to keep it alive for the
    // thread.
    m_thread = std::thread([this, stub = std::shared_ptr<grpc::health::v1::Health::Stub>(std::move(stub))] {
        grpc::health::v1::HealthCheckRequest request;
        auto reader = stub->Watch(&m_ctx, request);
        grpc::health::v1::HealthCheckResponse response;
        while (reader->Read(&response)) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(response.status());
        }
        reader->Finish();
    });
}

HealthWatch::~HealthWatch()
{
    // Without the cancel, join would wait for as long as the server keeps the stream open.
    m_ctx.TryCancel();
    m_thread.join();
}

std::vector<int> HealthWatch::seen() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

bool HealthWatch::sawNotServing() const
{
    const std::vector<int> s = seen();
    return std::count(s.begin(), s.end(), int(grpc::health::v1::HealthCheckResponse::NOT_SERVING)) > 0;
}

} // namespace testsupport
