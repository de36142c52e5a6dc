#pragma once
// Keeps strangers from holding the server's threads. Every call of the synchronous
// server holds a thread while its handler runs, and a streaming call's handler runs as
// long as its client keeps the stream open; so streams are counted (per session, per
// peer, anonymous ones apart and very few) and a stream that makes no progress is ended,
// which keeps threads free for unary calls, logins among them. Relayed calls, which wait
// on another server, are counted per peer the same way.
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace grpc {
class ServerContext;
}

namespace server {

struct CallLimits
{
    int streams = 192; // streaming calls at once, all peers together
    int streamsPerSession = 8;
    int streamsPerPeer = 64;
    int anonymousStreams = 16; // streams without a session of this server (relayed, or refused)
    int anonymousStreamsPerPeer = 2;
    int relayed = 64; // calls the bridge relays, at once
    int relayedPerPeer = 8;
    // A WriteFile whose first chunk has not come by then, and any stream whose chunks have
    // not moved for `idle`, is ended by the server.
    std::chrono::milliseconds firstChunk = std::chrono::seconds(5);
    std::chrono::milliseconds idle = std::chrono::seconds(30);

    // Limits that leave a quarter of maxThreads (at least 4) to unary calls.
    static CallLimits forThreads(int maxThreads);
};

// Counts calls under named keys, each with its limit.
class CallCounter
{
public:
    // Holds its counts until it goes.
    class Ticket
    {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        friend class CallCounter;
        Ticket(CallCounter* counter, QList<QString> keys) : m_counter(counter), m_keys(std::move(keys)) {}
        CallCounter* m_counter;
        QList<QString> m_keys;
    };

    // Counts the call under every key, or under none when one of them is at its limit
    // (a limit below 0 is no limit).
    std::optional<Ticket> take(std::initializer_list<std::pair<QString, int>> keys);

private:
    void release(const QList<QString>& keys);

    std::mutex m_mutex;
    QHash<QString, int> m_counts;
};

// Ends streams that stall: each watched stream has a deadline that its progress moves
// on; past it the call is cancelled, which makes the handler's blocked Read or Write
// return false.
class StreamWatch
{
public:
    StreamWatch() = default;
    ~StreamWatch();
    StreamWatch(const StreamWatch&) = delete;
    StreamWatch& operator=(const StreamWatch&) = delete;

    class Entry
    {
    public:
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&&) = delete;
        ~Entry();
        // The stream moved: it may now stay quiet for `quiet`.
        void touch(std::chrono::milliseconds quiet);
        // True once the watch has cancelled the call.
        bool expired() const;

    private:
        friend class StreamWatch;
        Entry(StreamWatch* watch, std::uint64_t id) : m_watch(watch), m_id(id) {}
        StreamWatch* m_watch;
        std::uint64_t m_id;
    };

    // Watches a call that must move within `first`; it stays watched while the entry lives.
    Entry watch(grpc::ServerContext* context, std::chrono::milliseconds first);

private:
    using Clock = std::chrono::steady_clock;
    struct Watched
    {
        grpc::ServerContext* context;
        Clock::time_point deadline;
        bool expired = false;
    };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QHash<std::uint64_t, Watched> m_watched;
    std::uint64_t m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread; // started with the first watch
};

// The address of a gRPC peer without its port ("ipv4:10.0.0.5:41234" -> "ipv4:10.0.0.5").
QString peerAddress(const QString& peer);
// A peer inside this process (the in-process channel): the process's own code.
bool isInProcessPeer(const QString& peer);

} // namespace server
