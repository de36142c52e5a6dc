#pragma once
// A task of the server's own that runs on a thread of its own every so often, until
// the object goes (which waits for a round under way to end).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace server {

class Periodic
{
public:
    // The first round starts after one period.
    Periodic(std::chrono::milliseconds every, std::function<void()> task)
        : m_thread([this, every, task = std::move(task)](std::stop_token stop) {
              std::unique_lock lock(m_mutex);
              while (!m_wake.wait_for(lock, stop, every, [] { return false; }) && !stop.stop_requested()) {
                  lock.unlock();
                  task();
                  lock.lock();
              }
          })
    {
    }
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: stopped and joined first
};

} // namespace server
