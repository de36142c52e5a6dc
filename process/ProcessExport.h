#pragma once
// Symbol visibility of the process library.
#include <QtGlobal>

#if defined(PROCESS_LIBRARY)
#define PROCESS_EXPORT Q_DECL_EXPORT
#else
#define PROCESS_EXPORT Q_DECL_IMPORT
#endif
