/*
 * Shows the prepared pages of a report in a dialog and lets the user move through them, search,
 * print, export and change the paper. The constructor builds the toolbar and ties the preview
 * widget to m_printer; whenever the widget asks for its pages, paintPages draws them from the
 * report. Find keeps its last hit in m_foundPage, m_foundLine and m_highlight, which paintPages
 * reads to mark the line. A new paper prepares the report again, so that hit is dropped before the
 * preview is refreshed.
 */
#include "report/Preview.h"
#include "report/Report.h"
#include "rtl/Exceptions.h"
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace report {

namespace {

struct TZoomChoice
{
    const char* text;
    double factor; // 0: fit width, -1: whole page
};
// The order here is the order of the zoom box, and setZoom takes the same index. Add or move a row
// in this one place and both follow.
const TZoomChoice kZooms[] = {{"50 %", 0.5},  {"75 %", 0.75}, {"100 %", 1.0},           {"125 %", 1.25},
                              {"150 %", 1.5}, {"200 %", 2.0}, {"Ancho de página", 0.0}, {"Página completa", -1.0}};
// Index of the "100 %" row in kZooms, used as the starting zoom; it must move with that row.
constexpr int kZoom100 = 2;

} // namespace

TPreviewDialog::TPreviewDialog(TReport& report, QWidget* parent)
    : QDialog(parent), m_report(report), m_printer(QPrinter::HighResolution)
{
    setWindowTitle(report.Title.isEmpty() ? QStringLiteral("Vista previa")
                                          : QStringLiteral("Vista previa - %1").arg(report.Title));
    // Pages are placed from the paper's corner; the margins are the report's own.
    m_printer.setFullPage(true);
    applyPageSetup();

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("BarraVistaPrevia"));
    // slot is a pointer to a member function without parameters. The call goes through runGuarded,
    // so an error raised by the command ends in a message box instead of reaching Qt's event loop.
    const auto addCommand = [&](const QString& name, const QString& text, auto slot) {
        QAction* a = bar->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, slot] { runGuarded([this, slot] { (this->*slot)(); }); });
        return a;
    };
    addCommand(QStringLiteral("AccImprimir"), QStringLiteral("Imprimir"), &TPreviewDialog::print);
    addCommand(QStringLiteral("AccPagina"), QStringLiteral("Configurar página"), &TPreviewDialog::pageSetup);
    QAction* pdf = bar->addAction(QStringLiteral("Exportar a PDF"));
    pdf->setObjectName(QStringLiteral("AccExportarPdf"));
    // exportFile takes an argument, so the two export actions are connected by hand and not
    // through addCommand; they are guarded in the same way.
    connect(pdf, &QAction::triggered, this, [this] { runGuarded([this] { exportFile(true); }); });
    QAction* txt = bar->addAction(QStringLiteral("Exportar a texto"));
    txt->setObjectName(QStringLiteral("AccExportarTexto"));
    connect(txt, &QAction::triggered, this, [this] { runGuarded([this] { exportFile(false); }); });
    bar->addSeparator();

    m_zoom = new QComboBox(bar);
    m_zoom->setObjectName(QStringLiteral("CmbZoom"));
    // The names hold accented letters as UTF-8 bytes, hence fromUtf8.
    for (const TZoomChoice& z : kZooms)
        m_zoom->addItem(QString::fromUtf8(z.text));
    bar->addWidget(m_zoom);
    bar->addSeparator();

    QAction* first = bar->addAction(QStringLiteral("|<"));
    first->setToolTip(QStringLiteral("Primera página"));
    QAction* prior = bar->addAction(QStringLiteral("<"));
    prior->setToolTip(QStringLiteral("Página anterior"));
    m_page = new QSpinBox(bar);
    m_page->setObjectName(QStringLiteral("SpnPagina"));
    m_page->setMinimum(1);
    bar->addWidget(m_page);
    m_pageCount = new QLabel(bar);
    bar->addWidget(m_pageCount);
    QAction* next = bar->addAction(QStringLiteral(">"));
    next->setToolTip(QStringLiteral("Página siguiente"));
    QAction* last = bar->addAction(QStringLiteral(">|"));
    last->setToolTip(QStringLiteral("Última página"));
    bar->addSeparator();

    m_findText = new QLineEdit(bar);
    m_findText->setObjectName(QStringLiteral("EdtBuscar"));
    m_findText->setPlaceholderText(QStringLiteral("Buscar en el reporte"));
    m_findText->setMaximumWidth(220);
    bar->addWidget(m_findText);
    QAction* find = bar->addAction(QStringLiteral("Buscar"));
    find->setObjectName(QStringLiteral("AccBuscar"));
    bar->addSeparator();
    QAction* close = bar->addAction(QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("AccCerrar"));

    // The widget works on m_printer itself and not on a copy, so a page layout set on the printer
    // later shows at the next updatePreview.
    m_preview = new QPrintPreviewWidget(&m_printer, this);
    m_preview->setObjectName(QStringLiteral("VistaPrevia"));
    m_status = new QLabel(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_preview, 1);
    layout->addWidget(m_status);

    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, &TPreviewDialog::paintPages);
    connect(m_preview, &QPrintPreviewWidget::previewChanged, this, &TPreviewDialog::updateNavigation);
    // activated fires for a choice made by the user and not for setCurrentIndex, which is why the
    // starting zoom below needs its own call to setZoom.
    connect(m_zoom, &QComboBox::activated, this, &TPreviewDialog::setZoom);
    connect(first, &QAction::triggered, this, [this] { GoToPage(1); });
    connect(prior, &QAction::triggered, this, [this] { GoToPage(CurrentPage() - 1); });
    connect(next, &QAction::triggered, this, [this] { GoToPage(CurrentPage() + 1); });
    connect(last, &QAction::triggered, this, [this] { GoToPage(PageCount()); });
    // The comparison stops a needless jump when the box already shows the page on view.
    connect(m_page, &QSpinBox::valueChanged, this, [this](int page) {
        if (page != CurrentPage())
            m_preview->setCurrentPage(page);
    });
    const auto findNext = [this] { Find(m_findText->text()); };
    connect(find, &QAction::triggered, this, findNext);
    connect(m_findText, &QLineEdit::returnPressed, this, findNext);
    connect(close, &QAction::triggered, this, &QDialog::accept);

    m_preview->setViewMode(QPrintPreviewWidget::SinglePageView);
    m_zoom->setCurrentIndex(kZoom100);
    setZoom(kZoom100);
    m_preview->updatePreview();
    // Large enough for a page at 100 %, never larger than the screen.
    QSize size(1000, 820);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.95);
    resize(size);
}

