// The client operations against the real application server, over TCP and in process.
#include "TransferTestSupport.h"
#include "remote/DCOMConnection.h"
#include "remote/FileStream.h"
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/AtomicFile.h"
#include "tests/common/ServerTestEnv.h"
#include "tests/common/TestSupport.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using rtl::Variant;
using namespace transfertest;

namespace {

// Returns the server's login code, 0 meaning accepted. The text of a refusal is printed as a
// warning here, so a test that checks just the code still shows the reason in its log.
qint32 login(remote::TDCOMConnection& c, const QString& user, const QString& password)
{
    QString error;
    const qint32 r = servertest::login(c, user, password, 1, nullptr, &error);
    if (r != 0)
        qWarning("ProgramLogin: %s", qPrintable(error));
    return r;
}

} // namespace

// One server serves the tests from first to last, except unusualAnswers, which starts its own.
// Files left in a user's folder therefore carry over from one row or test to the next: a new test
// should pick names of its own, or clear what a later row expects to be absent.
class TstRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    // A test that calls connect() needs a data function that declares the `tcp` column, because
    // connect() fetches it from the current row.
    void serverErrors_data() { transports(); }
    void serverErrors();
    void confinement_data() { transports(); }
    void confinement();
    void malformedPaths_data() { transports(); }
    void malformedPaths();
    void fileInUse_data() { transports(); }
    void fileInUse();
    void downloadFolder_data();
    void downloadFolder();
    void downloadEdgeCases_data() { transports(); }
    void downloadEdgeCases();
    void fullDiskKeepsOldFiles_data() { transports(); }
    void fullDiskKeepsOldFiles();
    void downloadKeepsAFolderWithAFifo_data() { transports(); }
    void downloadKeepsAFolderWithAFifo();
    void removalRacesAnUpload_data();
    void removalRacesAnUpload();
    void downloadRemovesAbandonedTemporaries_data() { transports(); }
    void downloadRemovesAbandonedTemporaries();
    void unusualAnswers();
    void throughTheBridge();

private:
    void transports();
    // A connection of `user` over the transport of the current row.
    std::unique_ptr<remote::TDCOMConnection> connect(const QString& user = QStringLiteral("ana"));
    // Gives the user's folder as a path on this machine, so a test can plant files or inspect
    // results directly, without relying on the client call it is checking.
    QString folderOf(const QString& user) { return m_server->backend->userFolder(user); }

    // Set by initTestCase and null again after cleanupTestCase, so folderOf() and connect() can be
    // used only between the two.
    std::unique_ptr<servertest::SharedServer> m_server;
};

void TstRemote::initTestCase()
{
    server::ServerOptions options;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The address to
    // connect to must then be read back from listenAddress().
    options.listen = QStringLiteral("127.0.0.1:0");
    options.bridgeAnyTarget = true; // the client's own in-process server
    // The passwords follow a pattern that connect() rebuilds as "clave de " plus the user name. A
    // user added here with any other password could not log in through it.
    m_server = std::make_unique<servertest::SharedServer>(
        QList<servertest::User>{{"ana", "clave de ana", {}, true, ""}, {"beto", "clave de beto", {}, true, ""}},
        options);
}

void TstRemote::cleanupTestCase()
{
    m_server.reset();
}

// Supplies two rows that differ in the `tcp` flag alone, so the same test body must give the same
// results over a socket and in process.
void TstRemote::transports()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("in-process") << false;
}

// Picks the transport from the row: the server's listening address for tcp, the name "local"
// otherwise. A refused login gives null instead of failing the test here, so callers must check
// the pointer before using it.
std::unique_ptr<remote::TDCOMConnection> TstRemote::connect(const QString& user)
{
    QFETCH(bool, tcp);
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(tcp ? m_server->host->listenAddress() : QStringLiteral("local"));
    c->setServerName(server::kClassicProgId);
    c->Open();
    if (login(*c, user, QStringLiteral("clave de ") + user) != 0)
        return nullptr;
    return c;
}

