#pragma once
// How a prepared report is shown. The Qt implementation opens the modal preview
// window; the recording one (tests) keeps a copy of the pages it was given; the export
// one (command line) writes them to a file. Layers above show reports only through
// ReportViewer(), so nothing there knows the engine's windows and no test opens one.
#include "report/PreparedReport.h"
#include <QList>
#include <QMutex>
#include <QString>

namespace report {

class TReport;

class IReportViewer
{
public:
    virtual ~IReportViewer() = default;
    // Shows the report's prepared pages; returns when the user is done with them.
    virtual void ShowReport(TReport& report) = 0;
};

class QtReportViewer : public IReportViewer
{
public:
    void ShowReport(TReport& report) override;
};

class RecordingReportViewer : public IReportViewer
{
public:
    void ShowReport(TReport& report) override;

    // The prepared pages of every report shown, in order.
    QList<TPreparedReport> shown() const;
    int count() const;
    TPreparedReport last() const; // an empty report when none was shown
    void clear();

private:
    mutable QMutex m_mutex;
    QList<TPreparedReport> m_shown;
};

// Writes every report shown to one file: PDF when its name ends in ".pdf" (any case),
// plain text otherwise. A file that cannot be written raises EInOutError.
class ExportReportViewer : public IReportViewer
{
public:
    explicit ExportReportViewer(const QString& path) : m_path(path) {}
    void ShowReport(TReport& report) override;
    QString path() const { return m_path; }

private:
    QString m_path;
};

// The process-wide viewer. Until one is set, the Qt implementation serves. The viewer
// set is not owned; nullptr goes back to the Qt implementation.
IReportViewer& ReportViewer();
void SetReportViewer(IReportViewer* viewer);

// Sets a viewer for the lifetime of the object (tests, a command-line run).
class ScopedReportViewer
{
public:
    explicit ScopedReportViewer(IReportViewer* viewer);
    ~ScopedReportViewer();
    ScopedReportViewer(const ScopedReportViewer&) = delete;
    ScopedReportViewer& operator=(const ScopedReportViewer&) = delete;

private:
    IReportViewer* m_previous;
};

} // namespace report
