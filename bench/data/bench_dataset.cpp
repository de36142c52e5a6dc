// A month's movement rows in the client dataset: the provider's reply (the 17 fields of
// the movement provider, rows as the demo month writes them, a payroll bureau's month
// made larger) read from its bytes into the dataset, against the form the dataset held
// them in before: one variant per value (the reply read whole into variants, then each
// value converted to its field's type into rows of their own, and the list of visible
// rows). Round after round in one run, alternately: the bytes held per row (the heap in
// use after the fill minus before it, by mallinfo2, with the reply's bytes already held),
// the process's peak during the fill per row (its resident size at the peak minus before,
// free memory given back first), the time to fill, and the time to scan every row reading
// every field (through the dataset's fields for ours, straight from the variants for the
// other, which spares it the dataset's own cost).
//
//   bench_dataset [--runs N] [ROWS...]     (3 rounds; 500000 2000000 rows)
#include "../common/PeakMemory.h"
#include "../common/Stats.h"
#include "data/ClientDataSet.h"
#include "remote/Marshal.h"
#include "remote/WireReader.h"
#include "rtl/DateTime.h"
#include "server/db/Statements.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <malloc.h>
#include <cstdio>
#include <string>

namespace {

namespace wire = zalmor::remote::v1;
using rtl::Variant;

// The reply's bytes come in pieces of this size, as a received message does.
constexpr int kPiece = 64 << 10;

qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// The resident size now, the peak started over from it.
long startPeak()
{
    malloc_trim(0);
    bench::resetPeak();
    return bench::residentKiB();
}

const char* const kFirstNames[] = {"JUAN",  "MARIA", "CARLOS", "ANA",    "LUIS",  "SOFIA",     "ANDRES", "LAURA",
                                   "JORGE", "PAULA", "DIEGO",  "CAMILA", "PEDRO", "VALENTINA", "JOSE",   "DANIELA"};
const char* const kSurnames[] = {"GARCIA",  "RODRIGUEZ", "MARTINEZ", "LOPEZ", "GONZALEZ", "HERNANDEZ", "PEREZ",
                                 "SANCHEZ", "RAMIREZ",   "TORRES",   "MUÑOZ", "ROJAS",    "GOMEZ",     "ÁLVAREZ"};
struct Line
{
    const char* doc;
    const char* key;
    qint16 conceptCode;
    const char* type;
    const char* nature;
    const char* account;
    const char* accountName;
    const char* remark;
};
// One employee's lines of a month, as the demo month has them.
const Line kLines[] = {
    {"NOM", "SUELDO", 1, "N", "D", "510506", "SUELDOS ADMON", "NOMINA"},
    {"NOM", "AUXTRA", 2, "N", "D", "510527", "AUXILIO DE TRANSPORTE ADMON", "NOMINA"},
    {"NOM", "SALUD", 101, "N", "C", "237005", "APORTES A EPS", "NOMINA"},
    {"NOM", "PENSION", 102, "N", "C", "238030", "FONDOS DE PENSIONES", "NOMINA"},
    {"NOM", "NETO", 199, "N", "C", "250505", "SALARIOS POR PAGAR", "NOMINA"},
    {"SSO", "EPS", 201, "S", "D", "510569", "APORTES A EPS ADMON", "SEGURIDAD SOCIAL"},
    {"SSO", "AFP", 202, "S", "D", "510570", "APORTES A FONDOS DE PENSIONES ADMON", "SEGURIDAD SOCIAL"},
    {"SSO", "ARL", 203, "S", "C", "237006", "APORTES A ARL", "SEGURIDAD SOCIAL"},
    {"PAR", "CCF", 301, "A", "D", "510572", "APORTES CAJAS DE COMPENSACION ADMON", "PARAFISCALES"},
    {"PAR", "ICBF", 302, "A", "C", "237010", "APORTES PARAFISCALES", "PARAFISCALES"},
    {"PRO", "CESANT", 401, "P", "D", "510530", "CESANTIAS ADMON", "PROVISIONES"},
    {"PRO", "PRIMA", 403, "P", "C", "261020", "PRIMA DE SERVICIOS", "PROVISIONES"},
};
const char* const kAreas[] = {"ADMINISTRACION", "VENTAS", "PRODUCCION", "LOGISTICA"};

// The reply of the movement provider for `rows` rows, serialized as the server sends it.
std::string movementReply(qint64 rows)
{
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    wire::OpenReply head;
    remote::toWire(data::ProviderResult{server::statements::movementFields(), {}}, &head);
    head.SerializeToCodedStream(&coded);
    const double day = rtl::EncodeDate(2024, 1, 31);
    quint32 seed = 20240131u;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    wire::Row row;
    std::string bytes;
    QList<Variant> values;
    for (qint64 employee = 0, n = 0; n < rows; ++employee) {
        const QString id = QString::number(1010000000LL + employee * 7919 + next() % 7000);
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(QString::fromUtf8(kFirstNames[next() % std::size(kFirstNames)]),
                                      QString::fromUtf8(kSurnames[next() % std::size(kSurnames)]),
                                      QString::fromUtf8(kSurnames[next() % std::size(kSurnames)]));
        const qint16 company = qint16(1 + employee % 3);
        const qint16 area = qint16(next() % std::size(kAreas));
        const double salary = 1300000 + (next() % 6700) * 1000.0;
        for (const Line& l : kLines) {
            if (n == rows)
                break;
            ++n;
            values = {Variant(company),
                      Variant::fromDate(day),
                      Variant(qint16(100 + company)),
                      Variant(QStringLiteral("%1-202401").arg(QLatin1String(l.doc))),
                      Variant(QString::fromLatin1(l.key)),
                      Variant(QString::fromLatin1(l.account)),
                      Variant(qint16(area + 1)),
                      Variant(QString()),
                      Variant(l.conceptCode),
                      Variant(QString::fromLatin1(l.type)),
                      Variant(QString::fromLatin1(l.nature)),
                      Variant(QStringLiteral("%1 ENERO 2024 - %2").arg(QLatin1String(l.remark), name)),
                      Variant(id),
                      Variant(QString::fromLatin1(l.accountName)),
                      Variant(salary * (l.conceptCode % 100 + 1) / 100.0),
                      Variant(QStringLiteral("EMPRESA%1").arg(company)),
                      Variant(QString::fromLatin1(kAreas[area]))};
            row.Clear();
            remote::toWire(values, row.mutable_values());
            row.SerializeToString(&bytes);
            coded.WriteTag(quint32(wire::OpenReply::kRowsFieldNumber) << 3 | 2);
            coded.WriteVarint32(quint32(bytes.size()));
            coded.WriteRaw(bytes.data(), int(bytes.size()));
        }
    }
    coded.Trim();
    return out;
}

// The provider's answer from its bytes, read as the connection reads them.
class ReplyBytes : public data::IProviderClient
{
public:
    explicit ReplyBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    qint64 size() const { return qint64(m_bytes.size()); }

