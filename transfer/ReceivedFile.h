#pragma once
// A file that arrives in chunks, written under its temporary name (rtl::AtomicFile) by a
// thread of its own while the next chunks travel, so that the network's time and the
// disk's overlap. A second thread flushes what is written to the disk as it goes
// (whenever another kFlushBytes are written), so that commit()'s flush, which makes the
// file durable before it takes the target's place, finds little left to do. At most
// kQueuedChunks chunks wait in memory; take() blocks while they do.
#include "ChunkQueue.h"
#include "rtl/AtomicFile.h"
#include <QString>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace transfer {

class ReceivedFile
{
public:
    static constexpr int kQueuedChunks = 1;
    static constexpr qint64 kFlushBytes = 16 * 1024 * 1024;

    ReceivedFile() = default;
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;
    ~ReceivedFile() { discard(); }

    // Starts the temporary file of `target` (as rtl::AtomicFile::open, whose
    // rtl::EInOutError it raises). An open file is discarded first.
    void open(const QString& target);
    bool isOpen() const { return m_file.isOpen(); }

    // Queues the bytes of `chunk`, taken by swapping: `chunk` comes back empty, with
    // room when a written buffer is at hand. Raises the rtl::EInOutError of an earlier
    // write or flush that failed.
    void take(std::string& chunk);
    // The bytes queued so far.
    qint64 size() const { return m_queued; }
    // Forgets what was taken: the same temporary file, emptied, takes the bytes again from
    // its start (a download begun once more). Raises rtl::EInOutError when it cannot be
    // emptied; the file is then discarded.
    void rewind();

    // Waits until everything is written, then makes it durable and replaces the target
    // in one step (rtl::AtomicFile::commit). On any failure raises rtl::EInOutError and
    // keeps nothing.
    void commit();
    // Stops and removes the temporary file; the target stays as it was.
    void discard() noexcept;

private:
    void startThreads();
    void writeAll();
    void flushAsWritten();
    void stop() noexcept;

    rtl::AtomicFile m_file;
    ChunkQueue m_queue{kQueuedChunks};
    qint64 m_queued = 0;

    // What the flusher follows of the writer.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_written = 0;
    bool m_writerDone = false;
    bool m_abandon = false;

    std::thread m_writer;
    std::thread m_flusher;
};

} // namespace transfer
