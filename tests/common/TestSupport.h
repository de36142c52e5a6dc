#pragma once
// Helpers shared by the tests: the PostgreSQL cluster of the test command, and
// temporary folders.
#include <QtTest>
#include <QProcessEnvironment>
#include <QString>

namespace testsupport {

// The cluster's URL (postgresql://user:pass@127.0.0.1:port/db), empty when none.
inline QString pgUrl()
{
    return qEnvironmentVariable("ZALMOR_TEST_PG");
}

// Under the test command a missing cluster is a failure, run by hand it skips.
#define ZALMOR_REQUIRE_PG()                                                                                  \
    do {                                                                                                     \
        if (testsupport::pgUrl().isEmpty()) {                                                                \
            if (qEnvironmentVariableIsSet("ZALMOR_REQUIRE_PG"))                                              \
                QFAIL("ZALMOR_TEST_PG no está definido: el clúster PostgreSQL de pruebas no arrancó");      \
            QSKIP("Sin PostgreSQL: defina ZALMOR_TEST_PG (./make.sh with-pg ...) para esta prueba");        \
        }                                                                                                    \
    } while (0)

} // namespace testsupport
