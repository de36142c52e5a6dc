#pragma once
// The standard gRPC health service (grpc.health.v1.Health) as a client sees it: what
// a server answers for itself, for scripts and a balancer's checks.
#include "remote/Channel.h"
#include <QString>
#include <chrono>

namespace server {

struct HealthAnswer
{
    enum Status { Serving, NotServing, Unreachable };
    Status status = Unreachable;
    // With Unreachable: why, in Spanish.
    QString why;
};

// Check of the whole server (service name ""), within `timeout`. TLS as for any
// connection (the settings, else ZALMOR_TLS_CA and the like).
HealthAnswer askHealth(const QString& address, const remote::TlsSettings& tls, std::chrono::milliseconds timeout);

} // namespace server
