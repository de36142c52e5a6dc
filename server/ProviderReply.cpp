/*
 * Counts finished rows and hands their bytes to flush between rows, so a chunk can pass
 * kChunkBytes: two rows of 600 KiB leave together as 1200 KiB.
 */
#include "server/ProviderReply.h"

namespace server {

void ProviderReply::rowAdded()
{
    ++m_rowCount;
    if (m_existsOnly) {
        m_bytes.clear(); // the caller wants no row
        return;
    }
    if (m_bytes.size() >= kChunkBytes) {
        flush(m_bytes, false);
        m_bytes.clear();
    }
}

void ProviderReply::addRow(const QList<rtl::Variant>& values)
{
    m_writer.row(values);
    rowAdded();
}

void ProviderReply::finish()
{
    flush(m_bytes, true);
    m_bytes.clear();
}

} // namespace server
