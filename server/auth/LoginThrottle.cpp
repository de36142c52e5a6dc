#include "server/auth/LoginThrottle.h"
#include "server/auth/Digest.h"
#include "server/db/Database.h"
#include <QDateTime>
#include <QScopeGuard>
#include <QSqlQuery>
#include <algorithm>

namespace server {

namespace {

// Longer than any check takes, queue included: a reservation still counted after it was
// left by a server that stopped in the middle.
constexpr qint64 kReservationLifetimeMs = 60 * 1000;
// How soon an attempt that waits on another server's check asks again.
constexpr auto kPoll = std::chrono::milliseconds(50);

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool mayStart(int failures, int inFlight, int freeFailures)
{
    // Were every attempt in flight to fail, this one would still be checked: below the
    // free count, or the single try after a wait.
    return inFlight == 0 || failures + inFlight <= freeFailures;
}

} // namespace

void LoginThrottle::setPolicy(const Policy& policy)
{
    {
        std::lock_guard lock(m_mutex);
        m_policy = policy;
    }
    QSqlQuery q = m_db.query();
    Database::exec(q, QStringLiteral("DELETE FROM GN_INFAL"));
    m_changed.notify_all();
}

LoginThrottle::Policy LoginThrottle::policy() const
{
    std::lock_guard lock(m_mutex);
    return m_policy;
}

QString LoginThrottle::peerKey(const QString& peer)
{
    QString p = peer;
    if (p.startsWith(QLatin1String("ipv4:")) || p.startsWith(QLatin1String("ipv6:"))) {
        const qsizetype colon = p.lastIndexOf(QLatin1Char(':'));
        if (colon > 4)
            p.truncate(colon);
    }
    return QStringLiteral("p:") + p;
}

template <typename Body> void LoginThrottle::underAddressLock(const Keys& keys, Body body)
{
    QSqlQuery q = m_db.query();
    // SQLite has one writer at a time: taken at the start, so the rows read are those written.
    Database::exec(q, m_db.isSqlite() ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    try {
        if (!m_db.isSqlite())
            Database::exec(q, QStringLiteral("SELECT pg_advisory_xact_lock(:K)"),
                           {{QStringLiteral("K"), qint64(keys.second.left(16).toULongLong(nullptr, 16))}});
        body(q);
        Database::exec(q, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery rollback = m_db.query();
        rollback.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

LoginThrottle::Count LoginThrottle::read(QSqlQuery& q, const QString& key, qint64 now) const
{
    Count c;
    Database::exec(q,
                   QStringLiteral("SELECT NUM_FALL, NUM_CURS, MSE_CURS, MSE_ESPE, MSE_ULTI FROM GN_INFAL "
                                  "WHERE CLA_CONT = :K"),
                   {{QStringLiteral("K"), key}});
    if (q.next()) {
        c.failures = q.value(0).toInt();
        c.inFlight = q.value(1).toInt();
        c.reservedMs = q.value(2).toLongLong();
        c.untilMs = q.value(3).toLongLong();
        c.lastMs = q.value(4).toLongLong();
        c.stored = true;
    }
    q.finish();
    if (c.inFlight > 0 && now - c.reservedMs > kReservationLifetimeMs)
        c.inFlight = 0;
    const qint64 forget = std::chrono::milliseconds(policy().forgetAfter).count();
    if (c.inFlight == 0 && c.failures > 0 && now - c.lastMs > forget)
        c = Count{0, 0, 0, 0, 0, c.stored};
    return c;
}

void LoginThrottle::write(QSqlQuery& q, const QString& key, const Count& c) const
{
    const QVariantMap binds{{QStringLiteral("K"), key},        {QStringLiteral("F"), c.failures},
                            {QStringLiteral("C"), c.inFlight}, {QStringLiteral("R"), c.reservedMs},
                            {QStringLiteral("E"), c.untilMs},  {QStringLiteral("U"), c.lastMs}};
    if (c.failures == 0 && c.inFlight == 0) {
        if (c.stored)
            Database::exec(q, QStringLiteral("DELETE FROM GN_INFAL WHERE CLA_CONT = :K"), {{QStringLiteral("K"), key}});
    } else if (c.stored) {
        Database::exec(q,
                       QStringLiteral("UPDATE GN_INFAL SET NUM_FALL = :F, NUM_CURS = :C, MSE_CURS = :R, MSE_ESPE = :E, "
                                      "MSE_ULTI = :U WHERE CLA_CONT = :K"),
                       binds);
    } else {
        Database::exec(
            q,
            QStringLiteral("INSERT INTO GN_INFAL (CLA_CONT, NUM_FALL, NUM_CURS, MSE_CURS, MSE_ESPE, MSE_ULTI) "
                           "VALUES (:K, :F, :C, :R, :E, :U)"),
            binds);
    }
}

LoginThrottle::Attempt LoginThrottle::begin(const QString& user, const QString& peer)
{
    const QString address = peerKey(peer);
    const Keys keys{textDigest(QStringLiteral("u:") + user.trimmed().toUpper() + QLatin1Char('\n') + address),
                    textDigest(address)};
    const Policy p = policy();
    const auto deadline = std::chrono::steady_clock::now() + p.checkQueueWait;
    for (;;) {
        enum class Verdict { Check, Wait, NoTurnHere, InFlight } verdict = Verdict::InFlight;
        qint64 waitMs = 0;
        bool tookTurn = false;
        try {
            underAddressLock(keys, [&](QSqlQuery& q) {
                const qint64 now = nowMs();
                Count pair = read(q, keys.first, now);
                Count addressCount = read(q, keys.second, now);
                const qint64 until = std::max(pair.untilMs, addressCount.untilMs);
                if (until > now) {
                    verdict = Verdict::Wait;
                    waitMs = until - now;
                    return;
                }
                if (!mayStart(pair.failures, pair.inFlight, p.freeFailures) ||
                    !mayStart(addressCount.failures, addressCount.inFlight, p.freePeerFailures)) {
                    verdict = Verdict::InFlight;
                    return;
                }
                {
                    std::lock_guard lock(m_mutex);
                    if (m_checksRunning >= p.concurrentChecks) {
                        verdict = Verdict::NoTurnHere;
                        return;
                    }
                    ++m_checksRunning;
                    tookTurn = true;
                }
                for (Count* c : {&pair, &addressCount}) {
                    ++c->inFlight;
                    c->reservedMs = now;
                    c->lastMs = now;
                }
                write(q, keys.first, pair);
                write(q, keys.second, addressCount);
                verdict = Verdict::Check;
            });
        } catch (...) {
            if (tookTurn) {
                std::lock_guard lock(m_mutex);
                --m_checksRunning;
            }
            m_changed.notify_all();
            throw;
        }
        switch (verdict) {
        case Verdict::Check: return Attempt(this, keys, Attempt::Check, {});
        case Verdict::Wait: return Attempt(nullptr, keys, Attempt::Wait, std::chrono::milliseconds(waitMs));
        case Verdict::NoTurnHere: {
            // A turn frees when a check of this process ends.
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return m_checksRunning < p.concurrentChecks; }))
                return Attempt(nullptr, keys, Attempt::Busy, {});
            break;
        }
        case Verdict::InFlight: {
            // Its outcome decides this one's: told at once when the check is this process's,
            // seen by asking again when another server's.
            std::unique_lock lock(m_mutex);
            if (std::chrono::steady_clock::now() >= deadline)
                return Attempt(nullptr, keys, Attempt::Busy, {});
            m_changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kPoll));
            break;
        }
        }
    }
}

