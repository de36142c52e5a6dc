#pragma once
// A plug-in loaded by path: its library stays mapped until the process ends (never
// dlclose: Qt objects and timers of it may outlive the unload), its entry points are
// resolved by name, and every error has a Spanish text.
#include "host/PluginApi.h"
#include <QString>

namespace hostapp {

struct ModuleIdentity
{
    QString guidNet, nameNet, publicToken;          // the W forms
    QString guidNetOle, nameNetOle, publicTokenOle; // the OLE forms
};

class TPluginModule
{
public:
    // Maps the library and resolves the twelve entry points. Raises rtl::EGeneralError
    // naming the file and the reason (not loadable, entry point missing).
    explicit TPluginModule(const QString& path);

    QString Path() const { return m_path; }

    // The session argument texts, positions 2 to 9 (argument 1 is null).
    struct LoadArgs
    {
        QString protocolo, alias, servidor, usuario, clave, empresa, parametros, versionFecha;
    };
    // ZOpLoadDllW; answers the form's window id. An error of the plug-in leaves.
    quintptr Load(const LoadArgs& args);
    void Unload();
    void CambiarTamano(int ancho, int alto);
    void CambiarAltura(int alto);
    // Reads the six server-identity entry points; the OLE results are freed here.
    ModuleIdentity ReadIdentity();

private:
    QString m_path;
    ZOpLoadDllWFn m_loadW = nullptr;
    ZOpUnLoadDllFn m_unload = nullptr;
    CambiarAlturaFn m_altura = nullptr;
    CambiarTamanoFn m_tamano = nullptr;
    GetServerTextFn m_guid = nullptr, m_name = nullptr, m_token = nullptr;
    GetServerTextWFn m_guidW = nullptr, m_nameW = nullptr, m_tokenW = nullptr;
};

} // namespace hostapp
