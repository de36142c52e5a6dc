/*
 * Turns a report's bands and data sets into pages of placed fills, pictures and text lines.
 * TReport keeps the bands, data sets and variables, and PrepareReport hands them to a
 * TReportEngine made for that one run. The engine opens a page with its headers and footers, then
 * lays out each record in layoutBand and passes it to printRecord, which breaks it over pages and
 * has place write the items. m_y and m_footerTop track the room left on the page. Bands and data
 * sets must be set before PrepareReport, and that must run before ShowPreparedReport.
 */
#include "report/Report.h"
#include "data/DataSet.h"
#include "report/Viewer.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <algorithm>
#include <limits>
#include <numeric>

namespace report {

namespace {

// Text is laid out on a 1200 dpi device, the resolution the pages are painted at.
constexpr double kLayoutDpi = 1200.0;
// Qt measures in device units and the pages are in millimetres: one unit is about 0.0212 mm, so
// 600 units make 12.7 mm.
constexpr double kMmPerUnit = 25.4 / kLayoutDpi;
// The space between a memo's frame and its text: 2 px across and 1 px down at 96 dpi.
constexpr double kGapX = 2 * 25.4 / 96;
constexpr double kGapY = 1 * 25.4 / 96;
// Slack in millimetres for comparing positions, so that rounding in the sums does not push a line
// that just fits onto the next page.
constexpr double kEps = 0.01;
constexpr double kNoLimit = std::numeric_limits<double>::max();

// Gives Qt something to take the resolution from when it measures text. The image is built once
// and lives until the program ends, so the pointer stays valid; 1200 dpi comes to 47244 dots per
// metre.
const QPaintDevice* layoutDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(kLayoutDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kLayoutDpi / 0.0254));
        return image;
    }();
    return &device;
}

struct TStyle
{
    bool bold = false, italic = false, underline = false;
    bool operator==(const TStyle&) const = default;
};

// The text with its line breaks as line separators, and the style of every character.
struct TStyledText
{
    // text and styles have the same length: styles.at(i) belongs to text.at(i), and layoutText
    // indexes both with one number.
    QString text;
    QList<TStyle> styles;
};

