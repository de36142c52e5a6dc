/*
 * Keeps a table of records in memory and gives it a cursor, editing, filtering, searching and a Qt
 * table model. Records sit packed in m_rows, m_view lists the row numbers that pass the filter,
 * and m_cur is a position in m_view, not a row number. Opening loads fields and rows, parses the
 * filter against those fields, then builds the view; edits go to m_buffer and reach m_rows in
 * Post. Moving the cursor or searching posts a pending edit first. Changes to rows or view must be
 * wrapped in the matching begin and end model calls, or attached Qt views go stale.
 */
#include "data/DataSet.h"
#include "data/Filter.h"
#include "rtl/SysUtils.h"

#include <QHash>

namespace data {


// ---------------------------------------------------------------------------

TDataSet::TDataSet(QObject* parent) : QAbstractTableModel(parent) {}

TDataSet::~TDataSet() = default;

// Raises EDatabaseError, prefixed with the object name when there is one, so with the name
// "Orders" the text becomes "Orders: message". It never returns normally, and callers such as
// FieldByName rely on that.
void TDataSet::Fail(const QString& message) const
{
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void TDataSet::CheckActive() const
{
    if (m_state == dsInactive)
        Fail(QStringLiteral("No se puede realizar esta operación con el conjunto de datos cerrado"));
}

// Gets the dataset out of edit or insert by posting, so moving the cursor saves the pending record
// rather than dropping it. If Post raises, the caller stops before it has moved.
void TDataSet::CheckBrowse()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        Post();
}

void TDataSet::SetActive(bool active)
{
    active ? Open() : Close();
}

// Does nothing when already open. BeforeOpen runs ahead of the model reset, so an exception from
// it leaves the dataset closed and unchanged.
void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    beginResetModel();
    try {
        DoOpen();
        // The filter is parsed after DoOpen because it resolves names to indexes of the fields
        // just loaded. A filter naming an unknown field can thus make the open fail.
        m_filter = parseFilter();
    } catch (...) {
        m_rows.clear();
        m_view.clear();
        // Fields that came from the result are dropped so that the next Open can take a different
        // set of columns; persistent definitions and their fields stay.
        if (!hasPersistentDefs()) {
            destroyFields();
            m_fieldDefs.Clear();
            m_defsFromResult = false;
        }
        m_state = dsInactive;
        // The reset has to be ended on the failure path too, otherwise attached views would wait
        // for it forever.
        endResetModel();
        throw;
    }
    m_state = dsBrowse;
    resetView();
    endResetModel();
    if (AfterOpen)
        AfterOpen(*this);
}

// A pending edit is discarded here, not posted. Fields and definitions survive the close unless
// they were derived from the result.
void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(*this);
    beginResetModel();
    m_buffer.clear();
    m_state = dsInactive;
    DoClose();
    m_rows.clear();
    m_view.clear();
    m_filter.reset();
    if (m_defsFromResult) {
        destroyFields();
        m_fieldDefs.Clear();
        m_defsFromResult = false;
    }
    m_cur = 0;
    m_eof = m_bof = true;
    endResetModel();
    if (AfterClose)
        AfterClose(*this);
}

void TDataSet::destroyFields()
{
    m_fields.clear();
}

// ---------------------------------------------------------------------------
// Loading

struct TDataSet::PendingLoad::State
{
    QList<TFieldDef> defs;   // the dataset's fields, in order
    QList<TFieldDef> coerce; // what each converts its values by (a field that stays keeps its own)
    QList<int> source;       // the source column of each
    bool fromResult = false;
    PackedRows rows;
    std::unique_ptr<PackedRows::Builder> record;
};

// These are defined here, after State is complete, because the unique_ptr holding it cannot be
// destroyed through an incomplete type.
TDataSet::PendingLoad::PendingLoad() = default;
TDataSet::PendingLoad::PendingLoad(PendingLoad&&) noexcept = default;
TDataSet::PendingLoad& TDataSet::PendingLoad::operator=(PendingLoad&&) noexcept = default;
TDataSet::PendingLoad::~PendingLoad() = default;

