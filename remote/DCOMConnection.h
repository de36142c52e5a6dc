#pragma once
// The connection to the application server: the platform's DCOM connection, carried
// over gRPC. ComputerName chooses the transport (remote/Channel.h); ServerName is the
// ProgID every call and provider goes to; ServerGUID is kept for the callers that set
// it. The session token of a successful login and a random connection id travel in
// the call metadata, unseen by the caller.
//
// A connection is used only on the thread that opened it: a call from another thread
// raises EOleException. Calls have no deadline unless setCallTimeout() sets one.
//
// A call that only reads (see repeatable() in DCOMConnection.cpp, the one list of them)
// and whose connection was lost before any reply came is made once more, on a fresh
// connection with the same connection id and session: behind a balancer it reaches
// another server of the deployment. Any other call is never repeated, since its server
// may have done it.
#include "data/ProviderClient.h"
#include "remote/Channel.h"
#include "remote/OleException.h"
#include "rtl/Variant.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace zalmor::remote::v1 {
class OpenChunk;
class OpenStreamRequest;
} // namespace zalmor::remote::v1

namespace grpc {
class ByteBuffer;
}

namespace remote {

class TDCOMConnection;

// The server's answer to a file call: status 0, or 1 with the handler's Spanish text.
struct FileCallResult
{
    qint32 status = 0;
    QString error;
    bool ok() const { return status == 0; }
};

// The connection's application-server object: late-bound calls by method name.
class TAppServer
{
public:
    // Calls method with args in order; on return args hold every argument as the server
    // left it (by-reference variants and wide texts). Raises EOleException when the call
    // itself fails.
    rtl::Variant Invoke(const QString& method, QList<rtl::Variant>& args);

    // Convenience over Invoke: rtl::Variant& and QString& arguments are passed by
    // reference and written back; other arguments are passed by value.
    template <typename... A> rtl::Variant Call(const QString& method, A&&... a)
    {
        QList<rtl::Variant> args;
        (args.append(toArg(a)), ...);
        rtl::Variant result = Invoke(method, args);
        int i = 0;
        (fromArg(std::forward<A>(a), args[i++]), ...);
        return result;
    }

private:
    friend class TDCOMConnection;
    explicit TAppServer(TDCOMConnection* connection) : m_connection(connection) {}

    static rtl::Variant toArg(const rtl::Variant& v) { return v; }
    static rtl::Variant toArg(const QString& s) { return rtl::Variant(s); }
    template <typename T> static rtl::Variant toArg(const T& v) { return rtl::Variant(v); }
    static void fromArg(rtl::Variant& target, const rtl::Variant& v) { target = v; }
    static void fromArg(QString& target, const rtl::Variant& v) { target = v.toString(); }
    template <typename T> static void fromArg(T&&, const rtl::Variant&) {}

    TDCOMConnection* m_connection;
};

class TDCOMConnection : public QObject, public data::IProviderClient
{
    Q_OBJECT
public:
    explicit TDCOMConnection(QObject* owner = nullptr);
    ~TDCOMConnection() override;

    // Changing a setting of an open connection closes it.
    QString ComputerName() const { return m_computerName; }
    void setComputerName(const QString& name);
    QString ServerGUID() const { return m_serverGuid; }
    void setServerGUID(const QString& guid);
    QString ServerName() const { return m_serverName; }
    void setServerName(const QString& progId);

    // Opens the channel and, for a TCP or socket server, waits (connectTimeout) until it
    // answers; raises EOleException with a Spanish text otherwise. Open on an open
    // connection does nothing. Each Open starts a new connection id and no session.
    void Open();
    void Close();
    bool Connected() const { return bool(m_channel); }
    void setConnected(bool connected);

    // The application-server object; opens the connection when closed.
    TAppServer& AppServer();

    // Provider of the ProgID ServerName; opens the connection when closed. The reply
    // comes in chunks (OpenStream), or whole (Open) from a server that has no chunks.
    data::ProviderResult OpenProvider(const QString& provider, const QString& commandText,
                                      const QList<data::ProviderParam>& params) override;
    void OpenProviderStream(const QString& provider, const QString& commandText,
                            const QList<data::ProviderParam>& params,
                            const std::function<void(const QList<data::ProviderField>& fields)>& fields,
                            const std::function<void(QList<QList<rtl::Variant>>& rows)>& rows) override;
    // Each row as it is read from the chunk (or the whole reply) that brings it.
    void OpenProviderRows(const QString& provider, const QString& commandText, const QList<data::ProviderParam>& params,
                          data::IProviderRowSink& sink) override;
    // Asks the server only whether there is a row; it need not read the others.
    bool ProviderHasRows(const QString& provider, const QString& commandText,
                         const QList<data::ProviderParam>& params) override;

