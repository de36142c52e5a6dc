#include "remote/Marshal.h"
#include "rtl/Exceptions.h"
#include <bit>
#include <cstring>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/wire_format_lite.h>
#include <exception>
#include <limits>
#include <vector>

namespace remote {

namespace {

template <typename T, typename V> T checkedNarrow(V v, const char* kind)
{
    if (v < V(std::numeric_limits<T>::min()) || v > V(std::numeric_limits<T>::max()))
        throw rtl::EConvertError(
            QStringLiteral("Valor fuera de rango para el tipo %1 en el mensaje del servidor de aplicaciones")
                .arg(QLatin1String(kind)));
    return T(v);
}

} // namespace

void setWireText(const QString& s, std::string* out)
{
    // Most texts are plain ASCII: copied straight, without an intermediate byte array.
    const QChar* p = s.constData();
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && p[i].unicode() < 0x80)
        ++i;
    if (i == n) {
        out->resize(size_t(n));
        char* d = out->data();
        for (qsizetype k = 0; k < n; ++k)
            d[k] = char(p[k].unicode());
        return;
    }
    const QByteArray u = s.toUtf8();
    out->assign(u.constData(), size_t(u.size()));
}

void toWire(const rtl::Variant& v, wire::Variant* out)
{
    using rtl::VarType;
    switch (v.type()) {
    case VarType::Empty:
        out->mutable_empty();
        break;
    case VarType::Null:
        out->mutable_null();
        break;
    case VarType::I2:
        out->set_i2(qint32(v.rawInt()));
        break;
    case VarType::I4:
        out->set_i4(qint32(v.rawInt()));
        break;
    case VarType::I1:
        out->set_i1(qint32(v.rawInt()));
        break;
    case VarType::UI1:
        out->set_ui1(quint32(v.rawUInt()));
        break;
    case VarType::UI2:
        out->set_ui2(quint32(v.rawUInt()));
        break;
    case VarType::UI4:
        out->set_ui4(quint32(v.rawUInt()));
        break;
    case VarType::I8:
        out->set_i8(v.rawInt());
        break;
    case VarType::UI8:
        out->set_ui8(v.rawUInt());
        break;
    case VarType::R4:
        out->set_r4(float(v.rawDouble()));
        break;
    case VarType::R8:
        out->set_r8(v.rawDouble());
        break;
    case VarType::Currency:
        out->set_cy(v.rawInt());
        break;
    case VarType::Date:
        out->set_date(v.rawDouble());
        break;
    case VarType::Bool:
        out->set_bool_(v.rawInt() != 0);
        break;
    case VarType::Str:
        setWireText(v.rawString(), out->mutable_str());
        break;
    case VarType::ByteArray: {
        const QByteArray& b = v.rawBytes();
        out->set_byte_array(b.constData(), size_t(b.size()));
        break;
    }
    case VarType::Array: {
        auto* items = out->mutable_array()->mutable_items();
        const QList<rtl::Variant>& list = v.items();
        items->Reserve(int(list.size()));
        for (const rtl::Variant& item : list)
            toWire(item, items->Add());
        break;
    }
    }
}