// Crosses both transports with sizes chosen around the transfer chunk: no data, less than a chunk,
// exactly one, one byte over, and many. A file of kFileChunkBytes + 1 needs a second chunk
// carrying a single byte, which a loop that stops one step early would lose.
void TstRemote::roundTrip_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("content");
    for (bool tcp : {true, false}) {
        const char* t = tcp ? "tcp" : "in-process";
        QTest::addRow("%s: empty", t) << tcp << QByteArray();
        // A lone 0xE9 byte is not valid UTF-8, so content that passed through a text conversion on
        // the way would come back changed.
        QTest::addRow("%s: one byte", t) << tcp << QByteArray("\xE9", 1);
        QTest::addRow("%s: small", t) << tcp << QByteArray("línea 1\r\nlínea 2\r\n");
        QTest::addRow("%s: exactly one chunk", t) << tcp << everyByte(remote::kFileChunkBytes);
        QTest::addRow("%s: one chunk and one byte", t) << tcp << everyByte(remote::kFileChunkBytes + 1);
        QTest::addRow("%s: 5 MiB of every byte value", t) << tcp << everyByte(5 * 1024 * 1024);
    }
}

void TstRemote::roundTrip()
{
    QFETCH(QByteArray, content);
    auto c = connect();
    QVERIFY(c);
    QTemporaryDir local;
    const QString sent = local.filePath(QStringLiteral("envío.bin"));
    writeFile(sent, content);

    // The marker text shows which calls write to `error`: a successful upload or deletion leaves
    // it as it was, while a successful download clears it.
    QString error = QStringLiteral("previo");
    // The folder part of the remote name is dropped: "Lote\recibido.bin" is stored as recibido.bin
    // directly in the user's folder.
    QVERIFY(TvxDCOMFileTransfer::SendFileToServer(sent, QStringLiteral("Lote\\recibido.bin"), *c, error));
    QCOMPARE(error, QStringLiteral("previo"));
    const QString onServer = folderOf(QStringLiteral("ana")) + QStringLiteral("/recibido.bin");
    QCOMPARE(readFile(onServer), content);

    const QString back = local.filePath(QStringLiteral("vuelta.bin"));
    const bool got = TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("recibido.bin"), back, *c, error);
    // An empty file can be uploaded but not fetched: the download counts having no data as a
    // failure, with its own text, and creates no local file.
    if (content.isEmpty()) {
        QVERIFY(!got);
        QCOMPARE(error, QStringLiteral("El archivo no tiene datos"));
        QVERIFY(!QFileInfo::exists(back));
    } else {
        QVERIFY(got);
        QCOMPARE(error, QString());
        QCOMPARE(readFile(back), content);
    }

    error = QStringLiteral("previo");
    // The absolute server path is accepted because it lies inside ana's own folder. The file must
    // be gone when the call returns, unlike a folder, whose removal the other tests have to wait
    // for.
    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(onServer, *c, error));
    QCOMPARE(error, QStringLiteral("previo"));
    QVERIFY(!QFileInfo::exists(onServer));
}

void TstRemote::serverErrors()
{
    auto c = connect();
    QVERIFY(c);
    QTemporaryDir local;
    QString error;
    const QString dest = local.filePath(QStringLiteral("x.bin"));
    QVERIFY(!TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("no-existe.bin"), dest, *c, error));
    QCOMPARE(error, QStringLiteral("No existe el archivo especificado"));
    QVERIFY(!QFileInfo::exists(dest));

    // The returned list is empty both for a missing folder and for a folder without files, so
    // `error` is what tells the two apart.
    QCOMPARE(TvxDCOMFileTransfer::GetFileListFromServer(QStringLiteral("no-existe"), *c, error), QString());
    QCOMPARE(error, QStringLiteral("No existe el directorio especificado en el servidor"));

    // Deleting something that does not exist counts as done: both calls succeed and leave the text
    // alone.
    error = QStringLiteral("previo");
    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("no-existe.bin"), *c, error));
    QVERIFY(TvxDCOMFileTransfer::DeleteServerDir(QStringLiteral("no-existe"), *c, error));
    QCOMPARE(error, QStringLiteral("previo"));

    // An operation no handler serves, through Generic itself.
    QList<Variant> args{Variant(QList<Variant>{Variant("Renombrar"), Variant("a")}), Variant()};
    // Generic takes the request as a list, operation name first, and fills the second argument
    // with an answer list. A refusal returns 1 and puts its text in item 0 of that answer.
    QCOMPARE(c->AppServer().Invoke(QStringLiteral("Generic"), args).toInt32(), 1);
    QCOMPARE(args.at(1).at(0).toString(), QStringLiteral("Operación no soportada: Renombrar"));

    // Without a login nothing is served.
    remote::TDCOMConnection anonymous;
    // Taking the address from the logged-in connection keeps this one on the same transport as the
    // row. The refusal arrives as an exception, not as an empty result with a text.
    anonymous.setComputerName(c->ComputerName());
    anonymous.setServerName(server::kClassicProgId);
    QVERIFY_THROWS_EXCEPTION(remote::EOleException,
                             TvxDCOMFileTransfer::GetFileListFromServer(QStringLiteral("."), anonymous, error));
}

