#include "data/Field.h"
#include "data/DataSet.h"
#include "rtl/DateTime.h"

namespace data {

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required)
{
    return Add(TFieldDef(name, type, size, required));
}

TFieldDef& TFieldDefs::Add(const TFieldDef& def)
{
    if (IndexOf(def.Name) >= 0)
        throw EDatabaseError(QStringLiteral("Nombre de campo duplicado: '%1'").arg(def.Name));
    m_defs.append(def);
    return m_defs.last();
}

TFieldDef& TFieldDefs::operator[](int index)
{
    if (index < 0 || index >= m_defs.size())
        throw rtl::ERangeError(QStringLiteral("Índice de definición de campo fuera de límites (%1)").arg(index));
    return m_defs[index];
}

const TFieldDef& TFieldDefs::operator[](int index) const
{
    return const_cast<TFieldDefs&>(*this)[index];
}

int TFieldDefs::IndexOf(const QString& name) const
{
    for (int i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name)
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_defs[i];
}

rtl::Variant CoerceToFieldType(const rtl::Variant& v, TFieldType t, int size)
{
    if (v.isNull() || v.isEmpty())
        return rtl::Variant::Null();
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: {
        QString s = v.isString() ? v.rawString() : v.toString();
        if (size > 0 && s.size() > size && t != ftMemo && t != ftWideMemo)
            s.truncate(size);
        return s;
    }
    case ftSmallint: return v.toInt16();
    case ftInteger:
    case ftAutoInc: return v.toInt32();
    case ftWord: return v.toWord();
    case ftLongWord: return v.toUInt32();
    case ftShortint: return v.toInt8();
    case ftByte: return v.toByte();
    case ftLargeint: return v.toInt64();
    case ftFloat:
    case ftCurrency: return v.toDouble();
    case ftSingle: return v.toSingle();
    case ftBCD: return v.toCurrency();
    case ftDate: return rtl::Variant::fromDate(rtl::DateOf(v.toDate()));
    case ftTime: return rtl::Variant::fromDate(rtl::TimeOf(v.toDate()));
    case ftDateTime:
    case ftTimeStamp: return rtl::Variant::fromDate(v.toDate());
    case ftBoolean: return v.toBool();
    case ftBlob: return v.toByteArray();
    case ftUnknown: break;
    }
    return v;
}

TField::TField(TDataSet* dataSet, const TFieldDef& def) : m_dataSet(dataSet), m_def(def)
{
    if (m_def.DataType == ftAutoInc)
        m_def.AutoGenerateValue = arAutoInc;
}

rtl::Variant TField::Coerce(const rtl::Variant& v) const
{
    return CoerceToFieldType(v, m_def.DataType, m_def.Size);
}

rtl::Variant TField::Value() const
{
    return m_dataSet->currentValue(m_index);
}

bool TField::IsNull() const
{
    return m_dataSet->currentIsNull(m_index);
}

QString TField::AsString() const
{
    QString text;
    if (m_dataSet->currentText(m_index, text))
        return text;
    const rtl::Variant v = m_dataSet->currentValue(m_index);
    if (v.isNull() || v.isEmpty())
        return QString();
    if (v.isString())
        return v.rawString();
    if (v.isByteArray())
        return QString::fromUtf8(v.rawBytes());
    return v.toString();
}

namespace {
// A value read once: null reads as the kind's zero.
template <typename T, typename F> T orZero(const rtl::Variant& v, F convert)
{
    return v.isNull() || v.isEmpty() ? T() : convert(v);
}
} // namespace

qint32 TField::AsInteger() const
{
    return orZero<qint32>(Value(), [](const rtl::Variant& v) { return v.toInt32(); });
}
qint64 TField::AsLargeInt() const
{
    return orZero<qint64>(Value(), [](const rtl::Variant& v) { return v.toInt64(); });
}
double TField::AsFloat() const
{
    return orZero<double>(Value(), [](const rtl::Variant& v) { return v.toDouble(); });
}
rtl::TDateTime TField::AsDateTime() const
{
    return orZero<rtl::TDateTime>(Value(), [](const rtl::Variant& v) { return v.toDate(); });
}
bool TField::AsBoolean() const
{
    return orZero<bool>(Value(), [](const rtl::Variant& v) { return v.toBool(); });
}
QByteArray TField::AsBytes() const
{
    return orZero<QByteArray>(Value(), [](const rtl::Variant& v) { return v.toByteArray(); });
}

QString TField::DisplayText() const
{
    if (IsNull())
        return QString();
    if (m_def.DataType == ftBlob)
        return QStringLiteral("(BLOB)");
    return AsString();
}

void TField::SetValue(const rtl::Variant& v)
{
    m_dataSet->setCurrentValue(m_index, Coerce(v));
}

void TField::SetAsString(const QString& v)
{
    SetValue(v);
}
void TField::SetAsInteger(qint32 v)
{
    SetValue(v);
}
void TField::SetAsLargeInt(qint64 v)
{
    SetValue(v);
}
void TField::SetAsFloat(double v)
{
    SetValue(v);
}
void TField::SetAsDateTime(rtl::TDateTime v)
{
    SetValue(rtl::Variant::fromDate(v));
}
void TField::SetAsBoolean(bool v)
{
    SetValue(v);
}
void TField::SetAsBytes(const QByteArray& v)
{
    SetValue(v);
}
void TField::Clear()
{
    SetValue(rtl::Variant::Null());
}

} // namespace data
