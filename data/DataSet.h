#pragma once
// The dataset: fields, an in-memory set of records with a cursor, a filter, Locate,
// in-memory editing, and parameters. It is also a table model, so a grid shows the
// records the filter lets through, with the fields' display labels as column titles.
// The records are kept packed (PackedRows), their values decoded as they are read.
// A dataset is used on the thread that created it.
#include "data/Field.h"
#include "data/PackedRows.h"
#include "data/Params.h"
#include "data/ProviderClient.h"
#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace data {

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;

class FilterExpr;

class TDataSet : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    // The component name that error texts quote.
    QString Name() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }

    // Events; each receives the dataset.
    std::function<void(TDataSet&)> BeforeOpen;
    std::function<void(TDataSet&)> AfterOpen;
    std::function<void(TDataSet&)> BeforeClose;
    std::function<void(TDataSet&)> AfterClose;
    std::function<void(TDataSet&)> BeforePost;
    std::function<void(TDataSet&)> AfterPost;

    // Opening: on any error the dataset stays closed and unchanged.
    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool active);
    TDataSetState State() const { return m_state; }

    // Field definitions. Definitions added while the dataset is closed are persistent:
    // every opening gives exactly those fields (with their labels and flags), taking
    // the columns of the same names from the result. Without them the result's
    // columns make the fields, until the dataset closes.
    TFieldDefs& FieldDefs() { return m_fieldDefs; }
    const TFieldDefs& FieldDefs() const { return m_fieldDefs; }
    int FieldCount() const { return int(m_fields.size()); }
    TField* Fields(int index) const;
    // Both without regard to letter case. FieldByName raises EDatabaseError
    // ("CdsX: Campo 'NOM_EMPL' no encontrado"); FindField answers nullptr.
    TField* FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const;
    QStringList FieldNames() const;

    // Parameters by name and position.
    virtual TParams& Params() { return m_params; }
    TParam& ParamByName(const QString& name) { return Params().ParamByName(name); }

    // Navigation over the records the filter lets through.
    int RecordCount() const;
    int RecNo() const; // 1-based, 0 without a current record
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // Moves to the first visible record whose key fields (separated by ';') equal the
    // values (one value, or an array / list with one per field); false leaves the
    // cursor where it was. Texts compare exactly unless loCaseInsensitive;
    // loPartialKey matches texts that begin with the value.
    bool Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options = 0);
    bool Locate(const QString& keyFields, const QList<rtl::Variant>& keyValues, TLocateOptions options = 0);
    // The values of resultFields (';'-separated; an array for several) of the first
    // record that matches exactly, Null when none; the cursor does not move.
    rtl::Variant Lookup(const QString& keyFields, const rtl::Variant& keyValues, const QString& resultFields);

    // Filter of simple comparisons: field, number, 'text' or NULL operands with = <> <
    // <= > >=, IS [NOT] NULL, AND, OR, NOT and parentheses ("cod_pais > 0"). A filter
    // that does not parse raises EDatabaseError when it takes effect.
    QString Filter() const { return m_filterText; }
    void SetFilter(const QString& filter);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool filtered);

    // In-memory editing. Append/Insert start a new record, Edit changes the current
    // one, Post stores it (a required field left empty raises EDatabaseError and the
    // record stays in editing), Cancel drops the changes.
    void Append();
    void Insert() { Append(); }
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Drops every record; the fields stay.
    virtual void EmptyDataSet();

    // The records of the whole set (not only the visible ones).
    int TotalRecordCount() const { return int(m_rows.size()); }

    // The rows and fields as a provider answers them (every record, in order).
    ProviderResult ToProviderResult(bool upperCaseNames = false) const;

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    using Row = QList<rtl::Variant>;

    // Fills the dataset: called by Open between the events. Implementations build
    // their fields and rows and hand them to LoadData.
    virtual void DoOpen() = 0;
    virtual void DoClose() {}
    // Hooks for datasets that track changes. Raise to refuse.
    virtual void RecordInserted(int /*rowIndex*/) {}
    virtual void RecordModified(int /*rowIndex*/) {}
    // Called before the record is removed; later rows move up by one.
    virtual void RecordDeleting(int /*rowIndex*/) {}

    // Replaces the fields and rows with a source's columns and rows (values converted
    // to the fields' types). With persistent definitions each of them must be among
    // the source columns; the source's other columns are left out. Raises without
    // changing anything.
    void LoadData(const QList<TFieldDef>& sourceDefs, const QList<Row>& rows);

    // LoadData in steps, for rows that arrive one at a time: BeginLoad checks the source's
    // columns as LoadData does, each AppendRow converts and packs one row of the source,
    // and CommitLoad puts fields and rows in place. Nothing of the dataset changes before
    // CommitLoad; a value that does not convert raises from AppendRow.
    class PendingLoad
    {
    public:
        PendingLoad();
        PendingLoad(PendingLoad&&) noexcept;
        PendingLoad& operator=(PendingLoad&&) noexcept;
        ~PendingLoad();
        void AppendRow(const Row& sourceValues);
        // A provider's row as its reply carries it: no variant is made of a value that
        // is already of its field's kind.
        void AppendRow(const ProviderValue* values, qsizetype count);

    private:
        friend class TDataSet;
        struct State;
        std::unique_ptr<State> m_state;
    };
    PendingLoad BeginLoad(const QList<TFieldDef>& sourceDefs) const;
    void CommitLoad(PendingLoad&& load);
    // Replaces the data with what load puts in place (through LoadData) and leaves the
    // dataset open on its first record; when load raises nothing changes.
    void ReplaceData(const std::function<void()>& load);
    // The error texts of this dataset start with its name.
    [[noreturn]] void Fail(const QString& message) const;
    void CheckActive() const;
    void CheckBrowse();

    // The stored records, by their place in the whole set.
    rtl::Variant StoredValue(int row, int field) const { return m_rows.value(row, field); }
    Row StoredRow(int row) const { return m_rows.values(row); }
    // Takes a record out without the hooks and the model's signals: for ReplaceData.
    void RemoveStoredRow(int row) { m_rows.removeAt(row); }
    bool hasPersistentDefs() const { return m_fieldDefs.Count() > 0 && !m_defsFromResult; }