void TstRemote::confinement()
{
    auto ana = connect(QStringLiteral("ana"));
    auto beto = connect(QStringLiteral("beto"));
    QVERIFY(ana && beto);
    QTemporaryDir local;
    const QString secret = local.filePath(QStringLiteral("secreto.txt"));
    writeFile(secret, "de beto");
    QString error;
    // With an empty remote name the file keeps its local one, so this lands as secreto.txt in
    // beto's folder.
    QVERIFY(TvxDCOMFileTransfer::SendFileToServer(secret, QString(), *beto, error));
    const QString betoFolder = folderOf(QStringLiteral("beto"));
    const QString betoFile = betoFolder + QStringLiteral("/secreto.txt");
    QCOMPARE(readFile(betoFile), QByteArray("de beto"));

    const QString dest = local.filePath(QStringLiteral("robado.txt"));
    // Three ways out of ana's folder: the absolute path of another user's file, a climb with '..'
    // using backslashes and different case, and an absolute system path. The server may object to
    // the location or to the '..', so either text is accepted.
    for (const QString& path : {betoFile, QStringLiteral("..\\BETO\\secreto.txt"), QStringLiteral("/etc/passwd")}) {
        QVERIFY(!TvxDCOMFileTransfer::GetFileFromServer(path, dest, *ana, error));
        QVERIFY2(error.contains(QStringLiteral("fuera de la carpeta")) || error.contains(QStringLiteral("'..'")),
                 qPrintable(error));
        QVERIFY(!QFileInfo::exists(dest));
    }
    QCOMPARE(TvxDCOMFileTransfer::GetFileListFromServer(betoFolder, *ana, error), QString());
    QVERIFY(error.contains(QStringLiteral("fuera de la carpeta")));
    QVERIFY(!TvxDCOMFileTransfer::DeleteServerDir(betoFolder, *ana, error));
    // "." stays inside the permitted area but names the user's whole folder, which must not be
    // removable. The isDir() check further down confirms that it survived.
    QVERIFY(!TvxDCOMFileTransfer::DeleteServerDir(QStringLiteral("."), *ana, error));
    QVERIFY(!TvxDCOMFileTransfer::DeleteServerFile(betoFile, *ana, error));
    // Only the name counts for a deletion: ana's own folder holds no such file.
    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("secreto.txt"), *ana, error));
    // A plain folder part in an upload name is ignored, as roundTrip shows, but one containing
    // '..' is refused outright.
    QVERIFY(!TvxDCOMFileTransfer::SendFileToServer(secret, QStringLiteral("..\\beto\\secreto.txt"), *ana, error));
    // Folder removal goes on after the call returns, so one wrongly started above needs a moment
    // before its effect could be seen.
    QTest::qWait(100);
    QCOMPARE(readFile(betoFile), QByteArray("de beto"));
    QVERIFY(QFileInfo(folderOf(QStringLiteral("ana"))).isDir());

    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("secreto.txt"), *beto, error));
}

// Paths with a control character, and a folder to remove that is not text, are refused
// by the folder and deletion calls too, and nothing is touched.
void TstRemote::malformedPaths()
{
    auto c = connect();
    QVERIFY(c);
    const QString sub = folderOf(QStringLiteral("ana")) + QStringLiteral("/intacta");
    QVERIFY(QDir().mkpath(sub));
    writeFile(sub + QStringLiteral("/a.txt"), "a");
    // QString stores its length, so the NUL travels as a real character. Code that read the path
    // as a C string would stop there and see "intacta", which is an existing folder.
    const QString nul(QChar(0));
    // The first four requests hold a NUL or a CR LF after an otherwise good path. The last two
    // name the folder with a byte array and with Null, values that the QString arguments of the
    // client calls could not express, hence the direct use of Generic.
    const QList<QList<Variant>> requests{
        {Variant("GetFileList"), Variant("intacta" + nul)},
        {Variant("DeleteServerFile"), Variant("intacta/a.txt" + nul)},
        {Variant("DeleteServerDir"), Variant("intacta" + nul)},
        {Variant("DeleteServerDir"), Variant("intacta\r\n")},
        {Variant("DeleteServerDir"), Variant(QByteArray("intacta"))},
        {Variant("DeleteServerDir"), Variant::Null()},
    };
    for (const QList<Variant>& request : requests) {
        QList<Variant> args{Variant(request), Variant()};
        QCOMPARE(c->AppServer().Invoke(QStringLiteral("Generic"), args).toInt32(), 1);
        const QString text = args.at(1).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("carácter de control")) ||
                     text.contains(QStringLiteral("no indica como texto")),
                 qPrintable(text));
    }
    QTest::qWait(100); // a removal started by mistake would show by now
    QCOMPARE(readFile(sub + QStringLiteral("/a.txt")), QByteArray("a"));
    QDir(sub).removeRecursively();
}

