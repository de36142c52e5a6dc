// The report engine: markup, layout (growing, shifting, alignment), pagination and
// splitting, expressions, the PDF and text exports (read back with poppler), the viewer
// hook and the preview window.
#include "data/ClientDataSet.h"
#include "report/Preview.h"
#include "report/Report.h"
#include "report/Viewer.h"
#include "rtl/Exceptions.h"
#include "tests/common/Poppler.h"

#include <QFontInfo>
#include <QPrintPreviewWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace report;

namespace {

const QColor kShade(233, 233, 233);

// One text column TXT_ERRO, as the error lists have.
std::unique_ptr<data::TClientDataSet> textList(const QStringList& rows)
{
    // The dataset's name is the one that the expressions of the bands refer to. An empty list
    // gives an open dataset without rows, which is not the same as a closed one.
    auto cds = std::make_unique<data::TClientDataSet>();
    cds->SetName(QStringLiteral("Lista"));
    cds->FieldDefs().Add(QStringLiteral("TXT_ERRO"), data::ftMemo);
    // The columns have to be defined before this call, which builds the dataset from them and
    // opens it for Append().
    cds->CreateDataSet();
    for (const QString& r : rows) {
        cds->Append();
        cds->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(r);
        cds->Post();
    }
    return cds;
}

// A data band of one growing, splitting, shaded memo over the list.
TReportMemo& addListBand(TReport& report, data::TDataSet* list)
{
    // The band starts 5 mm high. Stretched lets it grow with its memo, and AllowSplit lets a row
    // too tall for the rest of the page go on to the next.
    TReportBand& band = report.AddBand(TBandKind::MasterData, QStringLiteral("Datos"), 5);
    // The band and the report keep only the pointer; the caller owns the list and must keep it
    // alive for every preparation.
    band.DataSet = list;
    band.Stretched = true;
    band.AllowSplit = true;
    TReportMemo& m = band.AddMemo(QStringLiteral("Texto"), 0, 0, report.Page.PrintableWidth(), 5,
                                  QStringLiteral("[Lista.\"TXT_ERRO\"]"));
    m.Stretch = TStretchMode::ActualHeight;
    // Without this, the tags in a value would be printed as text, as the header memo in
    // expressions() shows.
    m.AllowTags = true;
    m.HighlightOddLines = true;
    m.OddLineFill = kShade;
    // Ties the name used in the memo's expression to this dataset.
    report.SetDataSet(QStringLiteral("Lista"), list);
    return m;
}

// Header "Encabezado" with the page number, footer "Pie de página" with it too.
void addHeaderAndFooter(TReport& report)
{
    // The 10 mm of this header and the 4 mm of the footer are counted on in the page checks
    // further down; change them together.
    TReportBand& header = report.AddBand(TBandKind::PageHeader, QStringLiteral("Encabezado"), 10);
    header.AddMemo(QStringLiteral("Titulo"), 0, 0, 100, 5, QStringLiteral("Encabezado del reporte")).Font.Bold = true;
    header.AddMemo(QStringLiteral("Pagina"), 150, 0, 40, 5, QStringLiteral("Página: [PAGE#]"));
    TReportBand& footer = report.AddBand(TBandKind::PageFooter, QStringLiteral("Pie"), 4);
    footer.AddMemo(QStringLiteral("PiePagina"), 0, 0, 80, 4, QStringLiteral("Pie de página [PAGE#]"));
}

QStringList pageTexts(const TPreparedPage& page)
{
    QStringList out;
    for (const TTextLine* l : page.Lines())
        out << l->Text();
    return out;
}

// The lines of the data band (the header's and footer's left out), over all pages.
QStringList dataLines(const TPreparedReport& r)
{
    // Lines are told apart by how they begin, so test data must not start with one of these three
    // words.
    QStringList out;
    for (const TPreparedPage& p : r.Pages)
        for (const QString& t : pageTexts(p))
            if (!t.startsWith(QLatin1String("Encabezado")) && !t.startsWith(QStringLiteral("Página")) &&
                !t.startsWith(QLatin1String("Pie de")))
                out << t;
    return out;
}

// The lines of the PDF's text that are not the header's or the footer's.
QStringList pdfDataLines(const QString& text)
{
    QStringList out;
    for (const QString& t : testsupport::textLines(text))
        if (!t.startsWith(QLatin1String("Encabezado")) && !t.startsWith(QLatin1String("Pie de")) &&
            !t.startsWith(QStringLiteral("Página")))
            out << t;
    return out;
}

// "Fila 1", "Fila 2", ... from a pattern with %1.
QStringList numbered(const QString& pattern, int count)
{
    // Every %1 in the pattern takes the same number: "%1: Fila %1" gives "1: Fila 1", then "2:
    // Fila 2".
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << pattern.arg(i);
    return out;
}

// A report of a list of texts with the header and footer above, prepared.
struct TListReport
{
    // The list stands before the report on purpose: members are destroyed in reverse order, so the
    // report, which points to the list, goes first.
    std::unique_ptr<data::TClientDataSet> list;
    TReport report;
    explicit TListReport(const QStringList& rows) : list(textList(rows))
    {
        addHeaderAndFooter(report);
        addListBand(report, list.get());
        report.PrepareReport();
    }
    const TPreparedReport& pages() const { return report.PreparedPages(); }
};

// Runs of blanks become one, as in the lines read back from a PDF: "1:  Fila 1" is compared as "1:
// Fila 1".
QStringList simplified(QStringList lines)
{
    for (QString& l : lines)
        l = l.simplified();
    return lines;
}

} // namespace