TPreviewDialog::~TPreviewDialog() = default;

int TPreviewDialog::CurrentPage() const
{
    return m_preview->currentPage();
}

int TPreviewDialog::PageCount() const
{
    return m_preview->pageCount();
}

// Out-of-range pages are brought to the nearest end, so the arrow buttons can ask for page 0 or
// one past the last. The inner max keeps the upper bound at 1 while there are no pages, as
// std::clamp needs bounds in order.
void TPreviewDialog::GoToPage(int page)
{
    m_preview->setCurrentPage(std::clamp(page, 1, std::max(1, PageCount())));
    updateNavigation();
}

double TPreviewDialog::ZoomFactor() const
{
    return m_preview->zoomFactor();
}

QString TPreviewDialog::StatusText() const
{
    return m_status->text();
}

bool TPreviewDialog::Find(const QString& text)
{
    const TPreparedReport& pages = m_report.PreparedPages();
    // An empty search leaves the last hit, its mark and the status text as they were.
    if (text.isEmpty() || pages.Count() == 0)
        return false;
    // Every line of the report in order, then from just after the last hit round.
    QList<std::pair<int, int>> order;
    for (int p = 0; p < pages.Count(); ++p)
        for (int l = 0; l < pages.Pages.at(p).Lines().size(); ++l)
            order.append({p, l});
    // With three lines and the last hit on the second, start becomes 2 and the lines are tried as
    // 2, 0, 1. The last hit comes up at the very end, so a text found on one line only is found
    // there again. Without an earlier hit the pair is -1, -1, matches nothing, and the search
    // starts at the first line.
    int start = 0;
    for (int i = 0; i < order.size(); ++i)
        if (order.at(i) == std::pair(m_foundPage, m_foundLine))
            start = i + 1;
    for (int k = 0; k < order.size(); ++k) {
        const auto [p, l] = order.at((start + k) % order.size());
        const TTextLine* line = pages.Pages.at(p).Lines().at(l);
        if (line->Text().contains(text, Qt::CaseInsensitive)) {
            m_foundPage = p;
            m_foundLine = l;
            // The mark reaches half a millimetre past the text on both sides.
            m_highlight = line->Box().adjusted(-0.5, 0, 0.5, 0);
            m_status->setText(QStringLiteral("Página %1").arg(p + 1));
            // The mark is drawn by paintPages, so the pages must be painted again before it shows.
            m_preview->updatePreview();
            GoToPage(p + 1);
            return true;
        }
    }
    // Forgetting the hit makes the next search start from the first line, and the old mark goes
    // with it.
    m_foundPage = m_foundLine = -1;
    m_highlight = QRectF();
    m_status->setText(QStringLiteral("No se encontró \"%1\" en el reporte").arg(text));
    m_preview->updatePreview();
    return false;
}

