#pragma once
// The preview window of a prepared report: print, page set-up (which prepares the
// report again on the new paper), export to PDF and to text, zoom (starting at 100 %),
// page navigation and find in the report's text. The pages cannot be edited.
#include <QDialog>
#include <QPrinter>
#include <QRectF>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrintPreviewWidget;
class QSpinBox;

namespace report {

class TReport;

class TPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TPreviewDialog(TReport& report, QWidget* parent = nullptr);
    ~TPreviewDialog() override;

    QPrintPreviewWidget* Preview() const { return m_preview; }
    int CurrentPage() const; // 1-based
    int PageCount() const;
    void GoToPage(int page);
    double ZoomFactor() const;
    // Finds the next line holding text (ignoring case), after the last one found and
    // from the start again at the end; shows its page with the line marked. False, and
    // the status line says so, when no line holds it.
    bool Find(const QString& text);
    QString StatusText() const;

private:
    void paintPages(QPrinter* printer);
    void applyPageSetup();
    void updateNavigation();
    void setZoom(int index);
    void print();
    void pageSetup();
    void exportFile(bool pdf);
    void runGuarded(const std::function<void()>& f);

    TReport& m_report;
    QPrinter m_printer;
    QPrintPreviewWidget* m_preview = nullptr;
    QComboBox* m_zoom = nullptr;
    QSpinBox* m_page = nullptr;
    QLabel* m_pageCount = nullptr;
    QLineEdit* m_findText = nullptr;
    QLabel* m_status = nullptr;
    int m_foundPage = -1; // 0-based page and line index of the last line found
    int m_foundLine = -1;
    QRectF m_highlight;
};

} // namespace report
