#pragma once
// What a method or provider receives about the call it serves: the connection, its
// session and the company it works on; and how it fails a call.
#include "remote/WireNames.h"
#include "rtl/Exceptions.h"
#include "rtl/Variant.h"
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace server {

// The signed-in user of a connection, as the session table knows it.
struct SessionInfo
{
    qint32 sessionId = 0;
    QString user; // as stored (the caller compares trimmed, case-insensitively)
    QString userType;
    qint32 loginCompany = 0; // element 4 of the login request
    QList<qint32> companies; // companies the user may use
    bool allCompanies = false;
};

// State the server keeps for one client connection (its x-itzor-connection id) across
// calls, for features that need it (the bridge's target). Lock `mutex` around use.
struct ConnectionState
{
    std::mutex mutex;
    // Feature state by name, created on first use under the lock.
    template <typename T> std::shared_ptr<T> slot(const std::string& name)
    {
        auto& p = m_slots[name];
        if (!p)
            p = std::make_shared<T>();
        return std::static_pointer_cast<T>(p);
    }

private:
    std::map<std::string, std::shared_ptr<void>> m_slots;
};

// Everything a method or provider knows about the call it serves.
struct CallContext
{
    QString progId;
    QString connectionId;               // x-itzor-connection
    std::optional<SessionInfo> session; // set when the connection has logged in
    QString sessionUnreadable;          // why the session of the call's token could not be read
    QString newSessionToken;            // set by a successful login; sent back in x-itzor-session
    QString peer;
    // The company the client works on (x-itzor-company): 0 when it names none, -1 when
    // its value is no company number.
    qint32 requestedCompany = 0;
    std::shared_ptr<ConnectionState> connection; // never null inside a call
    qint64 maxMessageBytes = -1;                 // the largest message the server takes, -1 unbounded
    // For the call's log line: the user a call names when it has no session (a login
    // attempt), and a note on its outcome. Never a password or a token.
    QString logUser;
    QString logNote;
    // A streaming call's sign of life: a relay that moves the chunks itself calls it after
    // each one, or the server ends the stream as stalled.
    std::function<void()> streamProgress;
};

// A failure of the call itself (not an in-band result): becomes a gRPC status with
// the Spanish message. Any other rtl::Exception a method or provider lets through
// becomes Internal with its message, so nothing needs re-wrapping on the way out; a
// handler that catches rtl::Exception to answer in-band catches this one too.
class CallError : public rtl::Exception
{
public:
    enum Code { Unauthenticated, NotFound, InvalidArgument, PermissionDenied, Internal };
    CallError(Code code, const QString& message) : rtl::Exception(message), m_code(code) {}
    Code code() const { return m_code; }

private:
    Code m_code;
};

// The one text for a call that needs a login on a connection that has none.
inline QString notLoggedInText()
{
    return QStringLiteral("La conexión no ha iniciado sesión en el servidor de aplicaciones");
}

// The caller's session; CallError Unauthenticated when the connection has not logged in.
// A session that could not be read (the database did not answer) is a fault of the
// server, never a missing login.
inline const SessionInfo& requireSession(const CallContext& ctx)
{
    if (!ctx.session && !ctx.sessionUnreadable.isEmpty())
        throw CallError(CallError::Internal, ctx.sessionUnreadable);
    if (!ctx.session)
        throw CallError(CallError::Unauthenticated, notLoggedInText());
    return *ctx.session;
}

using remote::kBridgeProgId;
using remote::kClassicProgId;

} // namespace server