void TPreviewDialog::paintPages(QPrinter* printer)
{
    const TPreparedReport& pages = m_report.PreparedPages();
    QPainter painter(printer);
    for (int i = 0; i < std::max(1, pages.Count()); ++i) {
        // A printer starts out on its first page, so a new one is asked for only between pages; a
        // call at i = 0 would put a blank page in front.
        if (i > 0)
            printer->newPage();
        pages.PaintPage(painter, i, i == m_foundPage ? m_highlight : QRectF());
    }
}

void TPreviewDialog::applyPageSetup()
{
    // The preview draws a page from the corner of the printer's margins and washes the
    // margins out, so the printer keeps no margins of its own but in the page set-up.
    m_printer.setPageLayout(m_report.Page.Layout(false));
}

void TPreviewDialog::updateNavigation()
{
    // setMaximum and setValue can both emit valueChanged, whose handler moves the preview.
    // Blocking the box keeps this refresh one-way, from preview to box.
    const QSignalBlocker block(m_page);
    m_page->setMaximum(std::max(1, PageCount()));
    m_page->setValue(CurrentPage());
    m_pageCount->setText(QStringLiteral(" de %1 ").arg(PageCount()));
}

void TPreviewDialog::setZoom(int index)
{
    if (index < 0 || index >= int(std::size(kZooms)))
        return;
    const double f = kZooms[index].factor;
    // A positive factor is a fixed scale. The other two let the widget work out the scale from its
    // own size: 0 fits the width, -1 the whole page.
    if (f > 0) {
        m_preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        m_preview->setZoomFactor(f);
    } else {
        m_preview->setZoomMode(f == 0 ? QPrintPreviewWidget::FitToWidth : QPrintPreviewWidget::FitInView);
    }
}

void TPreviewDialog::print()
{
    QPrintDialog dialog(&m_printer, this);
    // The dialog changes m_printer directly, and the widget then prints through that same printer,
    // which brings the request back to paintPages.
    if (dialog.exec() == QDialog::Accepted)
        m_preview->print();
}

void TPreviewDialog::pageSetup()
{
    // The dialog reads its starting margins from the printer, which normally has none, so the
    // report's margins are lent to it here. Both ways out go back through applyPageSetup to take
    // them off again.
    m_printer.setPageLayout(m_report.Page.Layout(true));
    QPageSetupDialog dialog(&m_printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        applyPageSetup();
        return;
    }
    const QPageLayout layout = m_printer.pageLayout();
    const QRectF paper = layout.fullRect(QPageLayout::Millimeter);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    m_report.Page.PaperWidth = paper.width();
    m_report.Page.PaperHeight = paper.height();
    m_report.Page.LeftMargin = margins.left();
    m_report.Page.TopMargin = margins.top();
    m_report.Page.RightMargin = margins.right();
    m_report.Page.BottomMargin = margins.bottom();
    // Line breaks and page breaks depend on the paper and its margins, so the pages have to be
    // laid out anew and not just redrawn.
    m_report.PrepareReport();
    // The stored page and line are positions in the old pages and would point at some other text
    // in the new ones.
    m_foundPage = m_foundLine = -1;
    m_highlight = QRectF();
    applyPageSetup();
    m_preview->updatePreview();
}

void TPreviewDialog::exportFile(bool pdf)
{
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".txt");
    QString path = QFileDialog::getSaveFileName(
        this, pdf ? QStringLiteral("Exportar a PDF") : QStringLiteral("Exportar a texto"),
        (m_report.Title.isEmpty() ? QStringLiteral("reporte") : m_report.Title) + suffix,
        pdf ? QStringLiteral("Documentos PDF (*.pdf)") : QStringLiteral("Texto (*.txt)"));
    if (path.isEmpty())
        return;
    // A name typed as "ventas" becomes "ventas.pdf"; one ending in ".PDF" is kept, since case is
    // ignored.
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    if (pdf)
        m_report.PreparedPages().ExportToPdf(path);
    else
        m_report.PreparedPages().ExportToText(path);
    // Reached only when the export raised nothing; an error goes to runGuarded and leaves the
    // status text unchanged.
    m_status->setText(QStringLiteral("Exportado a %1").arg(path));
}

void TPreviewDialog::runGuarded(const std::function<void()>& f)
{
    // Nothing may leave a slot: a failure is shown and the preview stays open.
    try {
        // Both handlers show the text of the error under the window's title. What f changed before
        // it failed is not undone.
        f();
    } catch (const rtl::Exception& e) {
        QMessageBox::critical(this, windowTitle(), e.message());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

} // namespace report