private:
    friend class TField;
    // The value of the record being edited, or of the current one; Null without one.
    rtl::Variant currentValue(int fieldIndex) const;
    bool currentIsNull(int fieldIndex) const;
    // The current record's text of a text field (null reads as empty) straight from its
    // record; false when the field keeps no texts or a record is being edited.
    bool currentText(int fieldIndex, QString& out) const;
    void setCurrentValue(int fieldIndex, const rtl::Variant& value);
    void rebuildView();
    // The view rebuilt and the cursor on its first record.
    void resetView();
    bool rowVisible(int row) const;
    void applyFilterChange();
    int findRow(const QList<int>& fieldIdx, const QList<rtl::Variant>& values, TLocateOptions options) const;
    QList<int> fieldIndexes(const QString& keyFields) const;
    void destroyFields();

    TDataSetState m_state = dsInactive;
    std::vector<std::unique_ptr<TField>> m_fields;
    TFieldDefs m_fieldDefs;
    bool m_defsFromResult = false;
    TParams m_params;
    PackedRows m_rows;
    QList<int> m_view; // indexes of the visible rows
    int m_cur = 0;     // position in m_view
    bool m_eof = true;
    bool m_bof = true;
    Row m_buffer; // record being edited or appended
    QString m_filterText;
    bool m_filtered = false;
    std::shared_ptr<FilterExpr> m_filter;
    // The filter text parsed against the current fields; null when not filtering.
    std::shared_ptr<FilterExpr> parseFilter();
};

} // namespace data
