// The embedded default: after installEmbeddedServer() the first "local" connection
// creates $ZALMOR_HOME/zalmor.db with its schema and reaches a server on it.
#include "remote/DCOMConnection.h"
#include "server/auth/Backend.h"
#include "server/service/EmbeddedServer.h"
#include <QTemporaryDir>
#include <QtTest>

using rtl::Variant;

class TstEmbedded : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Gives 0 for an accepted login; a refusal gives another number and leaves its text in error.
    static qint32 login(remote::TDCOMConnection& c, const QString& password, QString* error)
    {
        Variant answer = Variant(QList<Variant>{});
        const Variant request(QList<Variant>{Variant("LOCAL"), Variant("luis"), Variant(password), Variant("U"),
                                             Variant(qint32(3)), Variant("ZNmItzor"), Variant(""), Variant("COM"),
                                             Variant("N")});
        return c.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, *error).toInt32();
    }

private slots:
    // A home that cannot hold the database fails the connection with a clear text.
    void unusableHome()
    {
        QVERIFY(m_dir.isValid());
        // A plain file stands where a folder is needed, so archivo/zalmor cannot be made even by a
        // user whom permissions would not stop.
        QFile blocker(m_dir.filePath("archivo"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("ZALMOR_HOME", m_dir.filePath("archivo/zalmor").toUtf8());
        server::installEmbeddedServer();
        remote::TDCOMConnection c;
        c.setServerName(server::kClassicProgId);
        try {
            c.Open();
            QFAIL("la conexión local debía fallar");
        } catch (const remote::EOleException& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("No se pudo iniciar el servidor de aplicaciones local")),
                     qPrintable(e.message()));
        }
        QVERIFY(!c.Connected());
    }

    void firstUseCreatesTheDatabase()
    {
        const QString home = m_dir.filePath("casa/zalmor");
        qputenv("ZALMOR_HOME", home.toUtf8());
        server::installEmbeddedServer(); // already installed: does nothing
        QVERIFY(remote::hasInProcessChannelProvider());
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/zalmor.db"))); // not before the first connection

        for (const QString& computer : {QString(), QStringLiteral("local"), QStringLiteral("LOCAL")}) {
            remote::TDCOMConnection c;
            c.setComputerName(computer);
            c.setServerName(server::kClassicProgId);
            QString error;
            QVERIFY(login(c, QStringLiteral("nadie"), &error) != 0);
            QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
            QVERIFY(QFileInfo::exists(home + QStringLiteral("/zalmor.db")));
        }

        // A user added to the same file, as znmitzor-server --add-user does, logs in.
        const auto backend = server::Backend::open(QStringLiteral("sqlite:") + home + QStringLiteral("/zalmor.db"),
                                                   m_dir.filePath("x"));
        backend->seedDemo(); // the login names a company, which must exist
        backend->addUser(QStringLiteral("luis"), QStringLiteral("secreta"), {}, true, QString());
        remote::TDCOMConnection c;
        c.setServerName(server::kClassicProgId);
        QString error;
        QCOMPARE(login(c, QStringLiteral("secreta"), &error), 0);
        QCOMPARE(c.AppServer().Call(QStringLiteral("buscarfechaservidor")).type(), rtl::VarType::Date);
    }
};

QTEST_GUILESS_MAIN(TstEmbedded)
#include "tst_embedded.moc"
