#include "server/db/BackendImpl.h"
#include "server/methods/Procesar.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include <QDir>
#include <QRegularExpression>
#include <QSqlQuery>
#include <sodium.h>

namespace server {

namespace {

// The static runs sodium_init once, even if several threads arrive together. The library answers 1
// when it was already initialised, so only a negative result is an error; that result is
// remembered, and later calls throw as well.
void ensureSodium()
{
    static const int rc = sodium_init();
    if (rc < 0)
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// An unkeyed 32-byte hash written as 64 hexadecimal characters. Equal input gives equal output,
// which is what lets SQL find a session with a plain =; a salted password hash could not be looked
// up that way. Connection identifiers go through it too.
QString tokenHash(const QString& token)
{
    const QByteArray in = token.toUtf8();
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(in.constData()),
                       static_cast<unsigned long long>(in.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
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
                              crypto_pwhash_MEMLIMIT_INTERACTIVE)
            != 0)
            return QByteArray();
        return QByteArray(out);
    }();
    return h;
}

bool verifyPassword(const QByteArray& hash, const QString& password)
{
    const QByteArray pw = password.toUtf8();
    // A user whose stored hash is empty or null matches no password.
    if (hash.isEmpty())
        return false;
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), static_cast<unsigned long long>(pw.size())) == 0;
}

} // namespace

// Follows the same rule as the SQL below, which compares UPPER on both sides: "ana " and "ANA" are
// one user.
bool sameUser(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The flag has to be tested as well as the list, because a session with access to every company
// carries an empty list.
bool companyAllowed(const SessionInfo& session, qint32 company)
{
    return session.allCompanies || session.companies.contains(company);
}

std::shared_ptr<Backend> Backend::open(const QString& dbSpec, const QString& outputRoot)
{
    ensureSodium();
    return std::make_shared<BackendImpl>(Database::open(dbSpec), outputRoot);
}

BackendImpl::BackendImpl(std::unique_ptr<Database> db, const QString& outputRoot)
    : m_db(std::move(db)), m_outputRoot(outputRoot)
{
}

// main calls this at each start on a SQLite database, so createSchema has to accept a database
// whose tables already exist.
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

    const QByteArray pw = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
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

QList<qint32> BackendImpl::userCompanies(const QString& user)
{
    QSqlQuery q = m_db->query();
    Database::exec(q, QStringLiteral("SELECT COD_EMPR FROM GN_USEMP WHERE UPPER(COD_USUA) = UPPER(:U) ORDER BY COD_EMPR"),
                   {{"U", user}});
    QList<qint32> list;
    while (q.next())
        list << q.value(0).toInt();
    return list;
}

// Returns the user's data if the password is right. An unknown user and a wrong password both give
// nullopt, so the caller cannot tell them apart. The row carries the code as stored, not as typed.
std::optional<BackendImpl::UserRow> BackendImpl::checkPassword(const QString& user, const QString& password)
{
    ensureSodium();
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT COD_USUA, CLA_USUA, TIP_USUA, TOD_EMPR FROM GN_USUAR "
                                  "WHERE UPPER(COD_USUA) = UPPER(:U)"),
                   {{"U", user.trimmed()}});
    if (!q.next()) {
        // The result is ignored on purpose; only the time it takes matters.
        verifyPassword(dummyHash(), password);
        return std::nullopt;
    }
    UserRow row;
    row.user = q.value(0).toString().trimmed();
    const QByteArray hash = q.value(1).toString().toLatin1();
    row.userType = q.value(2).toString().trimmed();
    row.allCompanies = q.value(3).toInt() != 0;
    // Frees the statement before the verification, which is slow by design.
    q = QSqlQuery();
    if (!verifyPassword(hash, password))
        return std::nullopt;
    row.companies = userCompanies(row.user);
    return row;
}

std::pair<qint32, QString> BackendImpl::createSession(const QString& user, qint32 company)
{
    ensureSodium();
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex());
    sodium_memzero(raw, sizeof raw);
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, COD_EMPR, FEC_CREA) "
                                  "VALUES (:H, :U, :E, :F) RETURNING RMT_SESI"),
                   {{"H", tokenHash(token)}, {"U", user}, {"E", company}, {"F", Database::dateValue(rtl::Now())}});
    if (!q.next())
        throw rtl::Exception(QStringLiteral("La base de datos no dio el número de la sesión"));
    return {q.value(0).toInt(), token};
}

std::optional<SessionInfo> BackendImpl::resolveSession(const QString& token)
{
    if (token.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db->query();
    Database::exec(q,
                   QStringLiteral("SELECT S.RMT_SESI, U.COD_USUA, U.TIP_USUA, S.COD_EMPR, U.TOD_EMPR "
                                  "FROM GN_SESIO S, GN_USUAR U "
                                  "WHERE S.HAS_TOKE = :H AND UPPER(U.COD_USUA) = UPPER(S.COD_USUA)"),
                   {{"H", tokenHash(token)}});
    if (!q.next())
        return std::nullopt;
    SessionInfo s;
    s.sessionId = q.value(0).toInt();
    s.user = q.value(1).toString().trimmed();
    s.userType = q.value(2).toString().trimmed();
    s.loginCompany = q.value(3).toInt();
    s.allCompanies = q.value(4).toInt() != 0;
    q = QSqlQuery();
    if (!s.allCompanies)
        s.companies = userCompanies(s.user);
    return s;
}

std::optional<QString> BackendImpl::sessionUser(qint32 sessionId)
{
    QSqlQuery q = m_db->query();
    Database::exec(q, QStringLiteral("SELECT COD_USUA FROM GN_SESIO WHERE RMT_SESI = :S"), {{"S", sessionId}});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString().trimmed();
}

// The name is put in upper case so that "ana" and "ANA" share a folder even where file names
// distinguish case. It is checked again here, since it becomes part of a path: a slash or a
// leading dot would lead elsewhere. The folder is created if missing, so the returned path exists.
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

QStringList BackendImpl::startUp()
{
    // A root the server cannot write would only show at the first run, as a failed
    // file: said now, once, with the system's reason.
    const QString root = QDir(m_outputRoot).absolutePath();
    if (!QDir().mkpath(root))
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta de salida del servidor «%1»").arg(root));
    try {
        rtl::AtomicFile probe = rtl::AtomicFile::open(QDir(root).filePath(QStringLiteral(".prueba-de-escritura")));
        probe.write("x", 1);
    } catch (const rtl::Exception& e) {
        throw rtl::EInOutError(
            QStringLiteral("La carpeta de salida del servidor «%1» no se puede escribir: %2").arg(root, e.message()));
    }
    // Comes last because the root has to exist and accept files first. Its list is handed to the
    // caller as it is.
    return recoverInterruptedRuns(*this);
}

// Each group of methods receives this object by reference, so the backend must outlive the
// registry's use; ServerHost::forBackend takes care of that by storing the shared pointer in the
// host.
void BackendImpl::registerAll(Registry& registry)
{
    registerClassicMethods(*this, registry);
    registerProviders(*this, registry);
    registerProcesar(*this, registry);
}

} // namespace server
