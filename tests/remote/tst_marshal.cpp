// The reply readers against protobuf's generated parser followed by fromWire(): for
// every byte sequence, well formed or not, read in pieces of any size, both give the
// same outcome (refused, out of range, or the same values).
#include "remote/Marshal.h"
#include "remote/WireReader.h"
#include "rtl/Exceptions.h"
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <QtTest>
#include <sys/resource.h>
#include <new>

// QTest keeps column values by their registered metatype, so addColumn and QFETCH in the rowBytes
// test need this declaration, placed before their first use.
Q_DECLARE_METATYPE(QList<rtl::Variant>)

using rtl::Variant;

namespace {

// Building blocks of the wire format.
QByteArray varint(quint64 v)
{
    QByteArray out;
    // The loop tests its condition at the end, so zero still gives one byte. Groups of seven bits
    // go out lowest first, with the high bit set while more follow: 300 leaves 0x2c and then 2,
    // written as ac 02.
    do {
        quint8 b = v & 0x7f;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.append(char(b));
    } while (v);
    return out;
}
QByteArray tag(int number, int type)
{
    // Nothing is checked here, so the tables can also ask for wire types 6 and 7, which the format
    // does not define. A field number from 16 up takes a second byte: field 18 with type 2 is 146,
    // written as 92 01.
    return varint(quint64(number) << 3 | quint64(type));
}
QByteArray delimited(int number, const QByteArray& body)
{
    return tag(number, 2) + varint(quint64(body.size())) + body;
}
QByteArray zigzag(int number, qint64 v)
{
    // The right shift gives all ones for a negative number and zero otherwise, so small magnitudes
    // stay short: -5 becomes -10 ^ -1 = 9, and 7 becomes 14. The field's own range is not checked,
    // which is how the tables write 40000 into a 16-bit field.
    return tag(number, 0) + varint(quint64((v << 1) ^ (v >> 63)));
}
QByteArray str(const QByteArray& utf8)
{
    // The bytes go in as given, so a test can put malformed UTF-8 in a text field.
    return delimited(16, utf8);
}
// Field `number` holding a message whose field 1 repeats once per item: an array in a
// variant, the values of a row.
QByteArray repeated(int number, const QList<QByteArray>& items)
{
    QByteArray body;
    for (const QByteArray& item : items)
        body += delimited(1, item);
    return delimited(number, body);
}
QByteArray array(const QList<QByteArray>& items)
{
    return repeated(18, items);
}
QByteArray nestedArrays(int levels)
{
    // Zero levels is the bare integer. Each level then adds two nested messages, the array in
    // field 18 and its item in field 1, which matters for the parser's nesting limit.
    QByteArray v = zigzag(4, 1);
    for (int i = 0; i < levels; ++i)
        v = array({v});
    return v;
}
QByteArray result(const QByteArray& variant)
{
    return delimited(1, variant);
}
QByteArray arg(const QByteArray& variant)
{
    return delimited(2, variant);
}
QByteArray row(const QList<QByteArray>& values)
{
    return repeated(2, values);
}

// What one way of reading made of a byte sequence, in a form two readers can be compared by. It
// starts as Refused, so only a read that reports success changes it to Read.
struct Outcome
{
    enum Kind { Refused, OutOfRange, Read } kind = Refused;
    QString error;
    QList<Variant> values; // the result first, then the arguments; or the rows in order
    QStringList fields;
};

// The first argument is the reader under test and the second the reference; on a difference, why
// receives the text for the failure message. Error texts must match too, so both ways have to
// complain about the same value in the same words.
bool sameOutcome(const Outcome& a, const Outcome& b, QString& why)
{
    if (a.kind != b.kind) {
        why = QStringLiteral("resultado %1 en vez de %2").arg(a.kind).arg(b.kind);
        return false;
    }
    // Equal sizes are established here because the loop below indexes both lists with the same
    // position.
    if (a.error != b.error || a.fields != b.fields || a.values.size() != b.values.size()) {
        why = QStringLiteral("texto o forma distintos: '%1' / '%2'").arg(a.error, b.error);
        return false;
    }
    for (int i = 0; i < a.values.size(); ++i)
        if (!a.values[i].identical(b.values[i])) {
            why = QStringLiteral("valor %1 distinto").arg(i);
            return false;
        }
    return true;
}

// Turns the three ways a read can end into an Outcome: true is Read, false is Refused and
// EConvertError is OutOfRange. Other exceptions pass through to the caller.
template <typename F> Outcome outcomeOf(F read)
{
    Outcome o;
    try {
        o.kind = read(o) ? Outcome::Read : Outcome::Refused;
    } catch (const rtl::EConvertError& e) {
        // The whole outcome is replaced, so values appended before the throw do not take part in
        // the comparison.
        o = Outcome{Outcome::OutOfRange, e.message(), {}, {}};
    }
    // A refused reply may have left part of its content behind; clearing it makes two refusals
    // equal however far each reader got.
    if (o.kind == Outcome::Refused)
        o.values.clear(), o.fields.clear();
    return o;
}

// The reference for invoke replies. All the bytes are parsed before any value is converted, so
// malformed bytes are refused even when an out of range value comes before them.
Outcome parsedInvoke(const QByteArray& bytes)
{
    return outcomeOf([&](Outcome& o) {
        remote::wire::InvokeReply reply;
        if (!reply.ParseFromArray(bytes.constData(), int(bytes.size())))
            return false;
        // The result is converted before the arguments, so when both are out of range it is the
        // result's error that is reported.
        o.values.append(remote::fromWire(reply.result()));
        o.values += remote::fromWire(reply.args());
        return true;
    });
}

// The same reply through the streaming reader. The stream hands out at most piece bytes at a time,
// which makes tags, lengths and texts straddle its blocks.
Outcome streamedInvoke(const QByteArray& bytes, int piece)
{
    return outcomeOf([&](Outcome& o) {
        google::protobuf::io::ArrayInputStream in(bytes.constData(), int(bytes.size()), piece);
        Variant r;
        QList<Variant> args;
        if (!remote::readInvokeReply(&in, bytes.size(), r, args))
            return false;
        o.values = QList<Variant>{r} + args;
        return true;
    });
}

// The reference for open replies. Each field is flattened to name/type/size and each row becomes
// one array variant, so both kinds of reply fit the same Outcome.
Outcome parsedOpen(const QByteArray& bytes)
{
    return outcomeOf([&](Outcome& o) {
        remote::wire::OpenReply reply;
        if (!reply.ParseFromArray(bytes.constData(), int(bytes.size())))
            return false;
        for (const auto& f : reply.fields())
            o.fields << remote::fromWireText(f.name()) + '/' + remote::fromWireText(f.data_type()) + '/' +
                            QString::number(f.size());
        for (const auto& r : reply.rows())
            o.values.append(Variant(remote::fromWire(r.values())));
        return true;
    });
}

Outcome streamedOpen(const QByteArray& bytes, int piece)
{
    return outcomeOf([&](Outcome& o) {
        google::protobuf::io::ArrayInputStream in(bytes.constData(), int(bytes.size()), piece);
        data::ProviderResult r;
        if (!remote::readOpenReply(&in, bytes.size(), r))
            return false;
        for (const auto& f : r.fields)
            o.fields << f.name + '/' + f.dataType + '/' + QString::number(f.size);
        for (const auto& values : r.rows)
            o.values.append(Variant(values));
        return true;
    });
}

// The rows a sink is handed, read as the connection reads them: a reply that lists a
// field after a row is read again whole and handed over from its first row.
Outcome sunkOpen(const QByteArray& bytes, int piece)
{
    // Turns what the sink is given into the same texts and array variants that parsedOpen builds.
    struct Collect : data::IProviderRowSink
    {
        QStringList fields;
        QList<Variant> rows;
        void Fields(const QList<data::ProviderField>& fs) override
        {
            // Fields starts the collection over, so rows received before a later call are not
            // counted twice.
            fields.clear();
            rows.clear();
            for (const auto& f : fs)
                fields << f.name + '/' + f.dataType + '/' + QString::number(f.size);
        }
        void Row(const data::ProviderValue* values, qsizetype n) override
        {
            QList<Variant> row;
            for (qsizetype i = 0; i < n; ++i)
                row.append(data::toVariant(values[i]));
            // The row is stored as variants built during the call, so nothing here keeps the
            // values pointer after Row returns.
            rows.append(Variant(row));
        }
    };
    return outcomeOf([&](Outcome& o) {
        Collect sink;
        google::protobuf::io::ArrayInputStream in(bytes.constData(), int(bytes.size()), piece);
        const remote::OpenRowsOutcome read = remote::readOpenReply(&in, bytes.size(), sink);
        if (read == remote::OpenRowsOutcome::Refused)
            return false;
        if (read == remote::OpenRowsOutcome::FieldsAfterRows) {
            // The first stream has already been consumed, so the second reading needs a new one
            // over the same bytes.
            google::protobuf::io::ArrayInputStream again(bytes.constData(), int(bytes.size()), piece);
            data::ProviderResult whole;
            if (!remote::readOpenReply(&again, bytes.size(), whole))
                return false;
            // This call drops the rows collected in the first reading; without it, the rows
            // delivered next would follow the ones already there.
            sink.Fields(whole.fields);
            data::DeliverRows(whole.rows, sink);
        }
        o.fields = sink.fields;
        o.values = sink.rows;
        return true;
    });
}

// One byte at a time splits every construct longer than a byte, 3 and 7 move the cuts to other
// places, and 1 MiB gives each reply of these tests in a single block.
const int kPieces[] = {1, 3, 7, 1 << 20};

// The process's address space in bytes, as the kernel counts it against RLIMIT_AS.
rlim_t addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmSize: 12345 kB": the seven characters of the label are dropped, the
    // first word left is the number, and 1024 turns it into bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
    return 0;
}

