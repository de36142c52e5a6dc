#include "server/auth/LoginThrottle.h"
#include <algorithm>

namespace server {

namespace {

QString userKey(const QString& user)
{
    return QStringLiteral("u:") + user.trimmed().toUpper();
}

template <typename Table, typename Key> typename Table::mapped_type* find(Table& table, const Key& key)
{
    auto it = table.find(key);
    return it == table.end() ? nullptr : &*it;
}

} // namespace

void LoginThrottle::setPolicy(const Policy& policy)
{
    {
        std::lock_guard lock(m_mutex);
        m_policy = policy;
        m_pairs.clear();
        m_peers.clear();
    }
    m_changed.notify_all();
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

LoginThrottle::Attempt LoginThrottle::begin(const QString& user, const QString& peer)
{
    const PairKey key{userKey(user), peerKey(peer)};
    std::unique_lock lock(m_mutex);
    const Clock::time_point deadline = Clock::now() + m_policy.checkQueueWait;
    for (;;) {
        const Clock::time_point now = Clock::now();
        Count* pair = find(m_pairs, key);
        Count* address = find(m_peers, key.second);
        Clock::time_point until = now;
        for (Count* c : {pair, address}) {
            if (c) {
                refreshLocked(*c, now);
                until = std::max(until, c->until);
            }
        }
        if (until > now)
            return Attempt(nullptr, key, Attempt::Wait, std::chrono::ceil<std::chrono::milliseconds>(until - now));
        if (mayStartLocked(pair ? *pair : Count(), m_policy.freeFailures) &&
            mayStartLocked(address ? *address : Count(), m_policy.freePeerFailures) &&
            m_checksRunning < m_policy.concurrentChecks) {
            for (Count* c : {&m_pairs[key], &m_peers[key.second]}) {
                ++c->inFlight;
                c->last = now;
            }
            ++m_checksRunning;
            pruneLocked(m_pairs, now);
            pruneLocked(m_peers, now);
            return Attempt(this, key, Attempt::Check, {});
        }
        // A turn frees when a check in flight ends; its outcome decides this one's.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return Attempt(nullptr, key, Attempt::Busy, {});
    }
}

bool LoginThrottle::mayStartLocked(const Count& c, int freeFailures) const
{
    // Were every attempt in flight to fail, this one would still be checked: below the
    // free count, or the single try after a wait.
    return c.inFlight == 0 || c.failures + c.inFlight <= freeFailures;
}

void LoginThrottle::refreshLocked(Count& c, Clock::time_point now) const
{
    if (c.inFlight == 0 && c.failures > 0 && now - c.last > m_policy.forgetAfter)
        c = Count();
}

void LoginThrottle::failedLocked(Count& c, int freeFailures, Clock::time_point now) const
{
    ++c.failures;
    c.last = now;
    const int over = c.failures - freeFailures;
    if (over <= 0)
        return;
    const std::chrono::milliseconds delay = m_policy.firstDelay * (qint64(1) << std::min(over - 1, 20));
    c.until = now + std::min<std::chrono::milliseconds>(delay, m_policy.maxDelay);
}

void LoginThrottle::finish(const PairKey& key, Outcome outcome)
{
    {
        std::lock_guard lock(m_mutex);
        --m_checksRunning;
        const Clock::time_point now = Clock::now();
        Count* pair = find(m_pairs, key);
        Count* address = find(m_peers, key.second);
        for (Count* c : {pair, address})
            if (c)
                c->inFlight = std::max(0, c->inFlight - 1);
        switch (outcome) {
        case Outcome::Failed:
            if (pair)
                failedLocked(*pair, m_policy.freeFailures, now);
            if (address)
                failedLocked(*address, m_policy.freePeerFailures, now);
            break;
        case Outcome::Succeeded:
            // Only this user's share: an attacker's own account must not clear the
            // failures its address piled up on other names.
            if (pair && address) {
                address->failures = std::max(0, address->failures - pair->failures);
                if (address->failures <= m_policy.freePeerFailures)
                    address->until = {};
            }
            if (pair)
                *pair = Count{0, pair->inFlight, {}, pair->last};
            break;
        case Outcome::Abandoned: break;
        }
        if (pair && pair->failures == 0 && pair->inFlight == 0)
            m_pairs.remove(key);
        if (address && address->failures == 0 && address->inFlight == 0)
            m_peers.remove(key.second);
    }
    m_changed.notify_all();
}

template <typename Key> void LoginThrottle::pruneLocked(QHash<Key, Count>& table, Clock::time_point now)
{
    if (table.size() <= kMaxEntries)
        return;
    for (auto it = table.begin(); it != table.end();)
        it = it->inFlight == 0 && now - it->last > m_policy.forgetAfter ? table.erase(it) : std::next(it);
    // Still too many: the oldest go, so a flood of names or addresses cannot grow the table.
    while (table.size() > kMaxEntries) {
        auto oldest = table.end();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->inFlight == 0 && (oldest == table.end() || it->last < oldest->last))
                oldest = it;
        if (oldest == table.end())
            break;
        table.erase(oldest);
    }
}

LoginThrottle::Attempt::Attempt(LoginThrottle* throttle, PairKey key, State state, std::chrono::milliseconds wait)
    : m_throttle(throttle), m_key(std::move(key)), m_state(state), m_wait(wait)
{
}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : m_throttle(std::exchange(other.m_throttle, nullptr)), m_key(std::move(other.m_key)), m_state(other.m_state),
      m_wait(other.m_wait)
{
}

void LoginThrottle::Attempt::end(Outcome outcome)
{
    if (LoginThrottle* t = std::exchange(m_throttle, nullptr))
        t->finish(m_key, outcome);
}

} // namespace server