// Builds one record in target order, converting each value by its coerce entry. A row shorter than
// its source columns gives nulls for the missing ones.
void TDataSet::PendingLoad::AppendRow(const Row& r)
{
    State& st = *m_state;
    st.record->clear();
    for (int i = 0; i < st.coerce.size(); ++i) {
        const TFieldDef& def = st.coerce[i];
        st.record->setValue(i, CoerceToFieldType(r.value(st.source[i], rtl::Variant::Null()), def.DataType, def.Size));
    }
    st.rows.append(*st.record);
}

namespace {

// A provider's value of its field's own kind goes into the record as it is; any other
// through a variant and CoerceToFieldType, as LoadData converts it.
void packValue(PackedRows::Builder& b, int column, const ProviderValue& v, const TFieldDef& def)
{
    using rtl::VarType;
    // The direct paths apply to plain values; one that already carries a variant goes straight to
    // the conversion at the end.
    if (!v.variant) {
        const TFieldType t = def.DataType;
        if (v.type == VarType::Null || v.type == VarType::Empty) {
            b.setNull(column);
            return;
        }
        // Text within the size limit is copied as UTF-8 without conversion. With size 10, a text
        // of 12 bytes takes the slow path even if accented letters mean it has just 10 characters,
        // and CoerceToFieldType decides there.
        if (v.type == VarType::Str) {
            // No longer than the size in bytes, so no longer in characters.
            if (IsStringType(t) && (def.Size <= 0 || v.size <= def.Size || t == ftMemo || t == ftWideMemo)) {
                b.setUtf8(column, v.text, v.size);
                return;
            }
        } else if (v.type == PackedRows::KindOf(t) && t != ftDate && t != ftTime) {
            switch (v.type) {
            case VarType::ByteArray: b.setBytes(column, v.text, v.size); return;
            case VarType::R4:
            case VarType::R8:
            case VarType::Date: b.setReal(column, v.real); return;
            case VarType::UI1:
            case VarType::UI2:
            case VarType::UI4:
            case VarType::UI8: b.setUnsigned(column, v.unsig); return;
            case VarType::Currency: b.setCurrency(column, v.integer); return;
            case VarType::I1:
            case VarType::I2:
            case VarType::I4:
            case VarType::I8:
            case VarType::Bool: b.setInteger(column, v.integer); return;
            default: break;
            }
        }
    }
    b.setValue(column, CoerceToFieldType(toVariant(v), def.DataType, def.Size));
}

} // namespace

// The same as the variant overload, but for raw provider values; a source column at or beyond
// count is stored as null.
void TDataSet::PendingLoad::AppendRow(const ProviderValue* values, qsizetype count)
{
    State& st = *m_state;
    st.record->clear();
    static const ProviderValue null{rtl::VarType::Null};
    for (int i = 0; i < st.coerce.size(); ++i) {
        const int src = st.source[i];
        packValue(*st.record, i, src < count ? values[src] : null, st.coerce[i]);
    }
    st.rows.append(*st.record);
}

// Works out the target columns and their source columns without changing the dataset, so a missing
// or duplicate name raises while the old data is still whole. Follow it with AppendRow for the
// records and then CommitLoad.
TDataSet::PendingLoad TDataSet::BeginLoad(const QList<TFieldDef>& sourceDefs) const
{
    PendingLoad load;
    load.m_state = std::make_unique<PendingLoad::State>();
    PendingLoad::State& st = *load.m_state;
    // Persistent definitions decide which fields exist and in what order; source columns they
    // don't name are ignored. With source columns A, B, C and definitions C, A, source becomes [2,
    // 0], so the row (1, 2, 3) is stored as (3, 1).
    if (hasPersistentDefs()) {
        st.defs = m_fieldDefs.items();
        for (const TFieldDef& def : std::as_const(st.defs)) {
            int src = -1;
            for (int i = 0; i < sourceDefs.size(); ++i)
                if (sourceDefs[i].Name.compare(def.Name, Qt::CaseInsensitive) == 0) {
                    src = i;
                    break;
                }
            if (src < 0)
                Fail(QStringLiteral("Campo '%1' no encontrado").arg(def.Name));
            st.source.append(src);
            const TField* old = FindField(def.Name);
            // An existing field of the same type converts by its own definition, so settings
            // changed on the field itself are respected. If the type differs, CommitLoad creates a
            // new field and the definition applies.
            st.coerce.append(old && old->DataType() == def.DataType ? old->Def() : def);
        }
    } else {
        TFieldDefs unique; // raises on a name given twice
        for (const TFieldDef& def : sourceDefs)
            unique.Add(def);
        st.defs = sourceDefs;
        st.coerce = sourceDefs;
        for (int i = 0; i < sourceDefs.size(); ++i)
            st.source.append(i);
        st.fromResult = true;
    }
    QList<TFieldType> types;
    for (const TFieldDef& def : std::as_const(st.defs))
        types.append(def.DataType);
    st.rows = PackedRows(types);
    // The builder is made from st.rows, so the column types must be in place first. Both live in
    // the heap-allocated State and keep their addresses when the PendingLoad is moved.
    st.record = std::make_unique<PackedRows::Builder>(st.rows);
    return load;
}

