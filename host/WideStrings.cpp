/*
 * Allocates, reads and frees both length-prefixed string forms through one shared block layout.
 * The forms differ only in what the prefix counts: bytes for OLE strings, characters for counted
 * ones. A string must therefore be read by the functions of its own form, or its length comes out
 * wrong.
 */
#include "host/WideStrings.h"
#include <cstdlib>
#include <cstring>
#include <new>

namespace host {

namespace {

// Both forms keep a 32-bit prefix right before the characters. Allocated with malloc
// so that the prefix and the characters are one block, freed from the prefix.
char16_t* allocPrefixed(const char16_t* chars, quint32 length, quint32 prefix)
{
    // "abc" takes 4 + (3 + 1) * 2 = 12 bytes. Widening length before adding 1 keeps the sum from
    // wrapping at 32 bits.
    auto* block = static_cast<char*>(std::malloc(sizeof(quint32) + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, &prefix, sizeof prefix);
    auto* text = reinterpret_cast<char16_t*>(block + sizeof(quint32));
    if (length)
        std::memcpy(text, chars, size_t(length) * sizeof(char16_t));
    text[length] = u'\0';
    return text;
}

quint32 prefixOf(const char16_t* s)
{
    quint32 prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - sizeof(quint32), sizeof prefix);
    return prefix;
}

void freePrefixed(char16_t* s)
{
    // The block starts four bytes before the characters, so free() on the string pointer itself
    // would corrupt the heap.
    if (s)
        std::free(reinterpret_cast<char*>(s) - sizeof(quint32));
}

} // namespace

TOleStr SysAllocString(const QString& text)
{
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), quint32(text.size()));
}

TOleStr SysAllocStringLen(const char16_t* chars, quint32 length)
{
    // "abc" stores 6 here, while WideStrAlloc stores 3.
    return allocPrefixed(chars, length, length * quint32(sizeof(char16_t)));
}

void SysFreeString(TOleStr s)
{
    freePrefixed(s);
}

quint32 SysStringByteLen(const char16_t* s)
{
    return s ? prefixOf(s) : 0;
}

quint32 SysStringLen(const char16_t* s)
{
    return SysStringByteLen(s) / sizeof(char16_t);
}

QString OleStrToQString(const char16_t* s)
{
    return s ? QString::fromUtf16(s, qsizetype(SysStringLen(s))) : QString();
}

TWideStr WideStrAlloc(const QString& text)
{
    const auto length = quint32(text.size());
    return allocPrefixed(reinterpret_cast<const char16_t*>(text.utf16()), length, length);
}

void WideStrFree(TWideStr s)
{
    freePrefixed(s);
}

qint32 WideStrLength(const char16_t* s)
{
    return s ? qint32(prefixOf(s)) : 0;
}

QString WideStrToQString(const char16_t* s)
{
    return s ? QString::fromUtf16(s, WideStrLength(s)) : QString();
}

QString PWideCharToQString(const char16_t* s)
{
    // There is no prefix to read, so the text ends at its first zero character.
    return s ? QString::fromUtf16(s) : QString();
}

} // namespace host
