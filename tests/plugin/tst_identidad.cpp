// The server identity the loaded module hands out when the settings file's [CNmItzor]
// values have the wrong form: the defaults, and one line on standard error for each.
// A process of its own: the identity is read once per process.
#include "host/PluginApi.h"
#include "host/WideStrings.h"
#include "process/Identidad.h"
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <dlfcn.h>
#include <unistd.h>

namespace {

QString leerW(const char* nombre)
{
    void* handle = dlopen(CNMITZOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qFatal("no se pudo cargar el módulo: %s", dlerror());
    auto fn = reinterpret_cast<GetServerTextWFn>(dlsym(handle, nombre));
    if (!fn)
        qFatal("falta el punto de entrada %s", nombre);
    const char16_t* texto = nullptr;
    fn(&texto);
    return host::PWideCharToQString(texto);
}

} // namespace

class TstIdentidad : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void malformedValuesGiveTheDefaults()
    {
        qputenv("ZALMOR_HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Version")));
        QFile ini(m_home.filePath(QStringLiteral("Version/Textos.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // No braces; a class id in lower case, which the registry reads as well; a
        // token in upper case.
        ini.write("[CNmItzor]\r\n"
                  "ServerGUID=11111111-2222-3333-4444-555555555555\r\n"
                  "ServerGUIDNet={0d1e2f3a-4b5c-6d7e-8f90-a1b2c3d4e5f6}\r\n"
                  "PublicKeyToken=00112233AABBCCDD\r\n");
        ini.close();

        QTemporaryFile salida;
        QVERIFY(salida.open());
        const int copia = ::dup(STDERR_FILENO);
        QVERIFY(copia >= 0);
        ::dup2(salida.handle(), STDERR_FILENO);
        QStringList leidos;
        for (int vez = 0; vez < 2; ++vez)
            leidos << leerW("getServerGuidNetW") << leerW("getServerPublicTW")
                   << QString::fromStdU16String(IdentidadServidor().guid);
        ::dup2(copia, STDERR_FILENO);
        ::close(copia);

        const QStringList esperados{QStringLiteral("{0d1e2f3a-4b5c-6d7e-8f90-a1b2c3d4e5f6}"),
                                    QStringLiteral("3f8a61c2d94e07b5"),
                                    QStringLiteral("{5E2B7C14-8A3D-4F61-9B0E-C47D21A6F853}")};
        QCOMPARE(leidos, esperados + esperados);
        salida.seek(0);
        const QStringList lineas = QString::fromLocal8Bit(salida.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lineas.size(), 2);
        QVERIFY2(lineas[0].contains(QStringLiteral("ServerGUID ")) && lineas[0].contains(QStringLiteral("por omisión")),
                 qPrintable(lineas[0]));
        QVERIFY2(lineas[1].contains(QStringLiteral("PublicKeyToken")), qPrintable(lineas[1]));
    }
};

QTEST_MAIN(TstIdentidad)
#include "tst_identidad.moc"
