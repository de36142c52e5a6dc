// One million calls each of FormatFloat("#,##0.00", x), FloatToStr(x) and
// FormatDateTime("dd/mm/yyyy hh:nn:ss", t) against QLocale producing the same texts
// (es_CO: decimal ",", thousands "."). Prints one line per figure:
//   <figure> vs QLocale: ratio R   (R = our time / QLocale's time; goal R <= 3)
#include "rtl/DateTime.h"
#include "rtl/SysUtils.h"

#include <QDateTime>
#include <QLocale>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace rtl;

namespace {

constexpr int kCalls = 1000000;
constexpr int kValues = 4096;

template <typename F> double seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs both sides twice and keeps the best of each, then reports.
template <typename Ours, typename Theirs> bool figure(const char* name, Ours&& ours, Theirs&& theirs)
{
    double a = 1e30, b = 1e30;
    for (int round = 0; round < 2; ++round) {
        a = std::min(a, seconds(ours));
        b = std::min(b, seconds(theirs));
    }
    std::printf("%s vs QLocale: ratio %.2f   (%.0f ns vs %.0f ns per call)\n", name, a / b, a * 1e9 / kCalls,
                b * 1e9 / kCalls);
    return a / b <= 3.0;
}

} // namespace

int main()
{
    SetFormatSettings(TFormatSettings::spanishColombia());
    const TFormatSettings& fs = FormatSettings();
    QLocale co(QLocale::Spanish, QLocale::Colombia);
    co.setNumberOptions(QLocale::DefaultNumberOptions);
    QLocale coPlain = co;
    coPlain.setNumberOptions(QLocale::OmitGroupSeparator);

    // Amounts with cents and a few more digits, from 0 to tens of millions, both signs.
    std::vector<double> xs(kValues);
    std::vector<double> ts(kValues);
    std::vector<QDateTime> qts(kValues);
    quint64 seed = 88172645463325252ULL;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < kValues; ++i) {
        const double magnitude = static_cast<double>(next() % 100000000000ULL) / 10000.0;
        xs[i] = (i % 7 == 0) ? -magnitude : magnitude;
        const TDateTime t = EncodeDate(1990 + static_cast<int>(next() % 60),
                                       1 + static_cast<int>(next() % 12), 1 + static_cast<int>(next() % 28)) +
                            EncodeTime(static_cast<int>(next() % 24), static_cast<int>(next() % 60),
                                       static_cast<int>(next() % 60), 0);
        ts[i] = t;
        qts[i] = QDateTime(toQDate(t), toQDateTime(t).time(), Qt::UTC);
    }

    const QString numberPattern = QStringLiteral("#,##0.00");
    const QString datePattern = QStringLiteral("dd/mm/yyyy hh:nn:ss");
    const QString qtDatePattern = QStringLiteral("dd/MM/yyyy HH:mm:ss");

    // The texts must be the same on both sides.
    int mismatches = 0;
    for (int i = 0; i < kValues; ++i) {
        const long double x = xs[i];
        if (FormatFloat(numberPattern, x, fs) != co.toString(xs[i], 'f', 2))
            ++mismatches;
        if (FloatToStr(x, fs) != coPlain.toString(xs[i], 'g', 15))
            ++mismatches;
        if (FormatDateTime(datePattern, ts[i], fs) != co.toString(qts[i], qtDatePattern))
            ++mismatches;
    }
    std::printf("sample: %s = %s, %s = %s, %s = %s; %d mismatches in %d\n",
                qPrintable(FormatFloat(numberPattern, xs[1], fs)), qPrintable(co.toString(xs[1], 'f', 2)),
                qPrintable(FloatToStr(xs[1], fs)), qPrintable(coPlain.toString(xs[1], 'g', 15)),
                qPrintable(FormatDateTime(datePattern, ts[1], fs)),
                qPrintable(co.toString(qts[1], qtDatePattern)), mismatches, 3 * kValues);

    volatile qsizetype sink = 0;
    bool ok = true;
    ok &= figure(
        "FormatFloat",
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + FormatFloat(numberPattern, xs[i & (kValues - 1)], fs).size();
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + co.toString(xs[i & (kValues - 1)], 'f', 2).size();
        });
    ok &= figure(
        "FloatToStr",
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + FloatToStr(xs[i & (kValues - 1)], fs).size();
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + coPlain.toString(xs[i & (kValues - 1)], 'g', 15).size();
        });
    ok &= figure(
        "FormatDateTime",
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + FormatDateTime(datePattern, ts[i & (kValues - 1)], fs).size();
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + co.toString(qts[i & (kValues - 1)], qtDatePattern).size();
        });
    return mismatches == 0 && ok ? 0 : 1;
}
