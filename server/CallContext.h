#pragma once
// The seam between the gRPC service (which speaks the wire, carries sessions and
// connection ids) and the server's methods and providers (which work on the database).
#include "data/ProviderClient.h"
#include "remote/WireNames.h"
#include "rtl/Exceptions.h"
#include "rtl/Variant.h"
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zalmor::remote::v1 {
class OpenReply;
}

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

// args arrive in wire order and are changed in place (by-reference arguments).
using MethodFn = std::function<rtl::Variant(CallContext&, QList<rtl::Variant>& args)>;
using ProviderFn = std::function<data::ProviderResult(CallContext&, const QString& commandText,
                                                      const QList<data::ProviderParam>& params)>;
// A provider that builds its reply straight into the wire message, for results too
// large to hold as variants first.
using WireProviderFn =
    std::function<void(CallContext&, const QString& commandText, const QList<data::ProviderParam>& params,
                       zalmor::remote::v1::OpenReply& reply)>;
// The folder the file calls (ReadFile, WriteFile) of a caller work in; may raise
// rtl::Exception, answered in-band like a refused request.
using FileFolderFn = std::function<QString(const CallContext&)>;

} // namespace server

namespace server {

// Methods and providers by ProgID; names match without regard to letter case.
class Registry
{
public:
    void addMethod(const QString& progId, const QString& name, MethodFn fn, bool needsLogin = true)
    {
        m_methods.append({progId.toLower(), name.toLower(), std::move(fn), needsLogin});
    }
    void addProvider(const QString& progId, const QString& name, ProviderFn fn)
    {
        m_providers.append({progId.toLower(), name.toLower(), std::move(fn), {}});
    }
    void addProvider(const QString& progId, const QString& name, WireProviderFn fn)
    {
        m_providers.append({progId.toLower(), name.toLower(), {}, std::move(fn)});
    }
    bool hasProgId(const QString& progId) const
    {
        const QString p = progId.toLower();
        for (const auto& m : m_methods)
            if (m.progId == p)
                return true;
        for (const auto& m : m_providers)
            if (m.progId == p)
                return true;
        return false;
    }
    struct Method
    {
        QString progId, name;
        MethodFn fn;
        bool needsLogin;
    };
    struct Provider
    {
        QString progId, name;
        ProviderFn fn; // one of the two
        WireProviderFn wireFn;
    };
    const Method* method(const QString& progId, const QString& name) const
    {
        for (const auto& m : m_methods)
            if (m.progId == progId.toLower() && m.name == name.toLower())
                return &m;
        return nullptr;
    }
    const Provider* provider(const QString& progId, const QString& name) const
    {
        for (const auto& m : m_providers)
            if (m.progId == progId.toLower() && m.name == name.toLower())
                return &m;
        return nullptr;
    }
    // A ProgID without a file folder has no file calls.
    void setFileFolder(const QString& progId, FileFolderFn fn)
    {
        m_fileFolders.insert(progId.toLower(), std::move(fn));
    }
    const FileFolderFn* fileFolder(const QString& progId) const
    {
        auto it = m_fileFolders.constFind(progId.toLower());
        return it == m_fileFolders.constEnd() ? nullptr : &*it;
    }

private:
    QList<Method> m_methods;
    QList<Provider> m_providers;
    QHash<QString, FileFolderFn> m_fileFolders;
};

using remote::kBridgeProgId;
using remote::kClassicProgId;

} // namespace server
