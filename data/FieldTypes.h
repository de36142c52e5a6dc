#pragma once
// Field and parameter data types of the dataset libraries, the errors they raise, and
// the type names the provider wire uses.
#include "rtl/Exceptions.h"
#include <QString>

namespace data {

enum TFieldType {
    ftUnknown,
    ftString,    // variable length text
    ftFixedChar, // fixed length text
    ftWideString,
    ftFixedWideChar,
    ftMemo,
    ftWideMemo,
    ftSmallint, // 16-bit signed
    ftInteger,  // 32-bit signed
    ftWord,     // 16-bit unsigned
    ftLongWord, // 32-bit unsigned
    ftShortint, // 8-bit signed
    ftByte,     // 8-bit unsigned
    ftLargeint, // 64-bit signed
    ftAutoInc,  // 32-bit, numbered by the database
    ftFloat,
    ftCurrency, // a float shown as money
    ftSingle,
    ftBCD, // fixed four decimals (rtl::Currency)
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftBoolean,
    ftBlob
};

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// Errors of datasets, fields, parameters and database connections.
class EDatabaseError : public rtl::Exception
{
public:
    using Exception::Exception;
};

bool IsStringType(TFieldType t);  // string, fixed, wide, memo
bool IsIntegerType(TFieldType t); // smallint .. autoinc
bool IsFloatType(TFieldType t);   // float, currency, single, BCD
bool IsDateType(TFieldType t);    // date, time, date-time, timestamp

// A readable name ("string", "smallint", "datetime", ...), used in messages.
QString FieldTypeName(TFieldType t);
// The provider wire's names ("smallint", "integer", "float", "currency", "date",
// "datetime", "boolean", "string", "fixedchar", "memo", "blob"); kinds the wire has no
// name for map to the nearest one that holds their values.
QString FieldTypeToProviderName(TFieldType t);
// The wire's names and FieldTypeName's; ftUnknown for anything else.
TFieldType FieldTypeFromProviderName(const QString& name);

} // namespace data
