/*
 * Keeps methods, providers and file folders under lower-case names and lowers the asked name as
 * well, so both sides must go on doing so. Lookups scan in order of registration: of two entries
 * with one name the first answers, while a second file folder replaces the first. The pointers
 * returned point into the containers, and a later registration may move what they point to.
 */
#include "server/Registry.h"

namespace server {

void Registry::addMethod(const QString& progId, const QString& name, MethodFn fn, bool needsLogin)
{
    m_methods.append({progId.toLower(), name.toLower(), std::move(fn), needsLogin});
}

void Registry::addProvider(const QString& progId, const QString& name, ProviderFn fn)
{
    m_providers.append({progId.toLower(), name.toLower(), std::move(fn)});
}

void Registry::addProvider(const QString& progId, const QString& name, ResultProviderFn fn)
{
    // The lambda takes four arguments, which selects the ProviderFn overload; this call does not
    // come back here.
    addProvider(progId, name,
                [fn = std::move(fn)](CallContext& ctx, const QString& text, const QList<data::ProviderParam>& params,
                                     ProviderReply& reply) {
                    const data::ProviderResult result = fn(ctx, text, params);
                    reply.setFields(result.fields);
                    for (const QList<rtl::Variant>& row : result.rows) {
                        // With existsOnly the first row passes at count 0 and the loop ends before
                        // the second, at count 1.
                        if (reply.enough())
                            break;
                        reply.addRow(row);
                    }
                });
}

bool Registry::hasProgId(const QString& progId) const
{
    const QString p = progId.toLower();
    for (const auto& m : m_methods)
        if (m.progId == p)
            return true;
    for (const auto& m : m_providers)
        if (m.progId == p)
            return true;
    return false;
}

const Registry::Method* Registry::method(const QString& progId, const QString& name) const
{
    for (const auto& m : m_methods)
        if (m.progId == progId.toLower() && m.name == name.toLower())
            return &m;
    return nullptr;
}

const Registry::Provider* Registry::provider(const QString& progId, const QString& name) const
{
    for (const auto& m : m_providers)
        if (m.progId == progId.toLower() && m.name == name.toLower())
            return &m;
    return nullptr;
}

void Registry::setFileFolder(const QString& progId, FileFolderFn fn)
{
    m_fileFolders.insert(progId.toLower(), std::move(fn));
}

const FileFolderFn* Registry::fileFolder(const QString& progId) const
{
    auto it = m_fileFolders.constFind(progId.toLower());
    return it == m_fileFolders.constEnd() ? nullptr : &*it;
}

} // namespace server
