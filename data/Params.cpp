/*
 * Keeps a statement's parameters as a list of separately allocated items, each pairing a declared
 * type with a variant value. The typed setters replace both, while SetValue fills in the type only
 * when it is still unknown. The getters convert on the way out and answer zero or an empty text
 * for a null. Name lookups end in FindParam and index checks in the non-const operator[], so the
 * case rule and the range error each live in one place.
 */
#include "data/Params.h"

namespace data {

namespace {
// A kind without an entry gives ftUnknown, so SetValue then leaves the type open for a later
// value.
TFieldType typeOfValue(const rtl::Variant& v)
{
    switch (v.type()) {
    case rtl::VarType::I2: return ftSmallint;
    case rtl::VarType::I4: return ftInteger;
    case rtl::VarType::I1: return ftShortint;
    case rtl::VarType::UI1: return ftByte;
    case rtl::VarType::UI2: return ftWord;
    case rtl::VarType::UI4: return ftLongWord;
    case rtl::VarType::I8:
    case rtl::VarType::UI8: return ftLargeint;
    case rtl::VarType::R4: return ftSingle;
    case rtl::VarType::R8: return ftFloat;
    case rtl::VarType::Currency: return ftCurrency;
    case rtl::VarType::Date: return ftDateTime;
    case rtl::VarType::Bool: return ftBoolean;
    case rtl::VarType::Str: return ftString;
    case rtl::VarType::ByteArray: return ftBlob;
    default: return ftUnknown;
    }
}
} // namespace

void TParam::SetValue(const rtl::Variant& v)
{
    m_value = v;
    // The first recognised value fixes the type: after an I4 value it is ftInteger, and a text set
    // later is stored under ftInteger still.
    if (m_dataType == ftUnknown)
        m_dataType = typeOfValue(v);
}

void TParam::SetAsString(const QString& v)
{
    m_dataType = ftString;
    m_value = v;
}
void TParam::SetAsMemo(const QString& v)
{
    m_dataType = ftMemo;
    m_value = v;
}
void TParam::SetAsSmallInt(qint16 v)
{
    m_dataType = ftSmallint;
    m_value = v;
}
void TParam::SetAsInteger(qint32 v)
{
    m_dataType = ftInteger;
    m_value = v;
}
void TParam::SetAsLargeInt(qint64 v)
{
    m_dataType = ftLargeint;
    m_value = v;
}
void TParam::SetAsFloat(double v)
{
    m_dataType = ftFloat;
    m_value = v;
}
void TParam::SetAsCurrency(double v)
{
    m_dataType = ftCurrency;
    m_value = v;
}
void TParam::SetAsDate(rtl::TDateTime v)
{
    // The time part is not cut off here; date, date-time and time differ only in the declared
    // type.
    m_dataType = ftDate;
    m_value = rtl::Variant::fromDate(v);
}
void TParam::SetAsDateTime(rtl::TDateTime v)
{
    m_dataType = ftDateTime;
    m_value = rtl::Variant::fromDate(v);
}
void TParam::SetAsTime(rtl::TDateTime v)
{
    m_dataType = ftTime;
    m_value = rtl::Variant::fromDate(v);
}
void TParam::SetAsBoolean(bool v)
{
    m_dataType = ftBoolean;
    m_value = v;
}
void TParam::SetAsBlob(const QByteArray& v)
{
    m_dataType = ftBlob;
    m_value = v;
}

QString TParam::AsString() const
{
    return IsNull() ? QString() : m_value.toString();
}
qint32 TParam::AsInteger() const
{
    return IsNull() ? 0 : m_value.toInt32();
}
double TParam::AsFloat() const
{
    return IsNull() ? 0.0 : m_value.toDouble();
}
rtl::TDateTime TParam::AsDateTime() const
{
    // A null reads as the zero date, so callers that must tell the two apart check IsNull first.
    return IsNull() ? 0.0 : m_value.toDate();
}

TParams::TParams(const TParams& other)
{
    *this = other;
}

TParams& TParams::operator=(const TParams& other)
{
    if (this == &other)
        return *this;
    // The copies are complete before the old list is replaced, so an exception while copying
    // leaves this object as it was.
    std::vector<std::unique_ptr<TParam>> items;
    for (const auto& p : other.m_items)
        items.push_back(std::make_unique<TParam>(*p));
    m_items = std::move(items);
    return *this;
}

TParam& TParams::operator[](int index)
{
    if (index < 0 || index >= Count())
        throw rtl::ERangeError(QStringLiteral("Índice de parámetro fuera de límites (%1)").arg(index));
    return *m_items[size_t(index)];
}

const TParam& TParams::operator[](int index) const
{
    return const_cast<TParams&>(*this)[index];
}

TParam* TParams::FindParam(const QString& name)
{
    // The first match wins; a later duplicate can be reached only by position.
    for (auto& p : m_items)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

const TParam* TParams::FindParam(const QString& name) const
{
    return const_cast<TParams&>(*this).FindParam(name);
}

TParam& TParams::ParamByName(const QString& name)
{
    if (TParam* p = FindParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

const TParam& TParams::ParamByName(const QString& name) const
{
    return const_cast<TParams&>(*this).ParamByName(name);
}

TParam& TParams::CreateParam(TFieldType type, const QString& name, TParamType paramType)
{
    // References to earlier parameters survive growth, because the vector moves the pointers and
    // not the objects.
    m_items.push_back(std::make_unique<TParam>(name, type, paramType));
    return *m_items.back();
}

// The discarded subscript is there for its range check, since erasing at a bad position is
// undefined behaviour.
void TParams::Remove(int index)
{
    (void)(*this)[index];
    m_items.erase(m_items.begin() + index);
}

} // namespace data