// Swaps the loaded fields and rows into the dataset and leaves the PendingLoad empty. It neither
// rebuilds m_view nor signals the model: the caller must do both, as Open and ReplaceData do
// around their load step.
void TDataSet::CommitLoad(PendingLoad&& load)
{
    std::unique_ptr<PendingLoad::State> st = std::move(load.m_state);
    std::vector<std::unique_ptr<TField>> fields;
    for (const TFieldDef& def : std::as_const(st->defs)) {
        std::unique_ptr<TField> f;
        // With persistent definitions a field that stays keeps whatever was set on it.
        if (!st->fromResult)
            for (auto& old : m_fields)
                if (old && old->FieldName().compare(def.Name, Qt::CaseInsensitive) == 0 &&
                    old->DataType() == def.DataType)
                    f = std::move(old);
        if (!f)
            f = std::make_unique<TField>(this, def);
        fields.push_back(std::move(f));
    }
    m_fields = std::move(fields);
    // Indexes are renumbered because a reused field may now sit in another position.
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i]->m_index = int(i);
    if (st->fromResult) {
        m_fieldDefs.Clear();
        for (const TFieldDef& def : std::as_const(st->defs))
            m_fieldDefs.Add(def);
        m_defsFromResult = true;
    }
    m_rows = std::move(st->rows);
}

// Rows are converted into the pending load first, so a value that fails to convert raises before
// any field or row is replaced. Like CommitLoad, it must run inside a model reset.
void TDataSet::LoadData(const QList<TFieldDef>& sourceDefs, const QList<Row>& rows)
{
    PendingLoad load = BeginLoad(sourceDefs);
    for (const Row& r : rows)
        load.AppendRow(r);
    CommitLoad(std::move(load));
}

// Runs a load on an open or closed dataset and leaves it open in browse state at the first visible
// row. A pending edit is cancelled, not posted, and the open events don't run.
void TDataSet::ReplaceData(const std::function<void()>& load)
{
    if (m_state == dsEdit || m_state == dsInsert)
        Cancel();
    beginResetModel();
    try {
        load();
        m_filter = parseFilter();
    } catch (...) {
        endResetModel();
        throw;
    }
    m_state = dsBrowse;
    resetView();
    endResetModel();
}

