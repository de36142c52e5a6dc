// The dataset providers of the classic ProgID. A provider has no in-band channel: a
// refused statement is InvalidArgument, another user's rows PermissionDenied and a
// database failure Internal.
#include "server/auth/BackendImpl.h"
#include "server/methods/Methods.h"
#include "server/db/Statements.h"
#include "server/run/MovementSource.h"
#include "remote/Marshal.h"
#include "rtl/Exceptions.h"
#include <QSqlQuery>

namespace server {

namespace {

using data::ProviderField;
using data::ProviderParam;

// Names match regardless of case, and the first match wins. The pointer leads into the caller's
// list and is valid as long as that list is.
const ProviderParam* findParam(const QList<ProviderParam>& params, const char* name)
{
    for (const ProviderParam& p : params)
        if (p.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// A parameter sent with a value (not empty, not null).
const ProviderParam* givenParam(const QList<ProviderParam>& params, const char* name)
{
    const ProviderParam* p = findParam(params, name);
    return (p && !p->value.isEmpty() && !p->value.isNull()) ? p : nullptr;
}

// Turns a failed conversion into InvalidArgument with the parameter's name, which the conversion
// itself does not know. The return type follows the converter, so one helper serves dates and both
// integer sizes.
template <typename F> auto convertParam(const ProviderParam& p, F convert) -> decltype(convert(p.value))
{
    try {
        return convert(p.value);
    } catch (const rtl::Exception&) {
        throw CallError(CallError::InvalidArgument,
                        QStringLiteral("El valor del parámetro %1 no es válido").arg(p.name.toUpper()));
    }
}

// A parameter that is absent, null or empty gives the same error, because givenParam() does not
// tell them apart. The result refers into params.
const ProviderParam& requiredParam(const QList<ProviderParam>& params, const char* name)
{
    const ProviderParam* p = givenParam(params, name);
    if (!p)
        throw CallError(CallError::InvalidArgument, QStringLiteral("Falta el parámetro %1").arg(QLatin1String(name)));
    return *p;
}

// For providers where the client names a company; it refuses the call instead of returning an
// empty set.
void checkCompany(const SessionInfo& caller, qint32 company)
{
    if (!companyAllowed(caller, company))
        throw CallError(CallError::PermissionDenied,
                        QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
}

// The session must exist and belong to the caller. Both refusals are PermissionDenied, but with
// different texts.
void checkSession(BackendImpl& backend, const SessionInfo& caller, qint32 session)
{
    const std::optional<QString> owner = backend.sessionUser(session);
    if (!owner)
        throw CallError(CallError::PermissionDenied, QStringLiteral("La sesión %1 no existe").arg(session));
    if (!sameUser(*owner, caller.user))
        throw CallError(CallError::PermissionDenied, QStringLiteral("La sesión %1 no es del usuario").arg(session));
}

// Gives a condition to append to a query that already has a WHERE. Codes 1 and 3 on COD_EMPR give
// " AND COD_EMPR IN (1,3)". The codes are integers taken from the session, not client text, so
// they are joined into the SQL without binds.
QString companyFilter(const SessionInfo& caller, const QString& column)
{
    if (caller.allCompanies)
        return QString();
    QStringList codes;
    for (qint32 c : caller.companies)
        codes << QString::number(c);
    // An empty IN list is not valid SQL, and leaving the filter out would show all companies, so a
    // user without companies gets a condition that is never true.
    if (codes.isEmpty())
        return QStringLiteral(" AND 1 = 0");
    return QStringLiteral(" AND %1 IN (%2)").arg(column, codes.join(QLatin1Char(',')));
}

// The size matters for the text types; the others leave it at 0.
ProviderField field(const char* name, const char* type, int size = 0)
{
    return ProviderField{QString::fromLatin1(name), QString::fromLatin1(type), size};
}

// Runs a query of the server, each row into the reply as it is read.
void run(BackendImpl& backend, const QString& sql, const QVariantMap& binds, const QList<ProviderField>& fields,
         ProviderReply& reply)
{
    // The query runs before the reply is touched, so a statement that fails leaves no field list
    // behind.
    QSqlQuery q = backend.database().query();
    Database::exec(q, sql, binds);
    reply.setFields(fields);
    readRows(q, fields, [&reply](const QList<rtl::Variant>& row) {
        reply.addRow(row);
        // Returning false ends the reading once the reply has as many rows as it wants, so the
        // rest is not fetched.
        return !reply.enough();
    });
}

// The movement rows straight from the driver into the reply, with no variant per value.
void movements(BackendImpl& backend, CallContext& ctx, const QString& text, const QList<ProviderParam>& params,
               ProviderReply& reply)
{
    // The company comes from the caller's context, not from a parameter, so a client cannot ask
    // for the movements of another one here.
    const qint32 company = currentCompany(ctx);
    // The client's text serves just to recognise which movement types are wanted; the statements
    // run below are built by the server.
    const std::optional<statements::MovementTypes> types = statements::recogniseMovement(text);
    if (!types)
        throw CallError(CallError::InvalidArgument,
                        QStringLiteral("El servidor no reconoce la sentencia de movimientos contables"));
    // The range procesar accepts, so a preview never lists rows a run would refuse.
    const auto rangeDate = [&params](const char* name) {
        // Three refusals are possible, all InvalidArgument: the date is missing, it does not
        // convert, or it lies outside the accepted years.
        const ProviderParam& p = requiredParam(params, name);
        const rtl::TDateTime date = convertParam(p, [](const rtl::Variant& v) { return v.toDate(); });
        if (!statements::isMovementRangeDate(date))
            throw CallError(CallError::InvalidArgument,
                            QStringLiteral("El parámetro %1 no es una fecha válida entre los años 1 y 9999")
                                .arg(QLatin1String(name)));
        return date;
    };
    const rtl::TDateTime from = rangeDate("PDTFEC_INIC");
    const rtl::TDateTime to = rangeDate("PDTFEC_FINA");
    // Set before the branch below, so a reply that merely asks whether rows exist also carries the
    // columns.
    reply.setFields(statements::movementFields());
    // Shared by both queries below, so the existence test and the full listing cover the same
    // dates.
    const QVariantMap range{{QStringLiteral("PDTFEC_INIC"), Database::dateValue(from)},
                            {QStringLiteral("PDTFEC_FINA"), Database::dateValue(to)}};
    if (reply.existsOnly()) {
        // The grouped query would sort the whole month before its first row.
        QSqlQuery q = backend.database().query();
        Database::exec(q, statements::movementExistsSql(*types, company), range);
        // One row is enough to answer; it is flagged in the reply and not added to it.
        if (q.next())
            reply.setHasRows();
        return;
    }
    std::unique_ptr<MovementSource> rows = MovementSource::open(backend.database(),
                                                                statements::movementSql(*types, company, true), range);
    // appendRow() writes straight into the reply's row storage, so rowAdded() must follow to tell
    // the reply about the new row.
    while (rows->next()) {
        rows->appendRow(reply.rows());
        reply.rowAdded();
    }
}

// Registry rows of the caller's sessions and companies; a parameter sent without a
// value does not filter.
void registryRows(BackendImpl& backend, CallContext& ctx, const QString&, const QList<ProviderParam>& params,
                  ProviderReply& reply)
{
    // The base query is already limited to the caller's own sessions and companies. The optional
    // parameters below can narrow that result but not widen it.
    const SessionInfo& caller = requireSession(ctx);
    QString sql = QStringLiteral(
        "SELECT RMT_IPRO,COD_EMPR,COD_EMPL,NOM_EMPL,NRO_REGI,COD_USUA,COD_PROG,RES_RGPR,DES_RGPR,FEC_RGPR,NUM_RGPR "
        "FROM GN_RGPRO "
        "WHERE RMT_IPRO IN (SELECT RMT_SESI FROM GN_SESIO WHERE UPPER(COD_USUA) = UPPER(:PST_USUARIO))");
    // Must be appended while the query ends in its WHERE clause, ahead of the ORDER BY added at
    // the end.
    sql += companyFilter(caller, QStringLiteral("COD_EMPR"));
    QVariantMap binds{{QStringLiteral("PST_USUARIO"), caller.user}};
    if (const ProviderParam* p = givenParam(params, "PSM_COD_EMPR")) {
        const qint16 company = convertParam(*p, [](const rtl::Variant& v) { return v.toInt16(); });
        // The filter above would already hide a company without access; this check makes it an
        // explicit refusal, so the client does not mistake it for an empty log.
        checkCompany(caller, company);
        sql += QStringLiteral(" AND COD_EMPR = :PSM_COD_EMPR");
        binds.insert(QStringLiteral("PSM_COD_EMPR"), int(company));
    }
    if (const ProviderParam* p = givenParam(params, "PIN_RMT_IPRO")) {
        const qint32 session = convertParam(*p, [](const rtl::Variant& v) { return v.toInt32(); });
        // Checked for the same reason: a session of another user is refused, not shown as having
        // no rows.
        checkSession(backend, caller, session);
        sql += QStringLiteral(" AND RMT_IPRO = :PIN_RMT_IPRO");
        binds.insert(QStringLiteral("PIN_RMT_IPRO"), session);
    }
    if (const ProviderParam* p = givenParam(params, "PST_COD_PROG")) {
        // Both sides are trimmed and put in upper case, so a code padded with spaces in the column
        // still matches one sent without them.
        sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))");
        binds.insert(QStringLiteral("PST_COD_PROG"), p->value.toString());
    }
    // Adds no condition: the subquery has already limited the rows to the caller's sessions. The
    // parameter is read just to refuse a request for somebody else.
    if (const ProviderParam* p = givenParam(params, "PST_COD_USUA")) {
        const QString user = p->value.toString();
        if (!sameUser(user, caller.user))
            throw CallError(CallError::PermissionDenied, QStringLiteral("No puede leer registros de otro usuario"));
    }
    sql += QStringLiteral(" ORDER BY RMT_IPRO,RES_RGPR,FEC_RGPR");
    // The fields follow the columns of the SELECT one by one, so a change to either list needs the
    // same change in the other.
    run(backend, sql, binds,
        {field("RMT_IPRO", "integer"), field("COD_EMPR", "smallint"), field("COD_EMPL", "float"),
         field("NOM_EMPL", "string", 128), field("NRO_REGI", "integer"), field("COD_USUA", "string", 8),
         field("COD_PROG", "string", 8), field("RES_RGPR", "string", 1), field("DES_RGPR", "string", 255),
         field("FEC_RGPR", "datetime"), field("NUM_RGPR", "float")},
        reply);
}

// Error log rows of a company and session, and of the program when given.
void errorLog(BackendImpl& backend, CallContext& ctx, const QString&, const QList<ProviderParam>& params,
              ProviderReply& reply)
{
    // Unlike registryRows(), company and session are mandatory here, and an empty value counts as
    // missing.
    const SessionInfo& caller = requireSession(ctx);
    const qint16 company = convertParam(requiredParam(params, "PSM_COD_EMPR"),
                                        [](const rtl::Variant& v) { return v.toInt16(); });
    const qint32 session = convertParam(requiredParam(params, "PIN_RMT_LOGP"),
                                        [](const rtl::Variant& v) { return v.toInt32(); });
    // The query below filters by company and session and has no condition on the user, so these
    // two checks are what keep other users' rows out. They must stay ahead of run().
    checkCompany(caller, company);
    checkSession(backend, caller, session);
    QString sql = QStringLiteral("SELECT COD_EMPR,RMT_LOGP,COD_USUA,COD_PROG,FEC_PROC,RMT_ERRO,TXT_ERRO "
                                 "FROM GN_DLOGE WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_LOGP = :PIN_RMT_LOGP");
    QVariantMap binds{{QStringLiteral("PSM_COD_EMPR"), int(company)}, {QStringLiteral("PIN_RMT_LOGP"), session}};
    // The program is optional: without it, the rows of all programs in that session are returned.
    if (const ProviderParam* p = givenParam(params, "PST_COD_PROG")) {
        sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))");
        binds.insert(QStringLiteral("PST_COD_PROG"), p->value.toString());
    }
    // RMT_THRD takes part in the order without being among the columns returned, so the rows of
    // one thread value stay together.
    sql += QStringLiteral(" ORDER BY RMT_THRD,RMT_ERRO");
    run(backend, sql, binds,
        {field("COD_EMPR", "smallint"), field("RMT_LOGP", "integer"), field("COD_USUA", "fixedchar", 8),
         field("COD_PROG", "fixedchar", 8), field("FEC_PROC", "datetime"), field("RMT_ERRO", "integer"),
         field("TXT_ERRO", "memo")},
        reply);
}

// Needs a session but no company check, as the query takes nothing from the caller. The client's
// text picks one of the known queries, and the SQL and its field list both come from that choice,
// so they stay matched.
void territory(BackendImpl& backend, CallContext& ctx, const QString& text, const QList<ProviderParam>&,
               ProviderReply& reply)
{
    requireSession(ctx);
    const std::optional<statements::Territory> which = statements::recogniseTerritory(text);
    if (!which)
        throw CallError(CallError::InvalidArgument,
                        QStringLiteral("El servidor no reconoce la consulta de la división territorial"));
    run(backend, statements::territorySql(*which), {}, statements::territoryFields(*which), reply);
}

// Lists the companies the caller may use; the client's text and parameters are ignored.
void companies(BackendImpl& backend, CallContext& ctx, const QString&, const QList<ProviderParam>&,
               ProviderReply& reply)
{
    const SessionInfo& caller = requireSession(ctx);
    // The condition 1 = 1 is there so that the filter, which starts with AND, can be appended. For
    // a user with access to all companies the filter is empty and every row is listed.
    const QString sql = QStringLiteral(
                            "SELECT COD_EMPR,NOM_EMPR,NIT_EMPR,PAI_EMPR,BMP_REPO FROM GN_EMPRE WHERE 1 = 1") +
                        companyFilter(caller, QStringLiteral("COD_EMPR")) + QStringLiteral(" ORDER BY COD_EMPR");
    run(backend, sql, {},
        {field("COD_EMPR", "smallint"), field("NOM_EMPR", "string", 100), field("NIT_EMPR", "string", 20),
         field("PAI_EMPR", "smallint"), field("BMP_REPO", "blob")},
        reply);
}

} // namespace

// The backend is kept by pointer in each handler, so it must outlive the registry's use of them.
void registerProviders(BackendImpl& backend, Registry& registry)
{
    BackendImpl* b = &backend;
    // All providers share one signature, so a plain function pointer is enough. The inner lambda
    // copies b and fn because it stays in the registry after this function returns; the outer one
    // may capture by reference, as it is used just here.
    const auto add = [&](const char* name, void (*fn)(BackendImpl&, CallContext&, const QString&,
                                                      const QList<ProviderParam>&, ProviderReply&)) {
        registry.addProvider(kClassicProgId, QString::fromLatin1(name),
                             [b, fn](CallContext& ctx, const QString& text, const QList<ProviderParam>& params,
                                     ProviderReply& reply) { fn(*b, ctx, text, params, reply); });
    };
    // Clients ask for a provider by these names, so renaming one breaks the callers that use it;
    // the functions behind them can be renamed freely.
    add("DtsPNmItzor", movements);
    add("DtsPGnRgpro", registryRows);
    add("DtsPGnDloge", errorLog);
    add("DtsPTemporal", territory);
    add("DtsPGnEmpre", companies);
}

} // namespace server
