#pragma once
// The plug-in's boundary with the host: the parsing of the host's parameter text.
#include <QString>

#if defined(CNMITZOR_LIBRARY)
#define CNMITZOR_EXPORT Q_DECL_EXPORT
#else
#define CNMITZOR_EXPORT Q_DECL_IMPORT
#endif

// Splits the parameter text into words and double-quoted phrases, in order, into a new
// gSlParams (the list it held before is the host's to free). Entries that begin with
// "AND" (any letter case) leave the list; the first of them becomes the text, which is
// empty when there is none. Leading blanks give an empty first entry. A quote inside a
// word ends the word and opens a phrase; a phrase without its closing quote runs to the
// end of the text.
CNMITZOR_EXPORT void SepararParametros(QString& pStParHpv);
