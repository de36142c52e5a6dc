/*
 * Asks a server's gRPC health service once and turns the outcome into a status, or into a Spanish
 * reason when no usable answer came. RPC errors and EOleException both end up as that reason
 * instead of reaching the caller.
 */
#include "server/service/Health.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "remote/OleException.h"
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

namespace server {

// The answer starts as Unreachable and only a successful Check changes that, so each failure path
// just fills in the reason.
HealthAnswer askHealth(const QString& address, const remote::TlsSettings& tls, std::chrono::milliseconds timeout)
{
    HealthAnswer answer;
    try {
        // A local name is refused by throwing into the catch below, which makes its text the
        // reason.
        if (remote::isLocalComputerName(address))
            throw remote::EOleException(QStringLiteral("Indique la dirección del servidor (máquina:puerto o "
                                                       "unix:RUTA)"),
                                        grpc::StatusCode::INVALID_ARGUMENT);
        auto stub = grpc::health::v1::Health::NewStub(remote::createChannel(address, tls));
        grpc::ClientContext ctx;
        // The deadline is a point in time that covers connecting as well as the reply; with 500
        // ms, a silent server gives "no respondió en 500 ms".
        ctx.set_deadline(std::chrono::system_clock::now() + timeout);
        grpc::health::v1::HealthCheckRequest request;
        grpc::health::v1::HealthCheckResponse response;
        const grpc::Status st = stub->Check(&ctx, request, &response);
        if (st.ok()) {
            // Any status other than SERVING, UNKNOWN included, counts as not serving.
            answer.status = response.status() == grpc::health::v1::HealthCheckResponse::SERVING
                                ? HealthAnswer::Serving
                                : HealthAnswer::NotServing;
            return answer;
        }
        switch (st.error_code()) {
        case grpc::StatusCode::UNAVAILABLE:
            // A refused port and a failed TLS handshake look alike here: gRPC's own words tell.
            answer.why = QStringLiteral("no acepta conexiones: no está en marcha, se está deteniendo o no se pudo "
                                        "establecer la conexión segura (TLS) (%1)")
                             .arg(QString::fromStdString(st.error_message()));
            break;
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            answer.why = QStringLiteral("no respondió en %1 ms").arg(timeout.count());
            break;
        case grpc::StatusCode::UNIMPLEMENTED:
            answer.why = QStringLiteral("no ofrece el servicio de estado grpc.health.v1.Health");
            break;
        default: answer.why = QString::fromStdString(st.error_message());
        }
    } catch (const remote::EOleException& e) {
        answer.why = e.message();
    }
    return answer;
}

} // namespace server