    // The whole file `path` of the server (as "GetFile" names it), in chunks of at most
    // kFileChunkBytes: `sink` gets each one in file order, after `size` got the length
    // the server announced. A refusal of the server comes back in the result, nothing
    // handed to the sink. Raises EOleException when the call fails (UNIMPLEMENTED: the
    // server has no file calls) or the bytes do not add up to the announced length; an
    // error raised by a callback cancels the call and propagates. A lost connection is
    // repeated only when nothing had been handed over yet.
    FileCallResult ReadFile(const QString& path, const std::function<void(qint64 size)>& size,
                            const std::function<void(const char* data, qint64 length)>& sink)
    {
        return ReadFile(path, size, [&](std::string& data) { sink(data.data(), qint64(data.size())); });
    }
    // The same, `sink` handed each chunk's buffer, which it may keep by swapping it for
    // another (an empty one, with room, is best). With `restart`, a call whose connection
    // was lost after some of the file came is repeated too: `restart` is called first and
    // must forget what came, then `size` and the chunks come again from the start.
    FileCallResult ReadFile(const QString& path, const std::function<void(qint64 size)>& size,
                            const std::function<void(std::string& data)>& sink,
                            const std::function<void()>& restart = {});
    // Sends a whole file of `size` bytes to `path` (as "PutFile" takes its destination):
    // `source` fills up to kFileChunkBytes of `buffer` and answers how many, 0 at the end.
    // The server's answer comes back in the result; it may refuse before the last chunk,
    // and then `source` is not asked for more. The server keeps nothing that does not
    // add up to `size`. Raises EOleException when the call fails; an error raised by
    // `source` cancels the call and propagates.
    FileCallResult WriteFile(const QString& path, qint64 size,
                             const std::function<qint64(char* buffer, qint64 capacity)>& source);

    void setTls(const TlsSettings& tls) { m_tls = tls; }
    TlsSettings tls() const { return m_tls; }
    // The company every later call works on (sent with each call); 0, the default, lets
    // the server take the session's login company.
    void setCompany(qint32 company) { m_company = company; }
    qint32 company() const { return m_company; }
    // Milliseconds; 0 (the default) means no deadline.
    void setCallTimeout(int ms) { m_callTimeoutMs = ms; }
    int callTimeout() const { return m_callTimeoutMs; }
    // How long Open waits for a remote server to answer (default 10 s).
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    // For diagnostics and tests; never needed by module code.
    QString connectionId() const { return m_connectionId; }
    bool hasSession() const { return !m_sessionToken.isEmpty(); }

private:
    friend class TAppServer;
    struct Impl;

    rtl::Variant invoke(const QString& method, QList<rtl::Variant>& args);
    rtl::Variant invokeOnce(const QString& method, QList<rtl::Variant>& args);
    FileCallResult readFileOnce(const QString& path, const std::function<void(qint64 size)>& size,
                                const std::function<void(std::string& data)>& sink, bool& started);
    // Makes `call`, and once more on a fresh connection when it lost its connection, if
    // `repeat` (the call only reads) and `untouched()` (nothing of a reply came) allow it.
    template <typename Call, typename Untouched>
    auto withOneRepeat(bool repeat, Untouched untouched, Call call) -> decltype(call());
    // The channel of a new connection that answers, within the connect timeout.
    std::shared_ptr<grpc::Channel> connectChannel();
    void useChannel(std::shared_ptr<grpc::Channel> channel);
    data::ProviderResult openWhole(const QString& provider, const QString& commandText,
                                   const QList<data::ProviderParam>& params);
    // Open's reply as its serialized bytes.
    void openWholeBytes(const QString& provider, const QString& commandText, const QList<data::ProviderParam>& params,
                        grpc::ByteBuffer& bytes);
    // OpenStream, each chunk to `chunk`; false when the server has no such call.
    bool openStream(const QString& provider, const QString& commandText, const QList<data::ProviderParam>& params,
                    bool existsOnly, const std::function<void(const zalmor::remote::v1::OpenChunk& chunk)>& chunk);
    bool openStreamOnce(const zalmor::remote::v1::OpenStreamRequest& request,
                        const std::function<void(const zalmor::remote::v1::OpenChunk& chunk)>& chunk, bool& any);
    void ensureOpen();
    void checkThread() const;
    void closeChannel();

    QString m_computerName;
    QString m_serverGuid;
    QString m_serverName;
    TlsSettings m_tls;
    int m_callTimeoutMs = 0;
    int m_connectTimeoutMs = 10000;
    qint32 m_company = 0;

    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<Impl> m_impl;
    std::thread::id m_thread;
    QString m_connectionId;
    QString m_sessionToken;
    bool m_wholeOnly = false; // the server answered that it has no OpenStream
    TAppServer m_appServer{this};
};

} // namespace remote