rtl::Variant fromWire(const wire::Variant& v)
{
    switch (v.kind_case()) {
    case wire::Variant::KIND_NOT_SET:
    case wire::Variant::kEmpty:
        return rtl::Variant();
    case wire::Variant::kNull:
        return rtl::Variant::Null();
    case wire::Variant::kI2:
        return rtl::Variant(checkedNarrow<qint16>(v.i2(), "i2"));
    case wire::Variant::kI4:
        return rtl::Variant(qint32(v.i4()));
    case wire::Variant::kI1:
        return rtl::Variant(checkedNarrow<qint8>(v.i1(), "i1"));
    case wire::Variant::kUi1:
        return rtl::Variant(checkedNarrow<quint8>(v.ui1(), "ui1"));
    case wire::Variant::kUi2:
        return rtl::Variant(checkedNarrow<quint16>(v.ui2(), "ui2"));
    case wire::Variant::kUi4:
        return rtl::Variant(quint32(v.ui4()));
    case wire::Variant::kI8:
        return rtl::Variant(qint64(v.i8()));
    case wire::Variant::kUi8:
        return rtl::Variant(quint64(v.ui8()));
    case wire::Variant::kR4:
        return rtl::Variant(v.r4());
    case wire::Variant::kR8:
        return rtl::Variant(v.r8());
    case wire::Variant::kCy:
        return rtl::Variant(rtl::Currency::fromScaled(v.cy()));
    case wire::Variant::kDate:
        return rtl::Variant::fromDate(v.date());
    case wire::Variant::kBool:
        return rtl::Variant(v.bool_());
    case wire::Variant::kStr:
        return rtl::Variant(fromWireText(v.str()));
    case wire::Variant::kByteArray:
        return rtl::Variant(QByteArray(v.byte_array().data(), qsizetype(v.byte_array().size())));
    case wire::Variant::kArray: {
        QList<rtl::Variant> items;
        items.reserve(v.array().items_size());
        for (const wire::Variant& item : v.array().items())
            items.append(fromWire(item));
        return rtl::Variant(items);
    }
    }
    return rtl::Variant();
}

void toWire(const QList<rtl::Variant>& values, google::protobuf::RepeatedPtrField<wire::Variant>* out)
{
    out->Reserve(int(values.size()));
    for (const rtl::Variant& v : values)
        toWire(v, out->Add());
}

QList<rtl::Variant> fromWire(const google::protobuf::RepeatedPtrField<wire::Variant>& values)
{
    QList<rtl::Variant> list;
    list.reserve(values.size());
    for (const wire::Variant& v : values)
        list.append(fromWire(v));
    return list;
}

void toWire(const data::ProviderParam& param, wire::Param* out)
{
    out->set_name(toWireText(param.name));
    out->set_data_type(toWireText(param.dataType));
    toWire(param.value, out->mutable_value());
}

data::ProviderParam fromWire(const wire::Param& param)
{
    data::ProviderParam p;
    p.name = fromWireText(param.name());
    p.dataType = fromWireText(param.data_type());
    p.value = fromWire(param.value());
    return p;
}

void toWire(const data::ProviderResult& result, wire::OpenReply* out)
{
    out->mutable_fields()->Reserve(int(result.fields.size()));
    for (const data::ProviderField& f : result.fields) {
        wire::Field* w = out->add_fields();
        w->set_name(toWireText(f.name));
        w->set_data_type(toWireText(f.dataType));
        w->set_size(f.size);
    }
    out->mutable_rows()->Reserve(int(result.rows.size()));
    for (const QList<rtl::Variant>& row : result.rows)
        toWire(row, out->add_rows()->mutable_values());
}

data::ProviderResult fromWire(const wire::OpenReply& reply)
{
    data::ProviderResult r;
    r.fields.reserve(reply.fields_size());
    for (const wire::Field& f : reply.fields())
        r.fields.append({fromWireText(f.name()), fromWireText(f.data_type()), f.size()});
    r.rows.reserve(reply.rows_size());
    for (const wire::Row& row : reply.rows())
        r.rows.append(fromWire(row.values()));
    return r;
}

