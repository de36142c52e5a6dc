// The wire's stream readers (an Invoke reply, an Open reply, whole or a row at a time)
// against the generated parser: for any bytes both refuse them, or both find a value out
// of the range of its kind, or both read the very same values. The bytes come in pieces
// of a size the input chooses, so values that straddle two pieces are read too.
#include "remote/Marshal.h"
#include "remote/WireReader.h"
#include "rtl/Exceptions.h"
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <cstdint>
#include <cstdlib>

namespace {

namespace wire = zalmor::remote::v1;

enum class Outcome { Refused, OutOfRange, Read };

bool same(const QList<rtl::Variant>& a, const QList<rtl::Variant>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a[i].identical(b[i]))
            return false;
    return true;
}

bool same(const data::ProviderResult& a, const data::ProviderResult& b)
{
    if (a.fields.size() != b.fields.size() || a.rows.size() != b.rows.size())
        return false;
    for (qsizetype i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].name != b.fields[i].name || a.fields[i].dataType != b.fields[i].dataType ||
            a.fields[i].size != b.fields[i].size)
            return false;
    for (qsizetype i = 0; i < a.rows.size(); ++i)
        if (!same(a.rows[i], b.rows[i]))
            return false;
    return true;
}

// The rows as a sink is handed them, made variants again.
struct Collect : data::IProviderRowSink
{
    data::ProviderResult result;
    void Fields(const QList<data::ProviderField>& fields) override { result = {fields, {}}; }
    void Row(const data::ProviderValue* values, qsizetype n) override
    {
        QList<rtl::Variant> row;
        for (qsizetype i = 0; i < n; ++i)
            row.append(data::toVariant(values[i]));
        result.rows.append(std::move(row));
    }
};

template <typename F> Outcome outcomeOf(F&& read)
{
    try {
        return read() ? Outcome::Read : Outcome::Refused;
    } catch (const rtl::EConvertError&) {
        return Outcome::OutOfRange;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser's complaints about bad texts would fill the output; its outcome is what counts.
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool openReply = data[0] & 1;
    const int piece = (data[0] >> 1) % 64 + 1;
    const void* bytes = data + 1;
    const int length = int(size - 1);

    if (!openReply) {
        wire::InvokeReply parsed;
        rtl::Variant expectedResult, result;
        QList<rtl::Variant> expectedArgs, args;
        const Outcome expected = outcomeOf([&] {
            if (!parsed.ParseFromArray(bytes, length))
                return false;
            expectedResult = remote::fromWire(parsed.result());
            expectedArgs = remote::fromWire(parsed.args());
            return true;
        });
        google::protobuf::io::ArrayInputStream in(bytes, length, piece);
        const Outcome got = outcomeOf([&] { return remote::readInvokeReply(&in, length, result, args); });
        if (got != expected)
            std::abort();
        if (got == Outcome::Read && (!result.identical(expectedResult) || !same(args, expectedArgs)))
            std::abort();
    } else {
        wire::OpenReply parsed;
        data::ProviderResult expectedRows, rows;
        const Outcome expected = outcomeOf([&] {
            if (!parsed.ParseFromArray(bytes, length))
                return false;
            expectedRows = remote::fromWire(parsed);
            return true;
        });
        google::protobuf::io::ArrayInputStream in(bytes, length, piece);
        const Outcome got = outcomeOf([&] { return remote::readOpenReply(&in, length, rows); });
        if (got != expected)
            std::abort();
        if (got == Outcome::Read && !same(rows, expectedRows))
            std::abort();
        // A row at a time: the same, unless the reply lists a field after a row.
        google::protobuf::io::ArrayInputStream again(bytes, length, piece);
        Collect sink;
        bool late = false;
        const Outcome sunk = outcomeOf([&] {
            const remote::OpenRowsOutcome o = remote::readOpenReply(&again, length, sink);
            late = o == remote::OpenRowsOutcome::FieldsAfterRows;
            return o == remote::OpenRowsOutcome::Read;
        });
        if (!late && (sunk != expected || (sunk == Outcome::Read && !same(sink.result, expectedRows))))
            std::abort();
    }
    return 0;
}
