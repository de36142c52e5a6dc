/*
 * Sorts field types into text, integer, float and date groups and translates them to and from
 * names. One table, kNames, supplies the readable names and is searched by text to turn a name
 * back into a type, while the provider names come from a switch that folds several types into one
 * name. The functions keep no state, so they can be called in any order.
 */
#include "data/FieldTypes.h"

namespace data {

bool IsStringType(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftMemo ||
           t == ftWideMemo;
}

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLongWord || t == ftShortint || t == ftByte ||
           t == ftLargeint || t == ftAutoInc;
}

bool IsFloatType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftSingle || t == ftBCD;
}

bool IsDateType(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

namespace {
struct TypeName
{
    TFieldType type;
    const char* name;
};
// Serves both lookups, so each row's text is a readable name and an accepted input. The names must
// stay lower case, because the search by text lowers its input first.
const TypeName kNames[] = {
    {ftString, "string"},
    {ftFixedChar, "fixedchar"},
    {ftWideString, "widestring"},
    {ftFixedWideChar, "fixedwidechar"},
    {ftMemo, "memo"},
    {ftWideMemo, "widememo"},
    {ftSmallint, "smallint"},
    {ftInteger, "integer"},
    {ftWord, "word"},
    {ftLongWord, "longword"},
    {ftShortint, "shortint"},
    {ftByte, "byte"},
    {ftLargeint, "largeint"},
    {ftAutoInc, "autoinc"},
    {ftFloat, "float"},
    {ftCurrency, "currency"},
    {ftSingle, "single"},
    {ftBCD, "bcd"},
    {ftDate, "date"},
    {ftTime, "time"},
    {ftDateTime, "datetime"},
    {ftTimeStamp, "timestamp"},
    {ftBoolean, "boolean"},
    {ftBlob, "blob"},
};
} // namespace

QString FieldTypeName(TFieldType t)
{
    for (const auto& n : kNames)
        if (n.type == t)
            return QString::fromLatin1(n.name);
    return QStringLiteral("unknown");
}

// Types that share a name do not survive a round trip: ftWord gives "integer", which reads back as
// ftInteger.
QString FieldTypeToProviderName(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftShortint:
    case ftByte: return QStringLiteral("smallint");
    case ftInteger:
    case ftWord:
    case ftAutoInc: return QStringLiteral("integer");
    // An unsigned 32-bit value such as 4294967295 does not fit a signed 32-bit integer, so it
    // travels as a float.
    case ftLongWord:
    case ftLargeint:
    case ftFloat:
    case ftSingle:
    case ftBCD: return QStringLiteral("float");
    case ftCurrency: return QStringLiteral("currency");
    case ftDate: return QStringLiteral("date");
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return QStringLiteral("datetime");
    case ftBoolean: return QStringLiteral("boolean");
    case ftString:
    case ftWideString: return QStringLiteral("string");
    case ftFixedChar:
    case ftFixedWideChar: return QStringLiteral("fixedchar");
    case ftMemo:
    case ftWideMemo: return QStringLiteral("memo");
    case ftBlob: return QStringLiteral("blob");
    case ftUnknown: break;
    }
    // ftUnknown ends here with a null string, unlike FieldTypeName, which answers a word for it.
    return QString();
}

TFieldType FieldTypeFromProviderName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    for (const auto& e : kNames)
        if (n == QLatin1String(e.name))
            return e.type;
    return ftUnknown;
}

} // namespace data
