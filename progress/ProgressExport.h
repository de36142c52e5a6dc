#pragma once
// Symbol visibility of libprogress.
#include <QtGlobal>

#if defined(PROGRESS_LIBRARY)
#define PROGRESS_EXPORT Q_DECL_EXPORT
#else
#define PROGRESS_EXPORT Q_DECL_IMPORT
#endif
