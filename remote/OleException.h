#pragma once
// The error of the COM layer: a call to the application server that failed as a call
// (no login, unknown method, wrong arguments, server fault, server unreachable). Its
// message is the server's Spanish text; code() is the gRPC status.
#include "rtl/Exceptions.h"
#include <grpcpp/support/status_code_enum.h>

namespace remote {

class EOleException : public rtl::Exception
{
public:
    EOleException(const QString& message, grpc::StatusCode code = grpc::StatusCode::UNKNOWN)
        : rtl::Exception(message), m_code(code)
    {
    }
    grpc::StatusCode code() const noexcept { return m_code; }
    // The call failed in transport (no server there, or the connection closed under
    // it), not with the server's answer: the same call may reach a server later.
    bool connectionLost() const noexcept
    {
        return m_code == grpc::StatusCode::UNAVAILABLE || m_code == grpc::StatusCode::CANCELLED;
    }

private:
    grpc::StatusCode m_code;
};

} // namespace remote
