/*
 * Turns a prepared report, pages of items already placed in millimetres from the paper's corner,
 * into a painted page, an image, a PDF or plain text. RenderPage and ExportToPdf both draw through
 * PaintPage, which reads the device's resolution, so that resolution has to be set before painting
 * begins. The text export bypasses painting and rebuilds rows and columns from the positions of
 * the text lines. Both file exports write through QSaveFile and raise rtl::EInOutError on failure,
 * so the target is replaced only by a successful commit.
 */
#include "report/PreparedReport.h"
#include "rtl/Exceptions.h"
#include <QFontInfo>
#include <QMutex>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Painting works in units of 1/1200 inch, the PDF writer's resolution: text placed at
// preparation lands on the same units there, and fonts stay large in user space.
constexpr double kUnitsPerInch = 1200.0;
// About 47.24 units per millimetre, so a paper width of 210 mm spans about 9921 units.
constexpr double kUnitsPerMm = kUnitsPerInch / 25.4;

QPointF units(double xMm, double yMm)
{
    return QPointF(xMm * kUnitsPerMm, yMm * kUnitsPerMm);
}

QRectF units(const QRectF& mm)
{
    return QRectF(units(mm.left(), mm.top()), units(mm.right(), mm.bottom()));
}

// Width of a character cell of the text export: about one character of the
// report's 11 to 13 px texts.
constexpr double kCellMm = 1.8;

[[noreturn]] void writeError(const QString& path, const QString& reason)
{
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo \"%1\": %2").arg(path, reason));
}

} // namespace

QPageLayout TPageSetup::Layout(bool withMargins) const
{
    // QPageSize is given with the short side first and the orientation turns it back: 297 x 210 mm
    // becomes a 210 x 297 size plus Landscape. Square paper counts as Portrait.
    const QSizeF portrait(std::min(PaperWidth, PaperHeight), std::max(PaperWidth, PaperHeight));
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                       PaperWidth > PaperHeight ? QPageLayout::Landscape : QPageLayout::Portrait,
                       withMargins ? QMarginsF(LeftMargin, TopMargin, RightMargin, BottomMargin) : QMarginsF(),
                       QPageLayout::Millimeter);
}

