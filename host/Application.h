#pragma once
// The host's application object: owner of the module instances, keeper of the current
// company code in Tag, and the place where application-level components are found by
// name (a component's name is its objectName).
#include "host/HostExport.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace host {

class ZHOST_EXPORT TApplication : public QObject
{
    Q_OBJECT
public:
    // The first one created becomes the process-wide instance.
    explicit TApplication(QObject* parent = nullptr);
    // Frees the components it still owns, newest first.
    ~TApplication() override;

    // The company code chosen in the process form.
    qint32 Tag = 0;

    QString Title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // Takes ownership: the component is freed with the application unless freed before.
    // Widgets keep their own parent (they are embedded elsewhere); other objects become
    // children of the application.
    void InsertComponent(QObject* component);
    void RemoveComponent(QObject* component);
    // An owned component by name, without regard to letter case; nullptr when absent.
    QObject* FindComponent(const QString& name) const;
    int ComponentCount() const;

private:
    QString m_title;
    QList<QPointer<QObject>> m_components;
};

// The process-wide application object; created on first use when the program made none.
ZHOST_EXPORT TApplication* Application();

} // namespace host
