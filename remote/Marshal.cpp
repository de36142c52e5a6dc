#include "remote/Marshal.h"
#include "rtl/Exceptions.h"
#include <limits>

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
        out->set_str(toWireText(v.rawString()));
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

} // namespace remote
