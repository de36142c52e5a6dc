// GetFileFromServer and SendFileToServer of a large file over TCP loopback, against a
// raw socket copy of the same bytes in the same direction. Every run is a process of its
// own (a client against a long-lived server of each kind), so that each side's peak
// memory (VmHWM) is its own; ours and the raw copy run alternately, round after round.
//
// The raw copy does the same job as ours: the receiver writes a file and makes it
// durable (fdatasync), as the transfer's atomic replace does. It has two forms, a
// read/write loop of 1 MiB and the kernel's sendfile(); each round is judged against
// the faster of the two. Ours flushes what it receives as it goes, which a plain copy
// does not; a third raw copy that does so too (sendfile, and a second thread flushing
// as ours does) is timed beside them for reference, not as the goal's baseline.
//
//   bench_transfer [--runs N] [MB]      (default 5 rounds of a 256 MB file)
#include "../common/PeakMemory.h"
#include "../common/Stats.h"
#include "remote/DCOMConnection.h"
#include "server/auth/Backend.h"
#include "server/service/EmbeddedServer.h"
#include "transfer/ReceivedFile.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using rtl::Variant;

constexpr int kBuffer = 1 << 20;

// The peak of a process (this one by default) in bytes, as the runs report it.
qint64 peakBytes(const QString& pid = QStringLiteral("self"))
{
    return qint64(bench::peakRssKiB(pid)) * 1024;
}

void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void waitForStdinEof()
{
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
}

// --- the gRPC sides ---------------------------------------------------------------

int grpcServer(const QString& dir)
{
    auto backend = server::Backend::open(QStringLiteral("sqlite:") + dir + QStringLiteral("/host.db"),
                                         dir + QStringLiteral("/salida"));
    backend->initSchema();
    backend->seedDemo(); // the company the login names
    backend->addUser(QStringLiteral("banco"), QStringLiteral("clave"), {}, true, QString());
    const QString folder = backend->userFolder(QStringLiteral("banco"));
    if (!QFile::copy(dir + QStringLiteral("/datos.bin"), folder + QStringLiteral("/datos.bin")))
        return 2;
    auto host = server::ServerHost::forBackend(backend);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    host->start(o);
    say("listen " + host->listenAddress().toUtf8());
    waitForStdinEof();
    host.reset();
    return 0;
}

// get: the server's datos.bin to `local`; put: `local` to the server as subida.bin.
int grpcClient(const QString& mode, const QString& address, const QString& local)
{
    remote::TDCOMConnection c;
    c.setComputerName(address);
    c.setServerName(server::kClassicProgId);
    c.Open();
    Variant answer = Variant(QList<Variant>{});
    const Variant request(QList<Variant>{Variant("alias"), Variant("banco"), Variant("clave"), Variant(""),
                                         Variant(qint32(1)), Variant("ZNmItzor"), Variant("127.0.0.1"), Variant("DCOM"),
                                         Variant("N")});
    QString error;
    if (c.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, error).toInt32() != 0) {
        say("error " + error.toUtf8());
        return 1;
    }
    // The driver resets the server's peak meanwhile.
    bench::resetPeak();
    say("ready");
    char go[8];
    if (::read(0, go, sizeof go) <= 0)
        return 1;
    QElapsedTimer t;
    t.start();
    const bool ok = mode == QLatin1String("get")
                        ? TvxDCOMFileTransfer::GetFileFromServer(QStringLiteral("datos.bin"), local, c, error)
                        : TvxDCOMFileTransfer::SendFileToServer(local, QStringLiteral("subida.bin"), c, error);
    if (!ok) {
        say("error " + error.toUtf8());
        return 1;
    }
    say("done " + QByteArray::number(t.nsecsElapsed()) + ' ' + QByteArray::number(peakBytes()));
    return 0;
}

// --- the raw sides ----------------------------------------------------------------

