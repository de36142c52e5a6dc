/*
 * Converts values, parameters, fields and result rows between the program's types and the protobuf
 * messages, in both directions. On reading, a wire value becomes a PendingVariant holding its kind
 * as a field number and its number as raw 64 bits, which finish() or provided() then turns into
 * the final value. Range errors are gathered in an error string there, and fromWire() raises them
 * as EConvertError. On writing, toWire() fills message objects, while RowBytes appends the same
 * encoding directly as bytes, one row at a time: values first, then end().
 */
#include "remote/Marshal.h"
#include "remote/PendingVariant_p.h"
#include "rtl/Exceptions.h"
#include <bit>
#include <limits>

namespace remote {

namespace {

QString outOfRange(const char* kind)
{
    return QStringLiteral("Valor fuera de rango para el tipo %1 en el mensaje del servidor de aplicaciones")
        .arg(QLatin1String(kind));
}

// Whether a number fits its kind; when not, error is set (unless already set).
template <typename T, typename V> bool fits(V v, const char* kind, QString& error)
{
    // The limits are converted to V, so V must be wider than T and of the same signedness: a
    // negative minimum converted to an unsigned V would become a huge number.
    if (v >= V(std::numeric_limits<T>::min()) && v <= V(std::numeric_limits<T>::max()))
        return true;
    // The first failure wins, so a caller may convert many values with one error string and test
    // it once at the end.
    if (error.isEmpty())
        error = outOfRange(kind);
    return false;
}

// A value that does not fit yields an Empty variant, which looks like a genuine one; only error
// tells them apart. For example 40000 as i2 exceeds 32767, giving Empty and a text naming i2.
template <typename T, typename V> rtl::Variant narrowed(V v, const char* kind, QString& error)
{
    return fits<T>(v, kind, error) ? rtl::Variant(T(v)) : rtl::Variant();
}

} // namespace

namespace detail {

// The counterpart of finish() that builds no rtl::Variant. Text and bytes come from view and
// viewSize, not from the text and bytes members that finish() moves out, so v must have been
// filled with a view. After a range error the type stays as ProviderValue's default and error is
// set.
data::ProviderValue provided(const PendingVariant& v, QString& error)
{
    using W = wire::Variant;
    using rtl::VarType;
    data::ProviderValue out;
    const auto integer = [&](VarType t, qint64 n) {
        out.type = t;
        out.integer = n;
    };
    const auto unsig = [&](VarType t, quint64 n) {
        out.type = t;
        out.unsig = n;
    };
    const auto real = [&](VarType t, double d) {
        out.type = t;
        out.real = d;
    };
    switch (v.kind) {
    case W::kNullFieldNumber: out.type = VarType::Null; break;
    // Protobuf has no integer narrower than 32 bits, so i2, i1, ui1 and ui2 can arrive with values
    // too large for their type and are checked; the 32 and 64 bit kinds are not.
    case W::kI2FieldNumber:
        if (fits<qint16>(qint64(v.bits), "i2", error))
            integer(VarType::I2, qint64(v.bits));
        break;
    case W::kI4FieldNumber: integer(VarType::I4, qint32(qint64(v.bits))); break;
    case W::kI1FieldNumber:
        if (fits<qint8>(qint64(v.bits), "i1", error))
            integer(VarType::I1, qint64(v.bits));
        break;
    case W::kUi1FieldNumber:
        if (fits<quint8>(v.bits, "ui1", error))
            unsig(VarType::UI1, v.bits);
        break;
    case W::kUi2FieldNumber:
        if (fits<quint16>(v.bits, "ui2", error))
            unsig(VarType::UI2, v.bits);
        break;
    case W::kUi4FieldNumber: unsig(VarType::UI4, quint32(v.bits)); break;
    case W::kI8FieldNumber: integer(VarType::I8, qint64(v.bits)); break;
    case W::kUi8FieldNumber: unsig(VarType::UI8, v.bits); break;
    // The float's pattern sits in the low 32 bits. It is reinterpreted, not converted: 0x3F800000
    // gives 1.0.
    case W::kR4FieldNumber: real(VarType::R4, std::bit_cast<float>(quint32(v.bits))); break;
    case W::kR8FieldNumber: real(VarType::R8, std::bit_cast<double>(v.bits)); break;
    case W::kCyFieldNumber: integer(VarType::Currency, qint64(v.bits)); break;
    case W::kDateFieldNumber: real(VarType::Date, std::bit_cast<double>(v.bits)); break;
    case W::kBoolFieldNumber: integer(VarType::Bool, v.bits != 0); break;
    case W::kStrFieldNumber:
    case W::kByteArrayFieldNumber:
        out.type = v.kind == W::kStrFieldNumber ? VarType::Str : VarType::ByteArray;
        out.text = v.view;
        out.size = v.viewSize;
        break;
    // Only the type is reported for an array; its items are not handed over.
    case W::kArrayFieldNumber: out.type = VarType::Array; break;
    default: break; // no kind, or empty
    }
    return out;
}

// An error met inside the array makes the whole array Empty instead of returning it with gaps. The
// items are moved out, so v can be finished only once.
rtl::Variant arrayOf(PendingVariant& v, QString& error)
{
    if (!v.array->error.isEmpty()) {
        if (error.isEmpty())
            error = v.array->error;
        return rtl::Variant();
    }
    return rtl::Variant(std::move(v.array->items));
}

// Consumes v: texts, bytes and arrays are moved out of it. It never clears error, so the caller
// must start with an empty one.
rtl::Variant finish(PendingVariant& v, QString& error)
{
    using W = wire::Variant;
    switch (v.kind) {
    case W::kNullFieldNumber: return rtl::Variant::Null();
    case W::kI2FieldNumber: return narrowed<qint16>(qint64(v.bits), "i2", error);
    case W::kI4FieldNumber: return rtl::Variant(qint32(qint64(v.bits)));
    case W::kI1FieldNumber: return narrowed<qint8>(qint64(v.bits), "i1", error);
    case W::kUi1FieldNumber: return narrowed<quint8>(v.bits, "ui1", error);
    case W::kUi2FieldNumber: return narrowed<quint16>(v.bits, "ui2", error);
    case W::kUi4FieldNumber: return rtl::Variant(quint32(v.bits));
    case W::kI8FieldNumber: return rtl::Variant(qint64(v.bits));
    case W::kUi8FieldNumber: return rtl::Variant(quint64(v.bits));
    case W::kR4FieldNumber: return rtl::Variant(std::bit_cast<float>(quint32(v.bits)));
    case W::kR8FieldNumber: return rtl::Variant(std::bit_cast<double>(v.bits));
    case W::kCyFieldNumber: return rtl::Variant(rtl::Currency::fromScaled(qint64(v.bits)));
    case W::kDateFieldNumber: return rtl::Variant::fromDate(std::bit_cast<double>(v.bits));
    case W::kBoolFieldNumber: return rtl::Variant(v.bits != 0);
    case W::kStrFieldNumber: return rtl::Variant(std::move(v.text));
    case W::kByteArrayFieldNumber: return rtl::Variant(std::move(v.bytes));
    case W::kArrayFieldNumber: return arrayOf(v, error);
    default: return rtl::Variant(); // no kind, or empty
    }
}

} // namespace detail

using detail::finish;
using detail::PendingVariant;

// Replaces what out held. "abc" takes the direct path; "año" stops the scan at its second
// character and goes through toUtf8(), giving 4 bytes for 3 characters.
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

// Sets exactly one kind of the message. Empty is written as an explicit kind, though a message
// with no kind reads back as Empty too.
void toWire(const rtl::Variant& v, wire::Variant* out)
{
    using rtl::VarType;
    switch (v.type()) {
    case VarType::Empty: out->mutable_empty(); break;
    case VarType::Null: out->mutable_null(); break;
    case VarType::I2: out->set_i2(qint32(v.rawInt())); break;
    case VarType::I4: out->set_i4(qint32(v.rawInt())); break;
    case VarType::I1: out->set_i1(qint32(v.rawInt())); break;
    case VarType::UI1: out->set_ui1(quint32(v.rawUInt())); break;
    case VarType::UI2: out->set_ui2(quint32(v.rawUInt())); break;
    case VarType::UI4: out->set_ui4(quint32(v.rawUInt())); break;
    case VarType::I8: out->set_i8(v.rawInt()); break;
    case VarType::UI8: out->set_ui8(v.rawUInt()); break;
    case VarType::R4: out->set_r4(float(v.rawDouble())); break;
    case VarType::R8: out->set_r8(v.rawDouble()); break;
    case VarType::Currency: out->set_cy(v.rawInt()); break;
    case VarType::Date: out->set_date(v.rawDouble()); break;
    case VarType::Bool: out->set_bool_(v.rawInt() != 0); break;
    case VarType::Str: setWireText(v.rawString(), out->mutable_str()); break;
    case VarType::ByteArray: {
        const QByteArray& b = v.rawBytes();
        out->set_byte_array(b.constData(), size_t(b.size()));
        break;
    }
    case VarType::Array: {
        // mutable_array() selects the kind even when the list is empty, so an empty array arrives
        // as an array and not as Empty. Items are added to those already in the message, so out
        // must start clear.
        auto* items = out->mutable_array()->mutable_items();
        const QList<rtl::Variant>& list = v.items();
        items->Reserve(int(list.size()));
        for (const rtl::Variant& item : list)
            toWire(item, items->Add());
        break;
    }
    }
}

// Raises EConvertError when a number does not fit its kind, for example an i2 of 70000.
rtl::Variant fromWire(const wire::Variant& v)
{
    using W = wire::Variant;
    PendingVariant p;
    // The kind_case() values equal the field numbers that finish() switches on, so the case can be
    // stored as it is.
    p.set(v.kind_case() == W::KIND_NOT_SET ? 0 : int(v.kind_case()));
    switch (v.kind_case()) {
    // Widening through qint64 keeps the sign: -5 becomes 0xFFFFFFFFFFFFFFFB, which finish() turns
    // back into -5 before its range check.
    case W::kI2: p.bits = quint64(qint64(v.i2())); break;
    case W::kI4: p.bits = quint64(qint64(v.i4())); break;
    case W::kI1: p.bits = quint64(qint64(v.i1())); break;
    case W::kUi1: p.bits = v.ui1(); break;
    case W::kUi2: p.bits = v.ui2(); break;
    case W::kUi4: p.bits = v.ui4(); break;
    case W::kI8: p.bits = quint64(v.i8()); break;
    case W::kUi8: p.bits = v.ui8(); break;
    case W::kR4: p.bits = std::bit_cast<quint32>(v.r4()); break;
    case W::kR8: p.bits = std::bit_cast<quint64>(v.r8()); break;
    case W::kCy: p.bits = quint64(v.cy()); break;
    case W::kDate: p.bits = std::bit_cast<quint64>(v.date()); break;
    case W::kBool: p.bits = v.bool_(); break;
    case W::kStr: p.text = fromWireText(v.str()); break;
    case W::kByteArray: p.bytes = QByteArray(v.byte_array().data(), qsizetype(v.byte_array().size())); break;
    case W::kArray:
        p.array->items.reserve(v.array().items_size());
        // Each item is converted by a full recursive call, so a bad one at any depth raises from
        // here and the array's own error stays unused on this path.
        for (const wire::Variant& item : v.array().items())
            p.array->items.append(fromWire(item));
        break;
    default: break;
    }
    QString error;
    rtl::Variant out = finish(p, error);
    if (!error.isEmpty())
        throw rtl::EConvertError(error);
    return out;
}

// Appends to out without clearing it; the order of the values is kept.
void toWire(const QList<rtl::Variant>& values, google::protobuf::RepeatedPtrField<wire::Variant>* out)
{
    out->Reserve(int(values.size()));
    for (const rtl::Variant& v : values)
        toWire(v, out->Add());
}

// All or nothing: the first value out of range raises and the list built so far is dropped.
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
    // A parameter sent without a value reads as the default message, which has no kind, and so
    // becomes Empty.
    p.value = fromWire(param.value());
    return p;
}

