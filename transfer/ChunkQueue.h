#pragma once
// Chunks of a file handed from one thread to another, at most `depth` waiting, the
// buffers the taker is done with going back to the giver for reuse (so that a stream of
// chunks costs a few buffers, not one allocation each). The first failure of either side
// stops both and stays for the other to raise.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace transfer {

class ChunkQueue
{
public:
    explicit ChunkQueue(int depth) : m_depth(size_t(depth)) {}

    // The giver: queues the bytes of `chunk`, which comes back empty (with room when a
    // spent buffer is at hand). Blocks while `depth` chunks wait. False, and nothing
    // queued, once the queue is stopped or failed.
    bool give(std::string& chunk);
    // Nothing more comes: take() answers false once the queued chunks are taken.
    void close();

    // The taker: the next chunk, swapped into `chunk` (whose buffer is kept for reuse).
    // Blocks while none waits. False at the end, or once stopped or failed.
    bool take(std::string& chunk);

    // Stops both sides; whatever waits is dropped.
    void stop();
    // Stops both sides with `failure`, unless one is already recorded.
    void fail(std::exception_ptr failure);
    // The recorded failure, or null.
    std::exception_ptr failure();
    // Rearms a stopped or finished queue for another file.
    void reset();

private:
    const size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_waiting;
    std::vector<std::string> m_spare;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

} // namespace transfer
