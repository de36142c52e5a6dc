// The gauge: progress held within its limits where a plain progress bar would drop,
// reset or turn busy, and the fore colour as a Windows colour value on the filled part.
#include "progress/TGauge.h"
#include <QImage>
#include <QtTest>

class TstGauge : public QObject
{
    Q_OBJECT
private slots:
    void limits_data();
    void limits();
    void foreColorIsTheFill();
};

// Each step: 'M' maximum, 'm' minimum, 'P' progress, with its value.
using Steps = QList<QPair<char, int>>;
Q_DECLARE_METATYPE(Steps)

void TstGauge::limits_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("percent");
    QTest::newRow("within") << Steps{{'M', 200}, {'P', 50}} << 50 << 25;
    QTest::newRow("above the maximum: full") << Steps{{'M', 100}, {'P', 120}} << 100 << 100;
    QTest::newRow("below the minimum") << Steps{{'m', 10}, {'M', 20}, {'P', 3}} << 10 << 0;
    QTest::newRow("maximum lowered under the progress") << Steps{{'M', 100}, {'P', 80}, {'M', 40}} << 40 << 100;
    QTest::newRow("maximum raised again keeps the progress") << Steps{{'M', 10}, {'P', 10}, {'M', 40}} << 10 << 25;
    QTest::newRow("maximum 0") << Steps{{'P', 30}, {'M', 0}} << 0 << 0;
    QTest::newRow("maximum below the minimum") << Steps{{'M', -5}, {'P', 3}} << 0 << 0;
    QTest::newRow("large counts") << Steps{{'M', 2000000000}, {'P', 1500000000}} << 1500000000 << 75;
}

void TstGauge::limits()
{
    QFETCH(Steps, steps);
    QFETCH(int, progress);
    QFETCH(int, percent);
    TGauge g;
    for (const auto& [what, value] : steps) {
        if (what == 'M')
            g.SetMaxValue(value);
        else if (what == 'm')
            g.SetMinValue(value);
        else
            g.SetProgress(value);
    }
    QCOMPARE(g.Progress(), progress);
    QCOMPARE(g.PercentDone(), percent);
    // What the bar shows agrees, and it never turns into a busy indicator.
    const QProgressBar& bar = g;
    QVERIFY(bar.maximum() > bar.minimum());
    QCOMPARE(bar.text(), QString::number(percent) + QLatin1Char('%'));
    if (g.MaxValue() > g.MinValue())
        QCOMPARE(bar.value(), progress);
}

void TstGauge::foreColorIsTheFill()
{
    TGauge g;
    g.resize(300, 24);
    g.SetMaxValue(100);
    g.SetProgress(100);
    g.SetForeColor(RGB(255, 128, 0));
    QCOMPARE(g.ForeColor(), TColor(0x0080FF));
    QCOMPARE(g.property("ForeColor").toUInt(), 0x0080FFu);
    // The filled part is drawn in that colour (shaded a little by the style).
    const QImage image = g.grab().toImage();
    const QColor mid = image.pixelColor(image.width() / 4, image.height() / 2);
    QVERIFY2(mid.red() > 200 && mid.green() > 90 && mid.green() < 170 && mid.blue() < 60, qPrintable(mid.name()));
    g.SetForeColor(RGB(0, 0, 255));
    const QColor blue = g.grab().toImage().pixelColor(image.width() / 4, image.height() / 2);
    QVERIFY2(blue.blue() > 200 && blue.red() < 60, qPrintable(blue.name()));
}

QTEST_MAIN(TstGauge)
#include "tst_gauge.moc"