void toWire(const QList<data::ProviderField>& fields, google::protobuf::RepeatedPtrField<wire::Field>* out)
{
    out->Reserve(int(fields.size()));
    for (const data::ProviderField& f : fields) {
        wire::Field* w = out->Add();
        w->set_name(toWireText(f.name));
        w->set_data_type(toWireText(f.dataType));
        w->set_size(f.size);
    }
}

void toWire(const data::ProviderResult& result, wire::OpenReply* out)
{
    toWire(result.fields, out->mutable_fields());
    out->mutable_rows()->Reserve(int(result.rows.size()));
    // A row with no values still adds a Row message, so the number of rows survives the trip.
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

// Seven bits per byte, lowest first, the high bit meaning that more follow. 300 gives 0xAC and
// then 0x02; zero still takes one byte.
void appendVarint(std::string& out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// Copies the eight bytes as they lie in memory, which matches the wire order only on a
// little-endian machine; the assertion stops the build elsewhere.
void appendFixed64(std::string& out, double value)
{
    static_assert(std::endian::native == std::endian::little, "fixed-size wire values are little-endian");
    const quint64 bits = std::bit_cast<quint64>(value);
    out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// Row.values and OpenReply.rows, both length-delimited.
constexpr char kValueTag = char(wire::Row::kValuesFieldNumber << 3 | 2);
// Both tags are pushed as a single byte, which holds only for field numbers below 16: 15 << 3 | 2
// is 122, but 16 << 3 | 2 is 130 and would need two bytes.
constexpr char kRowTag = char(wire::OpenReply::kRowsFieldNumber << 3 | 2);

} // namespace

void RowBytes::null()
{
    // A value of two bytes: the null kind's tag and its empty message.
    m_row.append({kValueTag, 2, char(wire::Variant::kNullFieldNumber << 3 | 2), 0});
}

// The value must fit 16 bits, since the reading side refuses anything larger.
void RowBytes::i2(qint32 value)
{
    std::string& r = m_row;
    r.push_back(kValueTag);
    const size_t at = r.size();
    // Placeholder for the length, filled in once the varint's size is known. One byte is enough:
    // the tag plus a 32-bit varint take at most 6 bytes.
    r.push_back(0);
    r.push_back(char(wire::Variant::kI2FieldNumber << 3));
    // Zigzag encoding keeps small negative numbers short: -3 becomes 5, a single byte, so the
    // length patched in below is 2.
    appendVarint(r, quint32(value << 1) ^ quint32(value >> 31));
    r[at] = char(r.size() - at - 1);
}

void RowBytes::r8(double value)
{
    // The length 9 is one byte of tag plus the eight of the double.
    m_row.append({kValueTag, 9, char(wire::Variant::kR8FieldNumber << 3 | 1)});
    appendFixed64(m_row, value);
}

void RowBytes::date(double days)
{
    m_row.append({kValueTag, 9, char(wire::Variant::kDateFieldNumber << 3 | 1)});
    appendFixed64(m_row, days);
}

// The bytes are copied as given, so they must already be UTF-8, as protobuf requires of a string;
// validUtf8() can test that.
void RowBytes::str(const char* utf8, size_t size)
{
    // The text's kind has a two-byte tag.
    constexpr quint32 tag = wire::Variant::kStrFieldNumber << 3 | 2;
    static_assert(tag >= 0x80 && tag < 0x4000);
    // The enclosing length comes first and includes the text's own length prefix, so that prefix
    // is measured beforehand. A text of 5 bytes gives 2 + 1 + 5 = 8; one of 200 gives 2 + 2 + 200
    // = 204.
    size_t sizeBytes = 1;
    for (size_t n = size; n >= 0x80; n >>= 7)
        ++sizeBytes;
    m_row.push_back(kValueTag);
    appendVarint(m_row, 2 + sizeBytes + size);
    m_row.append({char(tag | 0x80), char(tag >> 7)});
    appendVarint(m_row, size);
    m_row.append(utf8, size);
}

void RowBytes::variant(const rtl::Variant& value)
{
    // The scratch message is reused between values. Without the clearing, an array following
    // another array would be appended to the earlier one's items.
    m_scratch.Clear();
    toWire(value, &m_scratch);
    m_row.push_back(kValueTag);
    appendVarint(m_row, m_scratch.ByteSizeLong());
    m_scratch.AppendToString(&m_row);
}

// Closes the row. Its length must precede its bytes, which is why values collect in m_row and
// reach m_out only here. A row without values is still written, with length 0.
void RowBytes::end()
{
    m_out.push_back(kRowTag);
    appendVarint(m_out, m_row.size());
    m_out.append(m_row);
    m_row.clear();
}

// Writes a complete row, so no values of an unfinished row may be pending: they would become its
// first columns.
void RowBytes::row(const QList<rtl::Variant>& values)
{
    for (const rtl::Variant& v : values)
        variant(v);
    end();
}

// Accepts an empty text and zero bytes. Besides malformed sequences it refuses overlong forms,
// surrogates and code points above U+10FFFF, all by narrowing the range of the first two bytes.
bool validUtf8(const char* text, qsizetype n)
{
    const auto* p = reinterpret_cast<const quint8*>(text);
    const auto* end = p + n;
    while (p < end) {
        const quint8 b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        quint8 lo = 0x80, hi = 0xBF; // the range of the second byte
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F
            // would encode a surrogate.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F
            // would pass U+10FFFF.
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // The length test must come first, as it keeps p[1] and the loop below inside the text. E2
        // 82 AC has 3 bytes left for more = 2 and passes; a text cut after E2 82 has 2 and is
        // refused.
        if (end - p <= more || p[1] < lo || p[1] > hi)
            return false;
        for (int i = 2; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more + 1;
    }
    return true;
}

} // namespace remote
