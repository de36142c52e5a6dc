#pragma once
// The gauge: a progress bar whose progress always lies within its minimum and maximum
// and whose fore colour is a Windows colour value (red in the low byte, green in the
// second, blue in the third), shown as the colour of the filled part.
#include "progress/ProgressExport.h"
#include <QProgressBar>

using TColor = quint32;

constexpr TColor RGB(quint8 r, quint8 g, quint8 b)
{
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

class PROGRESS_EXPORT TGauge : public QProgressBar
{
    Q_OBJECT
    Q_PROPERTY(qint32 MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(qint32 MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(qint32 Progress READ Progress WRITE SetProgress)
    Q_PROPERTY(quint32 ForeColor READ ForeColor WRITE SetForeColor)
public:
    explicit TGauge(QWidget* parent = nullptr);

    // The limits are kept as given, even a maximum below the minimum; the progress is
    // then held at the minimum. Changing a limit pulls the progress back inside.
    qint32 MinValue() const { return m_min; }
    void SetMinValue(qint32 value);
    qint32 MaxValue() const { return m_max; }
    void SetMaxValue(qint32 value);
    // A value outside the limits is taken as the nearest limit.
    qint32 Progress() const { return m_progress; }
    void SetProgress(qint32 value);
    // 0..100; 0 while the maximum is not above the minimum.
    int PercentDone() const;

    TColor ForeColor() const { return m_foreColor; }
    void SetForeColor(TColor color);

private:
    // The progress bar's own setters would bypass the limits kept here.
    using QProgressBar::setMaximum;
    using QProgressBar::setMinimum;
    using QProgressBar::setRange;
    using QProgressBar::setValue;

    void apply();

    qint32 m_min = 0;
    qint32 m_max = 100;
    qint32 m_progress = 0;
    TColor m_foreColor = 0;
};