void TstRemote::fileInUse()
{
    auto c = connect();
    QVERIFY(c);
    const QString onServer = folderOf(QStringLiteral("ana")) + QStringLiteral("/ocupado.txt");
    writeFile(onServer, "en uso");
    // Declared at function level so that the file stays held through the download, the upload and
    // the deletion below.
    FileHolder holder;
    QVERIFY(holder.start(onServer));

    QTemporaryDir local;
    QString error;
    QVERIFY(!TvxDCOMFileTransfer::GetFileFromServer(onServer, local.filePath(QStringLiteral("o.txt")), *c, error));
    QVERIFY2(error.startsWith(QStringLiteral("Imposible abrir el archivo. ")), qPrintable(error));
    // Has the same name as the held file, so the upload with an empty remote name aims at it. The
    // different content would reveal a replacement in the last check.
    const QString other = local.filePath(QStringLiteral("ocupado.txt"));
    writeFile(other, "otro contenido");
    QVERIFY(!TvxDCOMFileTransfer::SendFileToServer(other, QString(), *c, error));
    QVERIFY(!TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("ocupado.txt"), *c, error));
    QVERIFY(error.startsWith(QStringLiteral("[TvxDCOMFileTransfer.DeleteFileServer]: ")));
    QCOMPARE(readFile(onServer), QByteArray("en uso"));
}

void TstRemote::downloadFolder_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("serverDir"); // relative to ana's folder, or "@" for it absolute
    QTest::addColumn<bool>("keepBase");
    QTest::addColumn<QString>("expected"); // result and local subfolder
    for (bool tcp : {true, false}) {
        const char* t = tcp ? "tcp" : "in-process";
        QTest::addRow("%s: Lote7 keeping its name", t) << tcp << "cierre\\Lote7" << true << "Lote7";
        QTest::addRow("%s: Lote7\\ keeping its name", t) << tcp << "cierre\\Lote7\\" << true << "Lote7";
        QTest::addRow("%s: absolute path keeping its name", t) << tcp << "@/cierre/Lote7" << true << "Lote7";
        // The base name is kept only when the path has something before it: "cierre\Lote7" gives
        // the subfolder "Lote7", while plain "Lote7" gives an empty result and the files go
        // straight into the local folder.
        QTest::addRow("%s: no separator: the local folder itself", t) << tcp << "Lote7" << true << "";
        QTest::addRow("%s: not keeping the name", t) << tcp << "cierre\\Lote7" << false << "";
    }
}

void TstRemote::downloadFolder()
{
    QFETCH(QString, serverDir);
    QFETCH(bool, keepBase);
    QFETCH(QString, expected);
    auto c = connect();
    QVERIFY(c);
    const QString anaFolder = folderOf(QStringLiteral("ana"));
    // The row without a separator needs its folder directly under ana's; the others, the '@' row
    // included, share cierre/Lote7.
    const QString onServer = anaFolder + (serverDir == QLatin1String("Lote7") ? QStringLiteral("/Lote7")
                                                                              : QStringLiteral("/cierre/Lote7"));
    serverDir.replace(QLatin1Char('@'), anaFolder);
    QVERIFY(QDir().mkpath(onServer + QStringLiteral("/sub")));
    writeFile(onServer + QStringLiteral("/a.txt"), "a");
    writeFile(onServer + QStringLiteral("/b.bin"), everyByte(1000));
    // Subfolders are not downloaded, so this file must not appear locally. Its presence does not
    // hold back the removal of the server folder either.
    writeFile(onServer + QStringLiteral("/sub/no-baja.txt"), "s");

    QTemporaryDir local;
    const QString localRoot = local.filePath(QStringLiteral("destino"));
    QCOMPARE(TvxDCOMFileTransfer::DownloadFilesFromServerDir(*c, serverDir, localRoot, true, keepBase), expected);
    const QString localDir = expected.isEmpty() ? localRoot : localRoot + QLatin1Char('/') + expected;
    QCOMPARE(QDir(localDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"a.txt", "b.bin"}));
    QCOMPARE(readFile(localDir + QStringLiteral("/b.bin")), everyByte(1000));
    // Every file arrived, so the server folder goes.
    QVERIFY(waitFor([&] { return !QFileInfo::exists(onServer); }));
    QDir(anaFolder + QStringLiteral("/cierre")).removeRecursively();
}

