/*
 * Serves whole numbers from one process-wide source: a fixed list while one is set, otherwise a
 * seeded engine. One mutex guards the engine, the list and the position in it.
 */
#include "Random.h"
#include <QMutex>
#include <chrono>
#include <random>

namespace rtl {

namespace {
struct Source
{
    QMutex mutex;
    std::mt19937_64 engine{static_cast<quint64>(std::chrono::steady_clock::now().time_since_epoch().count())};
    QList<int> sequence;
    qsizetype next = 0;
};

Source& source()
{
    static Source s;
    return s;
}
} // namespace

int Random(int range)
{
    if (range <= 0)
        return 0;
    Source& s = source();
    QMutexLocker lock(&s.mutex);
    if (!s.sequence.isEmpty()) {
        const int v = s.sequence.at(s.next % s.sequence.size());
        ++s.next;
        // The second step lifts negative list values into range: -1 with range 6 gives (-1 + 6) %
        // 6 = 5.
        return ((v % range) + range) % range;
    }
    return static_cast<int>(std::uniform_int_distribution<int>(0, range - 1)(s.engine));
}

void Randomize()
{
    Source& s = source();
    QMutexLocker lock(&s.mutex);
    // Only the engine is reseeded; a list that is set stays in force.
    s.engine.seed(static_cast<quint64>(std::chrono::system_clock::now().time_since_epoch().count()));
}

void SetRandomSequence(const QList<int>& values)
{
    Source& s = source();
    QMutexLocker lock(&s.mutex);
    s.sequence = values;
    s.next = 0;
}

} // namespace rtl