// Runs read() with room for 256 MiB more of address space, so an allocation sized by a
// length the bytes cannot hold fails here (std::bad_alloc) instead of passing unseen.
template <typename F> bool withLittleMemory(F read, bool& badAlloc)
{
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    // The hard limit is copied unchanged, because an unprivileged process that lowers it cannot
    // raise it again.
    rlimit little = old;
    // A soft limit may not exceed the hard one, hence the minimum. With 300 MiB in use the limit
    // becomes 556 MiB, well short of the nearly 2 GiB the tests announce.
    little.rlim_cur = std::min(old.rlim_max, addressSpace() + (rlim_t(256) << 20));
    setrlimit(RLIMIT_AS, &little);
    bool ok = false;
    badAlloc = false;
    try {
        ok = read();
    } catch (const std::bad_alloc&) {
        badAlloc = true;
    }
    // The limit holds for the whole process, so it is put back before the caller builds messages
    // or runs the next case.
    setrlimit(RLIMIT_AS, &old);
    return ok;
}

} // namespace

// Each test feeds bytes to the generated parser and to the streaming readers and requires equal
// outcomes. Tables with an expected column also fix what the parser itself must say, so a case
// cannot quietly stop showing what its name promises.
class TestMarshal : public QObject
{
    Q_OBJECT