// The Liberation families share the glyph widths of the three they replace, so line widths hold.
// Other names pass through, trimmed.
QString ResolvedFamily(const QString& family)
{
    const QString f = family.trimmed();
    if (f.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (f.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    if (f.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    return f;
}

QFont MakeFont(const TFontSpec& spec, double pointScale)
{
    const QString family = ResolvedFamily(spec.Family);
    QFont font(family);
    // pointScale makes up for a scaled painter; 1 gives the nominal size.
    font.setPointSizeF(spec.PointSize() * pointScale);
    font.setBold(spec.Bold);
    font.setItalic(spec.Italic);
    font.setUnderline(spec.Underline);
    // Hinting would round glyph widths to the device's pixels, and text would measure differently
    // at each resolution.
    font.setHintingPreference(QFont::PreferNoHinting);
    // A missing family would silently change every measure of the layout: say so once.
    static QMutex mutex;
    static QSet<QString> warned;
    // QFontInfo tells the font really matched, not the one asked for. Only the set of families
    // already warned about is shared between threads, so the lock covers just that.
    const QString actual = QFontInfo(font).family();
    if (actual.compare(family, Qt::CaseInsensitive) != 0) {
        QMutexLocker lock(&mutex);
        if (!warned.contains(family)) {
            warned.insert(family);
            qWarning("report: la fuente \"%s\" no está instalada; se dibuja con \"%s\"", qPrintable(family),
                     qPrintable(actual));
        }
    }
    return font;
}

QString TTextLine::Text() const
{
    QString out;
    for (const TTextRun& r : Runs)
        out += r.Text;
    return out;
}

// The pointers lead into this page's Items, in item order, and are valid only while that list is
// left unchanged.
QList<const TTextLine*> TPreparedPage::Lines() const
{
    QList<const TTextLine*> out;
    for (const TPageItem& item : Items)
        if (const auto* line = std::get_if<TTextLine>(&item))
            out.append(line);
    return out;
}

// The highlight is in millimetres and goes beneath the items; an empty one draws nothing. An index
// out of range paints nothing, which ExportToPdf relies on for a report without pages.
void TPreparedReport::PaintPage(QPainter& painter, int index, const QRectF& highlight) const
{
    if (index < 0 || index >= Pages.size())
        return;
    const double dpi = painter.device()->logicalDpiY();
    // Qt sizes point fonts by the device's dpi, and the painter is then scaled by dpi/1200, so
    // fonts are enlarged by the inverse. At 96 dpi a 10 pt font is requested as 125 pt and the
    // 0.08 scale brings it back to 10.
    const double fontScale = kUnitsPerInch / dpi;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(dpi / kUnitsPerInch, dpi / kUnitsPerInch);
    painter.setPen(Qt::NoPen);
    if (!highlight.isEmpty())
        painter.fillRect(units(highlight), QColor(255, 230, 120));
    // Items are painted in list order, so a later one covers an earlier one.
    for (const TPageItem& item : Pages.at(index).Items) {
        if (const auto* fill = std::get_if<TFillItem>(&item)) {
            painter.fillRect(units(fill->Rect), fill->Color);
        } else if (const auto* image = std::get_if<TImageItem>(&item)) {
            // Transparent parts of an image show white, not the fill or highlight beneath.
            painter.fillRect(units(image->Rect), Qt::white);
            painter.drawImage(units(image->Rect), image->Image);
        } else if (const auto* line = std::get_if<TTextLine>(&item)) {
            painter.setPen(Qt::black);
            for (const TTextRun& run : line->Runs) {
                if (run.Text.isEmpty())
                    continue;
                painter.setFont(MakeFont(run.Font, fontScale));
                // Each run is drawn at its own X with the line's baseline as y, so nothing is laid
                // out again here.
                painter.drawText(units(run.X, line->Baseline), run.Text);
            }
            painter.setPen(Qt::NoPen);
        }
    }
    painter.restore();
}

QImage TPreparedReport::RenderPage(int index, double dpi) const
{
    const double pxPerMm = dpi / 25.4;
    QImage image(qRound(Page.PaperWidth * pxPerMm), qRound(Page.PaperHeight * pxPerMm), QImage::Format_RGB32);
    // Must precede the painter, since PaintPage derives its scale from this value. At 96 dpi it is
    // 3780 dots per metre, and a 210 mm width gives 794 pixels.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintPage(painter, index);
    painter.end();
    return image;
}

void TPreparedReport::ExportToPdf(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        writeError(path, file.errorString());
    {
        // Qt's writer embeds the fonts and writes no outline; it has no setting for the
        // quality of images nor for the document's permissions, so neither is set.
        QPdfWriter writer(&file);
        writer.setResolution(int(kUnitsPerInch));
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
        // No margins, so the painter's origin is the paper's corner, as it is in RenderPage.
        writer.setPageLayout(Page.Layout(false));
        writer.setTitle(Title);
        writer.setCreator(QStringLiteral("ZalmoR"));
        QPainter painter;
        if (!painter.begin(&writer))
            writeError(path, QStringLiteral("el generador de PDF no arrancó"));
        // With no pages the loop still runs once and leaves one blank page. The writer opens its
        // first page itself, hence newPage() only from the second on.
        for (int i = 0; i < std::max(1, Count()); ++i) {
            if (i > 0)
                writer.newPage();
            PaintPage(painter, i);
        }
        painter.end();
    }
    // The commit comes after the inner block because ending the painter writes the rest of the PDF
    // into the file.
    if (!file.commit())
        writeError(path, file.errorString());
}

QString TPreparedReport::PlainText() const
{
    QString out;
    for (const TPreparedPage& page : Pages) {
        QList<const TTextLine*> lines;
        for (const TTextLine* line : page.Lines())
            if (!line->Text().trimmed().isEmpty())
                lines.append(line);
        // Row grouping looks only at the last row, so lines must arrive by Top.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const TTextLine* a, const TTextLine* b) { return a->Top < b->Top; });

        // Rows: a line whose middle lies within the current row's band joins it.
        struct Row
        {
            // The band is that of the row's first line and never grows. With a band of 10 to 14, a
            // line from 11 to 15 (middle 13) joins, while one from 13 to 17 (middle 15) starts a
            // new row.
            double top, bottom;
            QList<const TTextLine*> lines;
        };
        QList<Row> rows;
        for (const TTextLine* line : lines) {
            const double mid = (line->Top + line->Bottom) / 2;
            if (!rows.isEmpty() && mid >= rows.last().top && mid <= rows.last().bottom)
                rows.last().lines.append(line);
            else
                rows.append({line->Top, line->Bottom, {line}});
        }

        // Each row's texts on the grid, and the columns any text covers.
        QList<QString> grid;
        QList<bool> used;
        for (Row& row : rows) {
            std::stable_sort(row.lines.begin(), row.lines.end(),
                             [](const TTextLine* a, const TTextLine* b) { return a->Left < b->Left; });
            QString text;
            for (const TTextLine* line : row.lines) {
                const QString t = line->Text();
                // A Left of 36 mm falls in column 20. If the row's text already holds 25
                // characters, the next one moves to column 26, leaving one blank between them.
                int col = std::max(0, int(std::lround(line->Left / kCellMm)));
                if (!text.isEmpty())
                    col = std::max(col, int(text.size()) + 1);
                text = text.leftJustified(col, QLatin1Char(' ')) + t;
                // Grows to the widest row of the page, so every column of every row has an entry
                // here and in keep.
                if (used.size() < text.size())
                    used.resize(text.size(), false);
                // The whole text is marked, its inner blanks included, so those survive the
                // squeeze.
                for (int c = col; c < col + t.size(); ++c)
                    used[c] = true;
            }
            grid.append(text);
        }

        // Columns no text covers go; between texts one blank stays.
        QList<bool> keep(used.size(), false);
        bool seen = false;
        // If texts cover columns 0 to 4 and 20 to 25, column 5 stays as the separator, 6 to 19 go,
        // and the second text starts at column 6. Uncovered columns before the first text go too.
        // The choice is made for the page as a whole, which keeps its rows aligned.
        for (int c = 0; c < used.size(); ++c) {
            if (used[c]) {
                keep[c] = true;
                seen = true;
            } else if (seen && c > 0 && used[c - 1]) {
                keep[c] = true;
            }
        }
        for (const QString& text : grid) {
            QString line;
            for (int c = 0; c < text.size(); ++c)
                if (keep[c])
                    line += text.at(c);
            while (!line.isEmpty() && line.back().isSpace())
                line.chop(1);
            if (!line.isEmpty())
                out += line + QLatin1Char('\n');
        }
    }
    return out;
}

void TPreparedReport::ExportToText(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        writeError(path, file.errorString());
    const QByteArray bytes = PlainText().toUtf8();
    // A short or failed write throws before the commit, so an existing file keeps its contents.
    if (file.write(bytes) != bytes.size())
        writeError(path, file.errorString());
    if (!file.commit())
        writeError(path, file.errorString());
}

} // namespace report
