// One million calls each of FormatFloat("#,##0.00", x), FloatToStr(x) and
// FormatDateTime("dd/mm/yyyy hh:nn:ss", t) against QLocale producing the same texts
// (es_CO: decimal ",", thousands "."), ours and QLocale's alternately, round after
// round. The date's QLocale side has two forms, QLocale::toString with the pattern and
// the pattern parsed once into its fields (as a user formatting a million dates would),
// and each round is judged against the faster. Prints per figure each side's
// min/median/max and the ratio ours / QLocale's per round (goal <= 3).
#include "../common/Stats.h"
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

constexpr int kRounds = 5;

// Nanoseconds per call of one round of f.
template <typename F> double nsPerCall(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kCalls;
}

// A warm-up round of each, then kRounds rounds of ours and theirs alternately; theirs
// is the faster of its forms in each round.
template <typename Ours, typename... Theirs> bool figure(const char* name, Ours&& ours, Theirs&&... theirs)
{
    nsPerCall(ours);
    (nsPerCall(theirs), ...);
    QList<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        a << nsPerCall(ours);
        double best = 1e30;
        ((best = std::min(best, nsPerCall(theirs))), ...);
        b << best;
    }
    const bench::Spread r = bench::spread(bench::ratios(a, b));
    std::printf("%s vs QLocale (%d rounds):\n", name, kRounds);
    bench::print("ours (ns per call)", bench::spread(a), "");
    bench::print("QLocale, its faster form (ns per call)", bench::spread(b), "");
    bench::print("ratio ours / QLocale per round", r, "(goal <= 3)", 2);
    return r.median <= 3.0;
}

// A Qt date pattern parsed once: its fields (a letter repeated) and the literal text
// between them, formatted with the locale's digits.
class ParsedQtPattern
{
public:
    explicit ParsedQtPattern(const QString& pattern)
    {
        for (qsizetype i = 0; i < pattern.size();) {
            const QChar c = pattern.at(i);
            qsizetype j = i;
            while (j < pattern.size() && pattern.at(j) == c)
                ++j;
            if (QStringLiteral("dMyHms").contains(c))
                m_parts.append({c.toLatin1(), int(j - i), QString()});
            else if (!m_parts.isEmpty() && m_parts.last().field == 0)
                m_parts.last().text += pattern.mid(i, j - i);
            else
                m_parts.append({0, 0, pattern.mid(i, j - i)});
            i = j;
        }
    }
    QString format(const QLocale& plain, const QDateTime& dt) const
    {
        const QDate d = dt.date();
        const QTime t = dt.time();
        QString out;
        out.reserve(24);
        for (const Part& p : m_parts) {
            int v = 0;
            switch (p.field) {
            case 0: out += p.text; continue;
            case 'd': v = d.day(); break;
            case 'M': v = d.month(); break;
            case 'y': v = d.year(); break;
            case 'H': v = t.hour(); break;
            case 'm': v = t.minute(); break;
            default: v = t.second(); break;
            }
            const QString digits = plain.toString(v);
            for (qsizetype k = digits.size(); k < p.width; ++k)
                out += plain.zeroDigit();
            out += digits;
        }
        return out;
    }

private:
    struct Part
    {
        char field; // 0 for literal text
        int width;
        QString text;
    };
    QList<Part> m_parts;
};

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
        const TDateTime t = EncodeDate(1990 + static_cast<int>(next() % 60), 1 + static_cast<int>(next() % 12),
                                       1 + static_cast<int>(next() % 28)) +
                            EncodeTime(static_cast<int>(next() % 24), static_cast<int>(next() % 60),
                                       static_cast<int>(next() % 60), 0);
        ts[i] = t;
        qts[i] = QDateTime(toQDate(t), toQDateTime(t).time(), Qt::UTC);
    }

    const QString numberPattern = QStringLiteral("#,##0.00");
    const QString datePattern = QStringLiteral("dd/mm/yyyy hh:nn:ss");
    const QString qtDatePattern = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    const ParsedQtPattern parsedDatePattern(qtDatePattern);

    // The texts must be the same on both sides.
    int mismatches = 0;
    for (int i = 0; i < kValues; ++i) {
        const long double x = xs[i];
        if (FormatFloat(numberPattern, x, fs) != co.toString(xs[i], 'f', 2))
            ++mismatches;
        if (FloatToStr(x, fs) != coPlain.toString(xs[i], 'g', 15))
            ++mismatches;
        if (FormatDateTime(datePattern, ts[i], fs) != co.toString(qts[i], qtDatePattern) ||
            FormatDateTime(datePattern, ts[i], fs) != parsedDatePattern.format(coPlain, qts[i]))
            ++mismatches;
    }
    std::printf("sample: %s = %s, %s = %s, %s = %s; %d mismatches in %d\n",
                qPrintable(FormatFloat(numberPattern, xs[1], fs)), qPrintable(co.toString(xs[1], 'f', 2)),
                qPrintable(FloatToStr(xs[1], fs)), qPrintable(coPlain.toString(xs[1], 'g', 15)),
                qPrintable(FormatDateTime(datePattern, ts[1], fs)), qPrintable(co.toString(qts[1], qtDatePattern)),
                mismatches, 3 * kValues);
    std::fflush(stdout);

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
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
                sink = sink + parsedDatePattern.format(coPlain, qts[i & (kValues - 1)]).size();
        });
    return mismatches == 0 && ok ? 0 : 1;
}