    template <typename Parsed, typename Streamed>
    void compare(const QByteArray& bytes, Parsed parsed, Streamed streamed)
    {
        // The reference does not depend on the piece size, so it is computed once and every size
        // is held against it.
        const Outcome expected = parsed(bytes);
        for (int piece : kPieces) {
            QString why;
            // A failed QVERIFY2 returns from this helper only: the calling test goes on to its
            // next comparison, though the failure is recorded.
            QVERIFY2(sameOutcome(streamed(bytes, piece), expected, why),
                     qPrintable(QStringLiteral("trozos de %1: %2").arg(piece).arg(why)));
        }
    }

private slots:
    void initTestCase()
    {
        google::protobuf::SetLogHandler(nullptr); // the parser's complaints about bad texts are expected here
    }

    // Variant messages, each with the parser's outcome as a reply's result.
    void variant_data()
    {
        QTest::addColumn<QByteArray>("variant");
        QTest::addColumn<int>("expected"); // keeps the table honest about what it shows
        const int refused = Outcome::Refused, outOfRange = Outcome::OutOfRange, read = Outcome::Read;
        // The items cover fields 1 to 17, the enclosing array is field 18, and the last item is a
        // variant with no field at all. Several values sit at the edge of their type, such as
        // -128, 255 and 65535.
        QTest::newRow("every kind") << array({zigzag(3, -5), zigzag(4, 7), zigzag(5, -128), tag(6, 0) + varint(255),
                                              tag(7, 0) + varint(65535), tag(8, 0) + varint(4294967295u), zigzag(9, -1),
                                              tag(10, 0) + varint(~0ull), tag(11, 5) + QByteArray("\0\0\x80?", 4),
                                              tag(12, 1) + QByteArray(8, '\x11'), zigzag(13, 12345),
                                              tag(14, 1) + QByteArray(8, '\x40'), tag(15, 0) + varint(2), str("año"),
                                              delimited(17, QByteArray("\0\1", 2)), delimited(1, ""), delimited(2, ""),
                                              ""})
                                    << read;
        // A message field that appears twice is merged and its repeated items appended, so this
        // reads as one array holding 1 and 2.
        QTest::newRow("array twice merges") << array({zigzag(4, 1)}) + array({zigzag(4, 2)}) << read;
        // The integer in between discards the first array, so the one that follows starts empty
        // instead of bringing back the item 1.
        QTest::newRow("array replaced by another kind") << array({zigzag(4, 1)}) + zigzag(4, 9) + array({}) << read;
        QTest::newRow("last kind wins") << str("a") + zigzag(9, 3) + delimited(2, "") << read;
        // 40000 does not fit 16 bits, but the later field replaces it. A reader must therefore
        // hold back the range error until it knows which value stays.
        QTest::newRow("out of range overridden") << zigzag(3, 40000) + zigzag(4, 7) << read;
        QTest::newRow("out of range item of a replaced array")
            << array({tag(6, 0) + varint(256)}) + zigzag(4, 1) << read;
        QTest::newRow("out of range kept") << zigzag(3, 40000) << outOfRange;
        QTest::newRow("out of range item") << array({zigzag(4, 1), tag(7, 0) + varint(70000)}) << outOfRange;
        // The bytes a0 80 80 80 80 00 spell field 4 as a varint in six bytes, one more than a tag
        // may take.
        QTest::newRow("over-long tag") << QByteArray("\xa0\x80\x80\x80\x80\x00\x02", 7) << refused;
        // Ten bytes are the most a 64-bit varint can take; the next case spreads the same number
        // over eleven and is refused.
        QTest::newRow("ten-byte varint") << tag(4, 0) + QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10)
                                         << read;
        QTest::newRow("eleven-byte varint")
            << tag(4, 0) + QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x81\x00", 11) << refused;
        QTest::newRow("tag zero") << zigzag(4, 1) + QByteArray(1, '\0') << refused;
        QTest::newRow("end of group alone") << tag(20, 4) << refused;
        QTest::newRow("wire type 7") << tag(30, 7) << refused;
        QTest::newRow("unknown fields") << tag(99, 0) + varint(1) + zigzag(4, 8) + delimited(98, "z") + tag(97, 3) +
                                               tag(1, 1) + QByteArray(8, 'q') + tag(97, 4)
                                        << read;
        // Field 4 arrives as four fixed bytes instead of a varint, so it is treated as unknown and
        // the variant is left with no kind.
        QTest::newRow("known field of another wire type is skipped") << tag(4, 5) + "abcd" << read;
        QTest::newRow("group not ended") << tag(95, 3) + zigzag(4, 1) << refused;
        // Nothing inside fields 1 and 2 is kept, but it still has to be well formed: the next case
        // holds a tag with no length after it and is refused.
        QTest::newRow("empty with unknown content") << delimited(2, tag(9, 0) + varint(1)) << read;
        QTest::newRow("empty with malformed content") << delimited(1, tag(9, 2)) << refused;
        QTest::newRow("four-byte text") << str("\xf0\x9d\x84\x9e") << read;
        // c0 80 is a two-byte spelling of U+0000. The next cases are U+D800, a code point of
        // 0x110000, and the first two bytes of a three-byte character.
        QTest::newRow("overlong text") << str("\xc0\x80") << refused;
        QTest::newRow("surrogate text") << str("\xed\xa0\x80") << refused;
        QTest::newRow("text beyond U+10FFFF") << str("\xf4\x90\x80\x80") << refused;
        QTest::newRow("cut text") << str("\xe2\x82") << refused;
        QTest::newRow("bytes need not be text") << delimited(17, "\xff\xfe") << read;
        // The parser allows 100 nested messages by default. The result counts one and each array
        // level two, so 49 levels make 99 and 50 make 101.
        QTest::newRow("nesting at the limit") << nestedArrays(49) << read;
        QTest::newRow("nesting beyond the limit") << nestedArrays(50) << refused;
        // Groups count toward the same limit: a hundred of them inside the result reach 101.
        QTest::newRow("groups nested beyond the limit") << [] {
            QByteArray g;
            for (int i = 0; i < 100; ++i)
                g = tag(90, 3) + g + tag(90, 4);
            return g;
        }() << refused;
    }

    void variant()
    {
        QFETCH(QByteArray, variant);
        QFETCH(int, expected);
        // The parser is checked against the table first; comparing the two readers alone would not
        // notice a case whose meaning had changed for both.
        QCOMPARE(int(parsedInvoke(result(variant)).kind), expected);
        compare(result(variant), parsedInvoke, streamedInvoke);
        // The second argument shows that reading goes on at the right byte after the variant,
        // whatever the variant held.
        compare(arg(variant) + arg(zigzag(4, 1)), parsedInvoke, streamedInvoke);
    }

    // The same variants as row values, where each column keeps its last text.
    void rowValue_data() { variant_data(); }

    void rowValue()
    {
        QFETCH(QByteArray, variant);
        // The variant falls in columns one, two and three, with the fixed text before or after it
        // in the same column. A text remembered for the wrong column, or kept over a value that is
        // not text, would show as a difference.
        const QByteArray rows = row({variant, str("fijo"), variant}) + row({str("fijo"), variant, str("otro")});
        compare(rows, parsedOpen, streamedOpen);
        compare(rows, parsedOpen, sunkOpen);
    }

    // Rows written straight as bytes are what the message of the same variants
    // serializes to, whether each value goes by its typed form or as a variant.
    void rowBytes_data()
    {
        QTest::addColumn<QList<Variant>>("values");
        QTest::newRow("the movement kinds")
            << QList<Variant>{Variant(qint16(1)), Variant::fromDate(45322), Variant(qint16(-32768)),
                              Variant("NOM-1"),   Variant::Null(),          Variant(qint16(32767)),
                              Variant(1234.5),    Variant("año"),           Variant(qint16(0)),
                              Variant(0.0),       Variant(QString())};
        // 200 ASCII letters need a two-byte length. 20000 letters of two UTF-8 bytes each make
        // 40000 bytes, past the 16383 that two length bytes can hold.
        QTest::newRow("texts whose length takes two and three bytes")
            << QList<Variant>{Variant(QString(200, QLatin1Char('x'))), Variant(QString(20000, QChar(0x00e9)))};
        // These kinds have no case of their own in rowBytes, so the typed writer also sends them
        // through variant().
        QTest::newRow("every other kind") << QList<Variant>{Variant(),
                                                            Variant(qint32(-7)),
                                                            Variant(qint64(1) << 40),
                                                            Variant(float(0.5)),
                                                            Variant(rtl::Currency::fromScaled(12345)),
                                                            Variant(true),
                                                            Variant(QByteArray("\0\1", 2)),
                                                            Variant(QList<Variant>{Variant(qint16(3)), Variant("a")})};
        // A row without values must still be written, or the reader would count one row fewer.
        QTest::newRow("no values") << QList<Variant>{};
    }
    void rowBytes()
    {
        QFETCH(QList<Variant>, values);
        remote::wire::OpenReply reply;
        remote::toWire(values, reply.add_rows()->mutable_values());
        // A second row shows that the first one was closed properly and that its length covers its
        // own values only.
        remote::toWire(QList<Variant>{Variant(qint16(2))}, reply.add_rows()->mutable_values());
        const QByteArray expected = QByteArray::fromStdString(reply.SerializeAsString());

        std::string asVariants, typed;
        // Each writer appends to the string it was built on, and those strings are what is
        // compared at the end.
        remote::RowBytes byVariant(asVariants), byKind(typed);
        byVariant.row(values);
        byVariant.row({Variant(qint16(2))});
        for (const Variant& v : values) {
            switch (v.type()) {
            case rtl::VarType::Null: byKind.null(); break;
            case rtl::VarType::I2: byKind.i2(qint32(v.rawInt())); break;
            case rtl::VarType::R8: byKind.r8(v.rawDouble()); break;
            case rtl::VarType::Date: byKind.date(v.rawDouble()); break;
            case rtl::VarType::Str: {
                const QByteArray utf8 = v.rawString().toUtf8();
                byKind.str(utf8.constData(), size_t(utf8.size()));
                break;
            }
            default: byKind.variant(v); break;
            }
        }
        // Values written one by one do not say where a row stops, so end() closes each row,
        // including one with no values.
        byKind.end();
        byKind.i2(2);
        byKind.end();
        // Hex keeps a failure readable, since the bytes are not text.
        QCOMPARE(QByteArray::fromStdString(asVariants).toHex(), expected.toHex());
        QCOMPARE(QByteArray::fromStdString(typed).toHex(), expected.toHex());
    }

    // What only the reply's own level has: its result merged, its arguments in order.
    void invokeReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        const int refused = Outcome::Refused, outOfRange = Outcome::OutOfRange, read = Outcome::Read;
        // The second result is empty and merges into the first without resetting it, so the value
        // stays 5.
        QTest::newRow("repeated result merges") << result(zigzag(4, 5)) + result("") << read;
        QTest::newRow("repeated result arrays append")
            << result(array({zigzag(4, 1)})) + result(array({str("b")})) << read;
        // 200 is beyond a signed byte, but a later result field replaces it, so the range error
        // has to wait until the end of the reply and not just of the first result.
        QTest::newRow("out of range result overridden later") << result(zigzag(5, 200)) + result(str("b")) << read;
        QTest::newRow("arguments in order")
            << arg(str("x")) + arg("") + result(zigzag(4, 1)) + arg(zigzag(9, 2)) << read;
        QTest::newRow("out of range argument") << arg(zigzag(5, -129)) << outOfRange;
        // The last two bytes announce a result of five bytes that are not there. Malformed bytes
        // take precedence over the range error found before them.
        QTest::newRow("out of range, then malformed") << result(zigzag(3, 40000)) + "\x0a\x05" << refused;
        // 8a 80 80 80 00 is the tag 0a, field 1 with a length, padded to the five bytes a tag may
        // take.
        QTest::newRow("five-byte tag") << QByteArray("\x8a\x80\x80\x80\x00", 5) + varint(2) + zigzag(4, 1) << read;
        // The fifth byte puts a bit at position 32, which a 32-bit tag drops, leaving field 1
        // again.
        QTest::newRow("five-byte tag beyond 32 bits")
            << QByteArray("\x8a\x80\x80\x80\x10", 5) + varint(2) + zigzag(4, 1) << read;
        QTest::newRow("over-long tag") << QByteArray("\x8a\x80\x80\x80\x80\x00", 6) + varint(2) + zigzag(4, 1)
                                       << refused;
        QTest::newRow("five-byte size") << tag(1, 2) + QByteArray("\x82\x80\x80\x80\x00", 5) + zigzag(4, 1) << read;
        QTest::newRow("over-long size") << tag(1, 2) + QByteArray("\x82\x80\x80\x80\x80\x00", 6) + zigzag(4, 1)
                                        << refused;
        QTest::newRow("tag zero") << result(zigzag(4, 1)) + QByteArray(1, '\0') << refused;
        QTest::newRow("field number zero") << QByteArray("\x01", 1) + QByteArray(8, '\0') << refused;
        QTest::newRow("wire type 6") << tag(30, 6) << refused;
        QTest::newRow("unknown fields of every wire type")
            << tag(99, 0) + varint(300) + tag(98, 1) + QByteArray(8, 'x') + delimited(97, "abc") + tag(96, 5) + "wxyz" +
                   tag(95, 3) + tag(1, 0) + varint(1) + tag(2, 3) + tag(2, 4) + tag(95, 4) + result(zigzag(4, 8))
            << read;
        QTest::newRow("group ended by another number") << tag(95, 3) + tag(94, 4) << refused;
        // The result announces four bytes and the array's own tag and length use three of them, so
        // an array of six cannot fit in the one that remains.
        QTest::newRow("inner message longer than the outer")
            << tag(1, 2) + varint(4) + tag(18, 2) + varint(6) + delimited(1, zigzag(4, 1)) << refused;
        QTest::newRow("message longer than its bytes") << tag(1, 2) + varint(50) + zigzag(4, 1) << refused;
        // The whole argument takes 45 bytes; keeping 30 cuts it in the middle of the byte array.
        QTest::newRow("cut byte array") << arg(delimited(17, QByteArray(40, 'b'))).left(30) << refused;
        // An empty buffer is a valid message with no fields set: a result of no kind and no
        // arguments.
        QTest::newRow("no bytes at all") << QByteArray() << read;
    }

    void invokeReply()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        QCOMPARE(int(parsedInvoke(bytes).kind), expected);
        compare(bytes, parsedInvoke, streamedInvoke);
    }

    // A reply of a few bytes announcing a value of almost 2 GiB: refused as the parser
    // refuses it, with nothing allocated for the length.
    void lengthBeyondTheBytes_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QByteArray>("bytes");
        // 0x7fffff00 is 256 below 2 GiB, so it still fits a signed 32-bit length and cannot be
        // turned down as negative.
        const auto huge = [](int number) { return tag(number, 2) + varint(0x7fffff00); };
        const auto padded = [](QByteArray b) { return b + QByteArray(51 - b.size(), 'x'); };
        // The enclosing length is larger still, so the inner one fits in what the reply claims;
        // only the count of real bytes shows that it is false.
        QTest::newRow("byte array in the result") << false << padded(tag(1, 2) + varint(0x7fffffff) + huge(17));
        QTest::newRow("text in an argument") << false << padded(tag(2, 2) + varint(0x7fffffff) + huge(16));
        QTest::newRow("the result itself") << false << padded(huge(1));
        QTest::newRow("array in the result")
            << false << padded(tag(1, 2) + varint(0x7fffffff) + huge(18) + huge(1) + huge(17));
        QTest::newRow("a row") << true << padded(huge(2));
        QTest::newRow("a field") << true << padded(huge(1));
        // Here the row's 40 bytes do exist and only the value inside it announces too much, so the
        // enclosing row has to limit it.
        QTest::newRow("a row's value") << true << padded(tag(2, 2) + varint(40) + huge(1));
    }

    void lengthBeyondTheBytes()
    {
        QFETCH(bool, open);
        QFETCH(QByteArray, bytes);
        QCOMPARE(bytes.size(), 51);
        // The parser runs before the limit is lowered, so the memory it uses cannot affect the
        // check on the streaming readers.
        QCOMPARE(int((open ? parsedOpen(bytes) : parsedInvoke(bytes)).kind), int(Outcome::Refused));
        for (int piece : kPieces) {
            google::protobuf::io::ArrayInputStream in(bytes.constData(), int(bytes.size()), piece);
            bool badAlloc = false;
            const bool read = withLittleMemory(
                [&] {
                    Variant r;
                    QList<Variant> args;
                    data::ProviderResult rows;
                    return open ? remote::readOpenReply(&in, bytes.size(), rows)
                                : remote::readInvokeReply(&in, bytes.size(), r, args);
                },
                badAlloc);
            // Running out of memory also leaves read false, so it has to be told apart from a
            // proper refusal.
            QVERIFY2(!badAlloc, qPrintable(QStringLiteral("trozos de %1: std::bad_alloc").arg(piece)));
            QVERIFY(!read);
        }
    }

    void openFields_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray field = delimited(1, "COD_EMPR") + delimited(2, "smallint") + tag(3, 0) + varint(4);
        // A field listed after a row is the case where sunkOpen has to start over from its first
        // row.
        QTest::newRow("fields and rows") << delimited(1, field) + row({zigzag(3, 1), str("a")}) + delimited(1, field) +
                                                row({zigzag(3, 2), str("a")});
        // A field that repeats a part keeps the last one given, so the name read is OTRO.
        QTest::newRow("a field's parts repeated")
            << delimited(1, field + delimited(1, "OTRO") + tag(3, 0) + varint(~0ull));
        QTest::newRow("field name not text") << delimited(1, delimited(1, "\xff"));
        QTest::newRow("size of another wire type") << delimited(1, tag(3, 5) + "abcd");
        // The sink may already hold the first row when the second fails; outcomeOf drops it, so
        // the error alone is compared.
        QTest::newRow("value out of range, later rows fine")
            << row({zigzag(3, 1)}) + row({zigzag(3, 40000)}) + row({zigzag(3, 2)});
        // The same text moves between columns and the last row is one value longer, which
        // exercises texts remembered for each column.
        QTest::newRow("repeated texts per column")
            << row({str("a"), str("b")}) + row({str("a"), str("a")}) + row({str("b"), str("b"), str("b")});
    }

    void openFields()
    {
        QFETCH(QByteArray, bytes);
        compare(bytes, parsedOpen, streamedOpen);
        compare(bytes, parsedOpen, sunkOpen);
    }

    // Every one-byte change and every cut of two replies that use each construct.
    void mutations()
    {
        const QByteArray invoke = result(array({zigzag(3, -7), str("ñu"), tag(11, 5) + "\0\0\x80?", delimited(2, ""),
                                                array({zigzag(9, 1)})})) +
                                  arg(delimited(17, "bytes")) + tag(99, 3) + tag(1, 0) + varint(1) + tag(99, 4) +
                                  arg(zigzag(13, -3));
        const QByteArray open = delimited(1, delimited(1, "A") + delimited(2, "string") + tag(3, 0) + varint(8)) +
                                row({str("ab"), zigzag(4, 3), tag(14, 1) + QByteArray(8, '\x40')}) +
                                row({str("ab"), tag(6, 0) + varint(7), tag(15, 0) + varint(1)});
        const char replacements[] = {'\0', '\x01', '\x7f', '\x80', '\xff'};
        int compared = 0;
        for (const bool isOpen : {false, true}) {
            const QByteArray& seed = isOpen ? open : invoke;
            QList<QByteArray> variants;
            for (int i = 0; i < seed.size(); ++i) {
                // Each position gives seven sequences: the bytes before it, five replacements and
                // one flipped bit.
                variants << seed.left(i);
                for (char r : replacements) {
                    QByteArray m = seed;
                    m[i] = r;
                    variants << m;
                }
                QByteArray flipped = seed;
                // In a one-byte tag this bit is the lowest of the field number: 20, field 4,
                // becomes 28, field 5.
                flipped[i] = char(flipped[i] ^ 0x08); // another wire type or field number
                variants << flipped;
            }
            for (const QByteArray& m : std::as_const(variants)) {
                const Outcome parsed = isOpen ? parsedOpen(m) : parsedInvoke(m);
                const Outcome streamed = isOpen ? streamedOpen(m, 5) : streamedInvoke(m, 5);
                QString why;
                QVERIFY2(sameOutcome(streamed, parsed, why),
                         qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(m.toHex()), why)));
                if (isOpen)
                    QVERIFY2(
                        sameOutcome(sunkOpen(m, 5), parsed, why),
                        qPrintable(
                            QStringLiteral("%1, a una fila por vez: %2").arg(QString::fromLatin1(m.toHex()), why)));
                ++compared;
            }
        }
        // Guards against a loop that compares little or nothing; at seven sequences a byte, the
        // two replies must add up to at least 72 bytes.
        QVERIFY(compared > 500);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestMarshal)
#include "tst_marshal.moc"
