#pragma once
// The plug-in's boundary with the host: the twelve entry points, with C linkage under
// their exact names (host/PluginApi.h gives their types), and the parsing of the host's
// parameter text.
#include "host/PluginApi.h"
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

extern "C" {

// Stores the session (a null text is empty; argument 1 is never read), parses a
// non-blank parameter text, sets the server identity (class ids and token from the
// settings file's [CNmItzor] section), splits argument 9 at ";" into client version
// and date, and creates the movement module, the general library module and the
// process form, owned by the host's application object. Answers the form's native
// window id. An error while creating leaves the call; what was created stays, the
// half-built form is freed. Each load's form works on that load's own modules.
CNMITZOR_EXPORT quintptr ZOpLoadDllW(void* pApp, const char16_t* pProtocolo, const char16_t* pAlias,
                                     const char16_t* pServidor, const char16_t* pUsuario, const char16_t* pClave,
                                     const char16_t* pEmpresa, const char16_t* pParametros,
                                     const char16_t* pVersionFecha);
CNMITZOR_EXPORT quintptr ZOpLoadDll(void* pApp, host::TOleStr pProtocolo, host::TOleStr pAlias, host::TOleStr pServidor,
                                    host::TOleStr pUsuario, host::TOleStr pClave, host::TOleStr pEmpresa,
                                    host::TOleStr pParametros, host::TOleStr pVersionFecha);
// Stops the progress monitor, then frees the form, the library module and the movement
// module of the newest load of this copy of the module not yet unloaded, those that
// exist, and clears the references that name them.
CNMITZOR_EXPORT void ZOpUnLoadDll();
// Resize the form; nothing without one. CambiarTamanoW raises EConvertError for a text
// that is not a decimal integer and then resizes nothing.
CNMITZOR_EXPORT void CambiarAltura(int pInAltura);
CNMITZOR_EXPORT void CambiarTamano(int pInAncho, int pInAltura);
CNMITZOR_EXPORT void CambiarTamanoW(host::TWideStr pStAncho, host::TWideStr pStAltura);
// The bridge's class id, ProgID and public key token: a new OLE wide string the caller
// frees, or the address of a text the module keeps.
CNMITZOR_EXPORT host::TOleStr getServerGuidNet();
CNMITZOR_EXPORT host::TOleStr getServerNameNet();
CNMITZOR_EXPORT host::TOleStr getServerPublicT();
CNMITZOR_EXPORT void getServerGuidNetW(const char16_t** pResultado);
CNMITZOR_EXPORT void getServerNameNetW(const char16_t** pResultado);
CNMITZOR_EXPORT void getServerPublicTW(const char16_t** pResultado);
}