namespace {

// A column's last text: the rows of a result repeat most of their texts (codes, names),
// and a repeated one shares the text already read instead of decoding it again.
struct LastText
{
    std::string utf8;
    QString text;
    bool set = false;
};

// Hands an embedded message's bytes to read(), in place when they lie in one piece of
// the buffer, else copied.
template <typename F> bool withEmbedded(google::protobuf::io::CodedInputStream& in, std::string& scratch, F read)
{
    int length = 0;
    if (!in.ReadVarintSizeAsInt(&length))
        return false;
    const void* data = nullptr;
    int available = 0;
    const bool inPlace = in.GetDirectBufferPointer(&data, &available) && available >= length;
    if (!inPlace) {
        if (!in.ReadString(&scratch, length))
            return false;
        data = scratch.data();
    }
    if (!read(static_cast<const char*>(data), length))
        return false;
    return !inPlace || in.Skip(length);
}

// Parses an embedded message the way the whole reply's parser would, one level down.
template <typename M> bool parseMessage(const char* data, int length, M& m)
{
    google::protobuf::io::CodedInputStream sub(reinterpret_cast<const quint8*>(data), length);
    sub.SetRecursionLimit(google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit() - 1);
    return m.ParseFromCodedStream(&sub) && sub.ConsumedEntireMessage();
}

// The plain cases of a row read straight from its bytes, without building wire
// messages. Each reader answers false for anything else (a value out of range, an
// array, several or unknown fields, malformed bytes), and the generated parser then
// reads the whole row, so that the outcome is always the parser's.
bool readVarint(const char*& p, const char* end, quint64& out)
{
    quint64 v = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            out = v;
            return true;
        }
    }
    return false;
}

bool readLength(const char*& p, const char* end, qsizetype& out)
{
    quint64 n = 0;
    if (!readVarint(p, end, n) || n > quint64(end - p))
        return false;
    out = qsizetype(n);
    return true;
}

template <typename T> bool narrow(qint64 v, T& out)
{
    if (v < qint64(std::numeric_limits<T>::min()) || v > qint64(std::numeric_limits<T>::max()))
        return false;
    out = T(v);
    return true;
}

bool decodeValue(const char* p, const char* end, LastText& last, rtl::Variant& out)
{
    using google::protobuf::internal::WireFormatLite;
    static_assert(std::endian::native == std::endian::little, "fixed-size wire values are little-endian");
    if (p == end) {
        out = rtl::Variant();
        return true;
    }
    quint64 tag = 0;
    if (!readVarint(p, end, tag))
        return false;
    const quint64 type = tag & 7;
    quint64 v = 0;
    if (type == WireFormatLite::WIRETYPE_VARINT && (!readVarint(p, end, v) || p != end))
        return false;
    switch (tag >> 3) {
    case wire::Variant::kEmptyFieldNumber:
    case wire::Variant::kNullFieldNumber:
        if (type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || end - p != 1 || *p != 0)
            return false;
        out = (tag >> 3) == wire::Variant::kNullFieldNumber ? rtl::Variant::Null() : rtl::Variant();
        return true;
    case wire::Variant::kI2FieldNumber: {
        qint16 x = 0;
        if (type != WireFormatLite::WIRETYPE_VARINT || !narrow(WireFormatLite::ZigZagDecode32(quint32(v)), x))
            return false;
        out = rtl::Variant(x);
        return true;
    }
    case wire::Variant::kI4FieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(qint32(WireFormatLite::ZigZagDecode32(quint32(v))));
        return true;
    case wire::Variant::kI1FieldNumber: {
        qint8 x = 0;
        if (type != WireFormatLite::WIRETYPE_VARINT || !narrow(WireFormatLite::ZigZagDecode32(quint32(v)), x))
            return false;
        out = rtl::Variant(x);
        return true;
    }
    case wire::Variant::kUi1FieldNumber: {
        quint8 x = 0;
        if (type != WireFormatLite::WIRETYPE_VARINT || !narrow(qint64(quint32(v)), x))
            return false;
        out = rtl::Variant(x);
        return true;
    }
    case wire::Variant::kUi2FieldNumber: {
        quint16 x = 0;
        if (type != WireFormatLite::WIRETYPE_VARINT || !narrow(qint64(quint32(v)), x))
            return false;
        out = rtl::Variant(x);
        return true;
    }
    case wire::Variant::kUi4FieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(quint32(v));
        return true;
    case wire::Variant::kI8FieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(qint64(WireFormatLite::ZigZagDecode64(v)));
        return true;
    case wire::Variant::kUi8FieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(quint64(v));
        return true;
    case wire::Variant::kCyFieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(rtl::Currency::fromScaled(WireFormatLite::ZigZagDecode64(v)));
        return true;
    case wire::Variant::kBoolFieldNumber:
        if (type != WireFormatLite::WIRETYPE_VARINT)
            return false;
        out = rtl::Variant(v != 0);
        return true;
    case wire::Variant::kR4FieldNumber: {
        float x = 0;
        if (type != WireFormatLite::WIRETYPE_FIXED32 || end - p != qsizetype(sizeof x))
            return false;
        std::memcpy(&x, p, sizeof x);
        out = rtl::Variant(x);
        return true;
    }
    case wire::Variant::kR8FieldNumber:
    case wire::Variant::kDateFieldNumber: {
        double x = 0;
        if (type != WireFormatLite::WIRETYPE_FIXED64 || end - p != qsizetype(sizeof x))
            return false;
        std::memcpy(&x, p, sizeof x);
        out = (tag >> 3) == wire::Variant::kDateFieldNumber ? rtl::Variant::fromDate(x) : rtl::Variant(x);
        return true;
    }
    case wire::Variant::kStrFieldNumber: {
        qsizetype n = 0;
        if (type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !readLength(p, end, n) || p + n != end)
            return false;
        const bool same = last.set && last.utf8.size() == size_t(n) && std::memcmp(last.utf8.data(), p, size_t(n)) == 0;
        if (!same) {
            if (!google::protobuf::internal::IsStructurallyValidUTF8(p, int(n)))
                return false;
            last.text = QString::fromUtf8(p, n);
            last.utf8.assign(p, size_t(n));
            last.set = true;
        }
        out = rtl::Variant(last.text);
        return true;
    }
    case wire::Variant::kByteArrayFieldNumber: {
        qsizetype n = 0;
        if (type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !readLength(p, end, n) || p + n != end)
            return false;
        out = rtl::Variant(QByteArray(p, n));
        return true;
    }
    default:
        return false;
    }
}

