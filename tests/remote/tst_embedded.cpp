// The embedded default: the first installEmbeddedServer() creates $ZALMOR_HOME/zalmor.db
// with its schema and makes "local" connections reach it.
#include "remote/DCOMConnection.h"
#include "server/Backend.h"
#include "server/EmbeddedServer.h"
#include <QTemporaryDir>
#include <QtTest>

using rtl::Variant;

class TstEmbedded : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static qint32 login(remote::TDCOMConnection& c, const QString& password, QString* error)
    {
        Variant answer = Variant(QList<Variant>{});
        const Variant request(QList<Variant>{Variant("LOCAL"), Variant("luis"), Variant(password), Variant("U"),
                                             Variant(qint32(3)), Variant("ZNmItzor"), Variant(""), Variant("COM"),
                                             Variant("N")});
        return c.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, *error).toInt32();
    }

private slots:
    void firstUseCreatesTheDatabase()
    {
        QVERIFY(m_dir.isValid());
        const QString home = m_dir.filePath("casa/zalmor");
        qputenv("ZALMOR_HOME", home.toUtf8());
        QVERIFY(!remote::hasInProcessChannelProvider());
        server::installEmbeddedServer();
        server::installEmbeddedServer(); // the second does nothing
        QVERIFY(remote::hasInProcessChannelProvider());
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/zalmor.db")));

        for (const QString& computer : {QString(), QStringLiteral("local"), QStringLiteral("LOCAL")}) {
            remote::TDCOMConnection c;
            c.setComputerName(computer);
            c.setServerName(server::kClassicProgId);
            QString error;
            QVERIFY(login(c, QStringLiteral("nadie"), &error) != 0);
            QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
        }

        // A user added to the same file, as znmitzor-server --add-user does, logs in.
        server::Backend::open(QStringLiteral("sqlite:") + home + QStringLiteral("/zalmor.db"), m_dir.filePath("x"))
            ->addUser(QStringLiteral("luis"), QStringLiteral("secreta"), {}, true, QString());
        remote::TDCOMConnection c;
        c.setServerName(server::kClassicProgId);
        QString error;
        QCOMPARE(login(c, QStringLiteral("secreta"), &error), 0);
        QCOMPARE(c.AppServer().Call(QStringLiteral("buscarfechaservidor")).type(), rtl::VarType::Date);
    }
};

QTEST_GUILESS_MAIN(TstEmbedded)
#include "tst_embedded.moc"
