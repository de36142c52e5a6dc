// The number and date patterns and the text-to-number and text-to-date readers: any
// pattern and value are formatted, any text is read or refused with the conversion
// error, and the Try forms agree with the raising ones.
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Raise> bool raises(Raise&& f)
{
    try {
        f();
        return false;
    } catch (const rtl::EConvertError&) {
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + sizeof(double))
        return 0;
    const uint8_t op = data[0] % 4;
    double value;
    std::memcpy(&value, data + 1, sizeof value);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + sizeof value),
                                           qsizetype(size - 1 - sizeof value));
    const rtl::TFormatSettings& fs = rtl::FormatSettings();
    switch (op) {
    case 0:
        rtl::FormatFloat(text, static_cast<long double>(value), fs);
        rtl::FloatToStr(static_cast<long double>(value), fs);
        break;
    case 1:
        // FormatDateTime raises for a value outside the calendar; nothing else.
        try {
            rtl::FormatDateTime(text, value, fs);
        } catch (const rtl::EConvertError&) {
        }
        break;
    case 2: {
        long double v = 0;
        const bool ok = rtl::TryStrToFloat(text, v, fs);
        if (ok == raises([&] { rtl::StrToFloat(text, fs); }))
            std::abort();
        if (ok && !std::isfinite(v))
            std::abort();
        break;
    }
    case 3: {
        rtl::TDateTime d = 0, dt = 0;
        const bool okDate = rtl::TryStrToDate(text, d, fs);
        const bool okDateTime = rtl::TryStrToDateTime(text, dt, fs);
        if (okDate == raises([&] { rtl::StrToDate(text, fs); }))
            std::abort();
        if (okDateTime == raises([&] { rtl::StrToDateTime(text, fs); }))
            std::abort();
        if ((okDate && !std::isfinite(d)) || (okDateTime && !std::isfinite(dt)))
            std::abort();
        break;
    }
    }
    return 0;
}
