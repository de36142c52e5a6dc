/*
 * Carries provider rows between variants and raw ProviderValue fields: by default a stream's
 * chunks pass through DeliverRows, whose values merely point at the chunk's variants, and
 * toVariant makes a variant from either form.
 */
#include "data/ProviderClient.h"

#include <vector>

namespace data {

rtl::Variant toVariant(const ProviderValue& v)
{
    // Comes first because DeliverRows fills in just the type and this pointer, leaving the numeric
    // and text fields zero.
    if (v.variant)
        return *v.variant;
    using rtl::VarType;
    switch (v.type) {
    case VarType::Null: return rtl::Variant::Null();
    case VarType::I2: return rtl::Variant(qint16(v.integer));
    case VarType::I4: return rtl::Variant(qint32(v.integer));
    case VarType::I1: return rtl::Variant(qint8(v.integer));
    case VarType::UI1: return rtl::Variant(quint8(v.unsig));
    case VarType::UI2: return rtl::Variant(quint16(v.unsig));
    case VarType::UI4: return rtl::Variant(quint32(v.unsig));
    case VarType::I8: return rtl::Variant(v.integer);
    case VarType::UI8: return rtl::Variant(v.unsig);
    case VarType::R4: return rtl::Variant(float(v.real));
    case VarType::R8: return rtl::Variant(v.real);
    // The integer is already scaled by 10 000, so 12345 stands for 1.2345.
    case VarType::Currency: return rtl::Variant(rtl::Currency::fromScaled(v.integer));
    case VarType::Date: return rtl::Variant::fromDate(v.real);
    case VarType::Bool: return rtl::Variant(v.integer != 0);
    case VarType::Str: return rtl::Variant(QString::fromUtf8(v.text, v.size));
    // Copies the bytes, so the variant outlives the row.
    case VarType::ByteArray: return rtl::Variant(QByteArray(v.text, v.size));
    default: return rtl::Variant();
    }
}

void DeliverRows(const QList<QList<rtl::Variant>>& rows, IProviderRowSink& sink)
{
    // One buffer serves all rows, so a sink must copy what it keeps before Row returns.
    std::vector<ProviderValue> values;
    for (const QList<rtl::Variant>& row : rows) {
        // Resets every element, whatever the previous row's length.
        values.assign(size_t(row.size()), ProviderValue());
        for (qsizetype i = 0; i < row.size(); ++i) {
            values[size_t(i)].type = row[i].type();
            values[size_t(i)].variant = &row[i];
        }
        sink.Row(values.data(), qsizetype(values.size()));
    }
}

void IProviderClient::OpenProviderRows(const QString& provider, const QString& commandText,
                                       const QList<ProviderParam>& params, IProviderRowSink& sink)
{
    // An error from the sink passes through these callbacks uncaught.
    OpenProviderStream(
        provider, commandText, params, [&](const QList<ProviderField>& fields) { sink.Fields(fields); },
        [&](QList<QList<rtl::Variant>>& rows) { DeliverRows(rows, sink); });
}

} // namespace data
