/*
 * Maps a plug-in library, resolves its exported functions by name and wraps each in a typed
 * method. The constructor either leaves the function pointers filled or raises, so the methods
 * call them without a test. Load passes the session texts and answers a window id, ReadIdentity
 * gathers the server texts, and Unload calls the plug-in's own cleanup while the library stays
 * mapped.
 */
#include "host/app/PluginModule.h"
#include "rtl/Exceptions.h"
#include <QFileInfo>
#include <dlfcn.h>

namespace hostapp {

TPluginModule::TPluginModule(const QString& path) : m_path(path)
{
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile())
        throw rtl::EGeneralError(QStringLiteral("No se encontró el módulo %1").arg(path));
    // Kept mapped for the life of the process, also when an entry point is missing.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw rtl::EGeneralError(
            QStringLiteral("No se pudo cargar el módulo %1: %2").arg(name, QString::fromLocal8Bit(dlerror())));
    // Missing names are collected before raising, so one message lists them all.
    QStringList missing;
    auto resolve = [&](const char* symbol) -> void* {
        void* p = dlsym(handle, symbol);
        if (!p)
            missing << QString::fromLatin1(symbol);
        return p;
    };
    for (const char* ep : host::kEntryPoints)
        resolve(ep);
    if (!missing.isEmpty())
        throw rtl::EGeneralError(QStringLiteral("El módulo %1 no es un módulo válido: le falta el punto de entrada %2")
                                     .arg(name, missing.join(QStringLiteral(", "))));
    // dlsym gives an untyped pointer: each cast has to match the exported signature, as a mismatch
    // shows up only when the function is called.
    m_loadW = reinterpret_cast<ZOpLoadDllWFn>(dlsym(handle, "ZOpLoadDllW"));
    m_unload = reinterpret_cast<ZOpUnLoadDllFn>(dlsym(handle, "ZOpUnLoadDll"));
    m_altura = reinterpret_cast<CambiarAlturaFn>(dlsym(handle, "CambiarAltura"));
    m_tamano = reinterpret_cast<CambiarTamanoFn>(dlsym(handle, "CambiarTamano"));
    m_guid = reinterpret_cast<GetServerTextFn>(dlsym(handle, "getServerGuidNet"));
    m_name = reinterpret_cast<GetServerTextFn>(dlsym(handle, "getServerNameNet"));
    m_token = reinterpret_cast<GetServerTextFn>(dlsym(handle, "getServerPublicT"));
    m_guidW = reinterpret_cast<GetServerTextWFn>(dlsym(handle, "getServerGuidNetW"));
    m_nameW = reinterpret_cast<GetServerTextWFn>(dlsym(handle, "getServerNameNetW"));
    m_tokenW = reinterpret_cast<GetServerTextWFn>(dlsym(handle, "getServerPublicTW"));
}

quintptr TPluginModule::Load(const LoadArgs& a)
{
    // The pointers lead into the buffers of the LoadArgs strings, so they are valid only while the
    // caller keeps the structure alive and unchanged.
    auto p = [](const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); };
    return m_loadW(nullptr, p(a.protocolo), p(a.alias), p(a.servidor), p(a.usuario), p(a.clave), p(a.empresa),
                   p(a.parametros), p(a.versionFecha));
}

void TPluginModule::Unload()
{
    m_unload();
}

void TPluginModule::CambiarTamano(int ancho, int alto)
{
    m_tamano(ancho, alto);
}

void TPluginModule::CambiarAltura(int alto)
{
    m_altura(alto);
}

ModuleIdentity TPluginModule::ReadIdentity()
{
    ModuleIdentity id;
    // The W functions hand their text back through the pointer argument, which starts as null.
    auto readW = [](GetServerTextWFn fn) {
        const char16_t* text = nullptr;
        fn(&text);
        return host::PWideCharToQString(text);
    };
    // The holder owns the returned text and releases it when the lambda ends, after the conversion
    // to QString.
    auto readOle = [](GetServerTextFn fn) {
        host::OleStrHolder holder;
        holder.reset(fn());
        return host::OleStrToQString(holder.get());
    };
    // An exception in one of these reads leaves the method, so the caller never gets a half-filled
    // identity.
    id.guidNet = readW(m_guidW);
    id.nameNet = readW(m_nameW);
    id.publicToken = readW(m_tokenW);
    id.guidNetOle = readOle(m_guid);
    id.nameNetOle = readOle(m_name);
    id.publicTokenOle = readOle(m_token);
    return id;
}

} // namespace hostapp