// Both directions write beside the target and replace it only when complete: a write
// that fails halfway leaves the old file whole and no fragment behind, and the local
// failure reaches the caller as the file layer's error.
void TstRemote::fullDiskKeepsOldFiles()
{
    auto c = connect();
    QVERIFY(c);
    QTemporaryDir local;
    // Well above the 1048576 bytes allowed below, so a write of this content gets about a third of
    // the way before it fails.
    const QByteArray big = everyByte(3000000);
    const QString sent = local.filePath(QStringLiteral("grande.bin"));
    writeFile(sent, big);
    const QString serverFolder = folderOf(QStringLiteral("ana")) + QStringLiteral("/disco");
    QVERIFY(QDir().mkpath(serverFolder));
    const QString onServer = serverFolder + QStringLiteral("/grande.bin");
    writeFile(onServer, "versión anterior");
    const QString back = local.filePath(QStringLiteral("copia.bin"));
    writeFile(back, "copia local anterior");
    // Hidden entries are listed too, so a leftover fragment with a leading dot in its name would
    // also be noticed.
    const auto listing = [](const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };

    QString error;
    {
        // The limit lasts as long as this object. The block ends it before the test writes the big
        // file itself further down.
        testsupport::FileSizeLimit limit(1024 * 1024);
        QVERIFY(!TvxDCOMFileTransfer::SendFileToServer(sent, QStringLiteral("grande.bin"), *c, error));
    }
    QVERIFY2(error.contains(QStringLiteral("demasiado grande")), qPrintable(error));
    QCOMPARE(readFile(onServer), QByteArray("versión anterior"));
    QCOMPARE(listing(serverFolder), QStringList{QStringLiteral("grande.bin")});

    // Planted directly on disk with no limit in force, so that the next block has a file on the
    // server too large for the limited local write.
    writeFile(onServer, big);
    {
        testsupport::FileSizeLimit limit(1024 * 1024);
        try {
            TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("disco/grande.bin"), back, *c, error);
            QFAIL("la escritura local debía fallar");
        } catch (const rtl::EInOutError& e) {
            // The exception must name the destination the caller asked for, so that the user can
            // tell which file could not be written.
            QVERIFY2(e.message().contains(back), qPrintable(e.message()));
        }
    }
    QCOMPARE(readFile(back), QByteArray("copia local anterior"));
    QCOMPARE(listing(local.path()), (QStringList{QStringLiteral("copia.bin"), QStringLiteral("grande.bin")}));
    // The server lets the file go once it sees the abandoned download.
    QVERIFY(waitFor([&] { return rtl::ExclusiveFile::canOpen(onServer, rtl::ExclusiveFile::Read); }));
    // The same call succeeds once the limit is gone, which shows that the failed attempt left
    // nothing in the way of replacing the old copy.
    QVERIFY(TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("disco/grande.bin"), back, *c, error));
    QCOMPARE(readFile(back), big);
}

