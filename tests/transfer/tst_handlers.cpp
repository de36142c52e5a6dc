// The server handlers, the listing and the byte-array helpers, on real files.
#include "TransferTestSupport.h"
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/AtomicFile.h"
#include "tests/common/TestSupport.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using rtl::Variant;

Q_DECLARE_METATYPE(rtl::Variant)
using namespace transfertest;

namespace {

Variant req(const QList<Variant>& items)
{
    return Variant(items);
}

} // namespace

class TstHandlers : public QObject
{
    Q_OBJECT

private slots:
    void putFile_data();
    void putFile();
    void putFileContent();
    void putFileBadRequest();
    void putFileOnAFullDiskKeepsTheOldFile();
    void getFile();
    void getFileErrors();
    void getFileTooLarge();
    void fileInUseByAnotherProcess();
    void deleteFile();
    void fileList();
    void fileListErrors_data();
    void fileListErrors();
    void listFilesRecursive();
    void specialEntriesListedNotServed();
    void deleteDir();
    void streamToByteArray();
};

void TstHandlers::putFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dest");    // "@" stands for the temporary folder
    QTest::addColumn<bool>("useDefault"); // the temporary folder as default folder
    QTest::addColumn<QString>("stored");  // relative to the temporary folder, empty: refused
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("default folder keeps only the destination's name") << "a.txt"
                                                                      << "C:\\Otra\\Carpeta\\b.txt" << true << "b.txt"
                                                                      << "";
    QTest::newRow("default folder and no destination: the sent name") << "a.txt"
                                                                      << "" << true << "a.txt"
                                                                      << "";
    QTest::newRow("no default: destination as given, folders created") << "a.txt"
                                                                       << "@/x/y/c.txt" << false << "x/y/c.txt"
                                                                       << "";
    QTest::newRow("no default, no destination, bare name: no folder part") << "a.txt"
                                                                           << "" << false << ""
                                                                           << "no indica ninguna carpeta";
    QTest::newRow("no default, destination is a folder") << "a.txt"
                                                         << "@/" << false << ""
                                                         << "a.txt";
}

void TstHandlers::putFile()
{
    QFETCH(QString, name);
    QFETCH(QString, dest);
    QFETCH(bool, useDefault);
    QFETCH(QString, stored);
    QFETCH(QString, errorPart);
    QTemporaryDir tmp;
    dest.replace(QLatin1Char('@'), tmp.path());
    if (errorPart == QLatin1String("a.txt"))
        errorPart = tmp.path();

    Variant out = Variant(qint32(7));
    QString error = QStringLiteral("previo");
    const qint32 r = TvxDCOMFileTransfer::ReciveFileFromClient(req({name, dest, QByteArray("datos")}), out, error,
                                                               useDefault ? tmp.path() : QString());
    QVERIFY(out.isArray());
    QCOMPARE(out.arrayCount(), 0);
    if (stored.isEmpty()) {
        QCOMPARE(r, 1);
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    } else {
        QCOMPARE(r, 0);
        QCOMPARE(error, QString());
        QCOMPARE(readFile(tmp.filePath(stored)), QByteArray("datos"));
    }
}

void TstHandlers::putFileContent()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("f.bin"));
    Variant out;
    QString error;
    // An empty byte array creates an empty file; a second request replaces it whole.
    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(req({"f.bin", path, QByteArray()}), out, error, QString()), 0);
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
    writeFile(path, QByteArray(1000, 'x'));
    const QByteArray bytes = everyByte(3000);
    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(req({"f.bin", path, bytes}), out, error, QString()), 0);
    QCOMPARE(readFile(path), bytes);
    // An array of byte variants is accepted as well as a byte array.
    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(
                 req({"f.bin", path, Variant(QList<Variant>{quint8(1), quint8(255)})}), out, error, QString()),
             0);
    QCOMPARE(readFile(path), QByteArray("\x01\xff"));
}

void TstHandlers::putFileBadRequest()
{
    QTemporaryDir tmp;
    Variant out;
    QString error;
    // No content element, or no array at all: answered, never raised.
    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(req({"a.txt", ""}), out, error, tmp.path()), 1);
    QVERIFY(!error.isEmpty());
    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(Variant(), out, error, tmp.path()), 1);
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a.txt"))));
}

void TstHandlers::putFileOnAFullDiskKeepsTheOldFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("grande.bin"));
    const QByteArray old = everyByte(1000);
    writeFile(path, old);
    Variant out;
    QString error;
    {
        testsupport::FileSizeLimit limit(1024 * 1024);
        QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(req({"grande.bin", "", everyByte(3000000)}), out, error,
                                                           tmp.path()),
                 1);
    }
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("demasiado grande")), qPrintable(error));
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("grande.bin")});
}

