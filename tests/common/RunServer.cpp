/*
 * Builds a test server whose two wrapped methods look up their replacement at each call, so a test
 * can change them while the server runs. Env supplies the database, host serves the wrapped
 * registry on loopback, and bridge becomes the process's in-process channel. duringWait joins two
 * threads: the server's call blocks on a semaphore while the action runs on the user-interface
 * thread. The fields that server threads share with the test are a mutex-guarded slot per method,
 * the guarded list of bridge calls and an atomic counter.
 */
#include "tests/common/RunServer.h"
#include "server/methods/GenericMethod.h"
#include "server/service/Bridge.h"
#include "server/service/Wiring.h"
#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTimer>

namespace runtest {

namespace {

// Polls from the event loop every millisecond instead of blocking, because this thread is also the
// one that has to disable the button. If the button is destroyed the QPointer turns null, and the
// action runs without further waiting.
void whenWaiting(QPointer<QPushButton> accept, std::function<void()> action, std::shared_ptr<QSemaphore> released)
{
    // The wait begins once the accept button has been disabled.
    if (accept && accept->isEnabled()) {
        QTimer::singleShot(1, qApp, [=] { whenWaiting(accept, action, released); });
        return;
    }
    action();
    released->release();
}

} // namespace

QList<Mov> balanced()
{
    const QString obs = QStringLiteral("NOMINA ENERO");
    return {{"D1", "D", 1500.25, obs}, {"D1", "C", 1500.25, obs}, {"D2", "D", 320, obs}, {"D2", "C", 320, obs}};
}

Server::Server(const QString& kind, const QList<Mov>& movs) : env(kind, false)
{
    fill(env.backend->database(), movs);
    env.backend->addUser(kUser, kPass, {kEmpresa, kOtraEmpresa}, false, QStringLiteral("C"));

    // Filled only to hand wrap() the server's own functions. Each wrapper copies the one it needs,
    // so this registry may die with the constructor.
    server::Registry real;
    server::registerAll(*env.backend, real);
    auto registry = std::make_shared<server::Registry>();
    wrap(*registry, real, QStringLiteral("ProgramLogin"), m_login, nullptr);
    wrap(*registry, real, QStringLiteral("procesar"), m_procesar, &m_procesarCalls);
    server::registerAll(*env.backend, *registry);
    // The callbacks below hold this raw pointer, so host must be gone before env releases the
    // backend.
    server::Backend* b = env.backend.get();
    server::registerGeneric(*registry,
                            [b](const server::CallContext& ctx) { return b->userFolder(ctx.session->user); });
    host = std::make_unique<server::ServerHost>(
        registry, [b](const QString& t, const QString& c) { return b->resolveSession(t, c); });
    server::ServerOptions o;
    // Port 0 lets the system pick a free port; address() tells which.
    o.listen = QStringLiteral("127.0.0.1:0");
    host->start(o);

    // Nothing but the bridge, in process: what reaches the classic methods went
    // through it to the TCP server.
    bridge = std::make_unique<server::ServerHost>(std::make_shared<server::Registry>(),
                                                  [](const QString&, const QString&) { return std::nullopt; });
    server::installBridge(*bridge);
    // Fields are split at spaces and counted from 0, so "t k P m x" is stored as "P m".
    bridge->service().setLogSink([this](const QString& line) {
        std::lock_guard lock(m_bridgeMutex);
        // A call's line: time, kind, ProgID, method, ...
        m_bridgeCalls << line.section(QLatin1Char(' '), 2, 3);
    });
    server::ServerOptions inClient; // the bridge inside a client may relay anywhere
    inClient.bridgeAnyTarget = true;
    bridge->start(inClient);
    bridge->installAsInProcess();
}

Server::~Server()
{
    // The provider is cleared before the bridge it leads to. Both hosts are reset by hand because
    // their callbacks use the slots, the mutex and the call list, which are declared after them
    // and would otherwise be destroyed first.
    remote::setInProcessChannelProvider({});
    bridge.reset();
    host.reset();
}

QStringList Server::bridgeCalls()
{
    std::lock_guard lock(m_bridgeMutex);
    return m_bridgeCalls;
}

std::unique_ptr<remote::TDCOMConnection> Server::connect(qint32* session)
{
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(address());
    c->setServerName(server::kClassicProgId);
    rtl::Variant answer;
    // The login comes first in the condition so that it runs even without a session pointer. When
    // it fails, *session is left as it was and the connection is still returned.
    if (servertest::login(*c, kUser, kPass, kEmpresa, &answer) == 0 && session)
        *session = answer.at(0).toInt32();
    return c;
}

qint32 Server::hostSession()
{
    // Stays 0 when the login fails.
    qint32 session = 0;
    connect(&session);
    return session;
}

void Server::session(const QString& protocolo)
{
    gStProtocolo = protocolo;
    gStAliasCnx = QStringLiteral("alias");
    gStParSrv = address();
    gStCodiUsua = kUser;
    gStPassUsua = kPass;
    gStTipoUsuario = QStringLiteral("C");
    gStCodiEmpr = QString::number(kEmpresa);
    gStNombProg = QStringLiteral("ZNmItzor");
    gStDirIP = QStringLiteral("127.0.0.1");
    gStServerGUID = QStringLiteral("{5C8F3A2E-7B41-4D6A-9E0F-2A1B3C4D5E6F}");
    gStServerName = server::kClassicProgId;
    gStServerGUIDNet = QStringLiteral("{0D1E2F3A-4B5C-6D7E-8F90-A1B2C3D4E5F6}");
    gStServerNameNet = server::kBridgeProgId;
    gStPublicKeyToken = QStringLiteral("0123456789abcdef");
}

void Server::set(Slot& slot, Wrapper w)
{
    std::lock_guard lock(slot.mutex);
    slot.fn = std::move(w);
}

void Server::wrap(server::Registry& into, const server::Registry& real, const QString& name, Slot& slot,
                  std::atomic<int>* calls)
{
    // `real` must already hold the name. The wrapper keeps a reference to the slot, so the slot
    // has to outlive the registry it is added to.
    const server::Registry::Method* m = real.method(server::kClassicProgId, name);
    into.addMethod(
        server::kClassicProgId, name,
        [fn = m->fn, &slot, calls](server::CallContext& ctx, QList<rtl::Variant>& args) {
            if (calls)
                ++*calls;
            // The function is copied under the lock and called outside it: a wrapper from
            // duringWait can block for seconds, and holding the lock would stall setProcesar and
            // other calls meanwhile.
            Wrapper w;
            {
                std::lock_guard lock(slot.mutex);
                w = slot.fn;
            }
            return w ? w(ctx, args, fn) : fn(ctx, args);
        },
        m->needsLogin);
}

void Server::fill(server::Database& db, const QList<Mov>& movs)
{
    servertest::addCompany7(db);
    QSqlQuery q = db.query();
    server::Database::exec(q, "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, INI_EMPR) "
                              "VALUES (8, 'OTRA EMPRESA', '900999999', 170, 3, 'OEM')");
    servertest::addMovements(db, movs);
}

void duringWait(Server& server, QPushButton* accept, std::function<void()> action, Wrapper then)
{
    // Shared because the lambdas outlive this function, which returns as soon as the wrapper is
    // set.
    auto released = std::make_shared<QSemaphore>();
    QPointer<QPushButton> button = accept;
    server.setProcesar([=](server::CallContext& ctx, QList<rtl::Variant>& args, const server::MethodFn& real) {
        QMetaObject::invokeMethod(
            qApp, [=] { whenWaiting(button, action, released); }, Qt::QueuedConnection);
        // After 20 seconds the call goes on with a warning, so a run that never disables the
        // button cannot hang the server.
        if (!released->tryAcquire(1, 20000))
            qWarning("la acción de la prueba no llegó a correr durante la espera");
        return then ? then(ctx, args, real) : real(ctx, args);
    });
}

rtl::Variant dataIn(qint32 session)
{
    return servertest::dataIn(session, servertest::allTypesStatement(), rtl::EncodeDate(2024, 1, 1),
                              rtl::EncodeDate(2024, 1, 31), 0, 1, QStringLiteral("INTERFAZ CONTABLE ENERO"));
}

} // namespace runtest
