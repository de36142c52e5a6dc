#pragma once
// A small banded report: a page header and a page footer on every page, and master
// data bands that print once per record of their dataset, in the order they were
// added. Elements are placed in millimetres from their band's top-left corner.
//
// Memo texts hold expressions in square brackets, filled when the page is prepared:
// [PAGE#], [DATE], [TIME], [Alias."FIELD"] (a field of a dataset bound under that
// alias, current record) and report variables, whose value OnGetValue gives. A bracket
// that names nothing known stays as written. Values are inserted as they are: their
// own brackets are not read again. With AllowTags, <b>, <i>, <u> and their closings
// set the style; every other character prints literally, blanks and line breaks
// (CR LF, CR or LF) included.
#include "report/PreparedReport.h"
#include "rtl/Variant.h"
#include <QColor>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace data {
class TDataSet;
}

namespace report {

enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };

// How an element's height follows its content.
enum class TStretchMode {
    None,         // the design height; text beyond it is cut off
    ActualHeight, // grows with its content (never below the design height)
    MaxHeight     // grows with its content, then to the bottom of its stretched band
};

// How an element moves when elements above it grow.
enum class TShiftMode {
    Never,
    Always,        // down by the growth of the elements above it in its columns
    WhenOverlapped // down only as far as a grown element above would cover it
};

class TReportElement
{
public:
    virtual ~TReportElement() = default;
    QString Name;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    TStretchMode Stretch = TStretchMode::None;
    TShiftMode Shift = TShiftMode::Always;
};

class TReportMemo : public TReportElement
{
public:
    QString Text;
    TFontSpec Font;
    THAlign HAlign = THAlign::Left;
    TVAlign VAlign = TVAlign::Top;
    bool AllowTags = false;
    bool WordWrap = true;
    QColor Fill; // invalid: no background
    // The line-number test "(<LINE> MOD 2)<>0": the band's first, third, ... record
    // gets OddLineFill as its background.
    bool HighlightOddLines = false;
    QColor OddLineFill;
};

// A picture read from a blob field of a bound dataset (any format QImage reads),
// scaled to fit its box with its proportions kept; not transparent: drawn over white.
class TReportPicture : public TReportElement
{
public:
    QString DataSetAlias;
    QString FieldName;
    bool Center = true;
};

enum class TBandKind { PageHeader, MasterData, PageFooter };

class TReportBand
{
public:
    TReportBand(TBandKind kind, const QString& name, double height) : Kind(kind), Name(name), Height(height) {}

    TBandKind Kind;
    QString Name;
    double Height;
    bool Stretched = false;            // grows with its content
    bool AllowSplit = false;           // may split across pages (between text lines)
    data::TDataSet* DataSet = nullptr; // master data: one print per record; not owned

    TReportMemo& AddMemo(const QString& name, double left, double top, double width, double height,
                         const QString& text);
    TReportPicture& AddPicture(const QString& name, double left, double top, double width, double height);
    const std::vector<std::unique_ptr<TReportElement>>& Elements() const { return m_elements; }

private:
    template <typename T> T& addElement(const QString& name, double left, double top, double width, double height);
    std::vector<std::unique_ptr<TReportElement>> m_elements;
};

struct TReportVariable
{
    QString Category;
    QString Name;
    rtl::Variant Value;
};

class TReport : public QObject
{
    Q_OBJECT
public:
    explicit TReport(QObject* owner = nullptr);
    ~TReport() override;

    // Paper and margins in millimetres; Letter portrait with 10 mm margins by default.
    TPageSetup Page;
    QString Title; // the PDF's title

    TReportBand& AddBand(TBandKind kind, const QString& name, double height);
    const std::vector<std::unique_ptr<TReportBand>>& Bands() const { return m_bands; }
    TReportBand* FindBand(const QString& name) const;

    // Datasets that field expressions name; not owned. nullptr removes the alias.
    void SetDataSet(const QString& alias, data::TDataSet* dataSet);
    data::TDataSet* DataSetByAlias(const QString& alias) const;

    // Declared variables; OnGetValue receives a declared one with its declared value.
    void AddVariable(const QString& category, const QString& name, const rtl::Variant& value = rtl::Variant());
    const QList<TReportVariable>& Variables() const { return m_variables; }

    // Asked for the value of every variable a memo names (Value starts as the declared
    // value, Empty for a name not declared; a name not declared and left Empty prints
    // as written).
    std::function<void(const QString& VarName, rtl::Variant& Value)> OnGetValue;

    // Prepares the pages afresh (the earlier pages are discarded), reading the bound
    // datasets from their first record (their cursors are left where the bands end).
    // A failure of a dataset or of the callback passes to the caller; the earlier
    // pages are then gone too.
    void PrepareReport();
    const TPreparedReport& PreparedPages() const { return m_prepared; }
    // Shows the prepared pages through the viewer of ReportViewer() (Viewer.h).
    void ShowPreparedReport();
    // PrepareReport, then ShowPreparedReport.
    void ShowReport();

private:
    friend class TReportEngine;
    std::vector<std::unique_ptr<TReportBand>> m_bands;
    QMap<QString, data::TDataSet*> m_dataSets; // by upper-case alias
    QList<TReportVariable> m_variables;
    TPreparedReport m_prepared;
};

} // namespace report
