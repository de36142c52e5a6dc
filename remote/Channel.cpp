/*
 * Turns a server name into a gRPC channel and probes whether a server speaks TLS. A blank name or
 * "local" takes the channel from a provider function registered earlier, which is shared
 * process-wide under a mutex. Other names are parsed as unix:PATH or host:port, and for host:port
 * the TLS settings, completed from the environment, decide the credentials. Failures in choosing
 * or preparing a channel are raised as EOleException with a gRPC status code. The probe is
 * separate from channel creation: it uses a plain socket, sends a handmade ClientHello and judges
 * the first two bytes of the answer.
 */
#include "remote/Channel.h"
#include "remote/OleException.h"
#include <QFile>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <QByteArray>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote {

namespace {

// Guards g_provider; setting, testing and copying it each take this lock.
std::mutex g_providerMutex;
InProcessChannelProvider g_provider;

// Returns the file's bytes unchanged, without checking that they are PEM; what names the file's
// role in the error message.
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

// An explicit value wins; with neither a value nor the variable set, the result is empty.
QString envOr(const QString& value, const char* name)
{
    return value.isEmpty() ? qEnvironmentVariable(name) : value;
}

} // namespace

// Replaces the previous provider; passing an empty function removes it, and local names are then
// refused.
void setInProcessChannelProvider(InProcessChannelProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

// True means a provider is registered, not that it will deliver a channel: createChannel still
// raises when it returns null.
bool hasInProcessChannelProvider()
{
    std::lock_guard lock(g_providerMutex);
    return bool(g_provider);
}

// Each field falls back on its own, so a CA file given in the settings can be combined with a
// client certificate named in the environment. The original object is left unchanged.
TlsSettings TlsSettings::withEnvironment() const
{
    TlsSettings t;
    t.caFile = envOr(caFile, "ZALMOR_TLS_CA");
    t.certFile = envOr(certFile, "ZALMOR_TLS_CERT");
    t.keyFile = envOr(keyFile, "ZALMOR_TLS_KEY");
    t.targetName = envOr(targetName, "ZALMOR_TLS_TARGET_NAME");
    return t;
}

void setTransportArguments(grpc::ChannelArguments& args)
{
    // For gRPC, -1 means no limit on message size.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    // Without the bandwidth probe the window would grow to whatever the wire can fill.
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 16 * 1024 * 1024);
}

bool isLocalComputerName(const QString& computerName)
{
    const QString n = computerName.trimmed();
    return n.isEmpty() || n.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0;
}

