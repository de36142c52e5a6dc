#include "progress/TGauge.h"
#include <QColor>
#include <QPalette>
#include <algorithm>

TGauge::TGauge(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    const QColor c = palette().color(QPalette::Highlight);
    m_foreColor = RGB(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
    apply();
}

void TGauge::SetMinValue(qint32 value)
{
    m_min = value;
    SetProgress(m_progress);
}

void TGauge::SetMaxValue(qint32 value)
{
    m_max = value;
    SetProgress(m_progress);
}

void TGauge::SetProgress(qint32 value)
{
    m_progress = std::clamp(value, m_min, std::max(m_min, m_max));
    apply();
}

int TGauge::PercentDone() const
{
    if (m_max <= m_min)
        return 0;
    return int((qint64(m_progress) - m_min) * 100 / (qint64(m_max) - m_min));
}

void TGauge::SetForeColor(TColor color)
{
    m_foreColor = color & 0xFFFFFF;
    const QColor fill(int(m_foreColor & 0xFF), int((m_foreColor >> 8) & 0xFF), int((m_foreColor >> 16) & 0xFF));
    QPalette p = palette();
    p.setColor(QPalette::Highlight, fill);
    // The percentage stays readable over light and dark fills alike.
    p.setColor(QPalette::HighlightedText, fill.lightness() > 140 ? QColor(Qt::black) : QColor(Qt::white));
    setPalette(p);
}

void TGauge::apply()
{
    // A progress bar turns into a busy indicator when both limits are 0 and resets its
    // value when a limit passes it, so it is only ever given a proper range.
    if (m_max > m_min) {
        QProgressBar::setRange(m_min, m_max);
        QProgressBar::setValue(m_progress);
    } else {
        QProgressBar::setRange(0, 1);
        QProgressBar::setValue(0);
    }
}
