// The host's parameter text: any text is split without fault, and what it gives back
// keeps to its rules (entries trimmed, the condition entry taken out of the list).
#include "host/Ugnproce.h"
#include "plugin/DLLUFORM.h"
#include "rtl/SysUtils.h"
#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Half the inputs as UTF-16, so every code unit (controls, lone surrogates) turns up.
    QString text = (size % 2 == 0 && size > 0 && data[0] == 0xFF)
                       ? QString(reinterpret_cast<const QChar*>(data + 2), qsizetype((size - 2) / 2))
                       : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    SepararParametros(text);
    for (const QString& entry : *gSlParams) {
        if (entry != rtl::Trim(entry))
            std::abort();
        if (entry.size() >= 3 && entry.left(3).compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0)
            std::abort(); // a condition entry stays in the list
    }
    delete gSlParams;
    gSlParams = nullptr;
    return 0;
}