void TstHandlers::getFile()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("datos.bin"));
    const QByteArray bytes = everyByte(70000);
    writeFile(path, bytes);
    Variant out;
    QString error = QStringLiteral("previo");
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({path}), out, error), 0);
    QCOMPARE(error, QString());
    QCOMPARE(out.arrayCount(), 1);
    QVERIFY(out.at(0).isByteArray());
    QCOMPARE(out.at(0).toByteArray(), bytes);
    // The file is closed again: it can be opened exclusively right away.
    QVERIFY(rtl::ExclusiveFile::canOpen(path, rtl::ExclusiveFile::Write));
}

void TstHandlers::getFileErrors()
{
    QTemporaryDir tmp;
    const QString empty = tmp.filePath(QStringLiteral("vacio.txt"));
    writeFile(empty, QByteArray());
    Variant out;
    QString error;
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({empty}), out, error), 1);
    QCOMPARE(error, QStringLiteral("El archivo no tiene datos"));
    QCOMPARE(out.arrayCount(), 0);
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({tmp.filePath(QStringLiteral("no.txt"))}), out, error), 1);
    QCOMPARE(error, QStringLiteral("No existe el archivo especificado"));
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({tmp.path()}), out, error), 1);
    QCOMPARE(error, QStringLiteral("No existe el archivo especificado"));
    // A request without a path raises to the caller.
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, TvxDCOMFileTransfer::SendFileToClient(req({}), out, error));
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, TvxDCOMFileTransfer::DeleteFileInServer(Variant(), out, error, QString()));
}

void TstHandlers::getFileTooLarge()
{
    // A sparse file just over the bound: refused before anything is read.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("enorme.bin"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(kMaxTransferBytes + 1));
    }
    Variant out;
    QString error;
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({path}), out, error), 1);
    QVERIFY2(error.contains(QStringLiteral("demasiado grande")), qPrintable(error));
    QCOMPARE(out.arrayCount(), 0);
    QVERIFY(kMaxTransferBytes < Q_INT64_C(0x7FFFFFFF));
}

void TstHandlers::fileInUseByAnotherProcess()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("en uso.txt"));
    writeFile(path, QByteArray("original"));
    FileHolder holder;
    QVERIFY(holder.start(path));

    Variant out;
    QString error;
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({path}), out, error), 1);
    QVERIFY2(error.startsWith(QStringLiteral("Imposible abrir el archivo. ")), qPrintable(error));
    QCOMPARE(out.arrayCount(), 0);

    QCOMPARE(TvxDCOMFileTransfer::ReciveFileFromClient(req({"x", path, QByteArray("nuevo")}), out, error, QString()),
             1);
    QVERIFY(!error.isEmpty());

    QCOMPARE(TvxDCOMFileTransfer::DeleteFileInServer(req({path}), out, error, QString()), 1);
    QVERIFY2(error.startsWith(QStringLiteral("[TvxDCOMFileTransfer.DeleteFileServer]: ")), qPrintable(error));

    QCOMPARE(readFile(path), QByteArray("original"));
}

void TstHandlers::deleteFile()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("sub")));
    const QString inSub = tmp.filePath(QStringLiteral("sub/a.txt"));
    const QString top = tmp.filePath(QStringLiteral("a.txt"));
    writeFile(inSub, "1");
    writeFile(top, "2");
    Variant out;
    QString error = QStringLiteral("previo");

    // With a default folder only the name counts: the file in the default folder goes.
    QCOMPARE(TvxDCOMFileTransfer::DeleteFileInServer(req({"otra\\carpeta\\a.txt"}), out, error, tmp.path() + "/"), 0);
    QCOMPARE(error, QString());
    QVERIFY(!QFileInfo::exists(top));
    QVERIFY(QFileInfo::exists(inSub));
    // Without one the path is used as it comes; a missing file is no error.
    QCOMPARE(TvxDCOMFileTransfer::DeleteFileInServer(req({inSub}), out, error, QString()), 0);
    QVERIFY(!QFileInfo::exists(inSub));
    QCOMPARE(TvxDCOMFileTransfer::DeleteFileInServer(req({inSub}), out, error, QString()), 0);
    QCOMPARE(error, QString());
    QCOMPARE(out.arrayCount(), 0);
}

void TstHandlers::fileList()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("Lote7"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/solo/sub")));
    Variant out;
    QString error;
    // Only subfolders: success and an empty text.
    QCOMPARE(TvxDCOMFileTransfer::SendFileListToClient(req({dir}), out, error), 0);
    QCOMPARE(out.arrayCount(), 1);
    QCOMPARE(out.at(0).toString(), QString());

    writeFile(dir + QStringLiteral("/b.txt"), "b");
    writeFile(dir + QStringLiteral("/a sin punto"), "a");
    writeFile(dir + QStringLiteral("/.oculto"), "o");
    QCOMPARE(
        TvxDCOMFileTransfer::SendFileListToClient(req({QStringLiteral("  ") + dir + QStringLiteral("/ ")}), out, error),
        0);
    QCOMPARE(out.at(0).toString(), dir + QStringLiteral("/.oculto\r\n") + dir + QStringLiteral("/a sin punto\r\n") +
                                       dir + QStringLiteral("/b.txt\r\n"));
}

