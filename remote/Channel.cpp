/*
 * Turns a server name into a gRPC channel: the local server through a registered provider, a unix
 * socket, or host and port with or without TLS. createChannel tries these in that order and reads
 * the TLS settings only for the last. Bad names, unreadable files and a missing local server are
 * raised as EOleException with a gRPC status code. The provider is shared by all threads and is
 * reached only under its mutex.
 */
#include "remote/Channel.h"
#include "remote/OleException.h"
#include <QFile>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <mutex>

namespace remote {

namespace {

std::mutex g_providerMutex;
InProcessChannelProvider g_provider;

// Returns the whole file as bytes. The text in what names the file's role in the error message.
std::string readPem(const QString& path, const char* what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EOleException(
            QStringLiteral("No se pudo leer el %1 para TLS «%2»: %3").arg(QLatin1String(what), path, f.errorString()),
            grpc::StatusCode::FAILED_PRECONDITION);
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

QString envOr(const QString& value, const char* name)
{
    // A value set in the program wins; the environment variable only fills an empty one.
    return value.isEmpty() ? qEnvironmentVariable(name) : value;
}

} // namespace

void setInProcessChannelProvider(InProcessChannelProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

bool hasInProcessChannelProvider()
{
    std::lock_guard lock(g_providerMutex);
    return bool(g_provider);
}

TlsSettings TlsSettings::withEnvironment() const
{
    // Builds a new object, so the caller's settings stay as they were.
    TlsSettings t;
    t.caFile = envOr(caFile, "ZALMOR_TLS_CA");
    t.certFile = envOr(certFile, "ZALMOR_TLS_CERT");
    t.keyFile = envOr(keyFile, "ZALMOR_TLS_KEY");
    t.targetName = envOr(targetName, "ZALMOR_TLS_TARGET_NAME");
    return t;
}

void setTransportArguments(grpc::ChannelArguments& args)
{
    // -1 lifts gRPC's limit on message size, which for received messages is 4 MB by default.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    // Without the bandwidth probe the window would grow to whatever the wire can fill.
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    // With the probe off, this fixes the read-ahead of a stream at 16 × 1024 × 1024 = 16777216
    // bytes.
    args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 16 * 1024 * 1024);
}

bool isLocalComputerName(const QString& computerName)
{
    const QString n = computerName.trimmed();
    // An empty name counts as local, as does "LOCAL" with spaces around it.
    return n.isEmpty() || n.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0;
}

std::shared_ptr<grpc::Channel> createChannel(const QString& computerName, const TlsSettings& tlsIn)
{
    const QString name = computerName.trimmed();
    if (isLocalComputerName(name)) {
        InProcessChannelProvider provider;
        {
            std::lock_guard lock(g_providerMutex);
            // Copied under the lock and called outside it: the mutex is not recursive, so a
            // provider that used the functions above would otherwise block itself, and a slow one
            // would hold up other threads.
            provider = g_provider;
        }
        if (!provider)
            throw EOleException(QStringLiteral("Este programa no incluye un servidor de aplicaciones local: "
                                               "indique el servidor (máquina:puerto o unix:RUTA)"),
                                grpc::StatusCode::UNAVAILABLE);
        std::shared_ptr<grpc::Channel> channel = provider();
        if (!channel)
            throw EOleException(QStringLiteral("El servidor de aplicaciones local no está disponible"),
                                grpc::StatusCode::UNAVAILABLE);
        return channel;
    }

    grpc::ChannelArguments args;
    setTransportArguments(args);

    if (name.startsWith(QLatin1String("unix:"))) {
        // The prefix has 5 characters, so a name no longer than that has no path.
        if (name.size() <= 5)
            throw EOleException(QStringLiteral("Falta la ruta del socket en «%1»").arg(name),
                                grpc::StatusCode::INVALID_ARGUMENT);
        return grpc::CreateCustomChannel(name.toStdString(), grpc::InsecureChannelCredentials(), args);
    }

    // host:port, with the host possibly a bracketed IPv6 address.
    const int colon = int(name.lastIndexOf(QLatin1Char(':')));
    bool portOk = false;
    // The last colon separates the port: "srv:5000" has it at index 3 and gives 5000. A name with
    // no colon or starting with its only colon keeps port 0 and is refused below, as is
    // "srv:70000", which is above 65535.
    const int port = colon > 0 ? name.mid(colon + 1).toInt(&portOk) : 0;
    if (colon <= 0 || !portOk || port <= 0 || port > 65535 || name.contains(QLatin1Char(' ')))
        throw EOleException(QStringLiteral("Nombre de servidor no válido «%1»: se espera máquina:puerto, "
                                           "unix:RUTA o local")
                                .arg(computerName),
                            grpc::StatusCode::INVALID_ARGUMENT);

    // Merged before enabled() is asked, so the decision also sees the values from the environment.
    const TlsSettings tls = tlsIn.withEnvironment();
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (tls.enabled()) {
        grpc::SslCredentialsOptions ssl;
        // Without an authority file, gRPC falls back on its default root certificates.
        if (!tls.caFile.isEmpty())
            ssl.pem_root_certs = readPem(tls.caFile, "certificado de autoridad");
        if (!tls.certFile.isEmpty()) {
            // A client certificate is of no use without its private key, so this fails here with a
            // clear message and not later in the handshake.
            if (tls.keyFile.isEmpty())
                throw EOleException(
                    QStringLiteral("Falta la clave privada del certificado de cliente «%1»").arg(tls.certFile),
                    grpc::StatusCode::FAILED_PRECONDITION);
            ssl.pem_cert_chain = readPem(tls.certFile, "certificado de cliente");
            ssl.pem_private_key = readPem(tls.keyFile, "archivo de clave privada");
        }
        if (!tls.targetName.isEmpty())
            args.SetSslTargetNameOverride(tls.targetName.toStdString());
        creds = grpc::SslCredentials(ssl);
    } else {
        creds = grpc::InsecureChannelCredentials();
    }
    // gRPC connects lazily, so a server that cannot be reached shows up at the first call and not
    // here.
    return grpc::CreateCustomChannel(name.toStdString(), creds, args);
}

} // namespace remote
