#include "ReceivedFile.h"

#include "rtl/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace transfer {

void ReceivedFile::open(const QString& target)
{
    discard();
    m_file = rtl::AtomicFile::open(target);
    startThreads();
}

void ReceivedFile::startThreads()
{
    m_queued = 0;
    m_written = 0;
    m_writerDone = false;
    m_abandon = false;
    try {
        m_writer = std::thread([this] { writeAll(); });
        m_flusher = std::thread([this] { flushAsWritten(); });
    } catch (const std::system_error& e) {
        const QString target = m_file.targetPath();
        discard();
        throw rtl::EInOutError(QStringLiteral("No se puede empezar a escribir el archivo '%1': %2")
                                   .arg(target, QString::fromLocal8Bit(e.what())));
    }
}

void ReceivedFile::rewind()
{
    stop();
    m_queue.reset();
    if (::ftruncate(m_file.handle(), 0) != 0 || ::lseek(m_file.handle(), 0, SEEK_SET) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        const QString target = m_file.targetPath();
        discard();
        throw rtl::EInOutError(QStringLiteral("No se puede vaciar el archivo '%1': %2").arg(target, reason));
    }
    startThreads();
}

void ReceivedFile::take(std::string& chunk)
{
    const qint64 length = qint64(chunk.size());
    if (!m_writer.joinable() || !m_queue.give(chunk)) {
        if (const std::exception_ptr failure = m_queue.failure())
            std::rethrow_exception(failure);
        throw rtl::EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(m_file.targetPath()));
    }
    m_queued += length;
}

void ReceivedFile::writeAll()
{
    try {
        std::string bytes;
        while (m_queue.take(bytes)) {
            m_file.write(bytes.data(), qint64(bytes.size()));
            {
                std::lock_guard lock(m_mutex);
                m_written += qint64(bytes.size());
            }
            m_changed.notify_all();
        }
    } catch (...) {
        m_queue.fail(std::current_exception());
    }
    {
        std::lock_guard lock(m_mutex);
        m_writerDone = true;
    }
    m_changed.notify_all();
}

// One flush at a time, each of whatever was written meanwhile: a slow disk gets fewer,
// larger ones.
void ReceivedFile::flushAsWritten()
{
    qint64 flushed = 0;
    try {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_written - flushed >= kFlushBytes || m_writerDone || m_abandon; });
                if (m_abandon || m_written - flushed < kFlushBytes)
                    return; // commit() flushes the rest
                flushed = m_written;
            }
            m_file.flush();
        }
    } catch (...) {
        m_queue.fail(std::current_exception());
    }
}

void ReceivedFile::stop() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_abandon = true;
    }
    m_changed.notify_all();
    m_queue.stop();
    if (m_writer.joinable())
        m_writer.join();
    if (m_flusher.joinable())
        m_flusher.join();
}

void ReceivedFile::commit()
{
    if (m_writer.joinable()) {
        m_queue.close();
        m_writer.join();
        m_flusher.join();
    }
    if (const std::exception_ptr failure = m_queue.failure()) {
        discard();
        std::rethrow_exception(failure);
    }
    m_file.commit();
}

void ReceivedFile::discard() noexcept
{
    stop();
    m_file.discard();
    m_queue.reset();
}

} // namespace transfer
