#pragma once
// The rows of a dataset held packed: one record of bytes per row, records laid one after
// another in large blocks, values decoded only when read. A record holds a bitmap of its
// null columns, then every number, date and Boolean at a fixed place, then the texts and
// byte arrays in column order, each after its length. A text whose characters all fit in
// one byte is kept one byte per character, any other as UTF-16, so that every text reads
// back exactly as it was written. A row costs its values' own size and a few bytes, not
// an object per value. Reading notes where the last record read keeps its texts, and the
// last text of each column, so a PackedRows is read by one thread at a time, like the
// dataset that holds it.
#include "data/FieldTypes.h"
#include "rtl/Variant.h"
#include <QList>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace data {

class PackedRows
{
public:
    // One record being written, its values set in any order; a column not set is null.
    class Builder
    {
    public:
        explicit Builder(const PackedRows& rows);
        // Every column null again.
        void clear();
        void setNull(int column);
        // A value of the column's kind (as CoerceToFieldType gives it); null and empty set
        // null. Another kind is converted to the column's (EConvertError when it cannot be).
        void setValue(int column, const rtl::Variant& value);
        // The typed forms, for columns of those kinds.
        void setInteger(int column, qint64 value);   // the signed kinds, Boolean
        void setUnsigned(int column, quint64 value); // the unsigned kinds
        void setReal(int column, double value);      // single, double, date
        void setCurrency(int column, qint64 scaled);
        void setText(int column, QStringView text);
        // Well-formed UTF-8, for a text column.
        void setUtf8(int column, const char* text, qsizetype size);
        void setBytes(int column, const char* bytes, qsizetype size);

    private:
        friend class PackedRows;
        void setPresent(int column);
        char* fixedSlot(int column);
        std::string& startVar(int column);

        const PackedRows* m_rows;
        std::string m_fixed;            // the bitmap and the fixed places
        std::vector<std::string> m_var; // each variable column's bytes, length first
    };

    // The kind of value a field of type t keeps; Empty for any kind (ftUnknown).
    static rtl::VarType KindOf(TFieldType t);

    PackedRows() = default;
    // Columns of these types; ftUnknown keeps any kind of value.
    explicit PackedRows(const QList<TFieldType>& types);
    PackedRows(PackedRows&&) noexcept = default;
    PackedRows& operator=(PackedRows&&) noexcept = default;

    int columnCount() const { return int(m_columns.size()); }
    qsizetype size() const { return qsizetype(m_records.size()); }
    // Drops every row; the columns stay.
    void clear();

    // Reading: row in [0, size()), column in [0, columnCount()).
    bool isNull(qsizetype row, int column) const;
    // Null when null, otherwise of the column's kind.
    rtl::Variant value(qsizetype row, int column) const;
    QList<rtl::Variant> values(qsizetype row) const;
    // A text column's text without a variant; a null reads as an empty text.
    QString text(qsizetype row, int column) const;
    bool isText(int column) const { return m_columns[size_t(column)].kind == rtl::VarType::Str; }

    void append(const Builder& record);
    void append(const QList<rtl::Variant>& values);
    void replace(qsizetype row, const Builder& record);
    void replace(qsizetype row, const QList<rtl::Variant>& values);
    void removeAt(qsizetype row);

private:
    struct Column
    {
        rtl::VarType kind = rtl::VarType::Empty; // Empty: any kind
        int fixedOffset = -1;                    // in the record; -1 for a variable column
        int varIndex = -1;                       // among the variable columns
    };
    struct Block
    {
        std::unique_ptr<char[]> data;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };

    const char* record(qsizetype row) const;
    qsizetype recordSize(const char* record) const;
    // The start of a variable column's bytes (its length first) in a record.
    const char* varStart(const char* record, int column) const;
    quint64 store(const Builder& record);
    void dropped(quint64 handle);
    void compactIfWasteful();

    std::vector<Column> m_columns;
    std::vector<int> m_varColumns; // the variable columns in order
    int m_bitmapBytes = 0;
    int m_fixedEnd = 0; // where the variable part of a record begins
    std::vector<Block> m_blocks;
    std::vector<quint64> m_records; // block << 32 | offset, one per row
    qsizetype m_liveBytes = 0;
    qsizetype m_deadBytes = 0;          // records replaced or removed, still in their blocks
    std::unique_ptr<Builder> m_scratch; // for the variant forms
    // Where the variable columns of the record read last begin: the fields of a row are
    // mostly read one after another.
    mutable const char* m_startsOf = nullptr;
    mutable std::vector<const char*> m_starts;
    // The last text read of each variable column and its bytes: rows repeat most of their
    // texts, and a repeated one is shared instead of made again.
    struct LastText
    {
        std::string bytes;
        QString text;
    };
    mutable std::vector<LastText> m_lastText;
    QString textAt(int column, const char* p) const;
};

} // namespace data
