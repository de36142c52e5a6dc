#pragma once
// A real server for tests: a fresh database (an SQLite file, or a database of its own
// on the test PostgreSQL cluster, dropped at the end) with schema and demo data,
// served over TCP loopback.
#include "../common/PgDatabase.h"
#include "../common/TestSupport.h"
#include "remote/DCOMConnection.h"
#include "server/db/Backend.h"
#include "server/service/EmbeddedServer.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <memory>

namespace servertest {

using testsupport::PgDatabase;

struct Env
{
    QTemporaryDir dir;
    PgDatabase pg;
    std::shared_ptr<server::Backend> backend;
    std::unique_ptr<server::ServerHost> host;
    // The database: "sqlite:PATH" or a PostgreSQL URL.
    QString spec;

    // kind: "sqlite" or "postgres".
    explicit Env(const QString& kind, bool seed = true)
    {
        spec = kind == QLatin1String("postgres") ? pg.create() : QStringLiteral("sqlite:") + dir.filePath("host.db");
        backend = server::Backend::open(spec, dir.filePath(QStringLiteral("salida")));
        backend->initSchema();
        if (seed)
            backend->seedDemo();
        host = server::ServerHost::forBackend(backend);
        server::ServerOptions o;
        o.listen = QStringLiteral("127.0.0.1:0");
        host->start(o);
    }
    ~Env()
    {
        host.reset();
        backend.reset();
        pg.drop();
    }

    std::unique_ptr<remote::TDCOMConnection> connection(const QString& progId = server::kClassicProgId) const
    {
        auto c = std::make_unique<remote::TDCOMConnection>();
        c->setComputerName(host->listenAddress());
        c->setServerName(progId);
        c->Open();
        return c;
    }
};

// The login request of the worker: alias, user, password, type, company, program,
// address, protocol, "N".
inline rtl::Variant loginRequest(const QString& user, const QString& password, qint32 company)
{
    return rtl::Variant(QList<rtl::Variant>{rtl::Variant("alias"), rtl::Variant(user), rtl::Variant(password),
                                            rtl::Variant(""), rtl::Variant(company), rtl::Variant("ZNmItzor"),
                                            rtl::Variant("127.0.0.1"), rtl::Variant("DCOM"), rtl::Variant("N")});
}

// Logs a connection in; the result code, and the answer and error text through the
// references.
inline qint32 login(remote::TDCOMConnection& c, const QString& user, const QString& password, qint32 company,
                    rtl::Variant* answer = nullptr, QString* error = nullptr)
{
    rtl::Variant request = loginRequest(user, password, company);
    rtl::Variant out = rtl::Variant(QList<rtl::Variant>{});
    QString text;
    const rtl::Variant r = c.AppServer().Call(QStringLiteral("ProgramLogin"), request, out, text);
    if (answer)
        *answer = out;
    if (error)
        *error = text;
    return r.toInt32();
}

} // namespace servertest