bool decodeRow(const char* p, const char* end, std::vector<LastText>& last, QList<rtl::Variant>& out)
{
    // A row holds nothing but its values: field 1, length-delimited, a one-byte tag.
    constexpr char kValueTag = char((wire::Row::kValuesFieldNumber << 3) | 2);
    size_t i = 0;
    while (p < end) {
        qsizetype n = 0;
        if (*p++ != kValueTag || !readLength(p, end, n))
            return false;
        if (last.size() <= i)
            last.resize(i + 1);
        rtl::Variant v;
        if (!decodeValue(p, p + n, last[i], v))
            return false;
        out.append(std::move(v));
        p += n;
        ++i;
    }
    return true;
}

void appendRow(const wire::Row& row, std::vector<LastText>& last, QList<rtl::Variant>& out)
{
    const int n = row.values_size();
    if (int(last.size()) < n)
        last.resize(size_t(n));
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const wire::Variant& v = row.values(i);
        if (v.kind_case() != wire::Variant::kStr) {
            out.append(fromWire(v));
            continue;
        }
        LastText& l = last[size_t(i)];
        if (!l.set || l.utf8 != v.str()) {
            l.text = fromWireText(v.str());
            l.utf8 = v.str();
            l.set = true;
        }
        out.append(rtl::Variant(l.text));
    }
}

} // namespace

