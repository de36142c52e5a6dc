#include "rtl/SwappableService.h"
#include <QtTest>

namespace {

struct IGreeter
{
    virtual ~IGreeter() = default;
    virtual QString greet() const = 0;
};

struct DefaultGreeter : IGreeter
{
    QString greet() const override { return QStringLiteral("por omisión"); }
};

struct NamedGreeter : IGreeter
{
    explicit NamedGreeter(const QString& name) : m_name(name) {}
    QString greet() const override { return m_name; }
    QString m_name;
};

} // namespace

class TstSwappableService : public QObject
{
    Q_OBJECT
private slots:
    // The default serves until a service is set and again after nullptr; a service set
    // in turn hands back the one before, so nested scopes restore the outer one.
    void swapsAndRestores()
    {
        rtl::SwappableService<IGreeter, DefaultGreeter> service;
        IGreeter& byDefault = service.get();
        QCOMPARE(byDefault.greet(), QStringLiteral("por omisión"));
        QCOMPARE(&service.get(), &byDefault); // one default, not a new one per call

        NamedGreeter outer(QStringLiteral("exterior")), inner(QStringLiteral("interior"));
        QCOMPARE(service.exchange(&outer), nullptr);
        QCOMPARE(service.get().greet(), QStringLiteral("exterior"));
        IGreeter* previous = service.exchange(&inner);
        QCOMPARE(previous, static_cast<IGreeter*>(&outer));
        QCOMPARE(service.get().greet(), QStringLiteral("interior"));
        service.set(previous);
        QCOMPARE(service.get().greet(), QStringLiteral("exterior"));

        service.set(nullptr);
        QCOMPARE(&service.get(), &byDefault);
    }
};

QTEST_GUILESS_MAIN(TstSwappableService)
#include "tst_swappableservice.moc"
