#include "remote/WireReader.h"
#include "remote/Marshal.h"
#include "remote/PendingVariant_p.h"
#include "rtl/Exceptions.h"
#include <bit>
#include <cstring>
#include <google/protobuf/io/coded_stream.h>
#include <limits>
#include <vector>

namespace remote {

using detail::arrayOf;
using detail::finish;
using detail::PendingVariant;
using detail::provided;

namespace {

using google::protobuf::io::CodedInputStream;

// Reading replies from their bytes as a stream, with the outcome of protobuf's
// generated parser followed by fromWire(): the bytes it refuses are refused, the values
// it would hold come out, and a value out of range raises only when the parsed message
// would hold it. That means, as the parser reads: a tag of at most five bytes, a size
// of at most five, a varint of at most ten; tag 0, field number 0, an end of group
// outside its group and wire types 6 and 7 are malformed; a field of an unknown number
// or an unexpected wire type is skipped (groups included); nesting deeper than 100
// messages is refused; texts must be valid UTF-8; among a variant's kinds the last one
// read wins, while a second occurrence of one message (a reply's result, an array)
// merges into the first.
enum WireType { kVarint = 0, kFixed64 = 1, kDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };
constexpr int kRecursionLimit = 100;

constexpr quint32 tagOf(int number, int type)
{
    return quint32(number) << 3 | quint32(type);
}

qint64 zigZag32(quint64 raw)
{
    const quint32 v = quint32(raw);
    return qint32(v >> 1) ^ -qint32(v & 1);
}

qint64 zigZag64(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}


// The last text of a column and the bytes it was made from.
struct LastText
{
    std::string utf8;
    QString text;
    bool set = false;
};

// The bytes of one message that lie in one piece of memory: the rows of a result.
class ArraySource
{
public:
    using Limit = const char*;
    ArraySource(const char* p, int n) : m_p(p), m_end(p + n) {}

    bool atEnd() const { return m_p == m_end; }
    int left() const { return int(m_end - m_p); }
    bool varint(quint64& out, int maxBytes)
    {
        quint64 v = 0;
        for (int i = 0; i < 10 && m_p < m_end; ++i) {
            const quint8 b = quint8(*m_p++);
            v |= quint64(b & 0x7f) << (7 * i); // bits beyond 64 are dropped, as the parser drops them
            if (!(b & 0x80)) {
                out = v;
                return i < maxBytes;
            }
        }
        return false;
    }
    template <typename T> bool fixed(T& out)
    {
        static_assert(std::endian::native == std::endian::little, "fixed-size wire values are little-endian");
        if (left() < int(sizeof out))
            return false;
        std::memcpy(&out, m_p, sizeof out);
        m_p += sizeof out;
        return true;
    }
    bool skip(int n)
    {
        if (n > left())
            return false;
        m_p += n;
        return true;
    }
    Limit push(int n)
    {
        const char* old = m_end;
        m_end = m_p + n;
        return old;
    }
    bool pop(Limit old)
    {
        if (m_p != m_end)
            return false;
        m_end = old;
        return true;
    }
    // n bytes in place, valid until the source ends.
    bool view(int n, const char*& out, std::string&)
    {
        out = m_p;
        return skip(n);
    }
    bool raw(char* out, int n)
    {
        if (n > left())
            return false;
        std::memcpy(out, m_p, size_t(n));
        m_p += n;
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
};

// A stream of bytes in pieces of any size: a whole reply, whose values may be far
// larger than one piece. Its size bounds every length read, so a length the bytes
// cannot hold is refused before anything is allocated for it.
class StreamSource
{
public:
    using Limit = CodedInputStream::Limit;
    StreamSource(google::protobuf::io::ZeroCopyInputStream* bytes, int size) : m_in(bytes) { m_in.PushLimit(size); }

