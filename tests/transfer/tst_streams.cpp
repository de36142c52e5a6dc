// The chunked file calls (ReadFile, WriteFile) against the real server: the refusals
// they share with Generic's "GetFile" and "PutFile", streams that end early, the
// server's message limit, and the bridge relaying them.
#include "TransferTestSupport.h"
#include "remote/DCOMConnection.h"
#include "remote/FileStream.h"
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "tests/common/ServerTestEnv.h"
#include "transfer/ReceivedFile.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using rtl::Variant;
using namespace transfertest;

namespace {

const QString kUser = QStringLiteral("ana");
const QString kPassword = QStringLiteral("clave de ana");

qint32 login(remote::TDCOMConnection& c)
{
    return servertest::login(c, kUser, kPassword, 1);
}

// Opens a connection to the classic server at the address, logged in unless logIn is false. A
// refused login gives a null pointer, so callers check the result before using it. "local" reaches
// the server installed as the in-process one.
std::unique_ptr<remote::TDCOMConnection> connectTo(const QString& address, bool logIn = true)
{
    auto c = std::make_unique<remote::TDCOMConnection>();
    c->setComputerName(address);
    c->setServerName(server::kClassicProgId);
    c->Open();
    if (logIn && login(*c) != 0)
        return nullptr;
    return c;
}

// The files of a folder, temporary ones included.
QStringList filesIn(const QString& folder)
{
    // Temporary names start with a dot, as in .grande.bin.~*.part, so without QDir::Hidden a
    // leftover would go unnoticed. The fixed sort order lets two listings be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A file of `size` bytes that takes no room on disk.
void sparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(size));
}

// The bytes of `path` that wait in memory for the disk (dirty pages), as /proc/self/smaps
// shows them for a mapping of the whole file; -1 when it cannot be read.
qint64 dirtyBytes(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool sized = ::fstat(fd, &st) == 0;
    void* map = sized && st.st_size > 0 ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0)
                                        : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED)
        return sized && st.st_size == 0 ? 0 : -1;
    // Each page mapped, so that smaps counts it.
    volatile char sum = 0;
    for (off_t at = 0; at < st.st_size; at += 4096)
        sum = char(sum + static_cast<const char*>(map)[at]);
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    qint64 kib = smaps.open(QIODevice::ReadOnly) ? 0 : -1;
    const QByteArray start = QByteArray::number(quintptr(map), 16) + '-';
    bool inMap = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QByteArray key = line.left(line.indexOf(' '));
        if (!key.endsWith(':'))
            inMap = line.startsWith(start);
        else if (inMap && (key == "Shared_Dirty:" || key == "Private_Dirty:"))
            kib += line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    ::munmap(map, size_t(st.st_size));
    return kib < 0 ? -1 : kib * 1024;
}

// Whether a flush leaves a file of `folder` with no dirty pages (not so on tmpfs, whose
// pages never go to a disk).
bool flushCleansPages(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/sondeo.bin");
    writeFile(probe, QByteArray(1024 * 1024, 'x'));
    const int fd = ::open(QFile::encodeName(probe).constData(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    const bool clean = flushed && dirtyBytes(probe) == 0;
    QFile::remove(probe);
    return clean;
}

// The temporary file of `name` in `folder` ("" while there is none).
QString temporaryOf(const QString& folder, const QString& name)
{
    const QStringList parts = QDir(folder).entryList({QLatin1Char('.') + name + QStringLiteral(".~*.part")},
                                                     QDir::Files | QDir::Hidden);
    return parts.isEmpty() ? QString() : folder + QLatin1Char('/') + parts.first();
}

// Generic's answer to one request: its status and error text.
remote::FileCallResult generic(remote::TDCOMConnection& c, const QList<Variant>& request)
{
    // The second argument receives the answer list, whose first element is the error text that
    // answerTransfer puts there. It is read only when the status is not 0.
    QList<Variant> args{Variant(request), Variant()};
    const qint32 status = c.AppServer().Invoke(QStringLiteral("Generic"), args).toInt32();
    return {status, status == 0 ? QString() : args.at(1).at(0).toString()};
}

// Downloads through the chunked call, appending the pieces in the order they arrive and ignoring
// the announced size. content is assigned only after ReadFile returns, so an exception leaves the
// caller's buffer as it was.
remote::FileCallResult readAll(remote::TDCOMConnection& c, const QString& path, QByteArray* content = nullptr)
{
    QByteArray got;
    const remote::FileCallResult r = c.ReadFile(
        path, [](qint64) {}, [&](const char* data, qint64 length) { got.append(data, length); });
    if (content)
        *content = got;
    return r;
}

remote::FileCallResult writeAll(remote::TDCOMConnection& c, const QString& path, const QByteArray& content)
{
    qint64 sent = 0;
    return c.WriteFile(path, content.size(), [&](char* buffer, qint64 capacity) {
        const qint64 n = std::min(capacity, content.size() - sent);
        std::memcpy(buffer, content.constData() + sent, size_t(n));
        sent += n;
        return n;
    });
}

// A znmitzor-server child on the test's database, to be killed halfway.
class ServerProcess
{
public:
    bool start(const QString& db, const QString& outputRoot)
    {
        m_process.start(QStringLiteral(ZNMITZOR_SERVER),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), db,
                         QStringLiteral("--output-root"), outputRoot});
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        m_address = QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
        return line.startsWith("Escuchando en ");
    }
    // From any thread.
    void kill() { ::kill(pid_t(m_process.processId()), SIGKILL); }
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    ~ServerProcess()
    {
        kill();
        m_process.waitForFinished(10000);
    }
    QString address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};

