#pragma once
// Field definitions and fields of a dataset. A field reads and writes the value of its
// dataset's current record (or of the record being edited or appended).
#include "data/FieldTypes.h"
#include "rtl/Variant.h"
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace data {

class TDataSet;

enum TAutoRefreshFlag { arNone, arAutoInc };

// The definition of one column: what a dataset creates its field from.
struct TFieldDef
{
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;         // characters of a text field, 0 = unlimited
    QString DisplayLabel; // empty = the name
    bool Required = false;
    bool ReadOnly = false;
    bool Currency = false; // shown as money
    bool Visible = true;
    TAutoRefreshFlag AutoGenerateValue = arNone;

    TFieldDef() = default;
    TFieldDef(const QString& name, TFieldType type, int size = 0, bool required = false)
        : Name(name), DataType(type), Size(size), Required(required)
    {
    }
    bool FixedChar() const { return DataType == ftFixedChar || DataType == ftFixedWideChar; }
};

class TFieldDefs
{
public:
    // Adds a definition and answers it, so that its other attributes can be set.
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    TFieldDef& Add(const TFieldDef& def);
    int Count() const { return int(m_defs.size()); }
    TFieldDef& operator[](int index);
    const TFieldDef& operator[](int index) const;
    // Without regard to letter case; -1 when absent.
    int IndexOf(const QString& name) const;
    TFieldDef* Find(const QString& name);
    void Clear() { m_defs.clear(); }
    const QList<TFieldDef>& items() const { return m_defs; }

private:
    QList<TFieldDef> m_defs;
};

class TField
{
public:
    TField(TDataSet* dataSet, const TFieldDef& def);

    TDataSet* DataSet() const { return m_dataSet; }
    int Index() const { return m_index; }
    const QString& FieldName() const { return m_def.Name; }
    TFieldType DataType() const { return m_def.DataType; }
    int Size() const { return m_def.Size; }
    bool FixedChar() const { return m_def.FixedChar(); }
    // The display label, or the field name when none is set.
    QString DisplayLabel() const { return m_def.DisplayLabel.isEmpty() ? m_def.Name : m_def.DisplayLabel; }
    void SetDisplayLabel(const QString& label) { m_def.DisplayLabel = label; }
    bool Required() const { return m_def.Required; }
    void SetRequired(bool v) { m_def.Required = v; }
    bool ReadOnly() const { return m_def.ReadOnly; }
    void SetReadOnly(bool v) { m_def.ReadOnly = v; }
    bool Currency() const { return m_def.Currency; }
    void SetCurrency(bool v) { m_def.Currency = v; }
    bool Visible() const { return m_def.Visible; }
    void SetVisible(bool v) { m_def.Visible = v; }
    // arAutoInc: numbered by the database, read-only and left out of inserts.
    TAutoRefreshFlag AutoGenerateValue() const { return m_def.AutoGenerateValue; }
    void SetAutoGenerateValue(TAutoRefreshFlag v) { m_def.AutoGenerateValue = v; }
    const TFieldDef& Def() const { return m_def; }

    // The value of the current record; Null when the field is empty or there is no record.
    rtl::Variant Value() const;
    rtl::Variant AsVariant() const { return Value(); }
    bool IsNull() const;
    // Null reads as "", 0, 0.0, false and 0 (date).
    QString AsString() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    rtl::TDateTime AsDateTime() const;
    bool AsBoolean() const;
    QByteArray AsBytes() const;
    // The text a grid shows.
    QString DisplayText() const;

    // Assignments need the dataset in edit or insert state; the value is converted to
    // the field's type (EConvertError when it cannot be), a text longer than the size is
    // cut; a read-only field refuses with EDatabaseError.
    void SetValue(const rtl::Variant& v);
    void SetAsVariant(const rtl::Variant& v) { SetValue(v); }
    void SetAsString(const QString& v);
    void SetAsInteger(qint32 v);
    void SetAsLargeInt(qint64 v);
    void SetAsFloat(double v);
    void SetAsDateTime(rtl::TDateTime v);
    void SetAsBoolean(bool v);
    void SetAsBytes(const QByteArray& v);
    void Clear();

    // The value converted to this field's type (what SetValue stores).
    rtl::Variant Coerce(const rtl::Variant& v) const;

private:
    friend class TDataSet;
    TDataSet* m_dataSet;
    TFieldDef m_def;
    int m_index = -1;
};

// Converts a value to the kind a field of type t stores; null and empty give Null.
rtl::Variant CoerceToFieldType(const rtl::Variant& v, TFieldType t, int size);

} // namespace data