    bool atEnd()
    {
        const void* data = nullptr;
        int available = 0;
        return !m_in.GetDirectBufferPointer(&data, &available);
    }
    int left() const { return m_in.BytesUntilLimit(); }
    bool varint(quint64& out, int maxBytes)
    {
        const int start = m_in.CurrentPosition();
        uint64_t v = 0;
        if (!m_in.ReadVarint64(&v) || m_in.CurrentPosition() - start > maxBytes)
            return false;
        out = v;
        return true;
    }
    bool fixed(quint32& out) { return m_in.ReadLittleEndian32(&out); }
    bool fixed(quint64& out)
    {
        uint64_t v = 0;
        if (!m_in.ReadLittleEndian64(&v))
            return false;
        out = v;
        return true;
    }
    bool skip(int n) { return m_in.Skip(n); }
    Limit push(int n) { return m_in.PushLimit(n); }
    bool pop(Limit limit)
    {
        if (m_in.BytesUntilLimit() != 0)
            return false; // the bytes ended before the message
        m_in.PopLimit(limit);
        return true;
    }
    // n bytes in place when they lie in the current piece, else copied into scratch.
    bool view(int n, const char*& out, std::string& scratch)
    {
        const void* data = nullptr;
        int available = 0;
        if (m_in.GetDirectBufferPointer(&data, &available) && available >= n) {
            out = static_cast<const char*>(data);
            return m_in.Skip(n); // the piece stays valid until the next one is read
        }
        if (!m_in.ReadString(&scratch, n))
            return false;
        out = scratch.data();
        return true;
    }
    bool raw(char* out, int n) { return m_in.ReadRaw(out, n); }

private:
    CodedInputStream m_in;
};

template <typename Source> class WireReader
{
public:
    template <typename... Args> explicit WireReader(Args&&... args) : m_in(std::forward<Args>(args)...) {}

    // The next tag; 0 at the end of the bytes or of the message being read.
    bool tag(quint32& out)
    {
        out = 0;
        if (m_in.atEnd())
            return true;
        quint64 v = 0;
        if (!m_in.varint(v, 5) || quint32(v) == 0)
            return false;
        out = quint32(v);
        return true;
    }
    // A length that the bytes left can hold.
    bool size(int& out)
    {
        quint64 v = 0;
        if (!m_in.varint(v, 5) || v > quint64(std::numeric_limits<int>::max()))
            return false;
        const int left = m_in.left();
        if (left >= 0 && v > quint64(left))
            return false;
        out = int(v);
        return true;
    }
    bool varint(quint64& out) { return m_in.varint(out, 10); }

    // An embedded message whose size comes first: body(depth) reads its fields to the
    // end. depth is the nesting left to the enclosing message.
    template <typename Body> bool message(int depth, Body body)
    {
        int length = 0;
        if (depth <= 0 || !size(length))
            return false;
        const typename Source::Limit limit = m_in.push(length);
        return body(depth - 1) && m_in.pop(limit);
    }
    // A message's fields, each handed to field(tag, depth), which answers false for
    // malformed bytes.
    template <typename Field> bool fields(int depth, Field field)
    {
        for (;;) {
            quint32 t = 0;
            if (!tag(t))
                return false;
            if (t == 0)
                return true;
            if (!field(t, depth))
                return false;
        }
    }

    bool skip(quint32 tag, int depth)
    {
        if ((tag >> 3) == 0)
            return false;
        quint64 v = 0;
        int n = 0;
        switch (tag & 7) {
        case kVarint: return varint(v);
        case kFixed64: return m_in.skip(8);
        case kDelimited: return size(n) && m_in.skip(n);
        case kFixed32: return m_in.skip(4);
        case kStartGroup:
            if (depth <= 0)
                return false;
            for (;;) {
                quint32 inner = 0;
                if (!this->tag(inner) || inner == 0)
                    return false;
                if ((inner & 7) == kEndGroup)
                    return inner == tag + 1;
                if (!skip(inner, depth - 1))
                    return false;
            }
        default: return false;
        }
    }
    bool skipAll(int depth)
    {
        return fields(depth, [&](quint32 t, int d) { return skip(t, d); });
    }

    bool text(QString& out)
    {
        const char* p = nullptr;
        int n = 0;
        bool same = false;
        if (!textInPlace(p, n, nullptr, same))
            return false;
        out = QString::fromUtf8(p, n);
        return true;
    }
    // A text left in place: valid UTF-8, in the source's bytes.
    // A text equal to known, bytes already found valid, is not checked again: same tells.
    bool textInPlace(const char*& out, int& n, const std::string* known, bool& same)
    {
        if (!bytesInPlace(out, n))
            return false;
        same = known && known->size() == size_t(n) && std::memcmp(known->data(), out, size_t(n)) == 0;
        return same || validUtf8(out, n);
    }
    bool bytesInPlace(const char*& out, int& n) { return size(n) && m_in.view(n, out, m_scratch); }
    // A byte array, copied once from the bytes into its own storage.
    bool bytes(QByteArray& out)
    {
        int n = 0;
        if (!size(n))
            return false;
        out = QByteArray(n, Qt::Uninitialized);
        return m_in.raw(out.data(), n);
    }

    // The fields of a Variant message, merged into v; inPlace leaves its text or byte
    // array in the source's bytes (a text equal to known is not checked again).
    bool variantFields(int depth, PendingVariant& v, bool inPlace = false, const std::string* known = nullptr)
    {
        return fields(depth, [&](quint32 t, int d) {
            const int number = int(t >> 3);
            const int type = wireTypeOf(number);
            if (type >= 0 && int(t & 7) == type)
                return variantField(number, d, v, inPlace, known);
            return skip(t, d);
        });
    }
    // A Variant message, complete: into its final variant.
    bool variant(int depth, rtl::Variant& out, QString& error)
    {
        PendingVariant v;
        if (!message(depth, [&](int d) { return variantFields(d, v); }))
            return false;
        out = finish(v, error);
        return true;
    }

private:
    // The wire type each kind of a Variant is written with; -1 for no kind.
    static int wireTypeOf(int number)
    {
        using W = wire::Variant;
        switch (number) {
        case W::kEmptyFieldNumber:
        case W::kNullFieldNumber:
        case W::kStrFieldNumber:
        case W::kByteArrayFieldNumber:
        case W::kArrayFieldNumber: return kDelimited;
        case W::kR4FieldNumber: return kFixed32;
        case W::kR8FieldNumber:
        case W::kDateFieldNumber: return kFixed64;
        case W::kI2FieldNumber:
        case W::kI4FieldNumber:
        case W::kI1FieldNumber:
        case W::kUi1FieldNumber:
        case W::kUi2FieldNumber:
        case W::kUi4FieldNumber:
        case W::kI8FieldNumber:
        case W::kUi8FieldNumber:
        case W::kCyFieldNumber:
        case W::kBoolFieldNumber: return kVarint;
        default: return -1;
        }
    }

    bool variantField(int number, int depth, PendingVariant& v, bool inPlace, const std::string* known)
    {
        using W = wire::Variant;
        quint64 raw = 0;
        switch (number) {
        case W::kEmptyFieldNumber:
        case W::kNullFieldNumber:
            if (!message(depth, [&](int d) { return skipAll(d); }))
                return false;
            v.set(number);
            return true;
        case W::kR4FieldNumber: {
            quint32 bits = 0;
            if (!m_in.fixed(bits))
                return false;
            v.set(number);
            v.bits = bits;
            return true;
        }
        case W::kR8FieldNumber:
        case W::kDateFieldNumber:
            if (!m_in.fixed(raw))
                return false;
            v.set(number);
            v.bits = raw;
            return true;
        // Malformed bytes fail the whole reply: what a kind holds then does not matter.
        case W::kStrFieldNumber:
            v.set(number);
            return inPlace ? textInPlace(v.view, v.viewSize, known, v.sameAsKnown) : text(v.text);
        case W::kByteArrayFieldNumber:
            v.set(number);
            return inPlace ? bytesInPlace(v.view, v.viewSize) : bytes(v.bytes);
        case W::kArrayFieldNumber:
            v.set(number); // a second array merges into the first
            return message(depth, [&](int d) {
                return fields(d, [&](quint32 t, int dd) {
                    if (t != tagOf(wire::VariantArray::kItemsFieldNumber, kDelimited))
                        return skip(t, dd);
                    rtl::Variant item;
                    if (!variant(dd, item, v.array->error))
                        return false;
                    v.array->items.append(std::move(item));
                    return true;
                });
            });
        default: // a varint
            if (!varint(raw))
                return false;
            v.set(number);
            switch (number) {
            case W::kI2FieldNumber:
            case W::kI4FieldNumber:
            case W::kI1FieldNumber: v.bits = quint64(zigZag32(raw)); break;
            case W::kUi1FieldNumber:
            case W::kUi2FieldNumber:
            case W::kUi4FieldNumber: v.bits = quint32(raw); break;
            case W::kI8FieldNumber:
            case W::kCyFieldNumber: v.bits = quint64(zigZag64(raw)); break;
            case W::kBoolFieldNumber: v.bits = raw != 0; break;
            default: v.bits = raw; break;
            }
            return true;
        }
    }

public:
    Source& source() { return m_in; }

private:
    Source m_in;
    std::string m_scratch;
};

} // namespace

namespace {

// An Open reply read from its bytes: onField(field) for each field, which answers false
// to stop the reading; onValue(n, value) for the nth value of each row, its text or byte
// array in place, and onRow(count) at the end of each row, as long as no value has been
// out of range (error names the first one). A value's text equal to known(n) is not
// checked again, and its sameAsKnown tells. False for malformed bytes, or when onField stopped the reading.
template <typename OnField, typename OnValue, typename OnRow, typename Known>
bool readOpenRows(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size, OnField onField, OnValue onValue,
                  OnRow onRow, Known known, QString& error)
{
    // The parser reads no message over 2 GiB either.
    if (size < 0 || size > std::numeric_limits<int>::max())
        return false;
    WireReader<StreamSource> in(bytes, int(size));
    std::string scratch;
    return in.fields(kRecursionLimit, [&](quint32 t, int depth) {
        const bool isField = t == tagOf(wire::OpenReply::kFieldsFieldNumber, kDelimited);
        const bool isRow = t == tagOf(wire::OpenReply::kRowsFieldNumber, kDelimited);
        if (!isField && !isRow)
            return in.skip(t, depth);
        // Fields and rows are small: each is read from one piece of memory.
        int length = 0;
        const char* p = nullptr;
        if (!in.size(length) || !in.source().view(length, p, scratch))
            return false;
        WireReader<ArraySource> m(p, length);
        if (depth <= 0)
            return false;
        if (isField) {
            data::ProviderField f;
            const bool ok = m.fields(depth - 1, [&](quint32 ft, int d) {
                quint64 fieldSize = 0;
                if (ft == tagOf(wire::Field::kNameFieldNumber, kDelimited))
                    return m.text(f.name);
                if (ft == tagOf(wire::Field::kDataTypeFieldNumber, kDelimited))
                    return m.text(f.dataType);
                if (ft != tagOf(wire::Field::kSizeFieldNumber, kVarint))
                    return m.skip(ft, d);
                if (!m.varint(fieldSize))
                    return false;
                f.size = qint32(quint32(fieldSize));
                return true;
            });
            return ok && onField(std::move(f));
        }
        qsizetype n = 0;
        const bool ok = m.fields(depth - 1, [&](quint32 rt, int d) {
            if (rt != tagOf(wire::Row::kValuesFieldNumber, kDelimited))
                return m.skip(rt, d);
            PendingVariant v;
            if (!m.message(d, [&](int dd) { return m.variantFields(dd, v, true, known(n)); }))
                return false;
            // After a value out of range the rows are of no use: only the bytes are read on.
            if (error.isEmpty())
                onValue(n, v);
            ++n;
            return true;
        });
        if (ok && error.isEmpty())
            onRow(n);
        return ok;
    });
}

} // namespace

bool readOpenReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size, data::ProviderResult& out)
{
    // A column's last text: the rows of a result repeat most of their texts (codes,
    // names), and a repeated one shares the text already made instead of decoding it again.
    std::vector<LastText> last;
    QList<rtl::Variant> row;
    QString error; // the first value out of range
    const bool read = readOpenRows(
        bytes, size,
        [&](data::ProviderField&& f) {
            out.fields.append(std::move(f));
            return true;
        },
        [&](qsizetype n, PendingVariant& v) {
            if (v.kind == wire::Variant::kStrFieldNumber) {
                if (last.size() <= size_t(n))
                    last.resize(size_t(n) + 1);
                LastText& cache = last[size_t(n)];
                if (!v.sameAsKnown) {
                    cache.utf8.assign(v.view, size_t(v.viewSize));
                    cache.text = QString::fromUtf8(v.view, v.viewSize);
                    cache.set = true;
                }
                row.append(rtl::Variant(QString(cache.text))); // a shared copy
            } else if (v.kind == wire::Variant::kByteArrayFieldNumber) {
                row.append(rtl::Variant(QByteArray(v.view, v.viewSize)));
            } else {
                row.append(finish(v, error));
            }
        },
        [&](qsizetype) {
            out.rows.append(std::move(row));
            row = QList<rtl::Variant>();
            row.reserve(qsizetype(last.size()));
        },
        [&](qsizetype n) -> const std::string* {
            return size_t(n) < last.size() && last[size_t(n)].set ? &last[size_t(n)].utf8 : nullptr;
        },
        error);
    if (!read)
        return false;
    if (!error.isEmpty()) {
        out.rows.clear();
        throw rtl::EConvertError(error);
    }
    return true;
}

OpenRowsOutcome readOpenReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size,
                              data::IProviderRowSink& sink)
{
    QList<data::ProviderField> fields;
    bool announced = false; // the fields handed to the sink
    bool late = false;      // a field after a row
    std::vector<data::ProviderValue> values;
    std::vector<rtl::Variant> arrays; // the arrays of a row, by the place of their value
    bool hasArray = false;
    QString error;
    const bool read = readOpenRows(
        bytes, size,
        [&](data::ProviderField&& f) {
            if (announced) {
                late = true;
                return false;
            }
            fields.append(std::move(f));
            return true;
        },
        [&](qsizetype n, PendingVariant& v) {
            if (values.size() <= size_t(n)) {
                values.resize(size_t(n) + 1);
                arrays.resize(size_t(n) + 1);
            }
            values[size_t(n)] = provided(v, error);
            if (v.kind == wire::Variant::kArrayFieldNumber) {
                arrays[size_t(n)] = arrayOf(v, error);
                hasArray = true;
            }
        },
        [&](qsizetype n) {
            if (hasArray)
                for (qsizetype i = 0; i < n; ++i)
                    if (values[size_t(i)].type == rtl::VarType::Array)
                        values[size_t(i)].variant = &arrays[size_t(i)];
            hasArray = false;
            if (!announced) {
                announced = true;
                sink.Fields(fields);
            }
            sink.Row(values.data(), n);
        },
        [](qsizetype) -> const std::string* { return nullptr; }, error);
    if (late)
        return OpenRowsOutcome::FieldsAfterRows;
    if (!read)
        return OpenRowsOutcome::Refused;
    if (!error.isEmpty())
        throw rtl::EConvertError(error);
    if (!announced)
        sink.Fields(fields);
    return OpenRowsOutcome::Read;
}

bool readInvokeReply(google::protobuf::io::ZeroCopyInputStream* bytes, qint64 size, rtl::Variant& result,
                     QList<rtl::Variant>& args)
{
    result = rtl::Variant();
    args.clear();
    if (size < 0 || size > std::numeric_limits<int>::max())
        return false;
    WireReader<StreamSource> in(bytes, int(size));
    PendingVariant pending; // a repeated result merges, as the parser merges it
    QString argsError;
    const bool read = in.fields(kRecursionLimit, [&](quint32 t, int depth) {
        if (t == tagOf(wire::InvokeReply::kResultFieldNumber, kDelimited))
            return in.message(depth, [&](int d) { return in.variantFields(d, pending); });
        if (t != tagOf(wire::InvokeReply::kArgsFieldNumber, kDelimited))
            return in.skip(t, depth);
        rtl::Variant arg;
        if (!in.variant(depth, arg, argsError))
            return false;
        args.append(std::move(arg));
        return true;
    });
    if (!read)
        return false;
    QString error;
    result = finish(pending, error);
    if (error.isEmpty())
        error = argsError;
    if (!error.isEmpty())
        throw rtl::EConvertError(error);
    return true;
}

} // namespace remote