// Most tests build a small report in memory, prepare it and inspect the prepared pages: the text
// lines with their boxes, the fills and the page count. The same pages then feed the PDF and text
// exports, the viewers and the preview, so what was laid out can be compared with what comes out.
// Positions are in millimetres from the paper's corner, and a memo's own position counts from its
// band and the page margins.
class TstReport : public QObject
{
    Q_OBJECT

private slots:
    void fontsAreTheMetricCompatibleOnes()
    {
        // A missing Liberation font would change every measure: fail here, visibly.
        QCOMPARE(ResolvedFamily(QStringLiteral("Arial")), QStringLiteral("Liberation Sans"));
        TFontSpec spec;
        spec.PixelHeight = 13;
        QCOMPARE(QFontInfo(MakeFont(spec)).family(), QStringLiteral("Liberation Sans"));
        // 13 pixels at 96 per inch are 13 * 72 / 96 = 9.75 points.
        QCOMPARE(MakeFont(spec).pointSizeF(), 9.75);
    }

    void markup_data()
    {
        // Expected lines; runs joined by '|', a run's styles as prefixes * bold, / italic, _ underline.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("entry with bold code")
            << "<b>E01:</b>  No cuadra el documento" << QStringList{"*E01:|  No cuadra el documento"};
        // Unknown tags, a lone < and entities all stay in the text as they are.
        QTest::newRow("only the simple tags are read")
            << "a < b & c &amp; <p>x</p> <br>" << QStringList{"a < b & c &amp; <p>x</p> <br>"};
        QTest::newRow("italic, underline, nested")
            << "<i>i</i><u>u</u><b>b<i>bi</i></b>" << QStringList{"/i|_u|*b|*/bi"};
        QTest::newRow("tags in upper case") << "<B>x</B>y" << QStringList{"*x|y"};
        // A closing tag with nothing to close disappears, while an opening tag that never ends is
        // plain text.
        QTest::newRow("closing tag without opening") << "</b>x<b" << QStringList{"x<b"};
        QTest::newRow("blanks kept") << "a   b    c" << QStringList{"a   b    c"};
        // CR LF counts as one break. The empty line before the last word is not expected, because
        // lines without runs are passed over below.
        QTest::newRow("CR LF, CR and LF break lines")
            << "uno\r\ndos\rtres\ncuatro\r\n\r\ncinco" << QStringList{"uno", "dos", "tres", "cuatro", "cinco"};
    }
    void markup()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, lines);
        // The source passes through a dataset and the whole preparation, so this also covers how
        // the memo inserts a field's value.
        auto list = textList({source});
        TReport report;
        addListBand(report, list.get());
        report.PrepareReport();
        QStringList got;
        for (const TTextLine* l : report.PreparedPages().Pages.at(0).Lines()) {
            QStringList runs;
            for (const TTextRun& r : l->Runs)
                runs << QString(r.Font.Bold ? "*" : "") + (r.Font.Italic ? "/" : "") + (r.Font.Underline ? "_" : "") +
                            r.Text;
            if (!runs.isEmpty())
                got << runs.join('|');
        }
        QCOMPARE(got, lines);
        // The text export has the same text without any style.
        QStringList plain;
        // Takes the notation of the table away again: "*E01:|  No cuadra" becomes "E01:  No
        // cuadra". A style mark counts only at the start of a line or after a bar, so the slash
        // inside a kept tag stays.
        for (const QString& l : lines)
            plain << QString(l).remove(QRegularExpression(QStringLiteral("(^|\\|)[*/_]*"))).trimmed();
        QCOMPARE(report.PreparedPages().PlainText(), plain.join('\n') + '\n');
    }

    void oddRowsShaded()
    {
        auto list = textList({"uno", "dos", "tres"});
        TReport report;
        addListBand(report, list.get());
        report.PrepareReport();
        const TPreparedPage& page = report.PreparedPages().Pages.at(0);
        QList<QRectF> fills;
        for (const TPageItem& item : page.Items)
            if (const auto* f = std::get_if<TFillItem>(&item)) {
                QCOMPARE(f->Color, kShade);
                fills << f->Rect;
            }
        // Counting from one, the first and the third row are odd.
        QCOMPARE(fills.size(), 2);
        const QList<const TTextLine*> lines = page.Lines();
        // The centre of a line is tested, not its whole box, so small differences in font height
        // do not matter.
        QVERIFY(fills.at(0).contains(lines.at(0)->Box().center()));
        QVERIFY(fills.at(1).contains(lines.at(2)->Box().center()));
        QVERIFY(!fills.at(0).contains(lines.at(1)->Box().center()));
        QCOMPARE(fills.at(0).width(), report.Page.PrintableWidth());
        // A row of one line keeps the band's 5 mm; the memo does not shrink or grow for it.
        QCOMPARE(fills.at(0).height(), 5.0);
    }

    void growAndShift_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("grows");
        QTest::newRow("short name") << "EMPRESA DE PRUEBA" << false;
        QTest::newRow("name over three lines") << QString("EMPRESA DE SERVICIOS TEMPORALES ").repeated(5) << true;
    }
    void growAndShift()
    {
        QFETCH(QString, name);
        QFETCH(bool, grows);
        TReport report;
        TReportBand& header = report.AddBand(TBandKind::PageHeader, QStringLiteral("Encabezado"), 25);
        header.Stretched = true;
        // The name takes 3 to 8 mm of the header and reaches across to 160 mm, so it lies over the
        // left edge of the NIT at 110 mm and directly above it. Any growth therefore runs into the
        // NIT and then into the title at 12 mm.
        TReportMemo& n = header.AddMemo("Nombre", 40, 3, 120, 5, name);
        n.Stretch = TStretchMode::MaxHeight;
        n.Font.PixelHeight = 13;
        n.Font.Bold = true;
        // Moves only when something that grew above would cover it; the title below has the
        // default shift.
        header.AddMemo("Nit", 110, 8, 50, 4, "NIT: 900").Shift = TShiftMode::WhenOverlapped;
        header.AddMemo("Titulo", 40, 12, 120, 4, "Titulo").Stretch = TStretchMode::ActualHeight;
        TReportMemo& page = header.AddMemo("Pagina", 170, 8, 26, 4, "Página: [PAGE#]");
        page.VAlign = TVAlign::Center;
        page.Font.PixelHeight = 8;
        TReportBand& footer = report.AddBand(TBandKind::PageFooter, "Pie", 4);
        footer.AddMemo("Prog", 0, 0, 40, 4, "ZalmoR: X").HAlign = THAlign::Right;
        report.PrepareReport();

        QMap<QString, QList<const TTextLine*>> byText;
        const TPreparedPage& p = report.PreparedPages().Pages.at(0);
        for (const TTextLine* l : p.Lines())
            byText[l->Text().trimmed()] << l;
        const double top = report.Page.TopMargin;
        // A text that was not found gives a null pointer here, which the next check catches before
        // it is used.
        const TTextLine* nit = byText.value("NIT: 900").value(0);
        const TTextLine* title = byText.value("Titulo").value(0);
        QVERIFY(nit && title);
        double nameBottom = 0;
        for (const TTextLine* l : p.Lines())
            if (l->Left < 100 && l->Top < nit->Top + 20 && l != title && l->Text() != "NIT: 900")
                nameBottom = std::max(nameBottom, l->Bottom);
        if (grows) {
            // The NIT moves below the grown name; the title moves by the name's growth.
            QVERIFY(nit->Top >= nameBottom - 0.3);
            // Three lines instead of one must push the title down by more than 3 mm.
            QVERIFY(title->Top > top + 12 + 3);
        } else {
            // The text starts one pixel inside its box, 25.4 / 96 or about 0.26 mm, so without
            // growth the NIT is at 8.26 mm below the margin.
            QVERIFY(qAbs(nit->Top - (top + 8 + 25.4 / 96)) < 0.01);
            QVERIFY(qAbs(title->Top - (top + 12 + 25.4 / 96)) < 0.01);
        }
        QVERIFY(!title->Box().intersects(nit->Box()) || !grows);
        // Centred vertically in its 4 mm box; right-aligned in its 40 mm box.
        const TTextLine* pageLine = byText.value("Página: 1").value(0);
        QVERIFY(pageLine);
        // The box goes from 8 to 12 mm, and the gap above the line must equal the gap below it.
        QVERIFY(qAbs((pageLine->Top - (top + 8)) - (top + 12 - pageLine->Bottom)) < 0.01);
        const TTextLine* prog = byText.value("ZalmoR: X").value(0);
        QVERIFY(prog);
        // The right edge lies two pixels, about 0.53 mm, inside the 40 mm box.
        QVERIFY(qAbs(prog->Right - (report.Page.LeftMargin + 40 - 2 * 25.4 / 96)) < 0.05);
        // The footer's band starts 4 mm above the bottom margin and is 4 mm high, so the two
        // cancel out and the line must end close to the margin itself.
        QVERIFY(qAbs(prog->Bottom - (report.Page.PaperHeight - report.Page.BottomMargin - 4 + 4)) < 0.8);
    }

    void expressions()
    {
        // The row itself holds brackets and a tag, to show which of them are still read after the
        // value has been inserted.
        auto list = textList({"[PAGE#] <b>[Nada]</b> &"});
        TReport report;
        TReportBand& header = report.AddBand(TBandKind::PageHeader, "Encabezado", 10);
        // One case of each kind: a declared variable, a name only the handler knows, one nobody
        // knows, a field without and with quotes, the page number, and a bracket that is never
        // closed.
        header.AddMemo("m", 0, 0, 190, 5,
                       "[Declarada]|[Nueva]|[Nada]|[Lista.TXT_ERRO]|[Lista.\"NO_EXISTE\"]|[PAGE#]|[sin cierre");
        addListBand(report, list.get());
        report.AddVariable(" Globales", "Declarada", rtl::Variant("inicial"));
        QStringList asked;
        // The handler is asked about declared variables too; leaving value alone keeps the
        // declared one, and a name that gets no value is printed with its brackets.
        report.OnGetValue = [&](const QString& name, rtl::Variant& value) {
            asked << name;
            if (name == "Nueva")
                value = rtl::Variant("dada");
        };
        report.PrepareReport();
        const QStringList texts = pageTexts(report.PreparedPages().Pages.at(0));
        // A field's value is inserted as it is: its brackets are not read again.
        QCOMPARE(texts.value(0), QStringLiteral("inicial|dada|[Nada]|[PAGE#] <b>[Nada]</b> &|[Lista.\"NO_EXISTE\"]|1|"
                                                "[sin cierre"));
        // The list's memo does read tags, so the bold marks are gone here, while the brackets from
        // the data still stay as text.
        QCOMPARE(texts.value(1), QStringLiteral("[PAGE#] [Nada] &"));
        // Fields, even a missing one, and the page number are settled without the handler. Nada
        // appears once because the one in the row's text is never evaluated.
        QCOMPARE(asked, QStringList({"Declarada", "Nueva", "Nada"}));
    }

    void paginationAndExports()
    {
        // 200 rows of 5 mm need 1000 mm of height, which has to spread over several pages.
        const TListReport fixture(numbered(QStringLiteral("<b>%1:</b>  Fila %1 del reporte"), 200));
        const TPreparedReport& r = fixture.pages();
        QVERIFY(r.Count() >= 4);

        const QStringList expected = numbered(QStringLiteral("%1:  Fila %1 del reporte"), 200);
        QCOMPARE(dataLines(r), expected);
        const double footerTop = r.Page.PaperHeight - r.Page.BottomMargin - 4;
        for (int p = 0; p < r.Count(); ++p) {
            const QStringList t = pageTexts(r.Pages.at(p));
            QCOMPARE(t.count(QStringLiteral("Encabezado del reporte")), 1);
            QVERIFY(t.contains(QStringLiteral("Página: %1").arg(p + 1)));
            QVERIFY(t.contains(QStringLiteral("Pie de página %1").arg(p + 1)));
            // Data must end above the footer; only the footer's own line may lie lower. The
            // hundredth of a millimetre allows for rounding.
            for (const TTextLine* l : r.Pages.at(p).Lines())
                QVERIFY(l->Bottom <= footerTop + 0.01 || l->Text().startsWith("Pie"));
        }

        QTemporaryDir dir;
        const QString pdf = dir.filePath("r.pdf");
        r.ExportToPdf(pdf);
        QCOMPARE(testsupport::pdfPages(pdf), r.Count());
        const QString text = testsupport::pdfText(pdf);
        QCOMPARE(text.count(QStringLiteral("Encabezado del reporte")), r.Count());
        QCOMPARE(text.count(QStringLiteral("Pie de página")), r.Count());
        // The order is compared as well, so a row lost, doubled or moved at a page break fails
        // here.
        QCOMPARE(pdfDataLines(text), simplified(expected));
        const QString fonts = testsupport::pdfFonts(pdf);
        // The regular font needs its own pattern, since its name is also the beginning of the bold
        // one's: only a blank right after it tells them apart.
        QVERIFY2(fonts.contains("LiberationSans-Bold") && fonts.contains(QRegularExpression("LiberationSans\\s")),
                 qPrintable(fonts));

        const QString txt = dir.filePath("r.txt");
        r.ExportToText(txt);
        QFile f(txt);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString exported = QString::fromUtf8(f.readAll());
        QCOMPARE(exported, r.PlainText());
        QVERIFY(!exported.contains("\n\n"));
        QVERIFY(!exported.contains("<b>"));
        // The two header memos lie at the same height and so share one line of text. The option
        // makes ^ and $ match at each line of the export.
        QCOMPARE(exported.count(
                     QRegularExpression("^Encabezado del reporte +Página: \\d+$", QRegularExpression::MultilineOption)),
                 r.Count());
        QVERIFY(exported.contains("\n1:  Fila 1 del reporte\n"));
    }

    void longEntrySplitsAcrossPages()
    {
        const QStringList entries = numbered(QStringLiteral("<b>%1:</b>  Documento %1 descuadrado"), 300);
        // All 300 entries form a single row between two short ones, so the page breaks must fall
        // inside a row, not between rows.
        const TListReport fixture({"antes", entries.join("\r\n"), "después"});
        const TPreparedReport& r = fixture.pages();
        QVERIFY(r.Count() >= 3);
        const QStringList expected = QStringList{"antes"} +
                                     numbered(QStringLiteral("%1:  Documento %1 descuadrado"), 300) +
                                     QStringList{"después"};
        // With the split in the right places, the lines read on across pages as if there were no
        // break.
        QCOMPARE(dataLines(r), expected);
        // Each part starts right under the header and stops above the footer, shaded.
        const double footerTop = r.Page.PaperHeight - r.Page.BottomMargin - 4;
        for (int p = 0; p < r.Count(); ++p)
            for (const TPageItem& item : r.Pages.at(p).Items)
                if (const auto* f = std::get_if<TFillItem>(&item))
                    QVERIFY(f->Rect.top() >= r.Page.TopMargin + 10 - 0.01 && f->Rect.bottom() <= footerTop + 0.01);

        QTemporaryDir dir;
        const QString pdf = dir.filePath("r.pdf");
        r.ExportToPdf(pdf);
        QCOMPARE(pdfDataLines(testsupport::pdfText(pdf)), simplified(expected));
        QCOMPARE(r.PlainText().count("descuadrado"), 300);
    }

    void emptyDataStillGivesOnePage()
    {
        auto list = textList({});
        // Never created or opened, unlike the list, which is open with no rows; both kinds of band
        // must print nothing. It is declared before the report that points to it, so it is
        // destroyed after it.
        data::TClientDataSet closed;
        TReport report;
        addHeaderAndFooter(report);
        addListBand(report, list.get());
        report.AddBand(TBandKind::MasterData, "Cerrada", 5).DataSet = &closed;
        report.PrepareReport();
        QCOMPARE(report.PreparedPages().Count(), 1);
        // A page without data still carries its header and footer, and the export leaves no blank
        // line between them.
        QCOMPARE(report.PreparedPages().PlainText(),
                 QStringLiteral("Encabezado del reporte Página: 1\nPie de página 1\n"));
    }

    void secondPreparationStartsAfresh()
    {
        TListReport fixture(numbered(QStringLiteral("vieja %1"), 120));
        TReport& report = fixture.report;
        data::TClientDataSet* list = fixture.list.get();
        QVERIFY(report.PreparedPages().Count() > 1);
        // The report keeps pointing to the same dataset, so changing its rows is enough for the
        // next preparation.
        list->EmptyDataSet();
        list->Append();
        list->FieldByName("TXT_ERRO")->SetAsString("nueva");
        list->Post();
        report.PrepareReport();
        // The new pages replace the old ones; if they were added to them, the count would be above
        // 1.
        QCOMPARE(report.PreparedPages().Count(), 1);
        QCOMPARE(dataLines(report.PreparedPages()), QStringList{"nueva"});
    }

    void exportFailureLeavesTheOldFile()
    {
        auto list = textList({"uno"});
        TReport report;
        addListBand(report, list.get());
        report.PrepareReport();
        QTemporaryDir dir;
        const QString missing = dir.filePath("no/existe/r.pdf");
        // The export does not make folders: a missing one is an error for both formats, and
        // nothing is left behind.
        QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, report.PreparedPages().ExportToPdf(missing));
        QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, report.PreparedPages().ExportToText(missing));
        QVERIFY(!QFile::exists(missing));
        // A folder where the file should be: the write fails and the folder stays.
        const QString blocked = dir.filePath("bloqueado.txt");
        QVERIFY(QDir().mkdir(blocked));
        QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, report.PreparedPages().ExportToText(blocked));
        QVERIFY(QFileInfo(blocked).isDir());
    }

    void viewerHook()
    {
        auto list = textList({"uno", "dos"});
        TReport report;
        addListBand(report, list.get());
        // Declared outside the block because its recordings are read after the scope has ended.
        RecordingReportViewer recorder;
        {
            ScopedReportViewer scope(&recorder);
            QCOMPARE(&ReportViewer(), static_cast<IReportViewer*>(&recorder));
            // ShowReport() prepares the report each time it is called, so the second recording has
            // the edited row.
            report.ShowReport();
            list->First();
            list->Edit();
            list->FieldByName("TXT_ERRO")->SetAsString("cambiada");
            list->Post();
            report.ShowReport();
        }
        // The end of the scope has taken the recorder out again.
        QVERIFY(&ReportViewer() != static_cast<IReportViewer*>(&recorder));
        QCOMPARE(recorder.count(), 2);
        // The first recording keeps its texts although the report has been prepared again since
        // then.
        QCOMPARE(dataLines(recorder.shown().at(0)), QStringList({"uno", "dos"}));
        QCOMPARE(dataLines(recorder.last()), QStringList({"cambiada", "dos"}));

        QTemporaryDir dir;
        // The ending of the name picks the format, whatever its case: the upper-case one must
        // still give a PDF.
        for (const QString name : {"r.PDF", "r.txt"}) {
            ExportReportViewer exporter(dir.filePath(name));
            // Declared after the exporter and so ended before it: the registered viewer is never
            // one that has already been destroyed.
            ScopedReportViewer scope(&exporter);
            report.ShowPreparedReport();
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QCOMPARE(bytes.startsWith("%PDF-1.4"), name.endsWith("PDF"));
            if (!name.endsWith("PDF"))
                QCOMPARE(bytes, QByteArray("cambiada\ndos\n"));
        }
    }

    void previewWindow()
    {
        TListReport fixture(numbered(QStringLiteral("Fila %1"), 150));
        TReport& report = fixture.report;
        // The dialog works on the report it is given, so the fixture must outlive it.
        TPreviewDialog preview(report);
        QCOMPARE(preview.ZoomFactor(), 1.0);
        QCOMPARE(preview.PageCount(), report.PreparedPages().Count());
        QCOMPARE(preview.CurrentPage(), 1);
        for (const char* name : {"AccImprimir", "AccPagina", "AccExportarPdf", "AccExportarTexto", "AccBuscar"})
            QVERIFY2(preview.findChild<QAction*>(name), name);

        int lastPage = 0;
        // The page is looked up in the prepared pages, since it depends on how many rows fit on
        // one.
        for (int p = 0; p < report.PreparedPages().Count(); ++p)
            if (pageTexts(report.PreparedPages().Pages.at(p)).contains("Fila 150"))
                lastPage = p + 1;
        QVERIFY(lastPage > 1);
        QVERIFY(preview.Find("fila 150"));
        QCOMPARE(preview.CurrentPage(), lastPage);
        // The search goes on from the last match. The header of the last page lies above "Fila
        // 150", so nothing more is found there and it starts over at page 1.
        QVERIFY(preview.Find("ENCABEZADO"));
        QCOMPARE(preview.CurrentPage(), 1); // from the start again
        // The same word again, in another case, moves to the next match instead of staying on page
        // 1.
        QVERIFY(preview.Find("encabezado"));
        QCOMPARE(preview.CurrentPage(), 2);
        QVERIFY(!preview.Find("no existe"));
        QCOMPARE(preview.StatusText(), QStringLiteral("No se encontró \"no existe\" en el reporte"));
        // A number beyond the end goes to the last page; 150 short rows stay far below 99 pages.
        preview.GoToPage(99);
        QCOMPARE(preview.CurrentPage(), preview.PageCount());
    }
};

// The preview is a widget, so this program needs the full GUI application object, unlike a test
// that runs without one.
QTEST_MAIN(TstReport)
#include "tst_report.moc"
