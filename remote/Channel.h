#pragma once
// How a connection reaches its server, chosen by the computer name:
//   "host:port"      TCP, TLS when a CA or a client certificate is configured
//   "unix:PATH"      a local socket
//   "" or "local"    the server inside this process, through the hook below
#include <QString>
#include <functional>
#include <memory>

namespace grpc {
class Channel;
class ChannelArguments;
} // namespace grpc

namespace remote {

// Installed once by a program that carries the embedded server (host, command line);
// a connection to "local" asks it for a channel. An empty function uninstalls it.
using InProcessChannelProvider = std::function<std::shared_ptr<grpc::Channel>()>;
void setInProcessChannelProvider(InProcessChannelProvider provider);
bool hasInProcessChannelProvider();

// TLS files for TCP connections. Empty fields fall back to ZALMOR_TLS_CA,
// ZALMOR_TLS_CERT and ZALMOR_TLS_KEY; targetName (ZALMOR_TLS_TARGET_NAME) overrides the
// host name the server's certificate is checked against.
struct TlsSettings
{
    QString caFile;
    QString certFile;
    QString keyFile;
    QString targetName;
    TlsSettings withEnvironment() const;
    bool enabled() const { return !caFile.isEmpty() || !certFile.isEmpty(); }
};

bool isLocalComputerName(const QString& computerName);

// The transport settings every channel and server here uses: messages of any size, and a
// fixed flow-control window of 16 chunks: wide enough that a file streams at the wire's
// pace, and all a receiver that writes slower than the wire brings holds in memory.
void setTransportArguments(grpc::ChannelArguments& args);

// A channel for the computer name, with the transport settings above. Raises EOleException with
// a Spanish text for a malformed name, unreadable TLS files or a missing in-process
// server.
std::shared_ptr<grpc::Channel> createChannel(const QString& computerName, const TlsSettings& tls);

// Whether the TCP server "host:port" answers a TLS greeting as a TLS server does, within
// timeoutMs; false for anything else (no answer, clear text, a malformed name). It says
// why a clear-text connection failed.
bool serverAsksForTls(const QString& computerName, int timeoutMs);

} // namespace remote
