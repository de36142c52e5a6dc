// GetFileFromServer of a large file over TCP loopback against a raw socket copy of the
// same bytes. Each side runs in a process of its own so that its peak memory (VmHWM)
// belongs to that side alone.
//
//   bench_transfer [MB]        runs everything (default 256 MB) and prints the figures
#include "remote/DCOMConnection.h"
#include "rtl/Paths.h"
#include "server/db/Backend.h"
#include "server/service/EmbeddedServer.h"
#include "transfer/uTvxDCOMFileTransfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using rtl::Variant;

// Peak resident memory of this process in bytes.
qint64 peakRss()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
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
    backend->addUser(QStringLiteral("banco"), QStringLiteral("clave"), {}, true, QString());
    const QString folder = backend->userFolder(QStringLiteral("banco"));
    if (!QFile::rename(dir + QStringLiteral("/datos.bin"), folder + QStringLiteral("/datos.bin")))
        return 2;
    auto host = server::ServerHost::forBackend(backend);
    server::ServerOptions o;
    o.listen = QStringLiteral("127.0.0.1:0");
    host->start(o);
    const qint64 before = peakRss();
    say("listen " + host->listenAddress().toUtf8() + ' ' + folder.toUtf8() + "/datos.bin");
    waitForStdinEof();
    say("peak " + QByteArray::number(before) + ' ' + QByteArray::number(peakRss()));
    QFile::rename(folder + QStringLiteral("/datos.bin"), dir + QStringLiteral("/datos.bin"));
    host.reset();
    return 0;
}

int grpcClient(const QString& address, const QString& serverPath, const QString& dest)
{
    remote::TDCOMConnection c;
    c.setComputerName(address);
    c.setServerName(server::kClassicProgId);
    c.Open();
    Variant answer = Variant(QList<Variant>{});
    const Variant request(QList<Variant>{Variant("alias"), Variant("banco"), Variant("clave"), Variant(""),
                                         Variant(qint32(1)), Variant("ZNmItzor"), Variant("127.0.0.1"),
                                         Variant("DCOM"), Variant("N")});
    QString error;
    if (c.AppServer().Call(QStringLiteral("ProgramLogin"), request, answer, error).toInt32() != 0) {
        say("error " + error.toUtf8());
        return 1;
    }
    const qint64 before = peakRss();
    QElapsedTimer t;
    t.start();
    if (!TvxDCOMFileTransfer::GetFileFromServer(serverPath, dest, c, error)) {
        say("error " + error.toUtf8());
        return 1;
    }
    const qint64 ns = t.nsecsElapsed();
    say("done " + QByteArray::number(ns) + ' ' + QByteArray::number(before) + ' ' + QByteArray::number(peakRss()));
    return 0;
}

// --- the raw sides ----------------------------------------------------------------

constexpr int kBuffer = 1 << 20;