// Kills the server as soon as a file of `folder` matches `pattern` and is not empty.
class KillWhenSeen
{
public:
    // Starts polling at once in a thread of its own, since the test thread is blocked inside the
    // transfer. The server is held by reference and must outlive this object; the tests declare it
    // first, so it is destroyed last. Folder and pattern are copied into the thread.
    KillWhenSeen(ServerProcess& server, const QString& folder, const QString& pattern)
    {
        m_thread = std::thread([&server, folder, pattern, this] {
            while (!m_stop) {
                const QStringList seen = QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
                // A size above zero shows that bytes are already flowing; a kill on the mere
                // creation of the file could land before the transfer carried any data.
                if (!seen.isEmpty() && QFileInfo(folder + QLatin1Char('/') + seen.first()).size() > 0) {
                    server.kill();
                    m_killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~KillWhenSeen()
    {
        // The flag ends the loop when no file ever matched, and the join must follow because
        // destroying a joinable std::thread terminates the program.
        m_stop = true;
        m_thread.join();
    }
    bool killed() const { return m_killed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

} // namespace

class TstStreams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedLikeGeneric_data();
    void refusedLikeGeneric();
    void callErrors();
    void clientGivesUp_data() { messageLimit_data(); }
    void clientGivesUp();
    void serverKilled();
    void shrunkWhileSent();
    void flushedAsItArrives();
    void rewoundDownload();
    void messageLimit_data();
    void messageLimit();
    void bridgeRelaysStreams();

private:
    QString folder() { return m_server->backend->userFolder(kUser); }

    std::unique_ptr<servertest::SharedServer> m_server;
};

void TstStreams::initTestCase()
{
    server::ServerOptions options;
    options.listen = QStringLiteral("127.0.0.1:0");
    options.bridgeAnyTarget = true; // the client's own in-process server
    m_server = std::make_unique<servertest::SharedServer>(QList<servertest::User>{{kUser, kPassword, {}, true, ""}},
                                                          options);
}

void TstStreams::cleanupTestCase()
{
    m_server.reset();
}

void TstStreams::refusedLikeGeneric_data()
{
    QTest::addColumn<bool>("put");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // what the text holds

    QTest::newRow("get: no such file") << false << "no-existe.bin"
                                       << "No existe el archivo especificado";
    QTest::newRow("get: empty file") << false << "vacio.txt"
                                     << "El archivo no tiene datos";
    QTest::newRow("get: a folder") << false << "carpeta"
                                   << "No existe el archivo especificado";
    QTest::newRow("get: in use") << false << "ocupado.txt"
                                 << "Imposible abrir el archivo. ";
    QTest::newRow("get: parent folder") << false << "..\\beto\\x.txt"
                                        << "no puede contener '..'";
    QTest::newRow("get: absolute outside") << false << "/etc/hostname"
                                           << "fuera de la carpeta";
    QTest::newRow("get: drive letter") << false << "C:\\x.txt"
                                       << "fuera de la carpeta";
    QTest::newRow("get: link leading out") << false << "afuera/hostname"
                                           << "fuera de la carpeta";
    QTest::newRow("put: parent folder") << true << "..\\beto\\x.bin"
                                        << "no puede contener '..'";
    QTest::newRow("put: absolute outside") << true << "/tmp/x.bin"
                                           << "fuera de la carpeta";
    QTest::newRow("put: in use") << true << "ocupado.txt"
                                 << "está en uso";
    QTest::newRow("put: onto a folder") << true << "carpeta"
                                        << "es una carpeta";
    QTest::newRow("put: no file name") << true << "."
                                       << "no nombra ningún archivo";
    // A NUL would end the name the system sees right after the link's name.
    const QString nul(QChar(0));
    QTest::newRow("get: NUL after a link out") << false << "fuera.txt" + nul << "carácter de control";
    QTest::newRow("put: NUL after a link out") << true << "fuera.txt" + nul << "carácter de control";
    QTest::newRow("put: line break") << true << "a\nb.bin"
                                     << "carácter de control";
}

void TstStreams::refusedLikeGeneric()
{
    QFETCH(bool, put);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString mine = folder();
    writeFile(mine + QStringLiteral("/vacio.txt"), QByteArray());
    writeFile(mine + QStringLiteral("/ocupado.txt"), "en uso");
    QVERIFY(QDir().mkpath(mine + QStringLiteral("/carpeta")));
    QFile::link(QStringLiteral("/etc"), mine + QStringLiteral("/afuera"));
    QFile::link(QStringLiteral("/etc/hostname"), mine + QStringLiteral("/fuera.txt"));
    FileHolder holder;
    QVERIFY(holder.start(mine + QStringLiteral("/ocupado.txt")));
    const QStringList before = filesIn(mine);

    for (bool tcp : {true, false}) {
        auto c = connectTo(tcp ? m_server->host->listenAddress() : QStringLiteral("local"));
        QVERIFY(c);
        const remote::FileCallResult whole = put ? generic(*c, {Variant("PutFile"), Variant("x.bin"), Variant(path),
                                                                Variant(QByteArray("abc"))})
                                                 : generic(*c, {Variant("GetFile"), Variant(path)});
        QByteArray got;
        const remote::FileCallResult chunked = put ? writeAll(*c, path, "abc") : readAll(*c, path, &got);
        QCOMPARE(whole.status, 1);
        QVERIFY2(whole.error.contains(expected), qPrintable(whole.error));
        QCOMPARE(chunked.status, whole.status);
        QCOMPARE(chunked.error, whole.error);
        QCOMPARE(got, QByteArray());
    }
    QCOMPARE(filesIn(mine), before);
    QCOMPARE(readFile(mine + QStringLiteral("/ocupado.txt")), QByteArray("en uso"));
    QVERIFY(QFileInfo(mine + QStringLiteral("/fuera.txt")).isSymLink());
}

void TstStreams::callErrors()
{
    // No login: refused as a call, as Generic is.
    auto anonymous = connectTo(m_server->host->listenAddress(), false);
    try {
        readAll(*anonymous, QStringLiteral("x.txt"));
        QFAIL("ReadFile served a connection without a login");
    } catch (const remote::EOleException& e) {
        QCOMPARE(e.code(), grpc::StatusCode::UNAUTHENTICATED);
    }
    try {
        writeAll(*anonymous, QStringLiteral("x.txt"), "abc");
        QFAIL("WriteFile served a connection without a login");
    } catch (const remote::EOleException& e) {
        QCOMPARE(e.code(), grpc::StatusCode::UNAUTHENTICATED);
    }
    QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/x.txt")));

    // A ProgID the server does not have.
    auto c = connectTo(m_server->host->listenAddress());
    QVERIFY(c);
    c->setServerName(QStringLiteral("Otro.Servidor"));
    try {
        readAll(*c, QStringLiteral("x.txt"));
        QFAIL("ReadFile answered for an unknown ProgID");
    } catch (const remote::EOleException& e) {
        QCOMPARE(e.code(), grpc::StatusCode::NOT_FOUND);
    }
}

void TstStreams::clientGivesUp()
{
    QFETCH(bool, tcp);
    const QString mine = folder();
    const QByteArray content = everyByte(5 * 1024 * 1024);
    auto c = connectTo(tcp ? m_server->host->listenAddress() : QStringLiteral("local"));
    QVERIFY(c);

    // An upload whose source fails halfway: the server keeps nothing, not even its
    // temporary file, and an older file of that name stays as it was.
    writeFile(mine + QStringLiteral("/subida.bin"), "anterior");
    int chunks = 0;
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError,
                             c->WriteFile(QStringLiteral("subida.bin"), content.size(), [&](char* buffer, qint64 cap) {
                                 if (++chunks == 3)
                                     throw rtl::EInOutError(QStringLiteral("disco local ilegible"));
                                 std::memset(buffer, 'x', size_t(cap));
                                 return cap;
                             }));
    QVERIFY(waitFor([&] { return filesIn(mine).filter(QStringLiteral(".part")).isEmpty(); }));
    QCOMPARE(readFile(mine + QStringLiteral("/subida.bin")), QByteArray("anterior"));

    // A download the client stops halfway: nothing under the final name or beside it,
    // and the connection is still good for the next transfer.
    writeFile(mine + QStringLiteral("/bajada.bin"), content);
    chunks = 0;
    QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, c->ReadFile(
                                                   QStringLiteral("bajada.bin"), [](qint64) {},
                                                   [&](const char*, qint64) {
                                                       if (++chunks == 2)
                                                           throw rtl::EInOutError(QStringLiteral("disco local lleno"));
                                                   }));
    QTemporaryDir local;
    const QString dest = local.filePath(QStringLiteral("bajada.bin"));
    // The server lets the file go once it sees the cancellation.
    QVERIFY(waitFor(
        [&] { return rtl::ExclusiveFile::canOpen(mine + QStringLiteral("/bajada.bin"), rtl::ExclusiveFile::Read); }));
    QString error;
    QVERIFY2(TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("bajada.bin"), dest, *c, error), qPrintable(error));
    QCOMPARE(readFile(dest), content);
    QCOMPARE(filesIn(local.path()), QStringList{QStringLiteral("bajada.bin")});
}

void TstStreams::serverKilled()
{
    const QString mine = folder();
    QTemporaryDir local;
    // Big enough that neither side can finish before the kill; sparse, so nothing is
    // really stored.
    const qint64 size = Q_INT64_C(3) << 30;

    {
        sparseFile(mine + QStringLiteral("/grande.bin"), size);
        ServerProcess child;
        QVERIFY(child.start(m_server->spec, m_server->backend->outputRoot()));
        auto c = connectTo(child.address());
        QVERIFY(c);
        const QString dest = local.filePath(QStringLiteral("grande.bin"));
        KillWhenSeen killer(child, local.path(), QStringLiteral(".grande.bin.~*.part"));
        QString error;
        QVERIFY_THROWS_EXCEPTION(remote::EOleException,
                                 TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("grande.bin"), dest, *c, error));
        QVERIFY(killer.killed());
        QCOMPARE(filesIn(local.path()), QStringList());
        QFile::remove(mine + QStringLiteral("/grande.bin"));
    }
    {
        const QString sent = local.filePath(QStringLiteral("enviado.bin"));
        sparseFile(sent, size);
        ServerProcess child;
        QVERIFY(child.start(m_server->spec, m_server->backend->outputRoot()));
        auto c = connectTo(child.address());
        QVERIFY(c);
        KillWhenSeen killer(child, mine, QStringLiteral(".enviado.bin.~*.part"));
        QString error;
        QVERIFY_THROWS_EXCEPTION(remote::EOleException,
                                 TvxDCOMFileTransfer::SendFileToServer(sent, QString(), *c, error));
        QVERIFY(killer.killed());
        // A killed server cannot clear its temporary file, but nothing has the final name.
        QVERIFY(!QFileInfo::exists(mine + QStringLiteral("/enviado.bin")));
        for (const QString& part : filesIn(mine).filter(QStringLiteral(".enviado.bin.~")))
            QFile::remove(mine + QLatin1Char('/') + part);
    }
}

void TstStreams::shrunkWhileSent()
{
    // A file cut short while the server reads it is refused in-band, never sent short.
    const QString path = folder() + QStringLiteral("/menguante.bin");
    sparseFile(path, Q_INT64_C(64) << 20);
    auto c = connectTo(m_server->host->listenAddress());
    QVERIFY(c);
    qint64 received = 0;
    const remote::FileCallResult r = c->ReadFile(
        QStringLiteral("menguante.bin"), [](qint64) {},
        [&](const char*, qint64 length) {
            if (received == 0)
                QFile::resize(path, 1024 * 1024);
            received += length;
        });
    QCOMPARE(r.status, 1);
    QVERIFY2(r.error.contains(QStringLiteral("terminó antes de lo esperado")), qPrintable(r.error));
    QVERIFY(received < Q_INT64_C(64) << 20);
    QFile::remove(path);
}

void TstStreams::flushedAsItArrives()
{
    // A receiver writes a big file to the disk as it arrives, so that little is left to
    // flush when it ends: with the sender at rest, less than one flush's worth of what
    // arrived waits in memory. Both sides keep their files on the build's disk (/tmp
    // may keep them in memory only), the server in a child to be stopped.
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/llegando-XXXXXX"));
    const QString mine =
        server::Backend::open(m_server->spec, root.filePath(QStringLiteral("servidor")))->userFolder(kUser);
    const QString local = root.filePath(QStringLiteral("local"));
    QVERIFY(QDir().mkpath(local));
    if (!flushCleansPages(local))
        QSKIP("this file system keeps pages in memory after a flush");
    ServerProcess child;
    QVERIFY(child.start(m_server->spec, root.filePath(QStringLiteral("servidor"))));
    auto c = connectTo(child.address());
    QVERIFY(c);
    const qint64 size = Q_INT64_C(256) << 20;
    const qint64 enough = Q_INT64_C(32) << 20; // two flushes' worth
    const QString name = QStringLiteral("llegando.bin");
    qint64 arrived = 0, waiting = -1;
    auto flushed = [&](const QString& part) {
        arrived = part.isEmpty() ? 0 : QFileInfo(part).size();
        waiting = part.isEmpty() ? -1 : dirtyBytes(part);
        return arrived >= enough && waiting >= 0 && waiting < transfer::ReceivedFile::kFlushBytes;
    };
    auto why = [&] { return qPrintable(QStringLiteral("%1 de %2 bytes sin escribir").arg(waiting).arg(arrived)); };

    // An upload whose client stops sending after 48 MiB, and then gives up.
    {
        int chunks = 0;
        bool seen = false;
        QVERIFY_THROWS_EXCEPTION(rtl::EInOutError, c->WriteFile(name, size, [&](char* buffer, qint64 cap) {
            if (++chunks > 48) {
                seen = waitFor([&] { return flushed(temporaryOf(mine, name)); });
                throw rtl::EInOutError(QStringLiteral("fin de la prueba"));
            }
            std::memset(buffer, char(chunks), size_t(cap));
            return cap;
        }));
        QVERIFY2(seen, why());
        QVERIFY(waitFor([&] { return temporaryOf(mine, name).isEmpty(); }));
    }
    // A download from the server stopped once 32 MiB have arrived, and then killed.
    {
        sparseFile(mine + QLatin1Char('/') + name, size);
        std::atomic<bool> seen{false};
        std::thread watcher([&] {
            if (waitFor([&] { return QFileInfo(temporaryOf(local, name)).size() >= enough; })) {
                child.pause();
                seen = waitFor([&] { return flushed(temporaryOf(local, name)); });
            }
            child.kill();
        });
        QString error;
        QVERIFY_THROWS_EXCEPTION(remote::EOleException, TvxDCOMFileTransfer::GetFileFromServer(
                                                            name, local + QLatin1Char('/') + name, *c, error));
        watcher.join();
        QVERIFY2(seen, why());
        QCOMPARE(filesIn(local), QStringList());
    }
}

// A download begun once more (its connection lost halfway) writes into the same
// temporary file from its start: only the second pass's bytes are kept, with no trace of
// the first and no second temporary file.
void TstStreams::rewoundDownload()
{
    QTemporaryDir local;
    const QString dest = local.filePath(QStringLiteral("otra-vez.bin"));
    transfer::ReceivedFile out;
    out.open(dest);
    std::string first(3 * 1024 * 1024, 'a');
    out.take(first);
    QCOMPARE(filesIn(local.path()).size(), 1);
    const QString part = local.filePath(filesIn(local.path()).value(0));
    QTRY_COMPARE(QFileInfo(part).size(), qint64(3 * 1024 * 1024));
    out.rewind();
    QCOMPARE(filesIn(local.path()), QStringList{QFileInfo(part).fileName()});
    std::string second = "segunda vez";
    out.take(second);
    QCOMPARE(out.size(), qint64(11));
    out.commit();
    QCOMPARE(readFile(dest), QByteArray("segunda vez"));
    QCOMPARE(filesIn(local.path()), QStringList{QStringLiteral("otra-vez.bin")});
}

void TstStreams::messageLimit_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("in-process") << false;
}

