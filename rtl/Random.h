#pragma once
// The random source for whole numbers: seeded from the clock, replaceable in tests.
#include <QList>
#include <functional>

namespace rtl {

// A number in 0 .. range-1 (Random(range)).
int Random(int range);
// Reseed from the clock.
void Randomize();
// Replace the source: each call returns the next value of the list modulo range,
// cycling. An empty list restores the clock-seeded source.
void SetRandomSequence(const QList<int>& values);

} // namespace rtl
