#pragma once
// The date-picker button: a flat button with a calendar picture. A click opens a
// calendar popup; when the popup closes the button has its answer in Fecha() (the
// chosen date in the short date format of the user's settings, or "Unknown" when it
// was closed without a choice) and then raises OnClick, under the guard.
#include "host/HostExport.h"
#include <QDate>
#include <QToolButton>
#include <functional>

class QCalendarWidget;
class QFrame;

class ZHOST_EXPORT TZrFecha : public QToolButton
{
    Q_OBJECT
public:
    explicit TZrFecha(QWidget* parent = nullptr);
    ~TZrFecha() override;

    // The answer of the last popup; "Unknown" before any choice.
    QString Fecha() const { return m_fecha; }
    // The date of the last choice; null when none.
    QDate FechaSeleccionada() const { return m_date; }

    std::function<void()> OnClick;

    // Opens the popup below the button (also what a click does).
    void ShowCalendar();
    QCalendarWidget* Calendar() const { return m_calendar; }
    QWidget* Popup() const;
    bool PopupVisible() const;

private:
    void finishPopup();

    class PopupFrame;
    PopupFrame* m_popup = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QString m_fecha;
    QDate m_date;
    bool m_chosen = false;
    bool m_open = false;
};