// Everything from `in` to `out`: a read/write loop, or sendfile() when `out` is a socket
// and `kernel` is set. `written` hears of each piece the loop writes.
bool copyAll(int in, int out, bool kernel, const std::function<void(qint64)>& written = {})
{
    if (kernel) {
        for (;;) {
            const ssize_t n = ::sendfile(out, in, nullptr, size_t(1) << 30);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
        }
    }
    static QByteArray buf(kBuffer, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), size_t(buf.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.constData() + off, size_t(n - off));
            if (w <= 0)
                return false;
            off += w;
        }
        if (written)
            written(n);
    }
}

// Everything from `socket` to `fd`, flushed by a second thread each time another
// ReceivedFile::kFlushBytes have been written, as ours flushes.
bool copyFlushing(int socket, int fd)
{
    std::mutex m;
    std::condition_variable changed;
    qint64 written = 0;
    bool ended = false;
    std::atomic<bool> flushFailed{false};
    std::thread flusher([&] {
        qint64 flushed = 0;
        for (;;) {
            std::unique_lock lock(m);
            changed.wait(lock, [&] { return ended || written - flushed >= transfer::ReceivedFile::kFlushBytes; });
            if (written - flushed < transfer::ReceivedFile::kFlushBytes)
                return;
            flushed = written;
            lock.unlock();
            if (::fdatasync(fd) != 0)
                flushFailed = true;
        }
    });
    const bool ok = copyAll(socket, fd, false, [&](qint64 n) {
        {
            std::lock_guard lock(m);
            written += n;
        }
        changed.notify_one();
    });
    {
        std::lock_guard lock(m);
        ended = true;
    }
    changed.notify_one();
    flusher.join();
    return ok && !flushFailed;
}

// The received bytes made durable, as the transfer's own files are.
bool receiveFile(int socket, const QString& path, bool flushAsItGoes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = (flushAsItGoes ? copyFlushing(socket, fd) : copyAll(socket, fd, false)) && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool sendFile(int socket, const QString& path, bool kernel)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = copyAll(fd, socket, kernel);
    ::close(fd);
    return ok;
}

// Requests: 'g' / 'G' send the file (read/write, sendfile); 'p' / 'f' receive one
// (flushed at the end, or as it goes too); 'q' stops.
int rawServer(const QString& path, const QString& upload)
{
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 4) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 2;
    say("listen " + QByteArray::number(ntohs(addr.sin_port)));
    for (;;) {
        const int s = ::accept(ls, nullptr, nullptr);
        if (s < 0)
            break;
        char mode = 0;
        if (::read(s, &mode, 1) != 1 || mode == 'q') {
            ::close(s);
            break;
        }
        const bool receive = mode == 'p' || mode == 'f';
        const bool ok = receive ? receiveFile(s, upload, mode == 'f') : sendFile(s, path, mode == 'G');
        // The client waits for this byte: the upload is on disk.
        if (receive)
            ::write(s, ok ? "k" : "e", 1);
        ::close(s);
        if (!ok)
            return 2;
    }
    say("peak " + QByteArray::number(peakBytes()));
    return 0;
}

int rawConnect(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    return s;
}

// `request` as the server takes it; `local` the file received (g, G; flushed as it
// goes with `flushAsItGoes`) or sent (p, f; with sendfile when `kernel`).
int rawClient(char request, bool kernel, bool flushAsItGoes, int port, const QString& local)
{
    QElapsedTimer t;
    t.start();
    const int s = rawConnect(port);
    if (s < 0 || ::write(s, &request, 1) != 1)
        return 2;
    bool ok = false;
    if (request == 'p' || request == 'f') {
        ok = sendFile(s, local, kernel) && ::shutdown(s, SHUT_WR) == 0;
        char answer = 0;
        ok = ok && ::read(s, &answer, 1) == 1 && answer == 'k';
    } else {
        ok = receiveFile(s, local, flushAsItGoes);
    }
    ::close(s);
    if (!ok)
        return 2;
    say("done " + QByteArray::number(t.nsecsElapsed()) + ' ' + QByteArray::number(peakBytes()));
    return 0;
}

// --- the driver -------------------------------------------------------------------

