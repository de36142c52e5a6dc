// The late-bound methods of the classic ProgID: login, the server clock, the cleanup
// statements and the territory names. Refusals and failures go in-band (result and
// error text); only a call of the wrong shape is a failure of the call itself.
#include "server/auth/BackendImpl.h"
#include "server/methods/Methods.h"
#include "server/db/Statements.h"
#include "server/auth/LoginThrottle.h"
#include "remote/ConnectionId.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include <QSqlQuery>

namespace server {

namespace {

// Names both causes at once, so the reply does not tell the caller which of the two was wrong.
const QString kLoginRefused = QStringLiteral("Usuario o clave inválidos");

// Raises CallError, unlike failure(), because with the wrong count there may be no slot to put an
// error text in. It must run before any args[1] or args[2], whose indexes rely on the count
// checked here.
void requireArgs(const QList<rtl::Variant>& args, int n, const char* method)
{
    if (args.size() != n)
        throw CallError(CallError::InvalidArgument, QStringLiteral("El método %1 espera %2 argumentos y recibió %3")
                                                        .arg(QLatin1String(method))
                                                        .arg(n)
                                                        .arg(args.size()));
}

// Counterpart of the success ending, which returns 0 with an empty text. The text goes into the
// caller's own list; the other output slots keep what the client sent.
rtl::Variant failure(QList<rtl::Variant>& args, int textIndex, const QString& text)
{
    args[textIndex] = rtl::Variant(text);
    return rtl::Variant(qint32(1));
}

// Reads user, password and company from elements 1, 2 and 4 of the request and answers through
// args[1] (session id and user type) and args[2] (error text). The order is request shape,
// connection id, throttle, password, company, access, and last the session, so a refusal at any
// step leaves no session behind.
rtl::Variant programLogin(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    requireArgs(args, 3, "ProgramLogin");
    const rtl::Variant request = args.at(0);
    QString user, password;
    qint32 company = 0;
    try {
        // Five is the least that makes index 4 valid; a longer array is accepted and the extra
        // elements are ignored.
        if (!request.isArray() || request.arrayCount() < 5)
            return failure(args, 2, QStringLiteral("La solicitud de inicio de sesión no es válida"));
        // Spaces around the user name are dropped, but the password is taken exactly as sent, so a
        // space in it counts.
        user = request.at(1).toString().trimmed();
        password = request.at(2).toString();
        company = request.at(4).toInt32();
    } catch (const rtl::Exception&) {
        return failure(args, 2, QStringLiteral("La solicitud de inicio de sesión no es válida"));
    }
    // Set before the checks below, so that a refused attempt also carries the name that was tried.
    ctx.logUser = user;
    // createSession() ties the session to this id, so a login without one is refused before an
    // attempt is reserved.
    if (ctx.connectionId.isEmpty())
        return failure(args, 2, remote::connectionIdRefusedText());
    // Too many failures lately: answered at once, the password not even checked.
    std::optional<LoginThrottle::Attempt> reserved;
    // The reservation has a try of its own because failed() and succeeded() need an attempt to
    // exist. The optional lets it be built in here and still live until the method returns.
    try {
        reserved.emplace(backend.loginThrottle().begin(user, ctx.peer));
    } catch (const rtl::Exception& e) {
        ctx.logNote = QStringLiteral("(inicio de sesión fallido)");
        return failure(args, 2, QStringLiteral("No se pudo iniciar la sesión: %1").arg(e.message()));
    }
    LoginThrottle::Attempt& attempt = *reserved;
    if (attempt.state() == LoginThrottle::Attempt::Wait) {
        // Rounds milliseconds up to whole seconds, so the user is not told to return too early:
        // 1000 gives 1999 / 1000 = 1, and 1001 gives 2000 / 1000 = 2.
        const qint64 seconds = (attempt.wait().count() + 999) / 1000;
        ctx.logNote = QStringLiteral("(inicio de sesión demorado tras intentos fallidos)");
        return failure(args, 2,
                       QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere %1 %2 antes "
                                      "de intentarlo de nuevo")
                           .arg(seconds)
                           .arg(seconds == 1 ? QStringLiteral("segundo") : QStringLiteral("segundos")));
    }
    // Returns without failed() or succeeded(), since no password was compared.
    if (attempt.state() == LoginThrottle::Attempt::Busy) {
        ctx.logNote = QStringLiteral("(inicio de sesión no atendido: servidor ocupado)");
        return failure(args, 2,
                       QStringLiteral("El servidor está ocupado con otros inicios de sesión; inténtelo de nuevo en "
                                      "unos segundos"));
    }
    try {
        const std::optional<BackendImpl::UserRow> row = backend.checkPassword(user, password);
        if (!row) {
            // Reported for a wrong user or password alone; an exception from checkPassword() goes
            // to the catch below and is not reported as a failed guess.
            attempt.failed();
            ctx.logNote = QStringLiteral("(inicio de sesión rechazado: usuario o clave inválidos)");
            return failure(args, 2, kLoginRefused);
        }
        // Comes before the company checks: the password was right, so a wrong company below is not
        // held against the user as a failed attempt.
        attempt.succeeded();
        // Needed even for users with access to all companies, who would pass the next check with a
        // number that does not exist.
        if (!backend.companyExists(company)) {
            ctx.logNote = QStringLiteral("(inicio de sesión rechazado: la empresa %1 no existe)").arg(company);
            return failure(args, 2, companyMissingText(company));
        }
        if (!(row->allCompanies || row->companies.contains(company))) {
            ctx.logNote = QStringLiteral("(inicio de sesión rechazado: sin acceso a la empresa %1)").arg(company);
            return failure(args, 2,
                           QStringLiteral("El usuario %1 no tiene acceso a la empresa %2").arg(row->user).arg(company));
        }
        // Uses the user name of the row found, not the text typed at login, and so does the
        // SessionInfo below.
        const auto [sessionId, token] = backend.createSession(row->user, company, ctx.connectionId);
        SessionInfo s;
        s.sessionId = sessionId;
        s.user = row->user;
        s.userType = row->userType;
        s.loginCompany = company;
        s.companies = row->companies;
        s.allCompanies = row->allCompanies;
        // The context receives the session and its token after createSession() has succeeded, so a
        // refused or failed login leaves both as they were.
        ctx.session = s;
        ctx.newSessionToken = token;
        args[1] = rtl::Variant(QList<rtl::Variant>{rtl::Variant(sessionId), rtl::Variant(row->userType)});
        args[2] = rtl::Variant(QString());
        return rtl::Variant(qint32(0));
    } catch (const rtl::Exception& e) {
        ctx.logNote = QStringLiteral("(inicio de sesión fallido)");
        return failure(args, 2, QStringLiteral("No se pudo iniciar la sesión: %1").arg(e.message()));
    }
}

// Returns the date itself as the result, with no status or error text. The argument list is not
// looked at, so its length does not matter.
rtl::Variant buscarFechaServidor(CallContext& ctx, QList<rtl::Variant>&)
{
    requireSession(ctx);
    return rtl::Variant::fromDate(rtl::Now());
}

// Deletes log rows on behalf of the caller. The request holds, in order, the statement, company,
// session, user and program. The user, the company and the owner of the session are all checked
// against the caller before anything reaches the database.
rtl::Variant ejecutarSql(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    const SessionInfo& caller = requireSession(ctx);
    requireArgs(args, 3, "EjecutarSQL");
    const rtl::Variant request = args.at(0);
    if (!request.isArray() || request.arrayCount() != 5)
        return failure(args, 2, QStringLiteral("La solicitud de EjecutarSQL debe tener cinco elementos"));
    // The client's text merely selects one of the known cleanups; what runs below is the server's
    // own text from cleanupSql().
    const std::optional<statements::Cleanup> which = statements::recogniseCleanup(request.at(0).toString());
    if (!which)
        return failure(args, 2,
                       QStringLiteral("El servidor no ejecuta esa sentencia: solo admite las de limpieza del "
                                      "log de errores y del registro de procesos"));
    qint16 company = 0;
    qint32 session = 0;
    QString user, program;
    try {
        company = request.at(1).toInt16();
        session = request.at(2).toInt32();
        user = request.at(3).toString();
        program = request.at(4).toString();
    } catch (const rtl::Exception&) {
        return failure(args, 2, QStringLiteral("Los valores de la solicitud de EjecutarSQL no son válidos"));
    }
    if (!sameUser(user, caller.user))
        return failure(args, 2, QStringLiteral("No puede borrar registros de otro usuario"));
    if (!companyAllowed(caller, company))
        return failure(args, 2, QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
    try {
        // A session that does not exist and one of another user get the same answer, so the reply
        // does not reveal which session numbers are in use.
        const std::optional<QString> owner = backend.sessionUser(session);
        if (!owner || !sameUser(*owner, caller.user))
            return failure(args, 2, QStringLiteral("La sesión %1 no es del usuario").arg(session));
        QSqlQuery q = backend.database().query();
        // The session parameter has a different name depending on the cleanup, so its name is
        // looked up along with the statement.
        Database::exec(q, statements::cleanupSql(*which),
                       {{QStringLiteral("PSM_COD_EMPR"), int(company)},
                        {statements::cleanupSessionParam(*which), session},
                        {QStringLiteral("PST_COD_USUA"), user},
                        {QStringLiteral("PST_COD_PROG"), program}});
    } catch (const rtl::Exception& e) {
        return failure(args, 2, e.message());
    }
    // No row count is examined, so a cleanup that finds nothing to delete also ends here with 0
    // and an empty text.
    args[2] = rtl::Variant(QString());
    return rtl::Variant(qint32(0));
}

// Gives the first column of the first row. No row, a null and a blank name all come back empty,
// and diviPol() treats them alike.
QString lookupName(Database& db, const QString& sql, const QVariantMap& binds)
{
    QSqlQuery q = db.query();
    Database::exec(q, sql, binds);
    if (!q.next())
        return QString();
    QString s = q.value(0).toString();
    // Removes the padding of fixed-width columns; spaces at the start or inside the name stay.
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// Names of a country, department, municipality and locality for one to four codes;
// a code that names nothing gives "NO EXISTE" (a locality 0 gives an empty name).
rtl::Variant diviPol(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    requireSession(ctx);
    requireArgs(args, 3, "DiviPol");
    const rtl::Variant keys = args.at(0);
    if (!keys.isArray() || keys.arrayCount() < 1 || keys.arrayCount() > 4)
        return failure(args, 2,
                       QStringLiteral("DiviPol espera de uno a cuatro códigos: país, departamento, "
                                      "municipio y localidad"));
    // Codes that were not sent stay 0, so the bind map below can be built from all four whatever
    // the count.
    qint16 code[4] = {0, 0, 0, 0};
    try {
        for (int i = 0; i < keys.arrayCount(); ++i) {
            const rtl::Variant& k = keys.at(i);
            // An empty code becomes 0, which the "> 0" conditions of the queries keep from
            // matching a row.
            code[i] = (k.isNull() || k.isEmpty()) ? qint16(0) : k.toInt16();
        }
    } catch (const rtl::Exception&) {
        return failure(args, 2, QStringLiteral("Los códigos de la división política deben ser números"));
    }
    const QString missing = QStringLiteral("NO EXISTE");
    QList<rtl::Variant> names;
    try {
        Database& db = backend.database();
        const QVariantMap b = {{"P", int(code[0])}, {"D", int(code[1])}, {"M", int(code[2])}, {"L", int(code[3])}};
        // Gives one name per code sent, in the same order. With the keys 1 and 5, the first pass
        // looks up country 1 and the second department 5 within country 1.
        for (int i = 0; i < keys.arrayCount(); ++i) {
            QString name;
            switch (i) {
            case 0:
                name = lookupName(db,
                                  QStringLiteral("SELECT nom_pais FROM gn_paise WHERE cod_pais = :P AND cod_pais > 0"),
                                  {{"P", b["P"]}});
                break;
            // Departments, municipalities and localities share gn_divip and its nom_mpio column; a
            // 0 in the code of the next level down marks the row of the larger unit.
            case 1:
                name = lookupName(db,
                                  QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = :P AND cod_dpto = :D "
                                                 "AND cod_mpio = 0 AND cod_dpto > 0"),
                                  {{"P", b["P"]}, {"D", b["D"]}});
                break;
            case 2:
                name = lookupName(db,
                                  QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = :P AND cod_dpto = :D "
                                                 "AND cod_mpio = :M AND cod_loca = 0 AND cod_mpio > 0"),
                                  {{"P", b["P"]}, {"D", b["D"]}, {"M", b["M"]}});
                break;
            default:
                name = lookupName(db,
                                  QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = :P AND cod_dpto = :D "
                                                 "AND cod_mpio = :M AND cod_loca = :L AND cod_loca > 0"),
                                  b);
                // Locality 0 means that none was given, so it is not reported as missing. The
                // continue belongs to the for loop and skips the append below, which would
                // otherwise add a second name for this position.
                if (name.isEmpty() && code[3] == 0) {
                    names << rtl::Variant(QString());
                    continue;
                }
                break;
            }
            names << rtl::Variant(name.isEmpty() ? missing : name);
        }
    } catch (const rtl::Exception& e) {
        return failure(args, 2, e.message());
    }
    // Stored once all lookups are done, so a database failure halfway does not hand back a partial
    // list.
    args[1] = rtl::Variant(names);
    args[2] = rtl::Variant(QString());
    return rtl::Variant(qint32(0));
}

} // namespace

// The handlers keep a plain pointer to the backend, so it must outlive the registry's use of them.
void registerClassicMethods(BackendImpl& backend, Registry& registry)
{
    BackendImpl* b = &backend;
    registry.addMethod(
        kClassicProgId, QStringLiteral("ProgramLogin"),
        [b](CallContext& ctx, QList<rtl::Variant>& args) { return programLogin(*b, ctx, args); }, false);
    // Needs nothing from the backend, so the function is registered directly, without a lambda.
    registry.addMethod(kClassicProgId, QStringLiteral("buscarfechaservidor"), buscarFechaServidor);
    registry.addMethod(kClassicProgId, QStringLiteral("EjecutarSQL"),
                       [b](CallContext& ctx, QList<rtl::Variant>& args) { return ejecutarSql(*b, ctx, args); });
    registry.addMethod(kClassicProgId, QStringLiteral("DiviPol"),
                       [b](CallContext& ctx, QList<rtl::Variant>& args) { return diviPol(*b, ctx, args); });
}

} // namespace server
