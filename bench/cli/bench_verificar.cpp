// itzor verificar on interface files made by repeating the lines of a month: its peak
// memory (maximum resident size, wait4) on a file of over 1 GB against one of 10 MB, and
// its time against sha256sum of the same file, which only reads and hashes it.
//
//   bench_verificar [--runs N] [MB]   (default 3 rounds, 1100 MB)
#include "../common/Spawn.h"
#include "../common/Stats.h"
#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using bench::Timed;
const auto run = bench::spawnTimed;

// A CSV file of `megabytes` and its control: the same balanced pair of lines, again and
// again, with a quoted field holding the separator.
QString makeFile(const QString& dir, qint64 megabytes)
{
    const QString path = dir + QStringLiteral("/ITZOR_1_20240101_20240131_BENCH.csv");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray header = "NOMINA ENERO\r\n";
    const QByteArray pair =
        "1;2024-01-31;101;NOM-202401;SALUD;237005;1;;101;N;C;\"NOMINA; ENERO\";800088702;APORTES A EPS;122680.05;"
        "CANDINA;ADMINISTRACION\r\n"
        "1;2024-01-31;101;NOM-202401;SALUD;510506;1;;101;N;D;NOMINA ENERO;800088702;SUELDOS;122680.05;"
        "CANDINA;ADMINISTRACION\r\n";
    QByteArray block;
    while (block.size() < (1 << 20))
        block += pair;
    const qint64 pairsPerBlock = block.size() / pair.size();
    f.write(header);
    hash.addData(header);
    qint64 pairs = 0;
    for (qint64 written = header.size(); written < megabytes << 20; written += block.size()) {
        f.write(block);
        hash.addData(block);
        pairs += pairsPerBlock;
    }
    const qint64 size = f.size();
    f.close();
    // Exact cents, with no floating point: 12268005 cents per line, one of each nature a pair.
    const qint64 cents = pairs * 12268005;
    const QByteArray amount = QByteArray::number(cents / 100) + "." +
                              QByteArray::number(cents % 100).rightJustified(2, '0');
    QFile c(path + QStringLiteral(".control.json"));
    if (!c.open(QIODevice::WriteOnly))
        return {};
    c.write("{\"formato\": 1, \"archivo\": \"ITZOR_1_20240101_20240131_BENCH.csv\", \"bytes\": " +
            QByteArray::number(size) + ", \"sha256\": \"" + hash.result().toHex() +
            "\", \"tipo_archivo\": \"csv\", \"separador\": \";\", \"codificacion\": \"utf-8\", \"filas\": " +
            QByteArray::number(pairs * 2) + ", \"debitos\": \"" + amount + "\", \"creditos\": \"" + amount +
            "\", \"por_tipo\": {\"N\": {\"filas\": " + QByteArray::number(pairs * 2) + ", \"debitos\": \"" + amount +
            "\", \"creditos\": \"" + amount + "\"}}, \"por_empresa\": {\"1\": {\"filas\": " +
            QByteArray::number(pairs * 2) + ", \"debitos\": \"" + amount + "\", \"creditos\": \"" + amount + "\"}}}\n");
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    qint64 megabytes = 1100;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = QByteArray(argv[++i]).toInt();
        else
            megabytes = a.toLongLong();
    }
    QTemporaryDir small, large;
    const QString smallFile = makeFile(small.path(), 10);
    const QString largeFile = makeFile(large.path(), megabytes);
    if (smallFile.isEmpty() || largeFile.isEmpty()) {
        std::fprintf(stderr, "no se pudieron escribir los archivos de prueba\n");
        return 1;
    }
    QList<double> ours, theirs, peaks;
    long smallPeak = 0;
    for (int round = 0; round < runs; ++round) {
        const Timed s = run({QStringLiteral(ITZOR), QStringLiteral("verificar"), smallFile});
        const Timed v = run({QStringLiteral(ITZOR), QStringLiteral("verificar"), largeFile});
        const Timed h = run({QStringLiteral("sha256sum"), largeFile});
        if (s.rc != 0 || v.rc != 0) {
            std::fprintf(stderr, "itzor verificar no dio conforme (%d, %d)\n", s.rc, v.rc);
            return 1;
        }
        ours << v.seconds;
        theirs << h.seconds;
        peaks << double(v.maxRssKb) / double(s.maxRssKb);
        smallPeak = s.maxRssKb;
    }
    std::printf("itzor verificar, %lld MB against 10 MB, %d rounds\n", static_cast<long long>(megabytes), runs);
    bench::print("verificar (s)", bench::spread(ours), "s", 2);
    bench::print("sha256sum (s)", bench::spread(theirs), "s", 2);
    bench::print("ratio verificar / sha256sum", bench::spread(bench::ratios(ours, theirs)), "", 2);
    bench::print("peak large / peak small (goal below 1.2)", bench::spread(peaks), "", 2);
    std::printf("  peak on 10 MB %.1f MB\n", double(smallPeak) / 1024);
    return 0;
}
