#pragma once
// Figures of repeated runs, for the benchmark programs: each side's min/median/max and
// the ratio of the two sides run by run (so a drift of the machine's speed between runs
// does not count against either side).
#include <QList>
#include <algorithm>
#include <cstdio>

namespace bench {

struct Spread
{
    double min = 0, median = 0, max = 0;
};

inline Spread spread(QList<double> values)
{
    if (values.isEmpty())
        return {};
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.first(), median, values.last()};
}

// ours[i] / theirs[i], pair by pair.
inline QList<double> ratios(const QList<double>& ours, const QList<double>& theirs)
{
    QList<double> r;
    for (qsizetype i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        r.append(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    return r;
}

// "  label  min X  median Y  max Z unit"
inline void print(const char* label, const Spread& s, const char* unit, int decimals = 1)
{
    std::printf("  %-46s min %.*f  median %.*f  max %.*f %s\n", label, decimals, s.min, decimals, s.median, decimals,
                s.max, unit);
}

} // namespace bench
