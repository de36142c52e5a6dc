#include "ChunkQueue.h"

namespace transfer {

bool ChunkQueue::give(std::string& chunk)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.size() < m_depth || m_stopped || m_failure; });
        if (m_stopped || m_failure)
            return false;
        m_waiting.emplace_back().swap(chunk);
        if (!m_spare.empty()) {
            chunk.swap(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    return true;
}

void ChunkQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool ChunkQueue::take(std::string& chunk)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_waiting.empty() || m_closed || m_stopped || m_failure; });
        if (m_stopped || m_failure || m_waiting.empty())
            return false;
        std::string spent;
        spent.swap(chunk);
        chunk.swap(m_waiting.front());
        m_waiting.pop_front();
        // Only a buffer that held a chunk has room worth keeping; one more than can wait,
        // so that the giver always gets one back and a stream allocates no more buffers
        // after its first chunks.
        if (!spent.empty() && m_spare.size() <= m_depth) {
            spent.clear();
            m_spare.push_back(std::move(spent));
        }
    }
    m_changed.notify_all();
    return true;
}

void ChunkQueue::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_waiting.clear();
    }
    m_changed.notify_all();
}

void ChunkQueue::fail(std::exception_ptr failure)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = std::move(failure);
    }
    m_changed.notify_all();
}

std::exception_ptr ChunkQueue::failure()
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void ChunkQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_waiting.clear();
    m_closed = false;
    m_stopped = false;
    m_failure = nullptr;
}

} // namespace transfer