TField* TDataSet::Fields(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        throw rtl::ERangeError(QStringLiteral("Índice de campo fuera de límites (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

// Ignores case and surrounding blanks in the name and returns null when nothing matches;
// FieldByName raises instead.
TField* TDataSet::FindField(const QString& name) const
{
    const QString n = name.trimmed();
    for (const auto& f : m_fields)
        if (f->FieldName().compare(n, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name))
        return f;
    Fail(QStringLiteral("Campo '%1' no encontrado").arg(name));
}

QStringList TDataSet::FieldNames() const
{
    QStringList out;
    for (const auto& f : m_fields)
        out.append(f->FieldName());
    return out;
}

// During edit or insert the value comes from m_buffer, otherwise from the stored row under the
// cursor. A closed dataset, an empty view or an index out of range gives Null rather than an
// error.
rtl::Variant TDataSet::currentValue(int fieldIndex) const
{
    if (m_state == dsEdit || m_state == dsInsert)
        return fieldIndex >= 0 && fieldIndex < m_buffer.size() ? m_buffer[fieldIndex] : rtl::Variant::Null();
    if (m_state == dsInactive || m_view.isEmpty() || m_cur < 0 || m_cur >= m_view.size() || fieldIndex < 0 ||
        fieldIndex >= m_rows.columnCount())
        return rtl::Variant::Null();
    return m_rows.value(m_view[m_cur], fieldIndex);
}

// A shortcut for text columns that avoids building a variant. It returns false and leaves out
// untouched when not browsing or when the column isn't text, so the caller needs another way to
// read the value then.
bool TDataSet::currentText(int fieldIndex, QString& out) const
{
    if (m_state != dsBrowse || m_view.isEmpty() || m_cur < 0 || m_cur >= m_view.size() || fieldIndex < 0 ||
        fieldIndex >= m_rows.columnCount() || !m_rows.isText(fieldIndex))
        return false;
    out = m_rows.text(m_view[m_cur], fieldIndex);
    return true;
}

bool TDataSet::currentIsNull(int fieldIndex) const
{
    if (m_state == dsEdit || m_state == dsInsert)
        return fieldIndex < 0 || fieldIndex >= m_buffer.size() || isNullish(m_buffer[fieldIndex]);
    if (m_state == dsInactive || m_view.isEmpty() || m_cur < 0 || m_cur >= m_view.size() || fieldIndex < 0 ||
        fieldIndex >= m_rows.columnCount())
        return true;
    return m_rows.isNull(m_view[m_cur], fieldIndex);
}

// Changes m_buffer alone; m_rows and the view stay as they are until Post. The value is put there
// as given, without a type conversion at this point.
void TDataSet::setCurrentValue(int fieldIndex, const rtl::Variant& value)
{
    if (m_state != dsEdit && m_state != dsInsert)
        Fail(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    TField* f = Fields(fieldIndex);
    if (f->ReadOnly() || f->AutoGenerateValue() == arAutoInc)
        Fail(QStringLiteral("El campo '%1' no se puede modificar").arg(f->FieldName()));
    m_buffer[fieldIndex] = value;
}

namespace {

// A stored record as a filter reads it.
class StoredRecord : public FilterRow
{
public:
    StoredRecord(const PackedRows& rows, int row) : m_rows(rows), m_row(row) {}
    rtl::Variant value(int field) const override
    {
        return field >= 0 && field < m_rows.columnCount() ? m_rows.value(m_row, field) : rtl::Variant::Null();
    }

private:
    const PackedRows& m_rows;
    int m_row;
};

} // namespace

bool TDataSet::rowVisible(int row) const
{
    return !m_filter || m_filter->eval(StoredRecord(m_rows, row));
}

// Collects the visible row numbers in storage order. With five rows of which 1 and 3 pass the
// filter, m_view is [1, 3], and cursor position 1 means row 3.
void TDataSet::rebuildView()
{
    m_view.clear();
    m_view.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        if (rowVisible(i))
            m_view.append(i);
}

void TDataSet::resetView()
{
    rebuildView();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
}

// Returns null when filtering is off or the text is blank, which rowVisible takes as everything
// visible. An unknown field name is reported to the parser as -1.
std::shared_ptr<FilterExpr> TDataSet::parseFilter()
{
    if (!m_filtered || m_filterText.trimmed().isEmpty())
        return nullptr;
    return data::parseFilter(m_filterText, [this](const QString& n) {
        TField* f = FindField(n);
        return f ? f->Index() : -1;
    });
}

// On a closed dataset nothing happens here, as Open parses the filter itself.
void TDataSet::applyFilterChange()
{
    if (!Active())
        return;
    // The new filter is parsed before Post, so a faulty one raises with the pending edit still
    // open and the old filter in force.
    std::shared_ptr<FilterExpr> filter = parseFilter();
    if (m_state == dsEdit || m_state == dsInsert)
        Post();
    beginResetModel();
    m_filter = std::move(filter);
    resetView();
    endResetModel();
}

// The text is stored first because parseFilter reads it from the member, and it is put back if
// parsing or the implied Post raises. Success moves the cursor to the first visible row.
void TDataSet::SetFilter(const QString& filter)
{
    const QString old = m_filterText;
    m_filterText = filter;
    try {
        applyFilterChange();
    } catch (...) {
        m_filterText = old;
        throw;
    }
}

void TDataSet::SetFiltered(bool filtered)
{
    const bool old = m_filtered;
    m_filtered = filtered;
    try {
        applyFilterChange();
    } catch (...) {
        m_filtered = old;
        throw;
    }
}

int TDataSet::RecordCount() const
{
    return Active() ? int(m_view.size()) : 0;
}

// Counts from 1 within the filtered view; 0 means closed or empty.
int TDataSet::RecNo() const
{
    if (!Active() || m_view.isEmpty())
        return 0;
    return m_cur + 1;
}

void TDataSet::First()
{
    CheckBrowse();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
}

void TDataSet::Last()
{
    CheckBrowse();
    m_cur = qMax(0, int(m_view.size()) - 1);
    m_eof = true;
    m_bof = m_view.isEmpty();
}

// Eof is set by the attempt to go past the last row, not by reaching it, so a loop testing Eof
// still handles that row. With three rows, two calls bring m_cur to 2 and a third leaves it there
// and sets m_eof.
void TDataSet::Next()
{
    CheckBrowse();
    if (m_cur + 1 < m_view.size()) {
        ++m_cur;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

void TDataSet::Prior()
{
    CheckBrowse();
    if (m_cur > 0) {
        --m_cur;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

bool TDataSet::Eof() const
{
    return !Active() || m_eof;
}

bool TDataSet::Bof() const
{
    return !Active() || m_bof;
}

// Turns a list such as "ID;NAME" into field indexes. Empty parts are skipped, an unknown name
// raises, and so does a list without names.
QList<int> TDataSet::fieldIndexes(const QString& keyFields) const
{
    QList<int> out;
    for (const QString& n : keyFields.split(u';', Qt::SkipEmptyParts))
        out.append(FieldByName(n.trimmed())->Index());
    if (out.isEmpty())
        Fail(QStringLiteral("No se indicaron campos de búsqueda"));
    return out;
}

// Scans the view in order and returns the position in m_view of the first match, or -1, so rows
// hidden by the filter are not found. Every key field must match.
int TDataSet::findRow(const QList<int>& idx, const QList<rtl::Variant>& values, TLocateOptions options) const
{
    if (values.size() != idx.size())
        Fail(QStringLiteral("La búsqueda indica %1 campos y %2 valores").arg(idx.size()).arg(values.size()));
    for (int pos = 0; pos < m_view.size(); ++pos) {
        const int row = m_view[pos];
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k) {
            const rtl::Variant v = m_rows.value(row, idx[k]);
            const rtl::Variant& key = values[k];
            // A null key matches just a null value, and this is settled before the comparison so
            // that neither side is converted.
            if (isNullish(key) || isNullish(v)) {
                all = isNullish(key) && isNullish(v);
                continue;
            }
            try {
                if (v.isString()) {
                    const QString kt = key.toString();
                    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive
                                                                                 : Qt::CaseSensitive;
                    // With loPartialKey the key "An" finds "Ana". The options affect string values
                    // alone, and each string key in the search is treated as a prefix, not just
                    // the last.
                    all = (options & loPartialKey) ? v.rawString().startsWith(kt, cs)
                                                   : v.rawString().compare(kt, cs) == 0;
                } else {
                    all = v == key;
                }
            } catch (const rtl::Exception&) {
                // A key that cannot be converted or compared counts as a mismatch, so the search
                // goes on with the next row.
                all = false;
            }
        }
        if (all)
            return pos;
    }
    return -1;
}

namespace {

// The key values of a search over fieldCount fields: an array holds one per field (a
// one-element array too, for one field); anything else is the one field's value.
QList<rtl::Variant> keyValueList(const rtl::Variant& keyValues, qsizetype fieldCount)
{
    // An array of several elements given for a single field is kept whole as that field's value;
    // findRow would otherwise reject the differing counts.
    if (keyValues.isArray() && (fieldCount > 1 || keyValues.arrayCount() == 1))
        return keyValues.items();
    return {keyValues};
}

} // namespace

bool TDataSet::Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options)
{
    return Locate(keyFields, keyValueList(keyValues, fieldIndexes(keyFields).size()), options);
}

// When nothing matches, the cursor stays where it was. After a match both end flags are cleared,
// even if the match is the first or last row.
bool TDataSet::Locate(const QString& keyFields, const QList<rtl::Variant>& keyValues, TLocateOptions options)
{
    CheckBrowse();
    const int pos = findRow(fieldIndexes(keyFields), keyValues, options);
    if (pos < 0)
        return false;
    m_cur = pos;
    m_eof = m_bof = false;
    return true;
}

// Searches with exact, case-sensitive matching and doesn't move the cursor to the match. No match
// gives Null, one result field gives its value, and several give a variant made from the list of
// values in the order asked.
rtl::Variant TDataSet::Lookup(const QString& keyFields, const rtl::Variant& keyValues, const QString& resultFields)
{
    CheckBrowse();
    const QList<int> idx = fieldIndexes(keyFields);
    const QList<int> res = fieldIndexes(resultFields);
    const int pos = findRow(idx, keyValueList(keyValues, idx.size()), 0);
    if (pos < 0)
        return rtl::Variant::Null();
    const int row = m_view[pos];
    if (res.size() == 1)
        return m_rows.value(row, res[0]);
    QList<rtl::Variant> out;
    for (int i : res)
        out.append(m_rows.value(row, i));
    return rtl::Variant(out);
}

// Starts a record of nulls in the buffer. Neither m_view nor m_cur changes yet, so Cancel simply
// returns to the row that was current.
void TDataSet::Append()
{
    CheckBrowse();
    m_buffer = Row(int(m_fields.size()), rtl::Variant::Null());
    m_state = dsInsert;
}

void TDataSet::Edit()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    // With no visible row to edit, an insert is started instead.
    if (m_view.isEmpty()) {
        Append();
        return;
    }
    m_buffer = m_rows.values(m_view[m_cur]);
    m_state = dsEdit;
}

// Stores the buffer and returns to browse. An exception from BeforePost, the required check or a
// record hook leaves the state and the buffer as they are, so the caller can correct the record or
// cancel it.
void TDataSet::Post()
{
    CheckActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    if (BeforePost)
        BeforePost(*this);
    // Checked after BeforePost, so values that handler fills in count. Auto-increment fields are
    // exempt because setCurrentValue refuses to set them.
    for (const auto& f : m_fields)
        if (f->Required() && f->AutoGenerateValue() != arAutoInc && isNullish(m_buffer[f->Index()]))
            Fail(QStringLiteral("El campo '%1' debe tener un valor").arg(f->FieldName()));
    if (m_state == dsInsert) {
        const int row = int(m_rows.size());
        m_rows.append(m_buffer);
        try {
            // The row is already in m_rows when the hook runs; if the hook raises, the row is
            // taken out again and the insert stays pending.
            RecordInserted(row);
        } catch (...) {
            m_rows.removeAt(row);
            throw;
        }
        m_state = dsBrowse;
        m_buffer.clear();
        // A new record that the filter hides is stored all the same, but the cursor stays on its
        // former row. A visible one is added at the end of the view and becomes current.
        if (rowVisible(row)) {
            const int pos = int(m_view.size());
            beginInsertRows(QModelIndex(), pos, pos);
            m_view.append(row);
            endInsertRows();
            m_cur = pos;
            m_eof = m_bof = false;
        }
    } else {
        const int row = m_view[m_cur];
        // Called before the replacement, so m_rows still has the old values while m_buffer has the
        // new ones.
        RecordModified(row);
        m_rows.replace(row, m_buffer);
        m_state = dsBrowse;
        m_buffer.clear();
        if (!rowVisible(row)) {
            beginRemoveRows(QModelIndex(), m_cur, m_cur);
            m_view.removeAt(m_cur);
            endRemoveRows();
            // The edited row left the view, though not m_rows. The cursor falls on the following
            // row, or on the new last one: from position 2 of three rows it goes to 1.
            m_cur = qBound(0, m_cur, qMax(0, int(m_view.size()) - 1));
            m_eof = m_view.isEmpty();
        } else if (!m_fields.empty()) {
            emit dataChanged(index(m_cur, 0), index(m_cur, int(m_fields.size()) - 1));
        }
    }
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel()
{
    if (m_state == dsEdit || m_state == dsInsert) {
        m_buffer.clear();
        m_state = dsBrowse;
    }
}

// On a pending insert this just cancels, as nothing is stored yet. In edit state the changes are
// dropped and the stored row is deleted.
void TDataSet::Delete()
{
    CheckActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (m_view.isEmpty())
        Fail(QStringLiteral("No se puede borrar: el conjunto de datos está vacío"));
    const int row = m_view[m_cur];
    // Runs before anything is removed, so an exception here keeps the row.
    RecordDeleting(row);
    beginRemoveRows(QModelIndex(), m_cur, m_cur);
    m_rows.removeAt(row);
    m_view.removeAt(m_cur);
    // Removing a row shifts the later ones down, so the view must follow. With m_view [0, 2, 4],
    // deleting row 2 leaves [0, 4], which becomes [0, 3].
    for (int& v : m_view)
        if (v > row)
            --v;
    endRemoveRows();
    if (m_cur >= m_view.size())
        m_cur = qMax(0, int(m_view.size()) - 1);
    m_eof = m_view.isEmpty();
    m_bof = m_view.isEmpty();
}

// Removes all rows, including those the filter hides, without calling RecordDeleting. The fields
// remain and the dataset stays open.
void TDataSet::EmptyDataSet()
{
    CheckActive();
    Cancel();
    beginResetModel();
    m_rows.clear();
    m_view.clear();
    m_cur = 0;
    m_eof = m_bof = true;
    endResetModel();
}

// Exports m_rows in storage order, ignoring the filter; a pending edit is not included.
ProviderResult TDataSet::ToProviderResult(bool upperCaseNames) const
{
    ProviderResult out;
    for (const auto& f : m_fields) {
        ProviderField pf;
        pf.name = upperCaseNames ? f->FieldName().toUpper() : f->FieldName();
        pf.dataType = FieldTypeToProviderName(f->DataType());
        pf.size = f->Size();
        out.fields.append(pf);
    }
    out.rows.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        out.rows.append(m_rows.values(i));
    return out;
}

// The table is flat, so a valid parent has no children; the same holds for columnCount.
int TDataSet::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_view.size());
}

int TDataSet::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

// Reads stored rows, not m_buffer, so a pending edit shows up in views after Post.
QVariant TDataSet::data(const QModelIndex& idx, int role) const
{
    if (!idx.isValid() || idx.row() < 0 || idx.row() >= m_view.size() || idx.column() < 0 ||
        idx.column() >= int(m_fields.size()))
        return QVariant();
    const TField* f = m_fields[size_t(idx.column())].get();
    const int row = m_view[idx.row()];
    switch (role) {
    case Qt::DisplayRole: {
        if (m_rows.isNull(row, idx.column()))
            return QString();
        const rtl::Variant v = m_rows.value(row, idx.column());
        try {
            if (f->DataType() == ftBlob)
                return QStringLiteral("(BLOB)");
            if (f->Currency() && (IsFloatType(f->DataType()) || IsIntegerType(f->DataType())))
                return rtl::FormatFloat(QStringLiteral("#,##0.00"), v.toExtended());
            return v.isString() ? v.rawString() : v.toString();
        } catch (const rtl::Exception&) {
            return QString();
        }
    }
    case Qt::EditRole: return m_rows.value(row, idx.column()).toQVariant();
    case Qt::TextAlignmentRole:
        if (IsIntegerType(f->DataType()) || IsFloatType(f->DataType()))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default: return QVariant();
    }
}

QVariant TDataSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(m_fields.size()))
            return QVariant();
        return m_fields[size_t(section)]->DisplayLabel();
    }
    return section + 1;
}

} // namespace data
