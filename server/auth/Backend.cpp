#include "server/auth/BackendImpl.h"
#include "server/auth/Digest.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <QRegularExpression>
#include <QSqlQuery>
#include <sodium.h>

namespace server {

namespace {

void ensureSodium()
{
    static const int rc = sodium_init();
    if (rc < 0)
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// A hash of a random password, verified when the user does not exist so that a
// refused login takes the same time whichever part was wrong.
const QByteArray& dummyHash()
{
    static const QByteArray h = [] {
        unsigned char pw[32];
        randombytes_buf(pw, sizeof pw);
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, reinterpret_cast<const char*>(pw), sizeof pw, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return QByteArray();
        return QByteArray(out);
    }();
    return h;
}

bool verifyPassword(const QByteArray& hash, const QString& password)
{
    const QByteArray pw = password.toUtf8();
    if (hash.isEmpty())
        return false;
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), static_cast<unsigned long long>(pw.size())) == 0;
}

} // namespace

bool sameUser(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

bool companyAllowed(const SessionInfo& session, qint32 company)
{
    return session.allCompanies || session.companies.contains(company);
}

QString companyMissingText(qint32 company)
{
    return QStringLiteral("La empresa %1 no existe").arg(company);
}

bool BackendImpl::companyExists(qint32 company)
{
    QSqlQuery q = m_db->query();
    Database::exec(q, QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :E"), {{"E", company}});
    return q.next();
}

qint32 currentCompany(const CallContext& ctx)
{
    const SessionInfo& session = requireSession(ctx);
    if (ctx.requestedCompany == 0)
        return session.loginCompany;
    if (ctx.requestedCompany < 0 || !companyAllowed(session, ctx.requestedCompany))
        throw CallError(CallError::PermissionDenied,
                        ctx.requestedCompany < 0
                            ? QStringLiteral("La empresa pedida no es un número de empresa")
                            : QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(ctx.requestedCompany));
    return ctx.requestedCompany;
}

std::shared_ptr<Backend> Backend::open(const QString& dbSpec, const QString& outputRoot)
{
    ensureSodium();
    return std::make_shared<BackendImpl>(Database::open(dbSpec), outputRoot);
}

BackendImpl::BackendImpl(std::unique_ptr<Database> db, const QString& outputRoot)
    : m_db(std::move(db)), m_outputRoot(outputRoot), m_loginThrottle(*m_db)
{
}

void BackendImpl::initSchema()
{
    createSchema(*m_db);
}

void BackendImpl::seedDemo()
{
    seedDemoData(*m_db);
}

void BackendImpl::addUser(const QString& userIn, const QString& password, const QList<qint32>& companies,
                          bool allCompanies, const QString& userType)
{
    ensureSodium();
    const QString user = userIn.trimmed();
    // The code is a folder name under the output root and fills 8-character columns.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,7}$"));
    if (!valid.match(user).hasMatch())
        throw rtl::Exception(QStringLiteral("El código de usuario \"%1\" no es válido: use de 1 a 8 letras, dígitos, "
                                            "'_', '.' o '-'")
                                 .arg(user));
    if (password.isEmpty())
        throw rtl::Exception(QStringLiteral("La clave del usuario no puede estar vacía"));
    if (!allCompanies && companies.isEmpty())
        throw rtl::Exception(QStringLiteral("Indique las empresas del usuario o \"all\""));
    const QString type = userType.trimmed().isEmpty() ? QStringLiteral("U") : userType.trimmed();
    if (type.size() > 20)
        throw rtl::Exception(QStringLiteral("El tipo de usuario admite hasta 20 caracteres"));

    if (!allCompanies)
        for (qint32 c : companies)
            if (!companyExists(c))
                throw rtl::Exception(companyMissingText(c));

    const QByteArray pw = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw rtl::Exception(QStringLiteral("No hay memoria suficiente para proteger la clave"));

    QSqlDatabase conn = m_db->connection();
    if (!conn.transaction())
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la transacción"));
    try {
        QSqlQuery q = m_db->query();
        // A user added again gets the new password, type and companies.
        Database::exec(q, QStringLiteral("DELETE FROM GN_USEMP WHERE UPPER(COD_USUA) = UPPER(:U)"), {{"U", user}});
        Database::exec(q, QStringLiteral("DELETE FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"), {{"U", user}});
        Database::exec(q,
                       QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, CLA_USUA, TIP_USUA, TOD_EMPR, ACT_HORA) "
                                      "VALUES (:U, :H, :T, :A, :F)"),
                       {{"U", user},
                        {"H", QString::fromLatin1(hash)},
                        {"T", type},
                        {"A", allCompanies ? 1 : 0},
                        {"F", Database::dateValue(rtl::Now())}});
        if (!allCompanies) {
            QList<qint32> seen;
            for (qint32 c : companies) {
                if (seen.contains(c))
                    continue;
                seen << c;
                Database::exec(q, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (:U, :E)"),
                               {{"U", user}, {"E", c}});
            }
        }
        q = QSqlQuery();
        if (!conn.commit())
            throw rtl::Exception(QStringLiteral("No se pudo guardar el usuario"));
    } catch (...) {
        conn.rollback();
        throw;
    }
    sodium_memzero(hash, sizeof hash);
}

