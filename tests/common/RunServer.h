#pragma once
// The server of the run tests: the real backend (an SQLite file, or a PostgreSQL
// database of its own) holding one small company, served over TCP through a registry
// whose ProgramLogin and procesar a test may wrap; and an in-process server that is
// only the bridge, for the protocols other than "DCOM".
#include "tests/common/ServerTestEnv.h"
#include "host/Ugnproce.h"
#include "rtl/Variant.h"
#include "server/CallContext.h"
#include "server/Registry.h"
#include "server/db/Database.h"
#include "server/service/EmbeddedServer.h"
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace runtest {

inline const QString kUser = QStringLiteral("CONTADOR");
inline const QString kPass = QStringLiteral("clave-larga-1");
constexpr qint32 kEmpresa = 7;
constexpr qint32 kOtraEmpresa = 8; // the user's second company, without movements

// A replacement for a method; `real` is the server's own.
using Wrapper =
    std::function<rtl::Variant(server::CallContext&, QList<rtl::Variant>& args, const server::MethodFn& real)>;

using servertest::Mov;

// Two balanced documents.
QList<Mov> balanced();

class Server
{
public:
    // kind: "sqlite" or "postgres".
    explicit Server(const QString& kind, const QList<Mov>& movs = balanced());
    ~Server();

    QString address() const { return host->listenAddress(); }
    server::Database& db() { return env.backend->database(); }

    void setLogin(Wrapper w) { set(m_login, std::move(w)); }
    void setProcesar(Wrapper w) { set(m_procesar, std::move(w)); }
    int procesarCalls() const { return m_procesarCalls; }
    // "ProgID method" of each call the bridge served, in order.
    QStringList bridgeCalls();

    // A connection to this server logged in as the test user; its session id in *session.
    std::unique_ptr<remote::TDCOMConnection> connect(qint32* session = nullptr);
    // A new session of the test user, as the host's own login gives gInSessionID.
    qint32 hostSession();

    // The session globals of user CONTADOR in company 7 on this server.
    void session(const QString& protocolo = QStringLiteral("DCOM"));

    servertest::Env env;
    std::unique_ptr<server::ServerHost> host;
    std::unique_ptr<server::ServerHost> bridge;

private:
    struct Slot
    {
        std::mutex mutex;
        Wrapper fn;
    };

    static void set(Slot& slot, Wrapper w);
    static void wrap(server::Registry& into, const server::Registry& real, const QString& name, Slot& slot,
                     std::atomic<int>* calls);
    static void fill(server::Database& db, const QList<Mov>& movs);

    Slot m_login, m_procesar;
    std::atomic<int> m_procesarCalls{0};
    std::mutex m_bridgeMutex;
    QStringList m_bridgeCalls;
};

// While procesar is held on the server, `action` runs on the user-interface thread
// inside the run's wait (the run has disabled `accept`); then procesar goes on, through
// `then` when given.
void duringWait(Server& server, QPushButton* accept, std::function<void()> action, Wrapper then = {});

// A processing request for January 2024, every accounting type.
rtl::Variant dataIn(qint32 session);

// Skips (or, under the test command, fails) a PostgreSQL row without a cluster.
#define RUNTEST_REQUIRE_DB(db)                                                                                         \
    do {                                                                                                               \
        if ((db) == QLatin1String("postgres"))                                                                         \
            ZALMOR_REQUIRE_PG();                                                                                       \
    } while (0)

} // namespace runtest
