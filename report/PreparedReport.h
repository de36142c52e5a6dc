#pragma once
// Prepared pages: what a report looks like once its bands have been laid out, in
// millimetres from the paper's top-left corner. The same pages feed the preview, the
// printer, the PDF and the plain-text export, and none of these needs a display (a
// QGuiApplication on the offscreen platform is enough).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <variant>

class QPainter;

namespace report {

// A font as a report template names it: the family as designed (Arial is drawn with
// its metric-compatible Liberation Sans) and the height in pixels at 96 dpi.
struct TFontSpec
{
    QString Family = QStringLiteral("Arial");
    double PixelHeight = 13;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;

    double PointSize() const { return PixelHeight * 72.0 / 96.0; }
    bool operator==(const TFontSpec&) const = default;
};

// The family a design family is drawn with.
QString ResolvedFamily(const QString& family);
// The font of a spec at pointScale times its size (hinting off, so that text measures
// alike on every device).
QFont MakeFont(const TFontSpec& spec, double pointScale = 1.0);

struct TPageSetup
{
    double PaperWidth = 215.9; // Letter, portrait
    double PaperHeight = 279.4;
    double LeftMargin = 10;
    double TopMargin = 10;
    double RightMargin = 10;
    double BottomMargin = 10;

    double PrintableWidth() const { return PaperWidth - LeftMargin - RightMargin; }
    // The paper as Qt's page layout (landscape when wider than tall), with these
    // margins or none.
    QPageLayout Layout(bool withMargins) const;
    bool operator==(const TPageSetup&) const = default;
};

// One piece of a text line in one style; X is where it starts.
struct TTextRun
{
    double X = 0;
    QString Text;
    TFontSpec Font;
};

// A line of text: its box (for the text export and for find) and its baseline.
struct TTextLine
{
    double Left = 0;
    double Right = 0;
    double Top = 0;
    double Bottom = 0;
    double Baseline = 0;
    QList<TTextRun> Runs;

    QRectF Box() const { return QRectF(Left, Top, Right - Left, Bottom - Top); }

    QString Text() const;
};

struct TFillItem
{
    QRectF Rect;
    QColor Color;
};

struct TImageItem
{
    QRectF Rect; // where the image lands (already fitted)
    QImage Image;
};

using TPageItem = std::variant<TFillItem, TImageItem, TTextLine>;

struct TPreparedPage
{
    QList<TPageItem> Items; // in painting order
    QList<const TTextLine*> Lines() const;
};

class TPreparedReport
{
public:
    TPageSetup Page;
    QString Title;
    QList<TPreparedPage> Pages;

    int Count() const { return int(Pages.size()); }
    void Clear() { Pages.clear(); }

    // Paints a page on a painter whose device origin is the paper's corner (a PDF
    // writer without margins, a printer in full-page mode, an image). highlight, when
    // not empty, is painted behind the text (find).
    void PaintPage(QPainter& painter, int index, const QRectF& highlight = QRectF()) const;
    // The page as an image at dpi dots per inch, on white.
    QImage RenderPage(int index, double dpi) const;

    // PDF 1.4, one page per prepared page, fonts embedded. The file is written under a
    // temporary name and replaced in one step; EInOutError with a Spanish text when it
    // cannot be written (an older file stays as it was).
    void ExportToPdf(const QString& path) const;

    // Plain text: the lines of every page placed by their positions on a grid of
    // characters, the grid's empty columns removed (one blank kept between texts),
    // no frames, no empty lines; markup tags are not part of the text.
    QString PlainText() const;
    // PlainText in UTF-8, written as ExportToPdf writes.
    void ExportToText(const QString& path) const;
};

} // namespace report
