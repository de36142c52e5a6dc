#pragma once
// A movement row as the database driver holds it, and the one reading of its fields
// that the interface file and the provider's reply both take before their own
// formatting. A field outside the forms read here goes the variants' way instead.
#include "remote/WireStatements.h"
#include <QtGlobal>
#include <array>

namespace server {

using remote::kMovementColumnCount;
using remote::MovementColumn;

// The provider types of the columns: smallint, and fixed-length text (trimmed).
constexpr bool isSmallintColumn(MovementColumn column)
{
    return remote::movementColumn(column).type == data::ftSmallint;
}
constexpr bool isFixedText(MovementColumn column)
{
    return remote::movementColumn(column).type == data::ftFixedChar;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF), as Qt
// reads it back unchanged; `ascii`, when given, says whether every byte is below 0x80.
bool isCleanUtf8(const char* text, qsizetype size, bool* ascii = nullptr);

// One field of a movement row as the database driver holds it, before any conversion:
// an integer or a real the driver keeps as such (SQLite), or its text (UTF-8, not
// terminated; PostgreSQL gives every value so). Other: a value only the variants'
// reading knows how to take.
struct RawField
{
    enum Kind : quint8 { Null, Integer, Real, Text, Other };
    Kind kind = Null;
    qint64 integer = 0;
    double real = 0;
    const char* text = nullptr;
    qsizetype size = 0;
};
using RawRow = std::array<RawField, kMovementColumnCount>;

// A raw field read as its column's type says.
struct FieldValue
{
    enum Kind : quint8 { Null, Smallint, Float, Date, Text };
    Kind kind = Null;
    qint64 integer = 0; // Smallint: within -32768..32767
    double real = 0;    // Float
    // Date: "yyyy-mm-dd" alone or followed by a midnight time (the day is its first ten
    // characters); Text: clean UTF-8, untrimmed. Both point into the raw field.
    const char* text = nullptr;
    qsizetype size = 0;
    bool ascii = true; // Text: every byte below 0x80
};

// False when the raw field is not in a form read here: a smallint out of range or not a
// decimal integer, a number that is not one, a date that is not such a text or not a
// calendar day, text that is not clean UTF-8, a value of kind Other.
bool decodeField(MovementColumn column, const RawField& raw, FieldValue& out);

} // namespace server