struct Side
{
    QProcess proc;
    QList<QByteArray> words(const char* tag)
    {
        for (;;) {
            while (!proc.canReadLine()) {
                if (!proc.waitForReadyRead(600000)) {
                    std::fprintf(stderr, "sin respuesta de %s: %s\n", tag, proc.readAllStandardError().constData());
                    std::exit(1);
                }
            }
            const QByteArray line = proc.readLine().trimmed();
            if (line.startsWith(tag))
                return line.split(' ');
            if (line.startsWith("error")) {
                std::fprintf(stderr, "%s\n", line.constData());
                std::exit(1);
            }
        }
    }
};

double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

struct Run
{
    double ms = 0;
    double peakMb = 0;
    double serverPeakMb = 0;
};

// One client run; for ours, with the peak of `server` over the transfer alone.
Run runClient(const QStringList& args, QProcess* server = nullptr)
{
    Side cl;
    cl.proc.start(QCoreApplication::applicationFilePath(), args);
    const QString pid = server ? QString::number(server->processId()) : QString();
    if (server) {
        cl.words("ready");
        bench::resetPeak(pid);
        cl.proc.write("go\n");
    }
    const auto w = cl.words("done");
    Run r{w.value(1).toLongLong() / 1e6, mb(w.value(2).toLongLong()), server ? mb(peakBytes(pid)) : 0};
    cl.proc.waitForFinished(-1);
    return r;
}

struct Direction
{
    QList<double> ours, raw, rawRead, rawKernel, rawFlushing;
    QList<double> ourPeak, serverPeak, rawPeak;
};

void report(const char* name, const Direction& d, qint64 size)
{
    std::printf("%s\n", name);
    bench::print("ours (ms)", bench::spread(d.ours), "");
    bench::print("raw copy, read/write loop (ms)", bench::spread(d.rawRead), "");
    bench::print("raw copy, sendfile (ms)", bench::spread(d.rawKernel), "");
    const bench::Spread r = bench::spread(bench::ratios(d.ours, d.raw));
    bench::print("ratio ours / faster raw copy, per round", r, "(goal <= 1.25)", 2);
    bench::print("raw copy flushing as it goes, as ours (ms)", bench::spread(d.rawFlushing), "");
    bench::print("ratio ours / that copy, per round", bench::spread(bench::ratios(d.ours, d.rawFlushing)),
                 "(for reference)", 2);
    const bench::Spread peak = bench::spread(d.ourPeak);
    const bench::Spread serverPeak = bench::spread(d.serverPeak);
    bench::print("our client's peak memory in the transfer (MB)", peak, "");
    bench::print("our server's peak memory in the transfer (MB)", serverPeak, "");
    std::printf("  largest peak / file size: client %.3f, server %.3f (goal <= 0.25 each); raw client %.1f MB\n",
                peak.max / mb(size), serverPeak.max / mb(size), bench::spread(d.rawPeak).max);
}

