#pragma once
// A provider's reply while it is being made: the fields, then one row after another as
// the wire's bytes. What becomes of them is the caller's: OpenStream sends a chunk each
// time about kChunkBytes of rows are waiting, Open gathers them into its one message. So
// a provider never holds its whole reply, whichever call it serves.
#include "data/ProviderClient.h"
#include "remote/Marshal.h"
#include <string>

namespace server {

class ProviderReply
{
public:
    static constexpr size_t kChunkBytes = 1024 * 1024;

    // existsOnly: the caller asks only whether there is any row (OpenStream's
    // exists_only); a provider may stop at the first one, or answer setHasRows itself
    // without reading rows at all.
    explicit ProviderReply(bool existsOnly = false) : m_existsOnly(existsOnly) {}
    virtual ~ProviderReply() = default;
    ProviderReply(const ProviderReply&) = delete;
    ProviderReply& operator=(const ProviderReply&) = delete;

    // Once, before the first row.
    void setFields(const QList<data::ProviderField>& fields) { m_fields = fields; }
    const QList<data::ProviderField>& fields() const { return m_fields; }

    bool existsOnly() const { return m_existsOnly; }
    // Whether a provider reading rows should stop: the caller has all it asked for.
    bool enough() const { return m_existsOnly && m_rowCount > 0; }
    void setHasRows() { ++m_rowCount; }

    // Each row goes through rows() (its values, then end()) and then rowAdded().
    remote::RowBytes& rows() { return m_writer; }
    void rowAdded();
    void addRow(const QList<rtl::Variant>& values);
    qint64 rowCount() const { return m_rowCount; }

    // After the provider is done: hands over what is still waiting.
    void finish();

protected:
    // Takes the rows waiting (OpenReply's field 2 bytes; the fields are fields()), to
    // send or keep; called with last set once, at the end. Whatever it leaves in `rows`
    // is dropped.
    virtual void flush(std::string& rows, bool last) = 0;

private:
    QList<data::ProviderField> m_fields;
    bool m_existsOnly;
    qint64 m_rowCount = 0;
    std::string m_bytes;
    remote::RowBytes m_writer{m_bytes};
};

} // namespace server
