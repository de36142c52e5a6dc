// The XML data-packet reader: any bytes are read or refused with EDatabaseError, and a
// packet read once reads back the same after it is written out again.
#include "data/ClientDataSet.h"
#include "data/FieldTypes.h"
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<data::TFieldDef> fields;
    QList<QList<rtl::Variant>> rows;
    try {
        data::ReadDataPacket(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), fields,
                             rows);
    } catch (const data::EDatabaseError&) {
        return 0;
    }
    const QString once = data::WriteDataPacket(fields, rows);
    QList<data::TFieldDef> fields2;
    QList<QList<rtl::Variant>> rows2;
    try {
        data::ReadDataPacket(once, fields2, rows2);
    } catch (const data::EDatabaseError&) {
        std::abort(); // what the writer wrote must read back
    }
    if (data::WriteDataPacket(fields2, rows2) != once)
        std::abort();
    return 0;
}
