#pragma once
// How methods and providers are registered by ProgID and found by the service.
#include "data/ProviderClient.h"
#include "server/CallContext.h"
#include "server/ProviderReply.h"
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace server {

// args arrive in wire order and are changed in place (by-reference arguments).
using MethodFn = std::function<rtl::Variant(CallContext&, QList<rtl::Variant>& args)>;
// A provider writes its fields and then each row into the reply as it reads them, so a
// result of any size passes through in chunks.
using ProviderFn = std::function<void(CallContext&, const QString& commandText,
                                      const QList<data::ProviderParam>& params, ProviderReply& reply)>;
// A provider whose whole result is small enough to return at once.
using ResultProviderFn = std::function<data::ProviderResult(CallContext&, const QString& commandText,
                                                            const QList<data::ProviderParam>& params)>;
// The folder the file calls (ReadFile, WriteFile) of a caller work in; may raise
// rtl::Exception, answered in-band like a refused request.
using FileFolderFn = std::function<QString(const CallContext&)>;

// Methods and providers by ProgID; names match without regard to letter case.
class Registry
{
public:
    void addMethod(const QString& progId, const QString& name, MethodFn fn, bool needsLogin = true);
    void addProvider(const QString& progId, const QString& name, ProviderFn fn);
    void addProvider(const QString& progId, const QString& name, ResultProviderFn fn);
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
        ProviderFn fn;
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
