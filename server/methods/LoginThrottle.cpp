/*
 * Keeps failure counts in one table under two prefixed keys, so a user and a peer with the same
 * text never share a count. A caller asks waitFor before it checks a password, then reports the
 * outcome through failed or succeeded, which raise or clear both counts. One mutex guards the
 * table and the policy; the helpers ending in Locked expect it to be held already.
 */
#include "server/methods/LoginThrottle.h"
#include <algorithm>

namespace server {

namespace {

QString userKey(const QString& user)
{
    return QStringLiteral("u:") + user.trimmed().toUpper();
}

} // namespace

void LoginThrottle::setPolicy(const Policy& policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = policy;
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

std::chrono::milliseconds LoginThrottle::waitFor(const QString& user, const QString& peer)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now;
    for (const QString& key : {userKey(user), peerKey(peer)}) {
        auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd())
            until = std::max(until, it->until);
    }
    // Rounded up, so 0.3 ms left is answered as 1 ms and not as zero, which would mean go ahead.
    return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

void LoginThrottle::failed(const QString& user, const QString& peer)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    failedLocked(userKey(user), m_policy.freeFailures, now);
    failedLocked(peerKey(peer), m_policy.freePeerFailures, now);
    if (m_entries.size() > kMaxEntries)
        pruneLocked(now);
}

void LoginThrottle::succeeded(const QString& user, const QString& peer)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(userKey(user));
    m_entries.remove(peerKey(peer));
}

void LoginThrottle::failedLocked(const QString& key, int freeFailures, Clock::time_point now)
{
    Entry& e = m_entries[key];
    if (e.failures > 0 && now - e.last > m_policy.forgetAfter)
        e = Entry();
    ++e.failures;
    e.last = now;
    const int over = e.failures - freeFailures;
    if (over <= 0)
        return;
    // With 5 free failures and a first delay of 1 s, the 6th failure waits 1 s, the 7th 2 s, and
    // the 11th 32 s, cut to 30 s. The shift stops at 20, since the count itself has no upper
    // limit.
    const std::chrono::milliseconds delay = m_policy.firstDelay * (qint64(1) << std::min(over - 1, 20));
    e.until = now + std::min<std::chrono::milliseconds>(delay, m_policy.maxDelay);
}

void LoginThrottle::pruneLocked(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = now - it->last > m_policy.forgetAfter ? m_entries.erase(it) : std::next(it);
    // Still too many: the oldest go, so a flood of names cannot grow the table.
    while (m_entries.size() > kMaxEntries) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->last < oldest->last)
                oldest = it;
        m_entries.erase(oldest);
    }
}

} // namespace server
