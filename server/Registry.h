#pragma once
// How methods and providers are registered by ProgID and found by the service.
#include "data/ProviderClient.h"
#include "server/CallContext.h"
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace zalmor::remote::v1 {
class OpenReply;
}

namespace server {

// args arrive in wire order and are changed in place (by-reference arguments).
using MethodFn = std::function<rtl::Variant(CallContext&, QList<rtl::Variant>& args)>;
using ProviderFn = std::function<data::ProviderResult(CallContext&, const QString& commandText,
                                                      const QList<data::ProviderParam>& params)>;
// A provider that builds its reply straight into the wire message, for results too
// large to hold as variants first.
using WireProviderFn =
    std::function<void(CallContext&, const QString& commandText, const QList<data::ProviderParam>& params,
                       zalmor::remote::v1::OpenReply& reply)>;
// The folder the file calls (ReadFile, WriteFile) of a caller work in; may raise
// rtl::Exception, answered in-band like a refused request.
using FileFolderFn = std::function<QString(const CallContext&)>;

// Methods and providers by ProgID; names match without regard to letter case.
class Registry
{
public:
    void addMethod(const QString& progId, const QString& name, MethodFn fn, bool needsLogin = true);
    void addProvider(const QString& progId, const QString& name, ProviderFn fn);
    void addProvider(const QString& progId, const QString& name, WireProviderFn fn);
    bool hasProgId(const QString& progId) const;
    struct Method
    {
        QString progId, name;
        MethodFn fn;
        bool needsLogin;
    };
    struct Provider
    {
        QString progId, name;
        ProviderFn fn; // one of the two
        WireProviderFn wireFn;
    };
    // Nothing when the ProgID has no such method or provider.
    const Method* method(const QString& progId, const QString& name) const;
    const Provider* provider(const QString& progId, const QString& name) const;
    // A ProgID without a file folder has no file calls.
    void setFileFolder(const QString& progId, FileFolderFn fn);
    const FileFolderFn* fileFolder(const QString& progId) const;

private:
    QList<Method> m_methods;
    QList<Provider> m_providers;
    QHash<QString, FileFolderFn> m_fileFolders;
};

} // namespace server