void TstStreams::messageLimit()
{
    QFETCH(bool, tcp);
    // Runs after the capped server below is gone, which uninstalls itself.
    auto restore = qScopeGuard([&] { m_server->host->installAsInProcess(); });
    // A server that takes messages of 2 MiB at most.
    std::unique_ptr<server::ServerHost> capped = server::ServerHost::forBackend(m_server->backend);
    server::ServerOptions options;
    options.listen = QStringLiteral("127.0.0.1:0");
    options.maxMessageMiB = 2;
    capped->start(options);
    if (!tcp)
        capped->installAsInProcess();
    auto c = connectTo(tcp ? capped->listenAddress() : QStringLiteral("local"));
    QVERIFY(c);
    const QString mine = folder();
    const QByteArray content = everyByte(3 * 1024 * 1024);
    writeFile(mine + QStringLiteral("/dos.bin"), content);

    // Generic answers a file over the limit in-band, naming the limit...
    const remote::FileCallResult get = generic(*c, {Variant("GetFile"), Variant("dos.bin")});
    QCOMPARE(get.status, 1);
    QVERIFY2(get.error.contains(QStringLiteral("2 MiB")), qPrintable(get.error));
    // ...and cannot read a message over it at all.
    try {
        generic(*c, {Variant("PutFile"), Variant("x.bin"), Variant("otro.bin"), Variant(content)});
        QFAIL("a message over the limit was taken");
    } catch (const remote::EOleException& e) {
        QCOMPARE(e.code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY2(e.message().contains(QStringLiteral("no acepta mensajes de más de 2097152 bytes")),
                 qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(mine + QStringLiteral("/otro.bin")));

    // The client's operations move it in chunks all the same.
    QTemporaryDir local;
    QString error;
    QVERIFY(TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("dos.bin"), local.filePath("dos.bin"), *c, error));
    QCOMPARE(readFile(local.filePath("dos.bin")), content);
    QVERIFY(TvxDCOMFileTransfer::SendFileToServer(local.filePath("dos.bin"), QStringLiteral("otro.bin"), *c, error));
    QCOMPARE(readFile(mine + QStringLiteral("/otro.bin")), content);
    QFile::remove(mine + QStringLiteral("/otro.bin"));
}

void TstStreams::bridgeRelaysStreams()
{
    // The in-process bridge relays the chunked calls, refusals included, to the
    // classic server Set_Appserver names.
    remote::TDCOMConnection c;
    c.setComputerName(QString());
    c.setServerName(server::kBridgeProgId);
    QString protocol = QStringLiteral("SOAP");
    QString machine = m_server->host->listenAddress();
    c.AppServer().Call(QStringLiteral("Set_Appserver"), protocol, machine);
    QCOMPARE(login(c), 0);

    const QByteArray content = everyByte(5 * 1024 * 1024 + 3);
    QTemporaryDir local;
    writeFile(local.filePath("puente.bin"), content);
    QString error;
    QVERIFY(TvxDCOMFileTransfer::SendFileToServer(local.filePath("puente.bin"), QString(), c, error));
    QCOMPARE(readFile(folder() + QStringLiteral("/puente.bin")), content);
    QVERIFY(
        TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("puente.bin"), local.filePath("vuelta.bin"), c, error));
    QCOMPARE(readFile(local.filePath("vuelta.bin")), content);

    QVERIFY(
        !TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("no-existe.bin"), local.filePath("x.bin"), c, error));
    QCOMPARE(error, QStringLiteral("No existe el archivo especificado"));
    QCOMPARE(writeAll(c, QStringLiteral("..\\x.bin"), "abc").error,
             QStringLiteral("La ruta '..\\x.bin' no puede contener '..'"));
    QFile::remove(folder() + QStringLiteral("/puente.bin"));
}

QTEST_GUILESS_MAIN(TstStreams)
#include "tst_streams.moc"
