#pragma once
// The data grid: a table view of the dataset of a data source, through a column list
// (field name, title, width, order). Without columns it shows every field. A column's
// title is its own when set, otherwise the field's display label.
#include "host/HostExport.h"
#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTableView>

class SDataSource;
namespace data {
class TDataSet;
}

struct ZHOST_EXPORT TColumn
{
    QString FieldName;
    QString Title;  // empty: the field's display label
    int Width = -1; // pixels; -1: the view's default
};

class TDBGrid;

// The grid's columns, by position (0 = leftmost).
class ZHOST_EXPORT TDBGridColumns
{
public:
    int Count() const { return int(m_columns.size()); }
    TColumn& Add(const QString& fieldName, int width = -1);
    // ERangeError outside 0..Count()-1.
    TColumn& operator[](int index);
    const TColumn& operator[](int index) const;
    // The column at a position, nullptr when there is none.
    TColumn* ColumnByPosition(int position);
    // Position of the column of a field (letter case ignored); -1 when absent.
    int IndexOf(const QString& fieldName) const;
    void Move(int from, int to);
    void Clear();

private:
    friend class TDBGrid;
    TDBGrid* m_grid = nullptr;
    QList<TColumn> m_columns;
};

class ZHOST_EXPORT TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    // Not owned.
    void SetDataSource(SDataSource* source);
    SDataSource* DataSource() const { return m_source; }
    data::TDataSet* DataSet() const;

    TDBGridColumns& Columns() { return m_columns; }
    // Call after changing columns (Add does it).
    void ColumnsChanged();
    // The text a column header shows.
    QString ColumnTitle(int position) const;

private:
    class Model;
    void rebind();
    void applyWidths();

    QPointer<SDataSource> m_source;
    TDBGridColumns m_columns;
    Model* m_model = nullptr;
};
