#pragma once
// Slows down guessing: after a few failed logins for one user, or from one peer, every
// further attempt waits a while (doubling with each failure, up to a cap) and is answered
// at once, without checking the password. A success clears the user's and the peer's
// count; a wait always ends, so the real user is never locked out for good. Memory is
// bounded: at most kMaxEntries counts are kept, the oldest dropped first.
#include <QHash>
#include <QString>
#include <chrono>
#include <mutex>

namespace server {

class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    struct Policy
    {
        int freeFailures = 5;                                           // failures for one user before any wait
        int freePeerFailures = 20;                                      // from one address, which many users may share
        std::chrono::milliseconds firstDelay = std::chrono::seconds(1); // doubled per further failure
        std::chrono::milliseconds maxDelay = std::chrono::seconds(30);
        std::chrono::minutes forgetAfter = std::chrono::minutes(15); // a count left alone that long goes
    };
    static constexpr int kMaxEntries = 10000;

    void setPolicy(const Policy& policy);
    // How long the attempt must still wait (zero: go ahead).
    std::chrono::milliseconds waitFor(const QString& user, const QString& peer);
    void failed(const QString& user, const QString& peer);
    void succeeded(const QString& user, const QString& peer);

    // The peer's address without its port ("ipv4:10.0.0.5:41234" -> "ipv4:10.0.0.5").
    static QString peerKey(const QString& peer);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point until;
        Clock::time_point last;
    };
    void failedLocked(const QString& key, int freeFailures, Clock::time_point now);
    void pruneLocked(Clock::time_point now);

    std::mutex m_mutex;
    Policy m_policy;
    QHash<QString, Entry> m_entries;
};

} // namespace server
