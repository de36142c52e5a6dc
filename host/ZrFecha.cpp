#include "host/ZrFecha.h"
#include "host/Guard.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QCalendarWidget>
#include <QFrame>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const QString kUnknown = QStringLiteral("Unknown");

QIcon calendarIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(Qt::white);
    p.drawRect(1, 2, 13, 12);
    p.fillRect(2, 3, 12, 3, QColor(190, 40, 40));
    p.setPen(QColor(120, 120, 120));
    // Day dots at x 3, 6, 9, 12 and y 8, 10, 12.
    for (int y = 8; y <= 12; y += 2)
        for (int x = 3; x <= 12; x += 3)
            p.drawPoint(x, y);
    return QIcon(pm);
}

} // namespace

// Reports its own hiding to the button, so a choice and an outside click, on which Qt closes a
// Qt::Popup itself, end in the same place.
class TZrFecha::PopupFrame : public QFrame
{
public:
    explicit PopupFrame(TZrFecha* owner) : QFrame(owner, Qt::Popup), m_owner(owner)
    {
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void hideEvent(QHideEvent* e) override
    {
        QFrame::hideEvent(e);
        m_owner->finishPopup();
    }

private:
    TZrFecha* m_owner;
};

TZrFecha::TZrFecha(QWidget* parent) : QToolButton(parent), m_fecha(kUnknown)
{
    setAutoRaise(true); // flat
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(calendarIcon());
    setToolTip(QStringLiteral("Seleccionar fecha"));
    // Reached with Tab like any button; space opens the calendar.
    setFocusPolicy(Qt::StrongFocus);

    m_popup = new PopupFrame(this);
    auto* layout = new QVBoxLayout(m_popup);
    layout->setContentsMargins(1, 1, 1, 1);
    m_calendar = new QCalendarWidget(m_popup);
    // Month and day names in the users' language, whatever the system's locale.
    m_calendar->setLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    m_calendar->setGridVisible(true);
    layout->addWidget(m_calendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
        m_date = d;
        m_chosen = true;
        m_popup->hide();
    });
    connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate d) {
        m_date = d;
        m_chosen = true;
        m_popup->hide();
    });
    connect(this, &QToolButton::clicked, this, [this] { ShowCalendar(); });
}

TZrFecha::~TZrFecha()
{
    m_open = false; // the popup hides while being destroyed: no answer then
}

QWidget* TZrFecha::Popup() const
{
    return m_popup;
}

bool TZrFecha::PopupVisible() const
{
    return m_popup->isVisible();
}

void TZrFecha::ShowCalendar()
{
    if (m_open)
        return;
    m_chosen = false;
    m_open = true;
    // m_date survives a dismissal, so the calendar reopens on the last choice even when Fecha()
    // says "Unknown".
    if (m_date.isValid())
        m_calendar->setSelectedDate(m_date);
    m_popup->adjustSize();
    QPoint pos = mapToGlobal(QPoint(0, height()));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 1919 and a popup 250 wide, x 1800 becomes 1669. The inner qMax
        // keeps the upper bound from falling below the lower when the popup is wider than the
        // screen.
        pos.setX(qBound(area.left(), pos.x(), qMax(area.left(), area.right() - m_popup->width())));
        // Without room below, the popup goes above the button, but not past the top of the area.
        if (pos.y() + m_popup->height() > area.bottom())
            pos.setY(qMax(area.top(), mapToGlobal(QPoint(0, 0)).y() - m_popup->height()));
    }
    m_popup->move(pos);
    m_popup->show();
    m_calendar->setFocus();
}

void TZrFecha::finishPopup()
{
    if (!m_open)
        return;
    // Cleared before OnClick, so another hide event gives no second answer.
    m_open = false;
    if (m_chosen) {
        m_fecha = rtl::FormatDateTime(rtl::FormatSettings().ShortDateFormat, rtl::fromQDate(m_date));
    } else {
        m_fecha = kUnknown;
    }
    if (OnClick)
        host::Guard([this] { OnClick(); });
}
