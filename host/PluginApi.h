#pragma once
// The twelve entry points a plug-in exports, with C linkage under these exact names,
// as the host calls them. Texts: ZOpLoadDllW takes zero-terminated UTF-16, ZOpLoadDll
// OLE wide strings, CambiarTamanoW counted wide strings (host/WideStrings.h). The
// load entry points answer the form's native window id (QWidget::winId()); the host,
// in the same process, finds the widget again with QWidget::find. getServerXxx
// answer a new OLE wide string that the caller frees with host::SysFreeString;
// getServerXxxW store a pointer to a text the module keeps, which the caller must
// not free.
#include "host/WideStrings.h"
#include <QtGlobal>

extern "C" {
using ZOpLoadDllWFn = quintptr (*)(void* pApp, const char16_t* pProtocolo, const char16_t* pAlias,
                                   const char16_t* pServidor, const char16_t* pUsuario, const char16_t* pClave,
                                   const char16_t* pEmpresa, const char16_t* pParametros,
                                   const char16_t* pVersionFecha);
using ZOpLoadDllFn = quintptr (*)(void* pApp, host::TOleStr pProtocolo, host::TOleStr pAlias, host::TOleStr pServidor,
                                  host::TOleStr pUsuario, host::TOleStr pClave, host::TOleStr pEmpresa,
                                  host::TOleStr pParametros, host::TOleStr pVersionFecha);
using ZOpUnLoadDllFn = void (*)();
using CambiarAlturaFn = void (*)(int pInAltura);
using CambiarTamanoFn = void (*)(int pInAncho, int pInAltura);
using CambiarTamanoWFn = void (*)(host::TWideStr pStAncho, host::TWideStr pStAltura);
using GetServerTextFn = host::TOleStr (*)();
using GetServerTextWFn = void (*)(const char16_t** pResultado);
}

namespace host {

inline constexpr const char* kEntryPoints[] = {"ZOpLoadDllW",       "ZOpLoadDll",        "ZOpUnLoadDll",
                                               "CambiarAltura",     "CambiarTamano",     "CambiarTamanoW",
                                               "getServerGuidNet",  "getServerNameNet",  "getServerPublicT",
                                               "getServerGuidNetW", "getServerNameNetW", "getServerPublicTW"};

} // namespace host