void LoginThrottle::failed(Count& c, int freeFailures, qint64 now) const
{
    ++c.failures;
    c.lastMs = now;
    const int over = c.failures - freeFailures;
    if (over <= 0)
        return;
    const Policy p = policy();
    const std::chrono::milliseconds delay = p.firstDelay * (qint64(1) << std::min(over - 1, 20));
    c.untilMs = now + std::min<std::chrono::milliseconds>(delay, p.maxDelay).count();
}

void LoginThrottle::finish(const Keys& keys, Outcome outcome)
{
    const Policy p = policy();
    auto release = qScopeGuard([this] {
        {
            std::lock_guard lock(m_mutex);
            --m_checksRunning;
        }
        m_changed.notify_all();
    });
    underAddressLock(keys, [&](QSqlQuery& q) {
        const qint64 now = nowMs();
        Count pair = read(q, keys.first, now);
        Count address = read(q, keys.second, now);
        for (Count* c : {&pair, &address})
            c->inFlight = std::max(0, c->inFlight - 1);
        switch (outcome) {
        case Outcome::Failed:
            failed(pair, p.freeFailures, now);
            failed(address, p.freePeerFailures, now);
            break;
        case Outcome::Succeeded:
            // Only this user's share: an attacker's own account must not clear the
            // failures its address piled up on other names.
            address.failures = std::max(0, address.failures - pair.failures);
            if (address.failures <= p.freePeerFailures)
                address.untilMs = 0;
            pair = Count{0, pair.inFlight, pair.reservedMs, 0, pair.lastMs, pair.stored};
            break;
        case Outcome::Abandoned: break;
        }
        write(q, keys.first, pair);
        write(q, keys.second, address);
    });
}

int LoginThrottle::purge()
{
    const qint64 now = nowMs();
    QSqlQuery q = m_db.query();
    Database::exec(q,
                   QStringLiteral("DELETE FROM GN_INFAL WHERE MSE_ULTI < :O AND MSE_ESPE < :N "
                                  "AND (NUM_CURS = 0 OR MSE_CURS < :R)"),
                   {{QStringLiteral("O"), now - std::chrono::milliseconds(policy().forgetAfter).count()},
                    {QStringLiteral("N"), now},
                    {QStringLiteral("R"), now - kReservationLifetimeMs}});
    return q.numRowsAffected();
}

LoginThrottle::Attempt::Attempt(LoginThrottle* throttle, Keys keys, State state, std::chrono::milliseconds wait)
    : m_throttle(throttle), m_keys(std::move(keys)), m_state(state), m_wait(wait)
{
}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : m_throttle(std::exchange(other.m_throttle, nullptr)), m_keys(std::move(other.m_keys)), m_state(other.m_state),
      m_wait(other.m_wait)
{
}

void LoginThrottle::Attempt::end(Outcome outcome) noexcept
{
    if (LoginThrottle* t = std::exchange(m_throttle, nullptr)) {
        try {
            t->finish(m_keys, outcome);
        } catch (...) {
            // the database did not take it: the reservation lapses on its own
        }
    }
}

} // namespace server
