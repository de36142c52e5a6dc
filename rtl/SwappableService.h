#pragma once
// A process-wide service that a program or a test may swap for another: until one is
// set, a default instance of Default serves. The service set is not owned; nullptr goes
// back to the default. Setting and reading are safe from any thread; the one who sets
// a service keeps it alive for as long as it is set.
#include <atomic>

namespace rtl {

template <typename Interface, typename Default> class SwappableService
{
public:
    Interface& get()
    {
        Interface* s = m_current.load();
        return s ? *s : defaultService();
    }
    void set(Interface* service) { m_current.store(service); }
    // Sets service and answers the one set before (nullptr for the default).
    Interface* exchange(Interface* service) { return m_current.exchange(service); }

private:
    static Interface& defaultService()
    {
        static Default instance;
        return instance;
    }

    std::atomic<Interface*> m_current{nullptr};
};

} // namespace rtl
