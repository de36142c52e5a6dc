#pragma once
// The controls of a progress tab, as the monitor is given them.
#include "progress/TGauge.h"
#include "rtl/DateTime.h"
#include <QLabel>
#include <QWidget>

namespace progresstest {

struct Tab
{
    QWidget page;
    TGauge* gauge = new TGauge(&page);
    QLabel* info = new QLabel(&page);
    QLabel* tiempo = new QLabel(&page);
    QLabel* item = new QLabel(&page);
    QLabel* paso = new QLabel(&page);
};

// An hour and five seconds ago, so that the elapsed text reads 1 hour whatever the
// rounding of the clock.
inline rtl::TDateTime haceUnaHora()
{
    return rtl::Now() - 3605.0 / 86400;
}

} // namespace progresstest