    data::ProviderResult OpenProvider(const QString&, const QString&, const QList<data::ProviderParam>&) override
    {
        google::protobuf::io::ArrayInputStream in(m_bytes.data(), int(m_bytes.size()), kPiece);
        data::ProviderResult r;
        if (!remote::readOpenReply(&in, size(), r))
            throw rtl::Exception(QStringLiteral("respuesta ilegible"));
        return r;
    }
    void OpenProviderRows(const QString&, const QString&, const QList<data::ProviderParam>&,
                          data::IProviderRowSink& sink) override
    {
        google::protobuf::io::ArrayInputStream in(m_bytes.data(), int(m_bytes.size()), kPiece);
        if (remote::readOpenReply(&in, size(), sink) != remote::OpenRowsOutcome::Read)
            throw rtl::Exception(QStringLiteral("respuesta ilegible"));
    }

private:
    std::string m_bytes;
};

// The dataset as the module has it: the provider's fields given before it opens.
void defineFields(data::TClientDataSet& cds, ReplyBytes& reply)
{
    for (const data::ProviderField& f : server::statements::movementFields())
        cds.FieldDefs().Add(f.name, data::FieldTypeFromProviderName(f.dataType), f.size);
    cds.SetProviderName(QStringLiteral("DtsPNmItzor"));
    cds.SetRemoteServer(&reply);
}

// The rows as the dataset held them before.
struct VariantRows
{
    QList<QList<Variant>> rows;
    QList<int> view;
};

void fillVariants(VariantRows& out, ReplyBytes& reply, const QList<data::TFieldDef>& defs)
{
    const data::ProviderResult r = reply.OpenProvider({}, {}, {});
    out.rows.reserve(r.rows.size());
    for (const QList<Variant>& source : r.rows) {
        QList<Variant> row;
        row.reserve(defs.size());
        for (int i = 0; i < defs.size(); ++i)
            row.append(data::CoerceToFieldType(source.value(i, Variant::Null()), defs[i].DataType, defs[i].Size));
        out.rows.append(std::move(row));
    }
    out.view.reserve(out.rows.size());
    for (int i = 0; i < out.rows.size(); ++i)
        out.view.append(i);
}

// What a scan reads: every number and date added up, every text's length.
struct Sums
{
    double numbers = 0;
    qint64 chars = 0;
    bool operator==(const Sums& o) const { return numbers == o.numbers && chars == o.chars; }
};

Sums scanDataSet(data::TClientDataSet& cds)
{
    Sums s;
    QList<data::TField*> fields;
    for (int i = 0; i < cds.FieldCount(); ++i)
        fields.append(cds.Fields(i));
    for (cds.First(); !cds.Eof(); cds.Next())
        for (data::TField* f : std::as_const(fields)) {
            if (data::IsStringType(f->DataType()))
                s.chars += f->AsString().size();
            else if (data::IsDateType(f->DataType()))
                s.numbers += f->AsDateTime();
            else if (data::IsFloatType(f->DataType()))
                s.numbers += f->AsFloat();
            else
                s.numbers += f->AsInteger();
        }
    return s;
}

Sums scanVariants(const VariantRows& v, const QList<data::TFieldDef>& defs)
{
    Sums s;
    for (int r : v.view) {
        const QList<Variant>& row = v.rows[r];
        for (int i = 0; i < defs.size(); ++i) {
            const Variant value = row[i];
            if (value.isNull())
                continue;
            if (data::IsStringType(defs[i].DataType))
                s.chars += value.rawString().size();
            else if (data::IsDateType(defs[i].DataType))
                s.numbers += value.toDate();
            else if (data::IsFloatType(defs[i].DataType))
                s.numbers += value.toDouble();
            else
                s.numbers += value.toInt32();
        }
    }
    return s;
}

struct Round
{
    double bytesPerRow = 0, peakPerRow = 0, fillMs = 0, scanMs = 0;
    Sums sums;
};

Round packedRound(ReplyBytes& reply, qint64 rows)
{
    Round r;
    const long resident = startPeak();
    const qint64 before = heapInUse();
    QElapsedTimer t;
    t.start();
    auto cds = std::make_unique<data::TClientDataSet>();
    defineFields(*cds, reply);
    cds->Open();
    r.fillMs = t.nsecsElapsed() / 1e6;
    r.bytesPerRow = double(heapInUse() - before) / double(rows);
    r.peakPerRow = (bench::peakRssKiB() - resident) * 1024.0 / double(rows);
    if (cds->RecordCount() != rows)
        throw rtl::Exception(QStringLiteral("el conjunto tiene %1 filas").arg(cds->RecordCount()));
    t.restart();
    r.sums = scanDataSet(*cds);
    r.scanMs = t.nsecsElapsed() / 1e6;
    return r;
}

Round variantRound(ReplyBytes& reply, qint64 rows, const QList<data::TFieldDef>& defs)
{
    Round r;
    const long resident = startPeak();
    const qint64 before = heapInUse();
    QElapsedTimer t;
    t.start();
    auto v = std::make_unique<VariantRows>();
    fillVariants(*v, reply, defs);
    r.fillMs = t.nsecsElapsed() / 1e6;
    r.bytesPerRow = double(heapInUse() - before) / double(rows);
    r.peakPerRow = (bench::peakRssKiB() - resident) * 1024.0 / double(rows);
    if (v->rows.size() != rows)
        throw rtl::Exception(QStringLiteral("las variantes tienen %1 filas").arg(v->rows.size()));
    t.restart();
    r.sums = scanVariants(*v, defs);
    r.scanMs = t.nsecsElapsed() / 1e6;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 3;
    QList<qint64> counts;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args.at(++i).toInt());
        else
            counts << args.at(i).toLongLong();
    }
    if (counts.isEmpty())
        counts = {500000, 2000000};
    try {
        QList<data::TFieldDef> defs;
        for (const data::ProviderField& f : server::statements::movementFields())
            defs.append(data::TFieldDef(f.name, data::FieldTypeFromProviderName(f.dataType), f.size));
        for (qint64 rows : counts) {
            ReplyBytes reply(movementReply(rows));
            QList<double> packedBytes, variantBytes, packedPeak, variantPeak, packedFill, variantFill, packedScan,
                variantScan;
            for (int i = 0; i < runs; ++i) {
                // Alternately first, so that neither always finds the heap as the other left it.
                Round p, v;
                if (i % 2 == 0) {
                    p = packedRound(reply, rows);
                    v = variantRound(reply, rows, defs);
                } else {
                    v = variantRound(reply, rows, defs);
                    p = packedRound(reply, rows);
                }
                if (!(p.sums == v.sums))
                    throw rtl::Exception(QStringLiteral("las dos formas leyeron valores distintos"));
                packedBytes << p.bytesPerRow;
                variantBytes << v.bytesPerRow;
                packedPeak << p.peakPerRow;
                variantPeak << v.peakPerRow;
                packedFill << p.fillMs;
                variantFill << v.fillMs;
                packedScan << p.scanMs;
                variantScan << v.scanMs;
            }
            std::printf("%lld movement rows (reply of %.1f MiB), %d rounds:\n", static_cast<long long>(rows),
                        reply.size() / 1048576.0, runs);
            bench::print("bytes held per row, packed", bench::spread(packedBytes), "(goal <= 300)", 0);
            bench::print("bytes held per row, a variant per value", bench::spread(variantBytes), "", 0);
            bench::print("ratio held packed / variants, per round",
                         bench::spread(bench::ratios(packedBytes, variantBytes)), "", 2);
            bench::print("peak during the fill per row, packed", bench::spread(packedPeak), "bytes", 0);
            bench::print("peak during the fill per row, variants", bench::spread(variantPeak), "bytes", 0);
            bench::print("fill, packed (ms)", bench::spread(packedFill), "");
            bench::print("fill, a variant per value (ms)", bench::spread(variantFill), "");
            bench::print("ratio fill packed / variants, per round",
                         bench::spread(bench::ratios(packedFill, variantFill)), "", 2);
            bench::print("scan, packed (ms)", bench::spread(packedScan), "");
            bench::print("scan, a variant per value (ms)", bench::spread(variantScan), "");
            bench::print("ratio scan packed / variants, per round",
                         bench::spread(bench::ratios(packedScan, variantScan)), "", 2);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
    return 0;
}
