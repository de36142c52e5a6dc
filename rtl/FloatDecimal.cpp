// The decimal expansion of an extended value, as the platform's FloatToDecimal gives it
// from the x87: correctly rounded to 18 significant digits, ties to even. Exact integer
// arithmetic on the value's 64-bit mantissa where 128 bits suffice, the C library's
// correctly rounded printf otherwise (denormals, the extreme exponents).
#include "FloatDecimal_p.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtl::detail {

namespace {

using u128 = unsigned __int128;

// Index k holds 10^k. 10^19 is the last power of ten that fits in 64 bits, hence the limit on k in
// scaleRound.
constexpr quint64 kPow10[20] = {1ULL,
                                10ULL,
                                100ULL,
                                1000ULL,
                                10000ULL,
                                100000ULL,
                                1000000ULL,
                                10000000ULL,
                                100000000ULL,
                                1000000000ULL,
                                10000000000ULL,
                                100000000000ULL,
                                1000000000000ULL,
                                10000000000000ULL,
                                100000000000000ULL,
                                1000000000000000ULL,
                                10000000000000000ULL,
                                100000000000000000ULL,
                                1000000000000000000ULL,
                                10000000000000000000ULL};

// 10^38 is the largest power that fits in 128 bits; the caller checks this before the call.
u128 pow10u128(int n)
{
    u128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// n = mant * 2^s * 10^k rounded to nearest, ties to even; false when 128 bits do not suffice.
bool scaleRound(quint64 mant, int s, int k, quint64& n)
{
    if (k >= 0) {
        if (k > 19 || s >= 0)
            return false;
        // Two factors below 2^64 cannot overflow 128 bits.
        const u128 num = static_cast<u128>(mant) * kPow10[k];
        const int sh = -s;
        // A shift by 128 or more is undefined. As s is negative, the shift is at least 1, so
        // `half` below is valid too.
        if (sh >= 128)
            return false;
        u128 q = num >> sh;
        const u128 rem = num - (q << sh);
        const u128 half = static_cast<u128>(1) << (sh - 1);
        // On an exact half, only an odd quotient goes up: 2.5 stays 2 and 3.5 becomes 4.
        if (rem > half || (rem == half && (q & 1)))
            ++q;
        if (q >> 64)
            return false;
        n = static_cast<quint64>(q);
        return true;
    }
    const int nk = -k;
    if (nk > 38)
        return false;
    u128 den = pow10u128(nk);
    u128 num;
    if (s >= 0) {
        if (s > 63)
            return false;
        num = static_cast<u128>(mant) << s;
    } else {
        const int sh = -s;
        // Keeps the shifted divisor below 2^126, so that doubling the remainder later cannot
        // overflow.
        if (sh > 63 || (den >> (126 - sh)) != 0)
            return false;
        den <<= sh;
        num = mant;
    }
    u128 q = num / den;
    const u128 rem = num - q * den;
    const u128 twice = rem * 2;
    if (twice > den || (twice == den && (q & 1)))
        ++q;
    if (q >> 64)
        return false;
    n = static_cast<quint64>(q);
    return true;
}

// Splits from the last digit and then drops trailing zeros: 125000000000000000 with exponent 1 is
// stored as "125", meaning 0.125 x 10^1.
void setFromInteger(DecimalDigits& out, quint64 n, int exponent)
{
    // n has exactly 18 digits.
    char tmp[18];
    for (int i = 17; i >= 0; --i) {
        tmp[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    int count = 18;
    while (count > 0 && tmp[count - 1] == '0')
        --count;
    std::memcpy(out.digits, tmp, static_cast<size_t>(count));
    out.count = count;
    out.exponent = exponent;
}

// Expects a finite value above zero. Returns false when the integer route does not apply, and
// toDecimal18 then takes the printf route.
bool fastDecimal18(long double x, DecimalDigits& out)
{
#if LDBL_MANT_DIG == 64
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &x, sizeof(long double));
    quint64 mant;
    quint16 se;
    // The 80-bit format keeps the mantissa in the first eight bytes and the sign and exponent in
    // the next two.
    std::memcpy(&mant, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    const int bexp = se & 0x7fff;
    if (bexp == 0 || (mant >> 63) == 0)
        return false; // denormal or unnormal: leave to the C library
    const int b = bexp - 16383;
    // The mantissa is read as an integer, so x = mant * 2^s. For 1.0 the mantissa is 2^63 and s is
    // -63.
    const int s = b - 63;
    // Estimates the decimal exponent from the binary one alone, so it can be one too low. For 15,
    // b is 3 and the guess is 1; n comes out as 15 x 10^17, too large, and the second round with 2
    // gives the digits "15".
    int e10 = static_cast<int>(std::floor(b * 0.30102999566398119521)) + 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        quint64 n;
        if (!scaleRound(mant, s, 18 - e10, n))
            return false;
        if (n >= kPow10[18]) {
            // Rounding reached the next power of ten, whose only significant digit is 1.
            if (n == kPow10[18]) {
                out.digits[0] = '1';
                out.count = 1;
                out.exponent = e10 + 1;
                return true;
            }
            ++e10;
            continue;
        }
        if (n < kPow10[17]) {
            --e10;
            continue;
        }
        setFromInteger(out, n, e10);
        return true;
    }
    return false;
#else
    Q_UNUSED(x);
    Q_UNUSED(out);
    return false;
#endif
}

void slowDecimal18(long double x, DecimalDigits& out)
{
    char buf[64];
    // One digit before the point and 17 after it make 18. The loop below skips whatever decimal
    // point the locale uses.
    std::snprintf(buf, sizeof buf, "%.17Le", x);
    int count = 0;
    const char* p = buf;
    for (; *p && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '0' && *p <= '9' && count < 18)
            out.digits[count++] = *p;
    }
    int exp10 = 0;
    if (*p)
        exp10 = std::atoi(p + 1);
    while (count > 0 && out.digits[count - 1] == '0')
        --count;
    out.count = count;
    // printf puts one digit before the point, this form none: 1.25e0 becomes 0.125 x 10^1, hence
    // the added 1.
    out.exponent = count ? exp10 + 1 : 0;
}

} // namespace

void toDecimal18(long double value, DecimalDigits& out)
{
    out = DecimalDigits();
    if (std::isnan(value)) {
        out.kind = DecimalDigits::NaN;
        return;
    }
    if (std::isinf(value)) {
        out.kind = value > 0 ? DecimalDigits::PosInf : DecimalDigits::NegInf;
        out.negative = value < 0;
        return;
    }
    // The sign is kept apart from the digits, so negative zero stays marked negative with a count
    // of 0.
    out.negative = std::signbit(value);
    const long double x = std::fabs(value);
    if (x == 0)
        return;
    if (!fastDecimal18(x, out))
        slowDecimal18(x, out);
}

void roundDigits(DecimalDigits& d, int keep)
{
    if (d.count == 0 || keep >= d.count)
        return;
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    // Only the first dropped digit decides. Keeping 3 of "1995" sees the 5, passes over the nines
    // and turns the 1 into 2, leaving "2" with the same exponent.
    const bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        // All kept digits were nines, or none were kept: 0.996 cut to two digits becomes 0.1 x
        // 10^1.
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            d.exponent += 1;
            return;
        }
        d.digits[i] = static_cast<char>(d.digits[i] + 1);
        d.count = i + 1;
        return;
    }
    // Cutting can expose zeros: "1203" kept to three digits becomes "12".
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    if (d.count == 0)
        d.exponent = 0;
}

} // namespace rtl::detail