int drive(qint64 sizeMb, int runs)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_transfer-XXXXXX"));
    const qint64 size = sizeMb * 1024 * 1024;
    const QString data = dir.filePath(QStringLiteral("datos.bin"));
    {
        QFile f(data);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        QByteArray block(kBuffer, Qt::Uninitialized);
        quint32 x = 12345;
        for (qint64 done = 0; done < size; done += block.size()) {
            for (qsizetype i = 0; i < block.size(); ++i) {
                x = x * 1103515245u + 12345u;
                block[i] = char(x >> 24);
            }
            f.write(block.constData(), std::min<qint64>(block.size(), size - done));
        }
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString got = dir.filePath(QStringLiteral("recibido.bin"));

    Side rawSrv;
    rawSrv.proc.start(self, {QStringLiteral("raw-server"), data, dir.filePath(QStringLiteral("subido.bin"))});
    const int port = rawSrv.words("listen").value(1).toInt();
    Side grpcSrv;
    grpcSrv.proc.start(self, {QStringLiteral("grpc-server"), dir.path()});
    const QString address = QString::fromUtf8(grpcSrv.words("listen").value(1));
    const QString p = QString::number(port);

    Direction down, up;
    // Round 0 warms the caches of both sides and is not counted.
    for (int round = 0; round <= runs; ++round) {
        const Run rr = runClient({QStringLiteral("raw-client"), QStringLiteral("g"), p, got});
        const Run ours = runClient({QStringLiteral("grpc-client"), QStringLiteral("get"), address, got}, &grpcSrv.proc);
        const Run rk = runClient({QStringLiteral("raw-client"), QStringLiteral("G"), p, got});
        const Run ur = runClient({QStringLiteral("raw-client"), QStringLiteral("p"), p, data});
        const Run ourUp = runClient({QStringLiteral("grpc-client"), QStringLiteral("put"), address, data},
                                    &grpcSrv.proc);
        const Run uk = runClient({QStringLiteral("raw-client"), QStringLiteral("P"), p, data});
        const Run rf = runClient({QStringLiteral("raw-client"), QStringLiteral("F"), p, got});
        const Run uf = runClient({QStringLiteral("raw-client"), QStringLiteral("U"), p, data});
        if (QFile(got).size() != size) {
            std::fprintf(stderr, "el archivo recibido no tiene el tamaño esperado\n");
            return 1;
        }
        if (round == 0)
            continue;
        for (auto [d, r, o, k, f] : {std::tuple{&down, rr, ours, rk, rf}, std::tuple{&up, ur, ourUp, uk, uf}}) {
            d->ours << o.ms;
            d->rawRead << r.ms;
            d->rawKernel << k.ms;
            d->rawFlushing << f.ms;
            d->raw << std::min(r.ms, k.ms);
            d->ourPeak << o.peakMb;
            d->serverPeak << o.serverPeakMb;
            d->rawPeak << std::max(r.peakMb, k.peakMb);
        }
    }
    ::close(rawConnect(port)); // 'q' is not needed: an empty request stops it too
    const double rawServerPeak = mb(rawSrv.words("peak").value(1).toLongLong());
    grpcSrv.proc.closeWriteChannel();
    rawSrv.proc.waitForFinished(-1);
    grpcSrv.proc.waitForFinished(-1);

    std::printf("file: %lld MB, %d rounds after a warm-up, ours and the raw copy alternately\n",
                static_cast<long long>(sizeMb), runs);
    report("GetFileFromServer (download)", down, size);
    report("SendFileToServer (upload)", up, size);
    std::printf("raw server's peak memory: %.1f MB\n", rawServerPeak);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString role = a.value(1);
    if (role == QLatin1String("grpc-server"))
        return grpcServer(a.value(2));
    if (role == QLatin1String("grpc-client"))
        return grpcClient(a.value(2), a.value(3), a.value(4));
    if (role == QLatin1String("raw-server"))
        return rawServer(a.value(2), a.value(3));
    if (role == QLatin1String("raw-client")) {
        const QByteArray m = a.value(2).toLatin1();
        const char mode = m.isEmpty() ? 0 : m[0];
        // Beside the server's requests: 'P' an upload sent with sendfile(); 'F' / 'U' a
        // download / upload sent with sendfile() and flushed as it goes.
        const char request = mode == 'P' ? 'p' : mode == 'F' ? 'G' : mode == 'U' ? 'f' : mode;
        return rawClient(request, mode == 'P' || mode == 'U', mode == 'F', a.value(3).toInt(), a.value(4));
    }
    int runs = 5;
    qint64 sizeMb = 256;
    for (int i = 1; i < a.size(); ++i) {
        bool ok = false;
        if (a[i] == QLatin1String("--runs") && i + 1 < a.size()) {
            runs = std::max(1, a[++i].toInt());
            continue;
        }
        const qint64 n = a[i].toLongLong(&ok);
        if (!ok || n <= 0) {
            std::fprintf(stderr, "uso: bench_transfer [--runs N] [MB]\n");
            return 2;
        }
        sizeMb = n;
    }
    return drive(sizeMb, runs);
}