// A FIFO, a socket and a dangling link are entries too (a caller emptying the folder
// must know of them), but only regular files are sent; files still being written
// under a temporary name are neither listed nor sent.
void TstHandlers::specialEntriesListedNotServed()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    writeFile(dir + QStringLiteral("/a.txt"), "a");
    QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(QFile::link(dir + QStringLiteral("/no-existe"), dir + QStringLiteral("/roto")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(dir + QStringLiteral("/socket"));
    QVERIFY(size_t(sockPath.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    rtl::AtomicFile writing = rtl::AtomicFile::open(dir + QStringLiteral("/b.csv"));
    writing.write("a medias");

    QStringList list;
    ListFilesInDir(dir, QStringLiteral("*.*"), false, list, false);
    QCOMPARE(list, (QStringList{dir + "/a.txt", dir + "/fifo", dir + "/roto", dir + "/socket"}));

    Variant out;
    QString error;
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({dir + QStringLiteral("/fifo")}), out, error), 1);
    QCOMPARE(error, QStringLiteral("'%1/fifo' no es un archivo regular y no se puede enviar").arg(dir));
    QCOMPARE(out.arrayCount(), 0);
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({dir + QStringLiteral("/socket")}), out, error), 1);
    QCOMPARE(TvxDCOMFileTransfer::SendFileToClient(req({writing.temporaryPath()}), out, error), 1);
    QCOMPARE(error, QStringLiteral("No existe el archivo especificado"));
    ::close(sock);
}

void TstHandlers::fileListErrors_data()
{
    QTest::addColumn<Variant>("request");
    QTest::newRow("missing folder") << req({"/no/existe/en/ningun/sitio"});
    QTest::newRow("blank folder") << req({"   "});
    QTest::newRow("no element") << req({});
    QTest::newRow("not text") << req({Variant::Null()});
    QTest::newRow("not an array") << Variant();
}

void TstHandlers::fileListErrors()
{
    QFETCH(Variant, request);
    Variant out;
    QString error;
    QCOMPARE(TvxDCOMFileTransfer::SendFileListToClient(request, out, error), 1);
    QCOMPARE(error, QStringLiteral("No existe el directorio especificado en el servidor"));
    QCOMPARE(out.arrayCount(), 0);
    // The folder removal treats the same requests as nothing to do.
    QCOMPARE(TvxDCOMFileTransfer::DeleteDirInServer(request, out, error), 0);
    QCOMPARE(error, QString());
}

void TstHandlers::listFilesRecursive()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(QDir().mkpath(root + "/b/c"));
    QVERIFY(QDir().mkpath(root + "/a"));
    QVERIFY(QDir().mkpath(root + "/.git"));
    writeFile(root + "/z.txt", "");
    writeFile(root + "/a/1.csv", "");
    writeFile(root + "/b/2.txt", "");
    writeFile(root + "/b/c/3.txt", "");
    writeFile(root + "/.git/x.txt", "");
    QVERIFY(QFile::link(root + "/b", root + "/a/enlace"));

    QStringList list{QStringLiteral("previo")};
    ListFilesInDir(root, QStringLiteral("*.*"), true, list, true);
    // Files of a folder before its subfolders, depth first; hidden folders skipped.
    QCOMPARE(list, QStringList({"previo", root + "/", root + "/z.txt", root + "/a/", root + "/a/1.csv", root + "/b/",
                                root + "/b/2.txt", root + "/b/c/", root + "/b/c/3.txt"}));

    list.clear();
    ListFilesInDir(root + "/", QStringLiteral("*.TXT"), true, list, false);
    QCOMPARE(list, QStringList({root + "/z.txt"})); // subfolders too must match the pattern

    list.clear();
    ListFilesInDir(root + "/no-existe", QStringLiteral("*.*"), false, list, false);
    QCOMPARE(list, QStringList());
}

void TstHandlers::deleteDir()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("Lote7"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
    writeFile(dir + QStringLiteral("/sub/f.txt"), "x");
    Variant out;
    QString error = QStringLiteral("previo");
    QCOMPARE(TvxDCOMFileTransfer::DeleteDirInServer(req({dir + QStringLiteral("/")}), out, error), 0);
    QCOMPARE(error, QString());
    QCOMPARE(out.arrayCount(), 0);
    QVERIFY(waitFor([&] { return !QFileInfo::exists(dir); }));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(TvxDCOMFileTransfer::DeleteDirInServer(req({dir}), out, error), 0);
}

void TstHandlers::streamToByteArray()
{
    QByteArray data("0123456789");
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(2));
    const Variant v = StreamToByteArray(buffer, 5);
    QVERIFY(v.isByteArray());
    QCOMPARE(v.toByteArray(), QByteArray("23456"));
    QCOMPARE(StreamToByteArray(buffer, 0).toByteArray(), QByteArray());
    // A stream that ends early is an error, not a padded array.
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, StreamToByteArray(buffer, 10));
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, StreamToByteArray(buffer, kMaxTransferBytes + 1));
}

QTEST_GUILESS_MAIN(TstHandlers)
#include "tst_handlers.moc"
