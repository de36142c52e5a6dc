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
// The counts live in the database (GN_INFAL), so every server of one database counts the
// same failures: guesses spread over several servers are slowed as on one. Each row is
// named by a hash of the user and the address, never by the name typed. Times are this
// machine's clock, so the servers' clocks should agree (as NTP keeps them).
//
// An attempt is reserved before its password is checked, under the database's lock of
// its address: attempts in flight on any server count as failures would, so simultaneous
// tries cannot pass one check each; an attempt that only waits on them waits (the outcome
// is that of some order one at a time). A reservation whose server died lapses after a
// minute. At most `concurrentChecks` checks run at once in this process, since each
// argon2id check holds its memory; an attempt that gets no turn within `checkQueueWait`
// is answered as busy.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

class QSqlQuery;

namespace server {

class Database;

class LoginThrottle
{
public:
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

    explicit LoginThrottle(Database& db) : m_db(db) {}

    // A new policy starts from clean counts (those of every server of the database).
    void setPolicy(const Policy& policy);

    class Attempt;
    // Reserves an attempt of the user from the peer (gRPC's peer text): waits for a turn
    // when other attempts are in flight, and answers whether the password may be checked.
    // rtl::Exception with the database's text when the counts cannot be read or written.
    Attempt begin(const QString& user, const QString& peer);

    // Deletes the counts left alone for longer than forgetAfter; their number.
    int purge();

    // The peer's address without its port ("ipv4:10.0.0.5:41234" -> "ipv4:10.0.0.5").
    static QString peerKey(const QString& peer);

private:
    struct Count
    {
        int failures = 0;
        int inFlight = 0;
        qint64 reservedMs = 0; // the latest reservation
        qint64 untilMs = 0;
        qint64 lastMs = 0;
        bool stored = false;
    };
    // The hashes of the (user, address) row and of the address's row.
    using Keys = std::pair<QString, QString>;
    enum class Outcome { Failed, Succeeded, Abandoned };

    void finish(const Keys& keys, Outcome outcome);
    // Runs `body` in a transaction that no other server's attempt from the same address
    // runs beside.
    template <typename Body> void underAddressLock(const Keys& keys, Body body);
    Count read(QSqlQuery& q, const QString& key, qint64 now) const;
    void write(QSqlQuery& q, const QString& key, const Count& c) const;
    void failed(Count& c, int freeFailures, qint64 now) const;
    Policy policy() const;

    Database& m_db;
    mutable std::mutex m_mutex; // the policy and the checks running here
    std::condition_variable m_changed;
    Policy m_policy;
    int m_checksRunning = 0;
};

// One reserved login attempt. Say how its check ended with failed() or succeeded(); one
// left unsaid (the check itself failed: the database, say) counts as no attempt at all.
// A count the database does not take then is left to lapse.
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
    Attempt(LoginThrottle* throttle, Keys keys, State state, std::chrono::milliseconds wait);
    void end(Outcome outcome) noexcept;

    LoginThrottle* m_throttle;
    Keys m_keys;
    State m_state;
    std::chrono::milliseconds m_wait;
};

} // namespace server
