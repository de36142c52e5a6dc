#pragma once
// Symbol visibility of libzhost.
#include <QtGlobal>

#if defined(ZHOST_LIBRARY)
#define ZHOST_EXPORT Q_DECL_EXPORT
#else
#define ZHOST_EXPORT Q_DECL_IMPORT
#endif