QString BackendImpl::saveUser(const QString& userIn, const QString& password, const QList<qint32>& companiesIn,
                              bool allCompanies, const QString& userTypeIn, bool update)
{
    const QString user = userIn.trimmed();
    const QString type = userTypeIn.trimmed().isEmpty() ? QStringLiteral("U") : userTypeIn.trimmed();
    QList<qint32> companies;
    for (qint32 c : companiesIn)
        if (!companies.contains(c))
            companies << c;
    std::sort(companies.begin(), companies.end());
    const auto companyText = [](bool all, const QList<qint32>& list) {
        if (all)
            return QStringLiteral("todas");
        QStringList parts;
        for (qint32 c : list)
            parts << QString::number(c);
        return parts.join(QStringLiteral(", "));
    };

    QSqlQuery q = m_db->query();
    Database::exec(
        q, QStringLiteral("SELECT COD_USUA, TIP_USUA, TOD_EMPR FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"),
        {{"U", user}});
    if (!q.next()) {
        q = QSqlQuery();
        addUser(user, password, companies, allCompanies, type);
        return QStringLiteral("Usuario %1 creado: empresas %2; tipo %3")
            .arg(user, companyText(allCompanies, companies), type);
    }
    const QString oldUser = q.value(0).toString().trimmed();
    const QString oldType = q.value(1).toString().trimmed();
    const bool oldAll = q.value(2).toInt() != 0;
    q = QSqlQuery();
    if (!update)
        throw rtl::Exception(QStringLiteral("El usuario «%1» ya existe; use --update-user para cambiar su clave, sus "
                                            "empresas o su tipo")
                                 .arg(oldUser));
    const QList<qint32> oldCompanies = oldAll ? QList<qint32>() : userCompanies(oldUser);
    const bool samePassword = checkPassword(oldUser, password).has_value();
    addUser(user, password, companies, allCompanies, type);

    QStringList changes;
    if (oldUser != user)
        changes << QStringLiteral("código %1 → %2").arg(oldUser, user);
    changes << (samePassword ? QStringLiteral("clave sin cambios") : QStringLiteral("clave cambiada"));
    const QString before = companyText(oldAll, oldCompanies), after = companyText(allCompanies, companies);
    if (before != after)
        changes << QStringLiteral("empresas %1 → %2").arg(before, after);
    if (oldType != type)
        changes << QStringLiteral("tipo %1 → %2").arg(oldType, type);
    return QStringLiteral("Usuario %1 actualizado: %2").arg(user, changes.join(QStringLiteral("; ")));
}

QList<qint32> BackendImpl::userCompanies(const QString& user)
{
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT COD_EMPR FROM GN_USEMP WHERE UPPER(COD_USUA) = UPPER(:U) ORDER BY COD_EMPR"),
                   {{"U", user}});
    QList<qint32> list;
    while (q.next())
        list << q.value(0).toInt();
    return list;
}

std::optional<BackendImpl::UserRow> BackendImpl::checkPassword(const QString& user, const QString& password)
{
    ensureSodium();
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT COD_USUA, CLA_USUA, TIP_USUA, TOD_EMPR FROM GN_USUAR "
                                  "WHERE UPPER(COD_USUA) = UPPER(:U)"),
                   {{"U", user.trimmed()}});
    if (!q.next()) {
        verifyPassword(dummyHash(), password);
        return std::nullopt;
    }
    UserRow row;
    row.user = q.value(0).toString().trimmed();
    const QByteArray hash = q.value(1).toString().toLatin1();
    row.userType = q.value(2).toString().trimmed();
    row.allCompanies = q.value(3).toInt() != 0;
    q = QSqlQuery();
    if (!verifyPassword(hash, password))
        return std::nullopt;
    row.companies = userCompanies(row.user);
    return row;
}

std::pair<qint32, QString> BackendImpl::createSession(const QString& user, qint32 company, const QString& connectionId)
{
    ensureSodium();
    if (connectionId.isEmpty())
        throw rtl::Exception(QStringLiteral("La conexión no envió su identificador; no se puede iniciar la sesión"));
    purgeNowAndThen();
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex());
    sodium_memzero(raw, sizeof raw);
    const QVariant now = Database::dateValue(rtl::Now());
    QSqlQuery q = m_db->query();
    Database::exec(
        q,
        QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, COD_EMPR, FEC_CREA, HAS_CONX, FEC_USO) "
                       "VALUES (:H, :U, :E, :F, :C, :F) RETURNING RMT_SESI"),
        {{"H", textDigest(token)}, {"U", user}, {"E", company}, {"F", now}, {"C", textDigest(connectionId)}});
    if (!q.next())
        throw rtl::Exception(QStringLiteral("La base de datos no dio el número de la sesión"));
    return {q.value(0).toInt(), token};
}

