/*
 * Shows a dataset in a table view through an inner model that translates grid positions into
 * dataset columns. A change of source goes through rebind() to the model's setDataSet(), while
 * column edits go through ColumnsChanged() to refresh(); both end in a model reset, after which
 * the grid reapplies its fixed widths. The model reads the column list straight from the grid, and
 * the list holds a back pointer to report its changes there.
 */
#include "host/DBGrid.h"
#include "data/DataSet.h"
#include "host/SComponents.h"
#include "rtl/Exceptions.h"
#include <QHeaderView>

// Maps the grid's columns onto the dataset's fields by name; any change of the
// dataset resets the view, which is cheap for the sizes a grid shows.
class TDBGrid::Model : public QAbstractTableModel
{
public:
    Model(TDBGrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    void setDataSet(data::TDataSet* ds)
    {
        // The swap happens inside a reset, so views do not carry indexes of the old dataset over
        // to the new one. The old connections are dropped as well; otherwise the former dataset
        // would keep resetting this model.
        beginResetModel();
        for (const QMetaObject::Connection& c : m_connections)
            disconnect(c);
        m_connections.clear();
        m_ds = ds;
        if (ds) {
            auto reset = [this] {
                beginResetModel();
                endResetModel();
            };
            // Structural changes become a full reset, since a dataset column may sit at another
            // grid position or at none. A value change repaints the whole grid for the same
            // reason, and destruction of the dataset detaches it.
            m_connections << connect(ds, &QAbstractItemModel::modelReset, this, reset)
                          << connect(ds, &QAbstractItemModel::layoutChanged, this, reset)
                          << connect(ds, &QAbstractItemModel::rowsInserted, this, reset)
                          << connect(ds, &QAbstractItemModel::rowsRemoved, this, reset)
                          << connect(ds, &QAbstractItemModel::columnsInserted, this, reset)
                          << connect(ds, &QAbstractItemModel::columnsRemoved, this, reset)
                          << connect(ds, &QAbstractItemModel::headerDataChanged, this, reset)
                          << connect(
                                 ds, &QAbstractItemModel::dataChanged, this,
                                 [this] { emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1)); })
                          << connect(ds, &QObject::destroyed, this, [this] { setDataSet(nullptr); });
        }
        endResetModel();
    }
    void refresh()
    {
        beginResetModel();
        endResetModel();
    }

    // The dataset column shown at a grid position, -1 when its field is absent.
    int sourceColumn(int position) const
    {
        if (!m_ds)
            return -1;
        const TDBGridColumns& cols = m_grid->m_columns;
        // Without a column list, positions map straight through. Otherwise the field name decides:
        // with grid columns B, A over dataset fields A (0) and B (1), position 0 finds B and gives
        // 1.
        if (cols.Count() == 0)
            return position;
        if (position < 0 || position >= cols.Count())
            return -1;
        const data::TField* f = m_ds->FindField(cols[position].FieldName);
        return f ? f->Index() : -1;
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return (parent.isValid() || !m_ds) ? 0 : m_ds->rowCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        if (parent.isValid() || !m_ds)
            return 0;
        return m_grid->m_columns.Count() ? m_grid->m_columns.Count() : m_ds->columnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The dataset receives an index of its own and the same role, so it decides the formatting
        // as well as the text. A column whose field is missing shows empty cells.
        const int col = sourceColumn(index.column());
        if (col < 0)
            return QVariant();
        return m_ds->data(m_ds->index(index.row(), col), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Row headers and other roles keep Qt's defaults; only the column captions come from the
        // grid.
        if (orientation == Qt::Vertical || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        return m_grid->ColumnTitle(section);
    }

private:
    TDBGrid* m_grid;
    QPointer<data::TDataSet> m_ds;
    QList<QMetaObject::Connection> m_connections;
};

TColumn& TDBGridColumns::Add(const QString& fieldName, int width)
{
    m_columns.append(TColumn{fieldName, QString(), width});
    // The refresh runs before the caller can set Title through the returned reference. That
    // reference holds only until the list next changes.
    if (m_grid)
        m_grid->ColumnsChanged();
    return m_columns.last();
}

TColumn& TDBGridColumns::operator[](int index)
{
    if (index < 0 || index >= m_columns.size())
        throw rtl::ERangeError(QStringLiteral("Índice de columna fuera de rango (%1)").arg(index));
    return m_columns[index];
}

const TColumn& TDBGridColumns::operator[](int index) const
{
    // Forwards to the other overload so that the range check stays in one place; that overload
    // does not alter the column.
    return const_cast<TDBGridColumns&>(*this)[index];
}

TColumn* TDBGridColumns::ColumnByPosition(int position)
{
    return (position >= 0 && position < m_columns.size()) ? &m_columns[position] : nullptr;
}

// With duplicate field names the leftmost column wins.
int TDBGridColumns::IndexOf(const QString& fieldName) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].FieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TDBGridColumns::Move(int from, int to)
{
    if (from < 0 || from >= m_columns.size() || to < 0 || to >= m_columns.size())
        throw rtl::ERangeError(QStringLiteral("Índice de columna fuera de rango"));
    // The column ends up at index "to": moving 0 to 2 in A, B, C gives B, C, A.
    m_columns.move(from, to);
    if (m_grid)
        m_grid->ColumnsChanged();
}

void TDBGridColumns::Clear()
{
    m_columns.clear();
    if (m_grid)
        m_grid->ColumnsChanged();
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent)
{
    m_columns.m_grid = this;
    m_model = new Model(this);
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Connected after setModel(), so it runs once the view and its headers have handled the reset
    // and the sections for the new columns exist.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { applyWidths(); });
}

TDBGrid::~TDBGrid()
{
    m_columns.m_grid = nullptr;
}

void TDBGrid::SetDataSource(SDataSource* source)
{
    // Without this, setting the same source twice would leave two connections and rebind twice per
    // change.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source)
        connect(source, &SDataSource::dataSetChanged, this, [this] { rebind(); });
    rebind();
}

data::TDataSet* TDBGrid::DataSet() const
{
    return m_source ? m_source->DataSet() : nullptr;
}

void TDBGrid::rebind()
{
    m_model->setDataSet(DataSet());
}

void TDBGrid::ColumnsChanged()
{
    m_model->refresh();
}

QString TDBGrid::ColumnTitle(int position) const
{
    data::TDataSet* ds = DataSet();
    if (m_columns.Count() == 0) {
        const data::TField* f = (ds && position >= 0 && position < ds->FieldCount()) ? ds->Fields(position) : nullptr;
        return f ? f->DisplayLabel() : QString();
    }
    if (position < 0 || position >= m_columns.Count())
        return QString();
    // The column's own title wins, then the field's label, then the label in the field definition,
    // and last the bare field name, so a missing dataset still leaves a readable header.
    const TColumn& c = m_columns[position];
    if (!c.Title.isEmpty())
        return c.Title;
    if (!ds)
        return c.FieldName;
    if (const data::TField* f = ds->FindField(c.FieldName))
        return f->DisplayLabel();
    // A closed dataset with persistent fields still knows their labels.
    const data::TFieldDef* def = ds->FieldDefs().Find(c.FieldName);
    return def && !def->DisplayLabel.isEmpty() ? def->DisplayLabel : c.FieldName;
}

void TDBGrid::applyWidths()
{
    // Runs at each model reset, so a width the user dragged goes back to the set value. A negative
    // Width leaves the section alone.
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns[i].Width >= 0)
            setColumnWidth(i, m_columns[i].Width);
}
