/*
 * Calls to show a report go through one shared viewer slot, g_viewer, which the functions and the
 * scoped guard at the end read or replace. The viewers take pages already prepared and never
 * prepare them.
 */
#include "report/Viewer.h"
#include "report/Preview.h"
#include "report/Report.h"
#include "rtl/SwappableService.h"
#include <QApplication>
#include <QMutexLocker>

namespace report {

void QtReportViewer::ShowReport(TReport& report)
{
    TPreviewDialog dialog(report, QApplication::activeWindow());
    dialog.exec();
}

void RecordingReportViewer::ShowReport(TReport& report)
{
    QMutexLocker lock(&m_mutex);
    // Appends a copy, so preparing the same report again leaves earlier recordings unchanged.
    m_shown.append(report.PreparedPages());
}

QList<TPreparedReport> RecordingReportViewer::shown() const
{
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

int RecordingReportViewer::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_shown.size());
}

TPreparedReport RecordingReportViewer::last() const
{
    QMutexLocker lock(&m_mutex);
    // QList::last() must not be called on an empty list, hence the test under the same lock.
    return m_shown.isEmpty() ? TPreparedReport() : m_shown.last();
}

void RecordingReportViewer::clear()
{
    QMutexLocker lock(&m_mutex);
    m_shown.clear();
}

void ExportReportViewer::ShowReport(TReport& report)
{
    // "OUT.PDF" gives a PDF, "out.pdf.txt" gives text.
    if (m_path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        report.PreparedPages().ExportToPdf(m_path);
    else
        report.PreparedPages().ExportToText(m_path);
}

namespace {
rtl::SwappableService<IReportViewer, QtReportViewer> g_viewer;
} // namespace

IReportViewer& ReportViewer()
{
    return g_viewer.get();
}

void SetReportViewer(IReportViewer* viewer)
{
    g_viewer.set(viewer);
}

// Nested scopes must end in reverse order, since each destructor puts back what its own exchange
// returned.
ScopedReportViewer::ScopedReportViewer(IReportViewer* viewer) : m_previous(g_viewer.exchange(viewer)) {}

ScopedReportViewer::~ScopedReportViewer()
{
    g_viewer.set(m_previous);
}

} // namespace report