bool readOpenReply(google::protobuf::io::ZeroCopyInputStream* bytes, data::ProviderResult& out)
{
    using google::protobuf::internal::WireFormatLite;
    constexpr int kFields = wire::OpenReply::kFieldsFieldNumber;
    constexpr int kRows = wire::OpenReply::kRowsFieldNumber;
    google::protobuf::io::CodedInputStream in(bytes);
    wire::Field field;
    wire::Row row; // reused: its values keep their storage from row to row
    std::string scratch;
    std::vector<LastText> last;
    std::exception_ptr failed; // the first value that did not convert
    for (;;) {
        const quint32 tag = in.ReadTag();
        if (tag == 0)
            break;
        const int number = int(WireFormatLite::GetTagFieldNumber(tag));
        const bool embedded = WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
        if (number == 0)
            return false;
        if (number == kFields && embedded) {
            if (!withEmbedded(in, scratch, [&](const char* p, int n) { return parseMessage(p, n, field); }))
                return false;
            out.fields.append({fromWireText(field.name()), fromWireText(field.data_type()), field.size()});
        } else if (number == kRows && embedded) {
            QList<rtl::Variant> values;
            values.reserve(qsizetype(last.size()));
            const bool read = withEmbedded(in, scratch, [&](const char* p, int n) {
                if (failed)
                    return parseMessage(p, n, row);
                if (decodeRow(p, p + n, last, values))
                    return true;
                values.clear();
                if (!parseMessage(p, n, row))
                    return false;
                try {
                    appendRow(row, last, values);
                } catch (const rtl::Exception&) {
                    failed = std::current_exception();
                }
                return true;
            });
            if (!read)
                return false;
            if (!failed)
                out.rows.append(std::move(values));
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return false;
        }
    }
    if (!in.ConsumedEntireMessage())
        return false;
    if (failed)
        std::rethrow_exception(failed);
    return true;
}

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// One Variant message, length first, read from the stream the way the generated parser
// reads it: the last kind present wins, fields of an unexpected wire type or unknown
// number are skipped.
bool readStreamVariant(CodedInputStream& in, int depth, rtl::Variant& out)
{
    if (depth > 100)
        return false;
    int length = 0;
    if (!in.ReadVarintSizeAsInt(&length))
        return false;
    const CodedInputStream::Limit limit = in.PushLimit(length);
    rtl::Variant v;
    std::string text;
    for (;;) {
        const quint32 tag = in.ReadTag();
        if (tag == 0)
            break;
        const int number = int(WireFormatLite::GetTagFieldNumber(tag));
        const auto type = WireFormatLite::GetTagWireType(tag);
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        int n = 0;
        using WT = WireFormatLite::WireType;
        const bool varint = type == WT::WIRETYPE_VARINT;
        const bool delimited = type == WT::WIRETYPE_LENGTH_DELIMITED;
        switch (number) {
        case wire::Variant::kEmptyFieldNumber:
        case wire::Variant::kNullFieldNumber:
            if (!delimited)
                break;
            if (!in.ReadVarintSizeAsInt(&n) || !in.Skip(n))
                return false;
            v = number == wire::Variant::kNullFieldNumber ? rtl::Variant::Null() : rtl::Variant();
            continue;
        case wire::Variant::kI2FieldNumber:
        case wire::Variant::kI4FieldNumber:
        case wire::Variant::kI1FieldNumber:
            if (!varint)
                break;
            if (!in.ReadVarint32(&u32))
                return false;
            {
                const qint32 x = WireFormatLite::ZigZagDecode32(u32);
                v = number == wire::Variant::kI2FieldNumber   ? rtl::Variant(checkedNarrow<qint16>(x, "i2"))
                    : number == wire::Variant::kI1FieldNumber ? rtl::Variant(checkedNarrow<qint8>(x, "i1"))
                                                              : rtl::Variant(x);
            }
            continue;
        case wire::Variant::kUi1FieldNumber:
        case wire::Variant::kUi2FieldNumber:
        case wire::Variant::kUi4FieldNumber:
            if (!varint)
                break;
            if (!in.ReadVarint32(&u32))
                return false;
            v = number == wire::Variant::kUi1FieldNumber   ? rtl::Variant(checkedNarrow<quint8>(u32, "ui1"))
                : number == wire::Variant::kUi2FieldNumber ? rtl::Variant(checkedNarrow<quint16>(u32, "ui2"))
                                                           : rtl::Variant(u32);
            continue;
        case wire::Variant::kI8FieldNumber:
        case wire::Variant::kCyFieldNumber:
            if (!varint)
                break;
            if (!in.ReadVarint64(&u64))
                return false;
            v = number == wire::Variant::kI8FieldNumber
                    ? rtl::Variant(qint64(WireFormatLite::ZigZagDecode64(u64)))
                    : rtl::Variant(rtl::Currency::fromScaled(WireFormatLite::ZigZagDecode64(u64)));
            continue;
        case wire::Variant::kUi8FieldNumber:
        case wire::Variant::kBoolFieldNumber:
            if (!varint)
                break;
            if (!in.ReadVarint64(&u64))
                return false;
            v = number == wire::Variant::kUi8FieldNumber ? rtl::Variant(quint64(u64)) : rtl::Variant(u64 != 0);
            continue;
        case wire::Variant::kR4FieldNumber:
            if (type != WT::WIRETYPE_FIXED32)
                break;
            if (!in.ReadLittleEndian32(&u32))
                return false;
            v = rtl::Variant(std::bit_cast<float>(u32));
            continue;
        case wire::Variant::kR8FieldNumber:
        case wire::Variant::kDateFieldNumber:
            if (type != WT::WIRETYPE_FIXED64)
                break;
            if (!in.ReadLittleEndian64(&u64))
                return false;
            v = number == wire::Variant::kR8FieldNumber ? rtl::Variant(std::bit_cast<double>(u64))
                                                        : rtl::Variant::fromDate(std::bit_cast<double>(u64));
            continue;
        case wire::Variant::kStrFieldNumber:
            if (!delimited)
                break;
            if (!in.ReadVarintSizeAsInt(&n) || !in.ReadString(&text, n))
                return false;
            v = rtl::Variant(fromWireText(text));
            continue;
        case wire::Variant::kByteArrayFieldNumber: {
            if (!delimited)
                break;
            if (!in.ReadVarintSizeAsInt(&n) || n > in.BytesUntilLimit())
                return false;
            QByteArray bytes(n, Qt::Uninitialized);
            if (!in.ReadRaw(bytes.data(), n))
                return false;
            v = rtl::Variant(bytes);
            continue;
        }
        case wire::Variant::kArrayFieldNumber: {
            if (!delimited)
                break;
            int arrayLength = 0;
            if (!in.ReadVarintSizeAsInt(&arrayLength))
                return false;
            const CodedInputStream::Limit arrayLimit = in.PushLimit(arrayLength);
            QList<rtl::Variant> items;
            for (;;) {
                const quint32 itemTag = in.ReadTag();
                if (itemTag == 0)
                    break;
                if (WireFormatLite::GetTagFieldNumber(itemTag) == wire::VariantArray::kItemsFieldNumber &&
                    WireFormatLite::GetTagWireType(itemTag) == WT::WIRETYPE_LENGTH_DELIMITED) {
                    rtl::Variant item;
                    if (!readStreamVariant(in, depth + 1, item))
                        return false;
                    items.append(std::move(item));
                } else if (!WireFormatLite::SkipField(&in, itemTag)) {
                    return false;
                }
            }
            if (!in.ConsumedEntireMessage())
                return false;
            in.PopLimit(arrayLimit);
            v = rtl::Variant(items);
            continue;
        }
        default:
            break;
        }
        if (!WireFormatLite::SkipField(&in, tag))
            return false;
    }
    if (!in.ConsumedEntireMessage())
        return false;
    in.PopLimit(limit);
    out = std::move(v);
    return true;
}

} // namespace

bool readInvokeReply(google::protobuf::io::ZeroCopyInputStream* bytes, rtl::Variant& result,
                     QList<rtl::Variant>& args)
{
    CodedInputStream in(bytes);
    result = rtl::Variant();
    args.clear();
    for (;;) {
        const quint32 tag = in.ReadTag();
        if (tag == 0)
            break;
        const int number = int(WireFormatLite::GetTagFieldNumber(tag));
        const bool delimited =
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WireType::WIRETYPE_LENGTH_DELIMITED;
        if (number == 0)
            return false;
        if (number == wire::InvokeReply::kResultFieldNumber && delimited) {
            if (!readStreamVariant(in, 0, result))
                return false;
        } else if (number == wire::InvokeReply::kArgsFieldNumber && delimited) {
            rtl::Variant arg;
            if (!readStreamVariant(in, 0, arg))
                return false;
            args.append(std::move(arg));
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return false;
        }
    }
    return in.ConsumedEntireMessage();
}

} // namespace remote
