#pragma once
// Parameters of a statement, addressed by name (without regard to letter case) and by
// position.
#include "data/FieldTypes.h"
#include "rtl/Variant.h"
#include <QString>
#include <memory>
#include <vector>

namespace data {

class TParam
{
public:
    TParam() = default;
    TParam(const QString& name, TFieldType type = ftUnknown, TParamType paramType = ptInput)
        : m_name(name), m_dataType(type), m_paramType(paramType)
    {
    }

    const QString& Name() const { return m_name; }
    void SetName(const QString& n) { m_name = n; }
    TFieldType DataType() const { return m_dataType; }
    void SetDataType(TFieldType t) { m_dataType = t; }
    TParamType ParamType() const { return m_paramType; }
    void SetParamType(TParamType t) { m_paramType = t; }

    // The value as assigned (not converted); Null after Clear.
    const rtl::Variant& Value() const { return m_value; }
    // Sets the value; a parameter without a declared type takes the value's kind.
    void SetValue(const rtl::Variant& v);
    // Null or empty.
    bool IsNull() const { return m_value.isNull() || m_value.isEmpty(); }
    void Clear() { m_value = rtl::Variant::Null(); }

    // Typed assignments set the declared type as well, as the dataset library does.
    void SetAsString(const QString& v);
    void SetAsMemo(const QString& v);
    void SetAsSmallInt(qint16 v);
    void SetAsInteger(qint32 v);
    void SetAsLargeInt(qint64 v);
    void SetAsFloat(double v);
    void SetAsCurrency(double v);
    void SetAsDate(rtl::TDateTime v);
    void SetAsDateTime(rtl::TDateTime v);
    void SetAsTime(rtl::TDateTime v);
    void SetAsBoolean(bool v);
    void SetAsBlob(const QByteArray& v);

    QString AsString() const;
    qint32 AsInteger() const;
    double AsFloat() const;
    rtl::TDateTime AsDateTime() const;

private:
    QString m_name;
    TFieldType m_dataType = ftUnknown;
    TParamType m_paramType = ptInput;
    rtl::Variant m_value = rtl::Variant::Null();
};

class TParams
{
public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);

    int Count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    // ERangeError outside 0..Count-1.
    TParam& operator[](int index);
    const TParam& operator[](int index) const;
    TParam& Items(int index) { return (*this)[index]; }
    // EDatabaseError naming the parameter when there is none of that name.
    TParam& ParamByName(const QString& name);
    const TParam& ParamByName(const QString& name) const;
    TParam* FindParam(const QString& name);
    const TParam* FindParam(const QString& name) const;
    TParam& CreateParam(TFieldType type, const QString& name, TParamType paramType = ptInput);
    void Clear() { m_items.clear(); }
    void Remove(int index);

private:
    std::vector<std::unique_ptr<TParam>> m_items;
};

} // namespace data
