#pragma once
// Slows down guessing and bounds what password checks cost.
//
// After a few failed logins for one user from one address, or from one address whatever
// the users, every further attempt waits a while (doubling with each failure, up to a cap)
// and is answered at once, without checking the password. The user's count is kept per
// address, so a stranger's failures elsewhere never hold the real user back; a success
// clears that user's count and its share of the address's count, nothing else. A wait
// always ends, so nobody is locked out for good.
//
// An attempt is reserved before its password is checked, under one lock: attempts in
// flight count as failures would, so simultaneous tries cannot pass one check each; an
// attempt that only waits on them waits (the outcome is that of some order one at a time).
// At most `concurrentChecks` checks run at once, since each argon2id check holds its
// memory; an attempt that gets no turn within `checkQueueWait` is answered as busy.
// Memory is bounded: at most kMaxEntries counts of each kind, the oldest dropped first.
#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace server {

class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    struct Policy
    {
        int freeFailures = 5;                                           // one user from one address
        int freePeerFailures = 20;                                      // one address, which many users may share
        std::chrono::milliseconds firstDelay = std::chrono::seconds(1); // doubled per further failure
        std::chrono::milliseconds maxDelay = std::chrono::seconds(30);
        std::chrono::minutes forgetAfter = std::chrono::minutes(15); // a count left alone that long goes
        int concurrentChecks = 3;                                    // 64 MiB each
        std::chrono::milliseconds checkQueueWait = std::chrono::seconds(5);
    };
    static constexpr int kMaxEntries = 10000;

    // A new policy starts from clean counts.
    void setPolicy(const Policy& policy);

    class Attempt;
    // Reserves an attempt of the user from the peer (gRPC's peer text): waits for a turn
    // when other attempts are in flight, and answers whether the password may be checked.
    Attempt begin(const QString& user, const QString& peer);

    // The peer's address without its port ("ipv4:10.0.0.5:41234" -> "ipv4:10.0.0.5").
    static QString peerKey(const QString& peer);

private:
    struct Count
    {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point until;
        Clock::time_point last;
    };
    using PairKey = std::pair<QString, QString>;
    enum class Outcome { Failed, Succeeded, Abandoned };

    void finish(const PairKey& key, Outcome outcome);
    void refreshLocked(Count& c, Clock::time_point now) const;
    void failedLocked(Count& c, int freeFailures, Clock::time_point now) const;
    bool mayStartLocked(const Count& c, int freeFailures) const;
    template <typename Key> void pruneLocked(QHash<Key, Count>& table, Clock::time_point now);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Policy m_policy;
    QHash<PairKey, Count> m_pairs; // (user, address)
    QHash<QString, Count> m_peers; // address
    int m_checksRunning = 0;
};

// One reserved login attempt. Say how its check ended with failed() or succeeded(); one
// left unsaid (the check itself failed: the database, say) counts as no attempt at all.
class LoginThrottle::Attempt
{
public:
    enum State { Check, Wait, Busy };
    State state() const { return m_state; }
    // With Wait: how long the attempt must still wait.
    std::chrono::milliseconds wait() const { return m_wait; }

    void failed() { end(Outcome::Failed); }
    void succeeded() { end(Outcome::Succeeded); }

    Attempt(Attempt&& other) noexcept;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { end(Outcome::Abandoned); }

private:
    friend class LoginThrottle;
    Attempt(LoginThrottle* throttle, PairKey key, State state, std::chrono::milliseconds wait);
    void end(Outcome outcome);

    LoginThrottle* m_throttle;
    PairKey m_key;
    State m_state;
    std::chrono::milliseconds m_wait;
};

} // namespace server