void BackendImpl::setSessionLimits(std::chrono::seconds idle, std::chrono::seconds maxAge)
{
    m_sessionIdle = idle.count();
    m_sessionMaxAge = maxAge.count();
}

qint64 BackendImpl::lastUseSlackMs() const
{
    return std::min<qint64>(60 * 1000, m_sessionIdle.load() * 1000 / 4);
}

std::pair<QVariant, QVariant> BackendImpl::liveLimits() const
{
    // The last use written may be up to the slack older than the real one: idle time
    // has surely passed only once the slack has passed too.
    const rtl::TDateTime now = rtl::Now();
    const double idleMs = double(m_sessionIdle.load()) * 1000.0 + double(lastUseSlackMs());
    return {Database::dateValue(now - double(m_sessionMaxAge.load()) / 86400.0),
            Database::dateValue(now - idleMs / 86400000.0)};
}

void BackendImpl::purgeNowAndThen()
{
    // At most every few minutes: the rows only cost space, and one statement clears them.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    qint64 last = m_lastPurgeMs.load();
    if (nowMs - last >= 5 * 60 * 1000 && m_lastPurgeMs.compare_exchange_strong(last, nowMs)) {
        purgeExpiredSessions();
        m_loginThrottle.purge();
    }
}

int BackendImpl::purgeExpiredSessions()
{
    const auto [oldest, idleSince] = liveLimits();
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("DELETE FROM GN_SESIO WHERE FEC_CREA < :A OR FEC_USO IS NULL OR FEC_USO < :I "
                                  "OR HAS_CONX IS NULL"),
                   {{"A", oldest}, {"I", idleSince}});
    return q.numRowsAffected();
}

std::optional<SessionInfo> BackendImpl::resolveSession(const QString& token, const QString& connectionId)
{
    if (token.isEmpty() || connectionId.isEmpty())
        return std::nullopt;
    purgeNowAndThen();
    const auto [oldest, idleSince] = liveLimits();
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT S.RMT_SESI, U.COD_USUA, U.TIP_USUA, S.COD_EMPR, U.TOD_EMPR, S.FEC_USO "
                                  "FROM GN_SESIO S, GN_USUAR U "
                                  "WHERE S.HAS_TOKE = :H AND S.HAS_CONX = :C AND S.FEC_CREA >= :A AND S.FEC_USO >= :I "
                                  "AND UPPER(U.COD_USUA) = UPPER(S.COD_USUA)"),
                   {{"H", textDigest(token)}, {"C", textDigest(connectionId)}, {"A", oldest}, {"I", idleSince}});
    if (!q.next())
        return std::nullopt;
    SessionInfo s;
    s.sessionId = q.value(0).toInt();
    s.user = q.value(1).toString().trimmed();
    s.userType = q.value(2).toString().trimmed();
    s.loginCompany = q.value(3).toInt();
    s.allCompanies = q.value(4).toInt() != 0;
    const QDateTime lastUse = q.value(5).toDateTime();
    q = QSqlQuery();
    // The last use is written at most once per slack (a minute, less for short idle
    // times), not on every call.
    if (!lastUse.isValid() || lastUse.msecsTo(QDateTime::currentDateTime()) >= lastUseSlackMs()) {
        QSqlQuery u = m_db->query();
        Database::exec(u, QStringLiteral("UPDATE GN_SESIO SET FEC_USO = :F WHERE RMT_SESI = :S"),
                       {{"F", Database::dateValue(rtl::Now())}, {"S", s.sessionId}});
    }
    if (!s.allCompanies)
        s.companies = userCompanies(s.user);
    return s;
}

std::optional<QString> BackendImpl::sessionUser(qint32 sessionId)
{
    const auto [oldest, idleSince] = liveLimits();
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT COD_USUA FROM GN_SESIO WHERE RMT_SESI = :S AND FEC_CREA >= :A "
                                  "AND FEC_USO >= :I"),
                   {{"S", sessionId}, {"A", oldest}, {"I", idleSince}});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString().trimmed();
}

QString BackendImpl::userFolder(const QString& user)
{
    const QString name = user.trimmed().toUpper();
    static const QRegularExpression valid(QStringLiteral("^[A-Z0-9_][A-Z0-9_.-]*$"));
    if (!valid.match(name).hasMatch())
        throw rtl::Exception(QStringLiteral("El usuario \"%1\" no tiene carpeta en el servidor").arg(user));
    const QString path = QDir(m_outputRoot).absoluteFilePath(name);
    if (!QDir().mkpath(path))
        throw rtl::Exception(QStringLiteral("No se pudo crear la carpeta del usuario en el servidor: %1").arg(path));
    return path;
}

} // namespace server