// A folder that still holds an entry the client could not fetch is not removed.
void TstRemote::downloadKeepsAFolderWithAFifo()
{
    auto c = connect();
    QVERIFY(c);
    QFETCH(bool, tcp);
    // Each transport gets its own folder because the pipe is still there when the test ends, and
    // mkfifo fails if the name already exists.
    const QString name = tcp ? QStringLiteral("confifo-tcp") : QStringLiteral("confifo-local");
    const QString folder = folderOf(QStringLiteral("ana")) + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/tubo")).constData(), 0600), 0);
    QString error;
    // The list holds absolute server paths, each ended by CR LF, and includes the pipe. The client
    // therefore knows of an entry that it then fails to fetch, and that is what keeps the folder.
    QCOMPARE(TvxDCOMFileTransfer::GetFileListFromServer(name, *c, error),
             folder + QStringLiteral("/a.txt\r\n") + folder + QStringLiteral("/tubo\r\n"));
    QTemporaryDir local;
    TvxDCOMFileTransfer::DownloadFilesFromServerDir(*c, name, local.path(), true, false);
    QCOMPARE(readFile(local.filePath(QStringLiteral("a.txt"))), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("tubo"))));
    // No removal was started.
    QTest::qWait(100);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/tubo")));
}

void TstRemote::downloadEdgeCases()
{
    auto c = connect();
    QVERIFY(c);
    const QString anaFolder = folderOf(QStringLiteral("ana"));
    QTemporaryDir local;

    // An empty folder: nothing comes, and the folder is then deleted.
    const QString empty = anaFolder + QStringLiteral("/vacia");
    QVERIFY(QDir().mkpath(empty));
    QString error;
    // An empty list together with an empty `error` is the success case; a missing folder gives the
    // same list but sets a text.
    QCOMPARE(TvxDCOMFileTransfer::GetFileListFromServer(QStringLiteral("vacia"), *c, error), QString());
    QCOMPARE(error, QString());
    // A folder that cannot be listed raises with the server's text and deletes nothing.
    QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, TvxDCOMFileTransfer::DownloadFilesFromServerDir(
                                                     *c, QStringLiteral("no-existe"), local.path(), true, false));
    QCOMPARE(TvxDCOMFileTransfer::DownloadFilesFromServerDir(*c, QStringLiteral("vacia"), local.path(), true, false),
             QString());
    QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(waitFor([&] { return !QFileInfo::exists(empty); }));

    // One file that fails keeps the server folder; the others still arrive.
    const QString lot = anaFolder + QStringLiteral("/Lote8");
    QVERIFY(QDir().mkpath(lot));
    writeFile(lot + QStringLiteral("/1.txt"), "uno");
    writeFile(lot + QStringLiteral("/2.txt"), "dos");
    writeFile(lot + QStringLiteral("/3.txt"), "tres");
    {
        // Holding 2.txt makes just that file fail. The call still returns normally, because its
        // result is the local subfolder, empty here since the base name is not kept, and not a
        // sign that all files arrived.
        FileHolder holder;
        QVERIFY(holder.start(lot + QStringLiteral("/2.txt")));
        const QString dest = local.filePath(QStringLiteral("d"));
        QCOMPARE(TvxDCOMFileTransfer::DownloadFilesFromServerDir(*c, QStringLiteral("Lote8"), dest, true, false),
                 QString());
        QCOMPARE(QDir(dest).entryList(QDir::Files), QStringList({"1.txt", "3.txt"}));
        // Time for a removal started by mistake to show; checking at once would pass even if one
        // were under way.
        QTest::qWait(300);
        QCOMPARE(QDir(lot).entryList(QDir::Files), QStringList({"1.txt", "2.txt", "3.txt"}));
    }
    // Without the deletion flag the folder stays even when everything arrived.
    QCOMPARE(
        TvxDCOMFileTransfer::DownloadFilesFromServerDir(*c, QStringLiteral("Lote8"), local.filePath("e"), false, false),
        QString());
    // With the holder gone all three files arrive, so the missing deletion flag is the one reason
    // left for the folder to stay.
    QCOMPARE(QDir(local.filePath("e")).entryList(QDir::Files), QStringList({"1.txt", "2.txt", "3.txt"}));
    QTest::qWait(300);
    QVERIFY(QFileInfo::exists(lot + QStringLiteral("/2.txt")));
    QDir(lot).removeRecursively();
}

// Runs over tcp alone: the uploader thread opens a second connection to the address of the first.
// The column is still needed because connect() fetches it.
void TstRemote::removalRacesAnUpload_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
}

