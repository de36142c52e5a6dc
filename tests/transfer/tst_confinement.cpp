// The server's answer to transfer requests: every path stays inside the caller's folder.
#include "TransferTestSupport.h"
#include "transfer/ServerTransfer.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using rtl::Variant;

Q_DECLARE_METATYPE(rtl::Variant)
using namespace transfertest;

namespace {

// Every entry under `root` with its kind, link target or content.
QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        QString line = path.mid(root.size());
        if (fi.isSymLink())
            line += QStringLiteral(" -> ") + fi.symLinkTarget();
        else if (fi.isDir())
            line += QStringLiteral("/");
        else
            line += QStringLiteral(" = ") + QString::fromLatin1(readFile(path).toHex());
        out.append(line);
    }
    out.sort();
    return out;
}

} // namespace

class TstConfinement : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refused_data();
    void refused();
    void allowed();
    void folderCreatedOnDemand();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root, m_ana, m_beto;
};

void TstConfinement::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    m_root = QFileInfo(m_tmp->path()).canonicalFilePath();
    m_ana = m_root + QStringLiteral("/ana");
    m_beto = m_root + QStringLiteral("/beto");
    QVERIFY(QDir().mkpath(m_ana + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(m_beto));
    writeFile(m_ana + QStringLiteral("/sub/a.txt"), "de ana");
    writeFile(m_beto + QStringLiteral("/secreto.txt"), "de beto");
    writeFile(m_root + QStringLiteral("/fuera.txt"), "fuera");
    QVERIFY(QFile::link(m_root, m_ana + QStringLiteral("/salida")));
    QVERIFY(QFile::link(m_beto, m_ana + QStringLiteral("/hacia-beto")));
    QVERIFY(QFile::link(m_beto + QStringLiteral("/secreto.txt"), m_ana + QStringLiteral("/enlace.txt")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/nuevo.txt"), m_ana + QStringLiteral("/roto")));
    QVERIFY(QFile::link(m_ana + QStringLiteral("/sub"), m_ana + QStringLiteral("/dentro")));
    QVERIFY(QFile::link(m_ana, m_ana + QStringLiteral("/yo")));
}

void TstConfinement::refused_data()
{
    QTest::addColumn<QList<Variant>>("request"); // "@" stands for the root of every user folder
    QTest::addColumn<QString>("errorPart");
    const QString outside = QStringLiteral("queda fuera de la carpeta del usuario");
    const QString dotdot = QStringLiteral("no puede contener '..'");
    const QByteArray c("x");

    QTest::newRow("get: parent folder") << QList<Variant>{"GetFile", "..\\fuera.txt"} << dotdot;
    QTest::newRow("get: .. inside a longer path") << QList<Variant>{"GetFile", "sub/../../beto/secreto.txt"} << dotdot;
    QTest::newRow("get: absolute elsewhere") << QList<Variant>{"GetFile", "/etc/passwd"} << outside;
    QTest::newRow("get: another user's file") << QList<Variant>{"GetFile", "@/beto/secreto.txt"} << outside;
    QTest::newRow("get: drive letter") << QList<Variant>{"GetFile", "C:\\Windows\\win.ini"} << outside;
    QTest::newRow("get: link to another user") << QList<Variant>{"GetFile", "hacia-beto\\secreto.txt"} << outside;
    QTest::newRow("get: link to a file outside") << QList<Variant>{"GetFile", "enlace.txt"} << outside;
    QTest::newRow("get: link to the root") << QList<Variant>{"GetFile", "salida/fuera.txt"} << outside;
    QTest::newRow("list: link out") << QList<Variant>{"GetFileList", " salida\\ "} << outside;
    QTest::newRow("list: the root") << QList<Variant>{"GetFileList", "@"} << outside;
    QTest::newRow("list: another user") << QList<Variant>{"GetFileList", "@/beto"} << outside;
    QTest::newRow("put: parent folder") << QList<Variant>{"PutFile", "x.txt", "..\\x.txt", c} << dotdot;
    QTest::newRow("put: absolute elsewhere") << QList<Variant>{"PutFile", "x.txt", "/tmp/x.txt", c} << outside;
    QTest::newRow("put: through a link out") << QList<Variant>{"PutFile", "x", "enlace.txt", c} << outside;
    QTest::newRow("put: through a dangling link")
        << QList<Variant>{"PutFile", "x", "roto", c} << "enlace simbólico roto";
    QTest::newRow("put: name is ..") << QList<Variant>{"PutFile", "..", "", c} << dotdot;
    QTest::newRow("delete file: another user") << QList<Variant>{"DeleteServerFile", "@/beto/secreto.txt"} << outside;
    QTest::newRow("delete file: parent") << QList<Variant>{"DeleteServerFile", "..\\fuera.txt"} << dotdot;
    QTest::newRow("delete file: link out") << QList<Variant>{"DeleteServerFile", "enlace.txt"} << outside;
    QTest::newRow("delete dir: the folder itself") << QList<Variant>{"DeleteServerDir", "."} << "carpeta propia";
    QTest::newRow("delete dir: the folder by path") << QList<Variant>{"DeleteServerDir", "@/ana/"} << "carpeta propia";
    QTest::newRow("delete dir: link to the folder") << QList<Variant>{"DeleteServerDir", "yo"} << "carpeta propia";
    QTest::newRow("delete dir: another user") << QList<Variant>{"DeleteServerDir", "@/beto"} << outside;
    QTest::newRow("delete dir: link to another user") << QList<Variant>{"DeleteServerDir", "hacia-beto"} << outside;
    QTest::newRow("delete dir: the root") << QList<Variant>{"DeleteServerDir", "@"} << outside;
    // A control character anywhere, before the folder operations trim their blanks: a NUL
    // would end the name the system sees after a link's name had been checked.
    const QString control = QStringLiteral("carácter de control");
    const QString nul(QChar(0));
    QTest::newRow("get: NUL after a link out") << QList<Variant>{"GetFile", "enlace.txt" + nul} << control;
    QTest::newRow("get: NUL inside") << QList<Variant>{"GetFile", "sub" + nul + "/a.txt"} << control;
    QTest::newRow("put: NUL after a link out") << QList<Variant>{"PutFile", "x", "enlace.txt" + nul, c} << control;
    QTest::newRow("put: line break in the name") << QList<Variant>{"PutFile", "a\nb.txt", "", c} << control;
    QTest::newRow("list: trailing NUL") << QList<Variant>{"GetFileList", "sub" + nul} << control;
    QTest::newRow("delete file: escape") << QList<Variant>{"DeleteServerFile", "sub/a\x1b.txt"} << control;
    QTest::newRow("delete dir: trailing NUL") << QList<Variant>{"DeleteServerDir", "sub" + nul} << control;
    QTest::newRow("delete dir: C1 control")
        << QList<Variant>{"DeleteServerDir", QString("s") + QChar(0x85) + "ub"} << control;
    const QString notText = QStringLiteral("no indica como texto");
    QTest::newRow("delete dir: null") << QList<Variant>{"DeleteServerDir", Variant::Null()} << notText;
    QTest::newRow("delete dir: bytes") << QList<Variant>{"DeleteServerDir", QByteArray("sub")} << notText;
    QTest::newRow("delete dir: no folder") << QList<Variant>{"DeleteServerDir"} << notText;
    QTest::newRow("unknown operation") << QList<Variant>{"Borrar", "sub"} << "Operación no soportada: Borrar";
    QTest::newRow("operation names match exactly")
        << QList<Variant>{"getfile", "sub/a.txt"} << "Operación no soportada: getfile";
    QTest::newRow("no operation") << QList<Variant>{} << "no es válida";
}

void TstConfinement::refused()
{
    QFETCH(QList<Variant>, request);
    QFETCH(QString, errorPart);
    for (Variant& v : request) {
        if (v.isString())
            v = Variant(v.toString().replace(QLatin1Char('@'), m_root));
    }
    const QStringList before = snapshot(m_root);
    Variant response;
    QCOMPARE(transfer::answerTransfer(Variant(request), response, m_ana), 1);
    QCOMPARE(response.arrayCount(), 1);
    QVERIFY2(response.at(0).toString().contains(errorPart), qPrintable(response.at(0).toString()));
    QTest::qWait(100); // a removal started by mistake would show by now
    QCOMPARE(snapshot(m_root), before);
}

void TstConfinement::allowed()
{
    Variant response;
    // Relative paths with backslashes are taken inside the folder; links inside it are fine.
    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFile", "sub\\a.txt"}), response, m_ana), 0);
    QCOMPARE(response.arrayCount(), 2);
    QCOMPARE(response.at(0).toString(), QString());
    QCOMPARE(response.at(1).toByteArray(), QByteArray("de ana"));
    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFile", m_ana + "/dentro/a.txt"}), response, m_ana), 0);
    QCOMPARE(response.at(1).toByteArray(), QByteArray("de ana"));

    // "PutFile" stores under the destination's name directly in the caller's folder.
    QCOMPARE(transfer::answerTransfer(
                 Variant(QList<Variant>{"PutFile", "local.txt", "Salida\\Lote\\n.txt", QByteArray("nuevo")}), response,
                 m_ana),
             0);
    QCOMPARE(response.arrayCount(), 1);
    QCOMPARE(readFile(m_ana + "/n.txt"), QByteArray("nuevo"));

    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFileList", "sub\\"}), response, m_ana), 0);
    QCOMPARE(response.at(1).toString(), m_ana + "/sub/a.txt\r\n");

    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"DeleteServerFile", "otra\\n.txt"}), response, m_ana), 0);
    QVERIFY(!QFileInfo::exists(m_ana + "/n.txt"));

    // Handler failures come back in element 0.
    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFile", "no.txt"}), response, m_ana), 1);
    QCOMPARE(response.arrayCount(), 1);
    QCOMPARE(response.at(0).toString(), QStringLiteral("No existe el archivo especificado"));
    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFile"}), response, m_ana), 1);
    QVERIFY(!response.at(0).toString().isEmpty());

    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"DeleteServerDir", "sub\\"}), response, m_ana), 0);
    QVERIFY(waitFor([&] { return !QFileInfo::exists(m_ana + "/sub"); }));
    QVERIFY(QFileInfo::exists(m_beto + "/secreto.txt"));
}

void TstConfinement::folderCreatedOnDemand()
{
    const QString carla = m_root + QStringLiteral("/carla");
    Variant response;
    QCOMPARE(transfer::answerTransfer(Variant(QList<Variant>{"GetFileList", "."}), response, carla), 0);
    QCOMPARE(response.at(1).toString(), QString());
    QVERIFY(QFileInfo(carla).isDir());
}

QTEST_GUILESS_MAIN(TstConfinement)
#include "tst_confinement.moc"