int rawServer(const QString& path)
{
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 4) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 2;
    const qint64 before = peakRss();
    say("listen " + QByteArray::number(ntohs(addr.sin_port)));
    QByteArray buf(kBuffer, Qt::Uninitialized);
    for (;;) {
        const int s = ::accept(ls, nullptr, nullptr);
        if (s < 0)
            break;
        char mode = 0;
        if (::read(s, &mode, 1) != 1 || mode != 'G') {
            ::close(s);
            break; // the stop request
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return 2;
        qint64 n;
        while ((n = f.read(buf.data(), buf.size())) > 0) {
            for (qint64 off = 0; off < n;) {
                const ssize_t w = ::write(s, buf.constData() + off, size_t(n - off));
                if (w <= 0)
                    return 2;
                off += w;
            }
        }
        ::close(s);
    }
    say("peak " + QByteArray::number(before) + ' ' + QByteArray::number(peakRss()));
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

int rawClient(int port, const QString& dest)
{
    const qint64 before = peakRss();
    QElapsedTimer t;
    t.start();
    const int s = rawConnect(port);
    if (s < 0 || ::write(s, "G", 1) != 1)
        return 2;
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return 2;
    QByteArray buf(kBuffer, Qt::Uninitialized);
    ssize_t n;
    while ((n = ::read(s, buf.data(), size_t(buf.size()))) > 0) {
        if (out.write(buf.constData(), n) != n)
            return 2;
    }
    out.close();
    ::close(s);
    const qint64 ns = t.nsecsElapsed();
    say("done " + QByteArray::number(ns) + ' ' + QByteArray::number(before) + ' ' + QByteArray::number(peakRss()));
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

int drive(qint64 sizeMb)
{
    QTemporaryDir dir;
    const qint64 size = sizeMb * 1024 * 1024;
    {
        QFile f(dir.filePath(QStringLiteral("datos.bin")));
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
    const int runs = 3;

    // Raw copy first, while the file sits in the temporary folder.
    Side rawSrv;
    rawSrv.proc.start(self, {QStringLiteral("raw-server"), dir.filePath(QStringLiteral("datos.bin"))});
    const int port = rawSrv.words("listen").value(1).toInt();
    qint64 rawBest = -1, rawClientPeak = 0, rawClientBase = 0;
    for (int i = 0; i < runs; ++i) {
        Side cl;
        cl.proc.start(self, {QStringLiteral("raw-client"), QString::number(port), dir.filePath(QStringLiteral("raw.out"))});
        const auto w = cl.words("done");
        cl.proc.waitForFinished(-1);
        const qint64 ns = w.value(1).toLongLong();
        if (rawBest < 0 || ns < rawBest)
            rawBest = ns;
        rawClientBase = w.value(2).toLongLong();
        rawClientPeak = std::max(rawClientPeak, w.value(3).toLongLong());
    }
    ::close(rawConnect(port)); // the stop request
    const auto rawPeak = rawSrv.words("peak");
    rawSrv.proc.waitForFinished(-1);

    Side grpcSrv;
    grpcSrv.proc.start(self, {QStringLiteral("grpc-server"), dir.path()});
    const auto listen = grpcSrv.words("listen");
    qint64 grpcBest = -1, grpcClientPeak = 0, grpcClientBase = 0;
    for (int i = 0; i < runs; ++i) {
        Side cl;
        cl.proc.start(self, {QStringLiteral("grpc-client"), QString::fromUtf8(listen.value(1)),
                             QString::fromUtf8(listen.value(2)), dir.filePath(QStringLiteral("grpc.out"))});
        const auto w = cl.words("done");
        cl.proc.waitForFinished(-1);
        const qint64 ns = w.value(1).toLongLong();
        if (grpcBest < 0 || ns < grpcBest)
            grpcBest = ns;
        grpcClientBase = w.value(2).toLongLong();
        grpcClientPeak = std::max(grpcClientPeak, w.value(3).toLongLong());
    }
    grpcSrv.proc.closeWriteChannel();
    const auto grpcPeak = grpcSrv.words("peak");
    grpcSrv.proc.waitForFinished(-1);

    QFile a(dir.filePath(QStringLiteral("grpc.out")));
    if (a.size() != size) {
        std::fprintf(stderr, "el archivo recibido no tiene el tamaño esperado\n");
        return 1;
    }

    QTextStream out(stdout);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(2);
    out << "file: " << sizeMb << " MB, best of " << runs << " runs each\n";
    out << "raw socket copy: " << double(rawBest) / 1e6 << " ms; GetFileFromServer: " << double(grpcBest) / 1e6
        << " ms\n";
    out << "time ratio GetFileFromServer / raw copy: " << double(grpcBest) / double(rawBest) << " (goal <= 2)\n";
    const qint64 srvPeak = grpcPeak.value(2).toLongLong(), srvBase = grpcPeak.value(1).toLongLong();
    out << "server peak memory: " << mb(srvPeak) << " MB (before the transfers " << mb(srvBase)
        << " MB); peak / file size: " << double(srvPeak) / double(size) << " (goal <= 2.5)\n";
    out << "client peak memory: " << mb(grpcClientPeak) << " MB (before the transfer " << mb(grpcClientBase)
        << " MB); peak / file size: " << double(grpcClientPeak) / double(size) << " (goal <= 2.5)\n";
    out << "raw copy peak memory: server " << mb(rawPeak.value(2).toLongLong()) << " MB, client " << mb(rawClientPeak)
        << " MB (before " << mb(rawClientBase) << " MB)\n";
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
        return rawServer(a.value(2));
    if (role == QLatin1String("raw-client"))
        return rawClient(a.value(2).toInt(), a.value(3));
    bool ok = false;
    const qint64 sizeMb = role.toLongLong(&ok);
    return drive(ok && sizeMb > 0 ? sizeMb : 256);
}
