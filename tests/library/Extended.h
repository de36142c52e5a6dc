#pragma once
// Extended (long double) values in QtTest tables, printed with every digit on failure.
#include <QtTest>
#include <cstdio>

Q_DECLARE_METATYPE(long double)

namespace QTest {
template <> inline char* toString(const long double& v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.21Lg", v);
    return qstrdup(buf);
}
} // namespace QTest

// The value with 16 significant digits, as a double would print it.
inline QString digitos16(long double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16Lg", v);
    return QString::fromLatin1(buf);
}