// While one connection removes a folder, the user's second one keeps uploading a script
// of the name a script beside the folder would have: the server must never run it, and
// must leave it where it is.
void TstRemote::removalRacesAnUpload()
{
    auto remover = connect();
    QVERIFY(remover);
    const QString anaFolder = folderOf(QStringLiteral("ana"));
    const QString target = anaFolder + QStringLiteral("/carrera");
    QTemporaryDir local;
    const QString marker = local.filePath(QStringLiteral("ejecutado"));
    const QString script = local.filePath(QStringLiteral("_carrera.sh"));
    // Running the script would create the marker file, so the marker's absence at the end is the
    // evidence that it never ran.
    const QByteArray scriptText = "touch '" + QFile::encodeName(marker) + "'\n";
    writeFile(script, scriptText);

    // Both are shared between the threads: the test thread sets `stop`, the uploader counts in
    // `uploads`.
    std::atomic<bool> stop{false};
    std::atomic<int> uploads{0};
    const QString address = remover->ComputerName();
    std::thread upload([&] {
        // A connection is used only in the thread that opened it.
        remote::TDCOMConnection uploader;
        uploader.setComputerName(address);
        uploader.setServerName(server::kClassicProgId);
        uploader.Open();
        if (login(uploader, QStringLiteral("ana"), QStringLiteral("clave de ana")) != 0)
            return;
        while (!stop) {
            QString error;
            try {
                if (TvxDCOMFileTransfer::SendFileToServer(script, QString(), uploader, error))
                    ++uploads;
            } catch (const std::exception&) {
                // the local file held for a moment by a process the server starts: again
            }
        }
    });
    // A failing QVERIFY returns from the function at once, and destroying a std::thread that is
    // still joinable terminates the program. The guard stops and joins the uploader on that path,
    // while the locals it captured by reference still exist.
    auto joined = qScopeGuard([&] {
        stop = true;
        upload.join();
    });
    int refused = 0;
    // Fifty rounds give the two connections many chances to overlap. A removal still unfinished
    // after 5 seconds ends the loop, and the check on `target` below then reports it.
    for (int i = 0; i < 50; ++i) {
        QVERIFY(QDir().mkpath(target + QStringLiteral("/sub")));
        writeFile(target + QStringLiteral("/sub/a.txt"), "a");
        QString error;
        if (!TvxDCOMFileTransfer::DeleteServerDir(QStringLiteral("carrera"), *remover, error))
            ++refused;
        else if (!waitFor([&] { return !QFileInfo::exists(target); }, 5000))
            break;
    }
    // The normal path joins by hand, and joining twice would throw, so the guard is dismissed
    // first. The uploader must have ended before the checks, or the script could change while
    // being read.
    joined.dismiss();
    stop = true;
    upload.join();
    QTest::qWait(200); // a script started last would show by now
    QVERIFY2(!QFileInfo::exists(marker), "the server ran the user's script");
    QCOMPARE(refused, 0);
    QVERIFY(!QFileInfo::exists(target));
    // Without a single successful upload, for example after a failed login in the thread, there
    // was no race and the other checks would prove nothing.
    QVERIFY(uploads > 0);
    QCOMPARE(readFile(anaFolder + QStringLiteral("/_carrera.sh")), scriptText);
    QString error;
    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("_carrera.sh"), *remover, error));
}

// A download killed halfway leaves its temporary file; the next download into that
// folder removes it, but not one a live download is still writing.
void TstRemote::downloadRemovesAbandonedTemporaries()
{
    auto c = connect();
    QVERIFY(c);
    writeFile(folderOf(QStringLiteral("ana")) + QStringLiteral("/cierre.txt"), "cierre");
    QTemporaryDir local;
    // These are the names that downloads to anterior.txt and otra.txt would write under until
    // complete. Using the library's own function keeps the test in step with its naming.
    const QString abandoned = rtl::AtomicFile::temporaryPathFor(local.filePath(QStringLiteral("anterior.txt")));
    const QString live = rtl::AtomicFile::temporaryPathFor(local.filePath(QStringLiteral("otra.txt")));
    QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("sub"))));
    const QString deeper = rtl::AtomicFile::temporaryPathFor(local.filePath(QStringLiteral("sub/anterior.txt")));
    {
        // start() leaves a file at the given path and holds it; the end of the block turns both
        // into the remains of a dead process.
        FileHolder killed;
        QVERIFY(killed.start(abandoned));
        FileHolder killedDeeper;
        QVERIFY(killedDeeper.start(deeper));
    } // both holders are killed here, their files stay
    QVERIFY(QFileInfo::exists(abandoned) && QFileInfo::exists(deeper));
    // Lives until the end of the test, so its file is in use during the download. That is what
    // sets it apart from the abandoned one.
    FileHolder writer;
    QVERIFY(writer.start(live));

    QString error;
    // The target c.txt is unrelated to anterior.txt, so the cleanup covers the folder's
    // temporaries and not just those of the file being fetched.
    QVERIFY(TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("cierre.txt"),
                                                   local.filePath(QStringLiteral("c.txt")), *c, error));
    QCOMPARE(readFile(local.filePath(QStringLiteral("c.txt"))), QByteArray("cierre"));
    QVERIFY(!QFileInfo::exists(abandoned));
    QVERIFY(QFileInfo::exists(live));
    QVERIFY(QFileInfo::exists(deeper)); // only the download's own folder is looked at
}

