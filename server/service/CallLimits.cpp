/*
 * Works out how many calls may run at once, counts them under string keys, and cancels streams
 * that miss their deadline. Tickets and watch entries undo their registration when destroyed, so a
 * handler holds them for as long as its call runs. Both point back to the object that made them,
 * which must outlive them.
 */
#include "server/service/CallLimits.h"
#include <grpcpp/server_context.h>
#include <algorithm>

namespace server {

// Later limits are cut down from earlier ones, so the order matters. With 16 threads: reserve 4,
// streams 12, per peer 6, per session 6, anonymous 1, relayed 4, relayed per peer 2.
CallLimits CallLimits::forThreads(int maxThreads)
{
    CallLimits l;
    const int reserve = std::max(4, maxThreads / 4);
    l.streams = std::max(1, maxThreads - reserve);
    l.streamsPerPeer = std::max(1, std::min(l.streamsPerPeer, l.streams / 2));
    l.streamsPerSession = std::max(1, std::min(l.streamsPerSession, l.streamsPerPeer));
    l.anonymousStreams = std::max(1, std::min(l.anonymousStreams, l.streams / 8));
    l.anonymousStreamsPerPeer = std::min(l.anonymousStreamsPerPeer, l.anonymousStreams);
    l.relayed = std::max(1, std::min(l.relayed, maxThreads / 4));
    l.relayedPerPeer = std::max(1, std::min(l.relayedPerPeer, l.relayed / 2));
    return l;
}

CallCounter::Ticket::Ticket(Ticket&& other) noexcept : m_counter(other.m_counter), m_keys(std::move(other.m_keys))
{
    // The moved-from ticket must not release too, or the counts would drop twice for one call.
    other.m_counter = nullptr;
}

CallCounter::Ticket::~Ticket()
{
    if (m_counter)
        m_counter->release(m_keys);
}

std::optional<CallCounter::Ticket> CallCounter::take(std::initializer_list<std::pair<QString, int>> keys)
{
    std::lock_guard lock(m_mutex);
    // All keys are checked before any is counted, so a refusal has nothing to undo. A limit of 0
    // always refuses.
    for (const auto& [key, limit] : keys)
        if (limit >= 0 && m_counts.value(key) >= limit)
            return std::nullopt;
    QList<QString> taken;
    for (const auto& [key, limit] : keys) {
        ++m_counts[key];
        taken.append(key);
    }
    return Ticket(this, std::move(taken));
}

void CallCounter::release(const QList<QString>& keys)
{
    std::lock_guard lock(m_mutex);
    for (const QString& key : keys) {
        auto it = m_counts.find(key);
        // Dropping a key at zero keeps the table from growing with every key ever seen.
        if (it != m_counts.end() && --*it <= 0)
            m_counts.erase(it);
    }
}

StreamWatch::~StreamWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

StreamWatch::Entry StreamWatch::watch(grpc::ServerContext* context, std::chrono::milliseconds first)
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    const std::uint64_t id = m_nextId++;
    m_watched.insert(id, Watched{context, Clock::now() + first});
    // Wakes the thread to work out its sleep again, as this deadline may come before the one it
    // waits for.
    m_wake.notify_all();
    return Entry(this, id);
}

StreamWatch::Entry::Entry(Entry&& other) noexcept : m_watch(other.m_watch), m_id(other.m_id)
{
    other.m_watch = nullptr;
}

StreamWatch::Entry::~Entry()
{
    if (!m_watch)
        return;
    std::lock_guard lock(m_watch->m_mutex);
    m_watch->m_watched.remove(m_id);
}

void StreamWatch::Entry::touch(std::chrono::milliseconds quiet)
{
    std::lock_guard lock(m_watch->m_mutex);
    auto it = m_watch->m_watched.find(m_id);
    // An expired entry stays expired, since its call is already cancelled.
    if (it != m_watch->m_watched.end() && !it->expired)
        it->deadline = Clock::now() + quiet;
}

bool StreamWatch::Entry::expired() const
{
    std::lock_guard lock(m_watch->m_mutex);
    auto it = m_watch->m_watched.constFind(m_id);
    return it != m_watch->m_watched.constEnd() && it->expired;
}

void StreamWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        // Sleeps at most a second, so a deadline that touch() brings forward without a wake-up is
        // still noticed.
        Clock::time_point next = now + std::chrono::seconds(1);
        for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
            if (it->expired)
                continue;
            if (it->deadline <= now) {
                // The entry is removed under this lock before its call ends, so the
                // context is alive here.
                it->expired = true;
                it->context->TryCancel();
            } else {
                next = std::min(next, it->deadline);
            }
        }
        m_wake.wait_until(lock, next);
    }
}

QString peerAddress(const QString& peer)
{
    QString p = peer;
    if (p.startsWith(QLatin1String("ipv4:")) || p.startsWith(QLatin1String("ipv6:"))) {
        const qsizetype colon = p.lastIndexOf(QLatin1Char(':'));
        if (colon > 4)
            p.truncate(colon);
    }
    return p;
}

bool isInProcessPeer(const QString& peer)
{
    // gRPC names no peer for its in-process transport; TCP and unix peers always have one.
    return peer.isEmpty() || peer == QLatin1String("unknown") || peer.startsWith(QLatin1String("inproc"));
}

} // namespace server