// Takes the tags out of the text and notes the style each remaining character had. "<b>Total</b>
// 5" becomes "Total 5" with the first five characters bold. With tags false the angle brackets are
// plain text.
TStyledText parseMarkup(const QString& source, bool tags)
{
    TStyledText out;
    // Depths rather than flags, so nested tags work: in "<b>a<b>b</b>c</b>" the c is still bold,
    // as the depth goes 1, 2, 1. A closing tag without an opening one stays at 0 and so cannot
    // cancel a later tag.
    int bold = 0, italic = 0, underline = 0;
    const auto current = [&] { return TStyle{bold > 0, italic > 0, underline > 0}; };
    for (int i = 0; i < source.size(); ++i) {
        const QChar ch = source.at(i);
        if (tags && ch == QLatin1Char('<')) {
            const QStringView rest = QStringView(source).mid(i);
            struct Tag
            {
                const char* text;
                int* depth;
                int change;
            };
            const Tag known[] = {{"<b>", &bold, 1},     {"</b>", &bold, -1},    {"<i>", &italic, 1},
                                 {"</i>", &italic, -1}, {"<u>", &underline, 1}, {"</u>", &underline, -1}};
            bool matched = false;
            for (const Tag& t : known) {
                const QLatin1StringView tagText(t.text);
                if (rest.startsWith(tagText, Qt::CaseInsensitive)) {
                    *t.depth = std::max(0, *t.depth + t.change);
                    // The loop's own ++i takes the last character of the tag.
                    i += int(tagText.size()) - 1;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            // A CR and LF pair counts as one line break, so the LF is skipped; either one alone is
            // a break as well.
            if (ch == QLatin1Char('\r') && i + 1 < source.size() && source.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out.text += QChar::LineSeparator;
        } else {
            out.text += ch;
        }
        out.styles.append(current());
    }
    return out;
}

// A laid-out line, in millimetres from the top-left corner of the text area.
struct TLaidLine
{
    double top = 0;
    double height = 0;
    double ascent = 0;
    double width = 0;
    QList<TTextRun> runs; // X from the text area's left edge
};

struct TLaidText
{
    QList<TLaidLine> lines;
    double height = 0;
};

// Breaks the text into lines for the given width and returns them in millimetres, each cut into
// runs of one style. Markup can only add to the memo's font: in a bold memo the text outside the
// tags stays bold.
TLaidText layoutText(const QString& text, const TReportMemo& memo, double widthMm)
{
    const TStyledText styled = parseMarkup(text, memo.AllowTags);
    const QFont base = MakeFont(memo.Font);
    QTextLayout layout(styled.text, base, layoutDevice());
    QList<QTextLayout::FormatRange> formats;
    for (int i = 0; i < styled.styles.size();) {
        // Groups neighbouring characters of equal style, so Qt gets one format range per stretch;
        // stretches that match the memo's font need none.
        int j = i;
        while (j < styled.styles.size() && styled.styles.at(j) == styled.styles.at(i))
            ++j;
        const TStyle& s = styled.styles.at(i);
        if (s.bold != memo.Font.Bold || s.italic != memo.Font.Italic || s.underline != memo.Font.Underline) {
            QTextLayout::FormatRange range;
            range.start = i;
            range.length = j - i;
            range.format.setFontWeight(s.bold || memo.Font.Bold ? QFont::Bold : QFont::Normal);
            range.format.setFontItalic(s.italic || memo.Font.Italic);
            range.format.setFontUnderline(s.underline || memo.Font.Underline);
            formats.append(range);
        }
        i = j;
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(memo.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);

    TLaidText out;
    // A memo narrower than its gaps would give a width of zero or less; one unit is the least
    // passed on.
    const double widthUnits = std::max(1.0, widthMm / kMmPerUnit);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(widthUnits);
        line.setPosition(QPointF(0, y));
        TLaidLine laid;
        laid.top = y * kMmPerUnit;
        laid.height = line.height() * kMmPerUnit;
        laid.ascent = line.ascent() * kMmPerUnit;
        laid.width = line.naturalTextWidth() * kMmPerUnit;
        const int end = line.textStart() + line.textLength();
        for (int i = line.textStart(); i < end;) {
            // Line separators take part in the layout but are kept out of the runs, so they do not
            // end up in the text of a page.
            if (styled.text.at(i) == QChar::LineSeparator) {
                ++i;
                continue;
            }
            int j = i;
            while (j < end && styled.text.at(j) != QChar::LineSeparator && styled.styles.at(j) == styled.styles.at(i))
                ++j;
            const TStyle& s = styled.styles.at(i);
            TFontSpec font = memo.Font;
            font.Bold = font.Bold || s.bold;
            font.Italic = font.Italic || s.italic;
            font.Underline = font.Underline || s.underline;
            // cursorToX gives the start of the run as Qt laid it out, so runs of different weight
            // join up without being measured again.
            laid.runs.append({line.cursorToX(i) * kMmPerUnit, styled.text.mid(i, j - i), font});
            i = j;
        }
        out.lines.append(laid);
        y += line.height();
    }
    layout.endLayout();
    // Makes sure there is at least one line, with the height of the memo's font, so an empty memo
    // still takes up room.
    if (out.lines.isEmpty()) {
        const QFontMetricsF metrics(base, layoutDevice());
        out.lines.append({0, metrics.height() * kMmPerUnit, metrics.ascent() * kMmPerUnit, 0, {}});
        y = metrics.height();
    }
    out.height = y * kMmPerUnit;
    return out;
}

// Null and empty values print as nothing.
QString valueText(const rtl::Variant& v)
{
    return v.isNull() || v.isEmpty() ? QString() : v.toString();
}

// An element placed in its band, in millimetres from the band's top-left corner.
struct TPlaced
{
    const TReportElement* element = nullptr;
    const TReportMemo* memo = nullptr;
    double top = 0;
    double height = 0;
    TLaidText text;
    QImage image;
    QColor fill;

    // Where the text starts in the band. In a box 10 mm high with 4 mm of text, centring leaves
    // 5.47 mm free after the two gaps and starts the text 3 mm below the top of the box. Text
    // taller than the box has no free space and starts at the top, whatever the alignment.
    double textTop() const
    {
        double offset = 0;
        if (memo && memo->VAlign != TVAlign::Top) {
            const double free = height - 2 * kGapY - text.height;
            if (free > 0)
                offset = memo->VAlign == TVAlign::Center ? free / 2 : free;
        }
        return top + kGapY + offset;
    }
    // Lines beyond a memo that does not grow are cut off (its first line always shows).
    int visibleLines() const
    {
        // A memo that stretches was given the height of its text, so all its lines count.
        if (!memo || element->Stretch != TStretchMode::None)
            return int(text.lines.size());
        int n = 0;
        while (n < text.lines.size() &&
               (n == 0 || textTop() + text.lines.at(n).top + text.lines.at(n).height <= top + height + kEps))
            ++n;
        return n;
    }
};

struct TBandLayout
{
    QList<TPlaced> items;
    double height = 0;
};

// What part of a laid-out band goes on a page: band coordinates from origin are
// placed at the page position; text lines that start in [textFrom, textTo) print,
// fills and pictures are cut to [origin, fillTo).
struct TWindow
{
    double origin = 0;
    double textFrom = -kNoLimit;
    double textTo = kNoLimit;
    double fillTo = kNoLimit;
};

} // namespace

// The elements are held by pointer, so the reference returned stays good when further elements are
// added. The order of adding is also the order of painting within the band.
template <typename T>
T& TReportBand::addElement(const QString& name, double left, double top, double width, double height)
{
    auto element = std::make_unique<T>();
    element->Name = name;
    element->Left = left;
    element->Top = top;
    element->Width = width;
    element->Height = height;
    T& ref = *element;
    m_elements.push_back(std::move(element));
    return ref;
}

TReportMemo& TReportBand::AddMemo(const QString& name, double left, double top, double width, double height,
                                  const QString& text)
{
    TReportMemo& memo = addElement<TReportMemo>(name, left, top, width, height);
    memo.Text = text;
    return memo;
}

TReportPicture& TReportBand::AddPicture(const QString& name, double left, double top, double width, double height)
{
    return addElement<TReportPicture>(name, left, top, width, height);
}

// One preparation: the page being filled, the page number, the time of printing.
class TReportEngine
{
public:
    // The time is taken once, so [DATE] and [TIME] read the same on all pages of a run.
    explicit TReportEngine(TReport& report) : m_report(report), m_now(rtl::Now()) {}

    TPreparedReport run()
    {
        m_out.Page = m_report.Page;
        m_out.Title = m_report.Title;
        // The first page is opened before any data is read, so a report without records still has
        // one page with its headers and footers.
        newPage();
        // Master bands print one after another in the order they were added, each from the first
        // record of its data set, and [LINE#] starts from 1 again for each. A band whose data set
        // is missing or closed is passed over. The loop moves the data set's own cursor and leaves
        // it at the end.
        for (const auto& band : m_report.m_bands) {
            if (band->Kind != TBandKind::MasterData || !band->DataSet || !band->DataSet->Active())
                continue;
            data::TDataSet& ds = *band->DataSet;
            int line = 0;
            for (ds.First(); !ds.Eof(); ds.Next())
                printRecord(*band, ++line);
        }
        return std::move(m_out);
    }

private:
    TReport& m_report;
    const rtl::TDateTime m_now;
    TPreparedReport m_out;
    int m_pageNo = 0;
    int m_line = 0;
    double m_y = 0;
    double m_bodyTop = 0;
    double m_footerTop = 0;

    TPreparedPage& page() { return m_out.Pages.last(); }

    // Starts a page and sets the space for records, from m_bodyTop down to m_footerTop. Headers
    // stack downwards from the top margin. Footers stack upwards from the bottom margin, so the
    // first one added is the lowest on the page.
    void newPage()
    {
        ++m_pageNo;
        m_out.Pages.append(TPreparedPage());
        const TPageSetup& p = m_report.Page;
        m_y = p.TopMargin;
        m_footerTop = p.PaperHeight - p.BottomMargin;
        for (const auto& band : m_report.m_bands) {
            if (band->Kind == TBandKind::PageHeader) {
                const TBandLayout layout = layoutBand(*band, 0);
                place(layout, m_y, TWindow());
                m_y += layout.height;
            }
        }
        for (const auto& band : m_report.m_bands) {
            if (band->Kind == TBandKind::PageFooter) {
                const TBandLayout layout = layoutBand(*band, 0);
                m_footerTop -= layout.height;
                place(layout, m_footerTop, TWindow());
            }
        }
        m_bodyTop = m_y;
    }

    void printRecord(const TReportBand& band, int line)
    {
        // The record is laid out once, before any page break, and the loop below only moves a
        // window over that layout. Its texts are therefore the same however many pages it covers.
        const TBandLayout layout = layoutBand(band, line);
        TWindow w;
        for (;;) {
            const double rest = layout.height - w.origin;
            const double avail = m_footerTop - m_y;
            if (rest <= avail + kEps) {
                place(layout, m_y, w);
                m_y += rest;
                return;
            }
            const bool freshPage = m_y <= m_bodyTop + kEps;
            // A band that must not be split is split all the same when what is left of it is
            // taller than a whole empty page body.
            if (band.AllowSplit || rest > m_footerTop - m_bodyTop) {
                const double limit = w.origin + avail;
                // Take a band 30 mm high with lines of 4 mm from 0.265 mm down, and 20 mm of room.
                // The fifth line runs from 16.265 to 20.265 and does not fit, so cut is 16.265:
                // four lines print here, and the next page goes on from origin 16 with 14 mm left.
                const double cut = splitPoint(layout, w.textFrom, limit);
                if (cut > 0) {
                    TWindow part = w;
                    part.textTo = cut;
                    part.fillTo = limit;
                    place(layout, m_y, part);
                    newPage();
                    // Starting a gap above the cut gives the first line on the new page the same
                    // distance from the top as in an unbroken memo.
                    w.origin = cut - kGapY;
                    w.textFrom = cut;
                    continue;
                }
            }
            if (freshPage) { // taller than a page and nothing to split at: what fits
                w.fillTo = w.origin + avail;
                place(layout, m_y, w);
                // Marks the page as full, so the next record opens a new one.
                m_y = m_footerTop;
                return;
            }
            // w is unchanged, so the same part is tried again with the full height of a new page.
            newPage();
        }
    }

    // The top of the first text line (from textFrom on) that does not end by limit;
    // 0 when no line at all would print before it.
    static double splitPoint(const TBandLayout& layout, double textFrom, double limit)
    {
        // All memos of the band share one cut, the highest line top that has to move. Memos side
        // by side thus break together, and a line that starts above the cut still ends by limit.
        double cut = limit;
        for (const TPlaced& p : layout.items) {
            if (!p.memo)
                continue;
            const double base = p.textTop();
            for (int i = 0; i < p.visibleLines(); ++i) {
                const TLaidLine& l = p.text.lines.at(i);
                const double top = base + l.top;
                if (top < textFrom - kEps)
                    continue;
                if (top + l.height > limit + kEps) {
                    cut = std::min(cut, top);
                    break;
                }
            }
        }
        // Some line must print before the cut, or the split would make no progress. This is what
        // keeps the loop in printRecord from opening pages without end.
        for (const TPlaced& p : layout.items) {
            if (!p.memo)
                continue;
            const double base = p.textTop();
            for (int i = 0; i < p.visibleLines(); ++i) {
                const double top = base + p.text.lines.at(i).top;
                if (top >= textFrom - kEps && top < cut - kEps)
                    return cut;
            }
        }
        return 0;
    }

    TBandLayout layoutBand(const TReportBand& band, int line)
    {
        // Must be set before expand runs, which reads it for [LINE#].
        m_line = line;
        TBandLayout out;
        for (const auto& element : band.Elements()) {
            TPlaced p;
            p.element = element.get();
            p.top = element->Top;
            p.height = element->Height;
            if (const auto* memo = dynamic_cast<const TReportMemo*>(element.get())) {
                p.memo = memo;
                p.text = layoutText(expand(memo->Text), *memo, memo->Width - 2 * kGapX);
                // The design height is the least: a 5 mm memo with 12 mm of text becomes 12.53 mm
                // with its two gaps, and one with less text stays at 5.
                if (memo->Stretch != TStretchMode::None)
                    p.height = std::max(element->Height, p.text.height + 2 * kGapY);
                p.fill = memo->Fill;
                if (memo->HighlightOddLines && line % 2 != 0)
                    p.fill = memo->OddLineFill;
            } else if (const auto* picture = dynamic_cast<const TReportPicture*>(element.get())) {
                p.image = pictureImage(*picture);
            }
            out.items.append(p);
        }

        // Shifts, from the top down: an element moves by what the elements above it (in
        // its columns) grew and moved.
        QList<int> order(out.items.size());
        std::iota(order.begin(), order.end(), 0);
        // Working from the top down means the elements above already have their final place when e
        // is looked at. The sort is stable, so elements at the same height keep the order they
        // were added in.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return out.items.at(a).element->Top < out.items.at(b).element->Top; });
        for (int k = 0; k < order.size(); ++k) {
            TPlaced& e = out.items[order.at(k)];
            const TReportElement& el = *e.element;
            if (el.Shift == TShiftMode::Never)
                continue;
            double delta = 0;
            for (int j = 0; j < k; ++j) {
                const TPlaced& a = out.items.at(order.at(j));
                const TReportElement& ael = *a.element;
                // Above and in the same columns are judged by the design positions, not the grown
                // ones, so what depends on what does not vary with the data. Boxes that only touch
                // at the side do not count as sharing columns.
                const bool above = ael.Top + ael.Height <= el.Top + kEps;
                const bool sameColumns = ael.Left < el.Left + el.Width - kEps && el.Left < ael.Left + ael.Width - kEps;
                if (!above || !sameColumns)
                    continue;
                const double bottom = a.top + a.height;
                // Say a memo designed from 0 to 5 mm grows to 12, with an element below it at 8.
                // Always moves that element by the full growth of 7, to 15; the other mode moves
                // it only as far as needed, by 4, to 12.
                delta = std::max(delta,
                                 el.Shift == TShiftMode::Always ? bottom - (ael.Top + ael.Height) : bottom - el.Top);
            }
            e.top = el.Top + delta;
        }

        // A band that is not stretched keeps its design height even if its elements grew past it.
        out.height = band.Height;
        if (band.Stretched)
            for (const TPlaced& p : out.items)
                out.height = std::max(out.height, p.top + p.height);
        // This waits for the band's final height, so elements that fill the band do not push
        // others down with the height gained here.
        for (TPlaced& p : out.items)
            if (p.element->Stretch == TStretchMode::MaxHeight)
                p.height = std::max(p.height, out.height - p.top);
        return out;
    }

    // Gives a null image when the data set is missing or closed, the field is unknown or null, or
    // its bytes are in no format Qt can read; place leaves null images out.
    QImage pictureImage(const TReportPicture& picture) const
    {
        data::TDataSet* ds = m_report.DataSetByAlias(picture.DataSetAlias);
        if (!ds || !ds->Active())
            return QImage();
        const data::TField* field = ds->FindField(picture.FieldName);
        if (!field || field->IsNull())
            return QImage();
        return QImage::fromData(field->AsBytes());
    }

    void place(const TBandLayout& layout, double pageY, const TWindow& w)
    {
        const double x0 = m_report.Page.LeftMargin;
        // Band position to paper position: w.origin lands exactly on pageY.
        const auto pageTop = [&](double bandY) { return pageY + bandY - w.origin; };
        for (const TPlaced& p : layout.items) {
            const TReportElement& el = *p.element;
            const double top = std::max(p.top, w.origin);
            const double bottom = std::min(p.top + p.height, w.fillTo);
            if (p.fill.isValid() && bottom > top)
                page().Items.append(TFillItem{QRectF(x0 + el.Left, pageTop(top), el.Width, bottom - top), p.fill});
            if (!p.image.isNull() && p.top >= w.origin - kEps && p.top < w.fillTo) {
                const QRectF box(x0 + el.Left, pageTop(p.top), el.Width, p.height);
                // The picture keeps its proportions: a square one in a box of 40 by 20 mm becomes
                // 20 by 20, and with Center it starts 10 mm from the left.
                QSizeF size = QSizeF(p.image.size()).scaled(box.size(), Qt::KeepAspectRatio);
                const auto* picture = static_cast<const TReportPicture*>(p.element);
                const QPointF at = picture->Center ? box.center() - QPointF(size.width() / 2, size.height() / 2)
                                                   : box.topLeft();
                page().Items.append(TImageItem{QRectF(at, size), p.image});
            }
            if (!p.memo)
                continue;
            const double base = p.textTop();
            const double innerWidth = el.Width - 2 * kGapX;
            for (int i = 0; i < p.visibleLines(); ++i) {
                const TLaidLine& l = p.text.lines.at(i);
                const double lineTop = base + l.top;
                // The range includes its start and leaves out its end, with the same slack on
                // both, so a line at the cut goes to the second part and not to both.
                if (lineTop < w.textFrom - kEps || lineTop >= w.textTo - kEps)
                    continue;
                double dx = 0;
                // Text wider than the box would give a negative shift; it is held at 0 so the text
                // starts at the left gap.
                if (p.memo->HAlign == THAlign::Right)
                    dx = std::max(0.0, innerWidth - l.width);
                else if (p.memo->HAlign == THAlign::Center)
                    dx = std::max(0.0, (innerWidth - l.width) / 2);
                const double left = x0 + el.Left + kGapX + dx;
                TTextLine out;
                out.Top = pageTop(lineTop);
                out.Bottom = out.Top + l.height;
                out.Baseline = out.Top + l.ascent;
                out.Left = l.runs.isEmpty() ? left : left + l.runs.first().X;
                out.Right = std::max(out.Left, left + l.width);
                for (TTextRun run : l.runs) {
                    // Runs are measured from the text area's left edge; this moves them to the
                    // paper's corner, like the rest of a page.
                    run.X += left;
                    out.Runs.append(run);
                }
                page().Items.append(out);
            }
        }
    }

    // Fills the bracketed expressions of a template; the values are not read again.
    QString expand(const QString& tpl)
    {
        QString out;
        for (int i = 0; i < tpl.size();) {
            if (tpl.at(i) != QLatin1Char('[')) {
                out += tpl.at(i++);
                continue;
            }
            const int close = tpl.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                out += QStringView(tpl).mid(i);
                break;
            }
            QString value;
            if (resolve(tpl.mid(i + 1, close - i - 1).trimmed(), value))
                out += value;
            else
                out += QStringView(tpl).mid(i, close - i + 1);
            i = close + 1;
        }
        return out;
    }

    // Tries the built-in names first, then alias and field, then the variables and the OnGetValue
    // handler. False means unknown; true with an empty value means known but blank.
    bool resolve(const QString& name, QString& value)
    {
        if (name == QLatin1String("PAGE#")) {
            value = QString::number(m_pageNo);
            return true;
        }
        if (name == QLatin1String("LINE#")) {
            value = QString::number(m_line);
            return true;
        }
        if (name == QLatin1String("DATE")) {
            value = rtl::DateToStr(m_now);
            return true;
        }
        if (name == QLatin1String("TIME")) {
            value = rtl::FormatDateTime(rtl::FormatSettings().LongTimeFormat, m_now);
            return true;
        }
        const int dot = name.indexOf(QLatin1Char('.'));
        if (dot > 0) {
            // An alias that is not registered falls through to the variables, so a variable's name
            // may hold a dot.
            if (data::TDataSet* ds = m_report.DataSetByAlias(name.left(dot).trimmed())) {
                // The field may be written bare or in double quotes: Det.TOTAL and Det."TOTAL"
                // name the same one.
                QString fieldName = name.mid(dot + 1).trimmed();
                if (fieldName.size() >= 2 && fieldName.startsWith(QLatin1Char('"')) &&
                    fieldName.endsWith(QLatin1Char('"')))
                    fieldName = fieldName.mid(1, fieldName.size() - 2);
                // A closed data set prints as blank, whereas an unknown field in an open one
                // leaves the expression visible.
                if (!ds->Active()) {
                    value.clear();
                    return true;
                }
                if (const data::TField* field = ds->FindField(fieldName)) {
                    value = valueText(field->Value());
                    return true;
                }
                return false;
            }
        }
        bool declared = false;
        rtl::Variant v;
        // Names must match exactly, case included, and the first of two equal ones wins.
        for (const TReportVariable& var : m_report.m_variables) {
            if (var.Name == name) {
                declared = true;
                v = var.Value;
                break;
            }
        }
        // The handler is called for declared variables too, after their value is loaded. An
        // undeclared name counts as known only if v is no longer empty afterwards.
        if (m_report.OnGetValue)
            m_report.OnGetValue(name, v);
        if (!declared && v.isEmpty())
            return false;
        value = valueText(v);
        return true;
    }
};

TReport::TReport(QObject* owner) : QObject(owner) {}

TReport::~TReport() = default;

TReportBand& TReport::AddBand(TBandKind kind, const QString& name, double height)
{
    // Bands are held by pointer, so the reference stays valid as more are added. Their order here
    // decides how headers, footers and master bands follow one another.
    m_bands.push_back(std::make_unique<TReportBand>(kind, name, height));
    return *m_bands.back();
}

TReportBand* TReport::FindBand(const QString& name) const
{
    for (const auto& band : m_bands)
        if (band->Name == name)
            return band.get();
    return nullptr;
}

// Aliases are trimmed and put in upper case here and in DataSetByAlias, so " det" and "DET" are
// the same. A second data set under an alias replaces the first, and null takes the alias out.
void TReport::SetDataSet(const QString& alias, data::TDataSet* dataSet)
{
    if (dataSet)
        m_dataSets.insert(alias.trimmed().toUpper(), dataSet);
    else
        m_dataSets.remove(alias.trimmed().toUpper());
}

data::TDataSet* TReport::DataSetByAlias(const QString& alias) const
{
    return m_dataSets.value(alias.trimmed().toUpper(), nullptr);
}

void TReport::AddVariable(const QString& category, const QString& name, const rtl::Variant& value)
{
    m_variables.append({category, name, value});
}

void TReport::PrepareReport()
{
    // The old pages go first, so if the run raises an error the report is left with no pages and
    // not with outdated ones. Each run has its own engine, which starts the page numbers and the
    // clock afresh.
    m_prepared.Clear();
    TReportEngine engine(*this);
    m_prepared = engine.run();
}

void TReport::ShowPreparedReport()
{
    ReportViewer().ShowReport(*this);
}

void TReport::ShowReport()
{
    PrepareReport();
    ShowPreparedReport();
}

} // namespace report
