/*
 * Keeps one registered application object and a list of weak pointers to the components handed to
 * it. The first object constructed claims the global slot by compare-and-swap and gives it up when
 * destroyed. Because the entries are QPointers, a component freed elsewhere turns null in place,
 * and lookup and counting skip it.
 */
#include "host/Application.h"
#include <QCoreApplication>
#include <QWidget>
#include <atomic>

namespace host {

namespace {
std::atomic<TApplication*> g_application{nullptr};
} // namespace

TApplication::TApplication(QObject* parent) : QObject(parent), m_title(QStringLiteral("Zalmor"))
{
    setObjectName(QStringLiteral("Application"));
    TApplication* expected = nullptr;
    g_application.compare_exchange_strong(expected, this);
}

TApplication::~TApplication()
{
    // Entries freed elsewhere are null, and deleting null does nothing. Leaving non-widgets to
    // QObject's own child cleanup would lose the newest-first order.
    for (qsizetype i = m_components.size() - 1; i >= 0; --i)
        delete m_components[i].data();
    m_components.clear();
    // Clears the slot only if this object holds it; destroying a second instance leaves the first
    // registered.
    TApplication* expected = this;
    g_application.compare_exchange_strong(expected, nullptr);
}

void TApplication::InsertComponent(QObject* component)
{
    if (!component || m_components.contains(component))
        return;
    m_components.append(component);
    // A QWidget cannot take a non-widget parent, so widgets are tracked by the list alone.
    if (!component->isWidgetType())
        component->setParent(this);
}

void TApplication::RemoveComponent(QObject* component)
{
    m_components.removeAll(component);
    if (component && component->parent() == this)
        component->setParent(nullptr);
}

QObject* TApplication::FindComponent(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const QPointer<QObject>& c : m_components)
        if (c && c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c.data();
    return nullptr;
}

int TApplication::ComponentCount() const
{
    int n = 0;
    for (const QPointer<QObject>& c : m_components)
        if (c)
            ++n;
    return n;
}

TApplication* Application()
{
    if (!g_application.load())
        new TApplication(QCoreApplication::instance()); // registers itself
    return g_application.load();
}

} // namespace host