// For socket names gRPC connects lazily, so an unreachable server shows up on the first call and
// not here; what raises here is a bad name, a missing local server or an unreadable TLS file.
std::shared_ptr<grpc::Channel> createChannel(const QString& computerName, const TlsSettings& tlsIn)
{
    const QString name = computerName.trimmed();
    if (isLocalComputerName(name)) {
        InProcessChannelProvider provider;
        {
            std::lock_guard lock(g_providerMutex);
            // Copied so that the provider runs outside the lock; one that called
            // setInProcessChannelProvider while the lock was held would deadlock.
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
    // Each connection its own TCP connection, not one shared by every channel to the same
    // address: a balancer in front of several servers then spreads a client's connections,
    // and each keeps to the server that took it.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);

    if (name.startsWith(QLatin1String("unix:"))) {
        // The prefix "unix:" is five characters, so a name of that length has no path.
        if (name.size() <= 5)
            throw EOleException(QStringLiteral("Falta la ruta del socket en «%1»").arg(name),
                                grpc::StatusCode::INVALID_ARGUMENT);
        return grpc::CreateCustomChannel(name.toStdString(), grpc::InsecureChannelCredentials(), args);
    }

    // host:port, with the host possibly a bracketed IPv6 address.
    const int colon = int(name.lastIndexOf(QLatin1Char(':')));
    bool portOk = false;
    // Splitting at the last colon keeps IPv6 intact: "[::1]:8080" splits at index 5 and gives port
    // 8080. Without a host, as in ":8080", the port stays 0 and the name is refused, as are
    // "srv:0" and "srv:70000".
    const int port = colon > 0 ? name.mid(colon + 1).toInt(&portOk) : 0;
    if (colon <= 0 || !portOk || port <= 0 || port > 65535 || name.contains(QLatin1Char(' ')))
        throw EOleException(QStringLiteral("Nombre de servidor no válido «%1»: se espera máquina:puerto, "
                                           "unix:RUTA o local")
                                .arg(computerName),
                            grpc::StatusCode::INVALID_ARGUMENT);

    const TlsSettings tls = tlsIn.withEnvironment();
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (tls.enabled()) {
        grpc::SslCredentialsOptions ssl;
        if (!tls.caFile.isEmpty())
            ssl.pem_root_certs = readPem(tls.caFile, "certificado de autoridad");
        // A client certificate needs its private key, so a certificate without one is refused
        // before either file is read.
        if (!tls.certFile.isEmpty()) {
            if (tls.keyFile.isEmpty())
                throw EOleException(
                    QStringLiteral("Falta la clave privada del certificado de cliente «%1»").arg(tls.certFile),
                    grpc::StatusCode::FAILED_PRECONDITION);
            ssl.pem_cert_chain = readPem(tls.certFile, "certificado de cliente");
            ssl.pem_private_key = readPem(tls.keyFile, "archivo de clave privada");
        }
        // The server's certificate is then checked against this name instead of the host in the
        // address.
        if (!tls.targetName.isEmpty())
            args.SetSslTargetNameOverride(tls.targetName.toStdString());
        creds = grpc::SslCredentials(ssl);
    } else {
        creds = grpc::InsecureChannelCredentials();
    }
    return grpc::CreateCustomChannel(name.toStdString(), creds, args);
}

namespace {

// A TLS 1.2 ClientHello: whatever a TLS server makes of it, it answers with a handshake
// or an alert record; a clear-text server answers with something else or nothing.
QByteArray clientHello()
{
    // Appends a 16-bit number high byte first, the order TLS uses on the wire.
    auto u16 = [](QByteArray& b, int v) { b.append(char(v >> 8)).append(char(v & 0xff)); };
    QByteArray extensions;
    for (const std::array<int, 4>& e : {std::array<int, 4>{0x000a, 0x0004, 0x0002, 0x0017},  // groups: P-256
                                        std::array<int, 4>{0x000d, 0x0004, 0x0002, 0x0401}}) // rsa_pkcs1_sha256
        for (int v : e)
            u16(extensions, v);
    // The explicit lengths here and below matter: these literals contain zero bytes, at which a
    // plain C string would end.
    extensions.append("\x00\x0b\x00\x02\x01\x00", 6);   // point formats: uncompressed
    QByteArray body("\x03\x03", 2);                     // TLS 1.2
    body.append(QByteArray(32, '\x5a'));                // random
    body.append('\0');                                  // no session id
    body.append("\x00\x06\xc0\x2f\xc0\x2b\x00\x9c", 8); // three common suites
    body.append("\x01\x00", 2);                         // no compression
    u16(body, int(extensions.size()));
    body.append(extensions);
    // Handshake type 1 with a three-byte length, whose top byte is the zero here. The sizes nest:
    // 22 bytes of extensions make a body of 69, a handshake of 73 and a record of 78.
    QByteArray handshake("\x01\x00", 2);
    u16(handshake, int(body.size()));
    handshake.append(body);
    QByteArray record("\x16\x03\x01", 3);
    u16(record, int(handshake.size()));
    return record + handshake;
}

// Waits until the socket is ready or the deadline passes. The remaining time is recomputed on each
// turn, so a wait interrupted by a signal resumes without extending the deadline. An error on the
// socket also ends the wait with true, so callers must check the outcome themselves.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

// False also covers a name that does not resolve, a refused connection and silence until the
// timeout, so it does not prove a clear-text server.
bool serverAsksForTls(const QString& computerName, int timeoutMs)
{
    const QString name = computerName.trimmed();
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || name.startsWith(QLatin1String("unix:")))
        return false;
    QString host = name.left(colon);
    // getaddrinfo expects an IPv6 address without brackets: "[::1]" becomes "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QByteArray hostBytes = host.toUtf8(), port = name.mid(colon + 1).toUtf8();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostBytes.constData(), port.constData(), &hints, &found) != 0 || !found)
        return false;
    // One deadline covers connecting and waiting for the reply together; name resolution has
    // already finished by now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool tls = false;
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait obeys the deadline.
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        const QByteArray hello = clientHello();
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
        const bool connected = (::connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS) &&
                               waitFor(fd, POLLOUT, deadline) &&
                               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        unsigned char reply[2] = {0, 0};
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. Record type 0x16 is a handshake, 0x15 an alert, and 0x03 is
        // the major version byte that follows either.
        if (connected && ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size() &&
            waitFor(fd, POLLIN, deadline) && ::recv(fd, reply, sizeof reply, MSG_WAITALL) == 2)
            tls = (reply[0] == 0x16 || reply[0] == 0x15) && reply[1] == 0x03;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return tls;
}

} // namespace remote