// Builds its own server and connection, since the real handlers would not give such answers on
// request. It has no rows, so it cannot use connect().
void TstRemote::unusualAnswers()
{
    // A server whose Generic answers success without a payload, or failure without a text.
    auto registry = std::make_shared<server::Registry>();
    registry->addMethod(
        server::kClassicProgId, QStringLiteral("Generic"),
        [](server::CallContext&, QList<Variant>& args) {
            // Item 1 of the request is the path. "a.bin" gives code 0 and "falla" gives code 3,
            // and in both cases the answer list holds just one empty text.
            const bool fail = args.at(0).at(1).toString() == QLatin1String("falla");
            args[1] = Variant(QList<Variant>{Variant(QString())});
            return Variant(qint32(fail ? 3 : 0));
        },
        false);
    server::ServerHost host(registry,
                            [](const QString&, const QString&) { return std::optional<server::SessionInfo>(); });
    server::ServerOptions options;
    options.listen = QStringLiteral("127.0.0.1:0");
    host.start(options);
    remote::TDCOMConnection c;
    c.setComputerName(host.listenAddress());
    c.setServerName(server::kClassicProgId);

    QTemporaryDir local;
    const QString dest = local.filePath(QStringLiteral("x.bin"));
    QString error;
    // A success code without data must not pass for a file: the client turns it into a failure
    // with a text of its own.
    QVERIFY(!TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("a.bin"), dest, c, error));
    QCOMPARE(error, QStringLiteral("Error: Archivo no recuperado"));
    QVERIFY(!QFileInfo::exists(dest));
    // A missing list is reported as an error, unlike the empty folder in downloadEdgeCases, which
    // leaves the text empty.
    QCOMPARE(TvxDCOMFileTransfer::GetFileListFromServer(QStringLiteral("d"), c, error), QString());
    QCOMPARE(error, QStringLiteral("Error: Lista no recuperada"));
    QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, TvxDCOMFileTransfer::DownloadFilesFromServerDir(
                                                     c, QStringLiteral("d"), local.path(), true, false));

    // Code 3 comes with an empty text, so the message checked here has to be supplied on the
    // client side.
    QVERIFY(!TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("falla"), c, error));
    QVERIFY2(!error.isEmpty(), "a failure must carry a text");
}

void TstRemote::throughTheBridge()
{
    // The local bridge relays Generic to the classic server that Set_Appserver names.
    remote::TDCOMConnection c;
    c.setComputerName(QString());
    c.setServerName(server::kBridgeProgId);
    QString protocol = QStringLiteral("SOAP");
    QString machine = m_server->host->listenAddress();
    // Must come before the login, which is itself relayed and needs to know its destination. The
    // target is the shared server's TCP address, so ana's account and folder are the same as in
    // the other tests.
    c.AppServer().Call(QStringLiteral("Set_Appserver"), protocol, machine);
    QCOMPARE(login(c, QStringLiteral("ana"), QStringLiteral("clave de ana")), 0);

    QTemporaryDir local;
    const QString sent = local.filePath(QStringLiteral("puente.txt"));
    writeFile(sent, "por el puente");
    QString error;
    QVERIFY(TvxDCOMFileTransfer::SendFileToServer(sent, QString(), c, error));
    const QString back = local.filePath(QStringLiteral("vuelta.txt"));
    QVERIFY(TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("puente.txt"), back, c, error));
    QCOMPARE(readFile(back), QByteArray("por el puente"));
    QVERIFY(TvxDCOMFileTransfer::DeleteServerFile(QStringLiteral("puente.txt"), c, error));
    QVERIFY(!QFileInfo::exists(folderOf(QStringLiteral("ana")) + QStringLiteral("/puente.txt")));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstRemote)
#include "tst_remote.moc"
