#pragma once
// The two wide-string forms that cross the plug-in boundary as plain pointers.
//
// OLE wide string (TOleStr): a 32-bit byte length stored just before the characters,
// the UTF-16 characters, a terminating zero; the value points at the first character.
// ZOpLoadDll takes its texts in this form and getServerXxx return one that the caller
// frees with SysFreeString.
//
// Counted wide string (TWideStr): the host's own text type, a 32-bit character count
// stored just before the characters, then the characters and a terminating zero; the
// value points at the first character. CambiarTamanoW takes its texts in this form;
// they are freed with WideStrFree.
//
// For both, a null pointer is the empty text, and the free functions accept null.
#include "host/HostExport.h"
#include <QString>

namespace host {

using TOleStr = char16_t*;
using TWideStr = char16_t*;

ZHOST_EXPORT TOleStr SysAllocString(const QString& text);
ZHOST_EXPORT TOleStr SysAllocStringLen(const char16_t* chars, quint32 length);
ZHOST_EXPORT void SysFreeString(TOleStr s);
// Characters, and bytes (the stored prefix); 0 for null.
ZHOST_EXPORT quint32 SysStringLen(const char16_t* s);
ZHOST_EXPORT quint32 SysStringByteLen(const char16_t* s);
ZHOST_EXPORT QString OleStrToQString(const char16_t* s);

ZHOST_EXPORT TWideStr WideStrAlloc(const QString& text);
ZHOST_EXPORT void WideStrFree(TWideStr s);
ZHOST_EXPORT qint32 WideStrLength(const char16_t* s);
ZHOST_EXPORT QString WideStrToQString(const char16_t* s);

// A zero-terminated UTF-16 text (the ZOpLoadDllW form); null gives the empty text.
ZHOST_EXPORT QString PWideCharToQString(const char16_t* s);

// Owns one OLE wide string; frees it when it goes out of scope.
class OleStrHolder
{
public:
    explicit OleStrHolder(const QString& text) : m_s(SysAllocString(text)) {}
    OleStrHolder() = default;
    ~OleStrHolder() { SysFreeString(m_s); }
    OleStrHolder(const OleStrHolder&) = delete;
    OleStrHolder& operator=(const OleStrHolder&) = delete;
    TOleStr get() const { return m_s; }
    // Takes a string the caller was handed (a function result).
    void reset(TOleStr s)
    {
        SysFreeString(m_s);
        m_s = s;
    }

private:
    TOleStr m_s = nullptr;
};

} // namespace host
