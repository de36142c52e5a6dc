/*
 * Stores the rows of a dataset as compact byte records inside large blocks and rebuilds variants
 * from them on demand. A record is a null bitmap, then the fixed-width values at offsets set by
 * the constructor, then the variable-length values one after another in column order. A Builder
 * gathers one row in the same form, store copies it to the end of the last block, and m_records
 * maps each row number to a handle for its record. Records are not changed in place: an edit
 * writes a new one and the old bytes count as dead until compaction. Reading also updates caches
 * shared by the whole object, so even reads from several threads need outside locking.
 */
#include "data/PackedRows.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace data {

namespace {

using rtl::VarType;

// Decides how a column is stored. Writers and readers both go by this kind, and Builder::setValue
// converts values to it.
VarType kindOf(TFieldType t)
{
    if (IsStringType(t))
        return VarType::Str;
    if (IsDateType(t))
        return VarType::Date;
    switch (t) {
    case ftSmallint: return VarType::I2;
    case ftInteger:
    case ftAutoInc: return VarType::I4;
    case ftWord: return VarType::UI2;
    case ftLongWord: return VarType::UI4;
    case ftShortint: return VarType::I1;
    case ftByte: return VarType::UI1;
    case ftLargeint: return VarType::I8;
    case ftFloat:
    case ftCurrency: return VarType::R8;
    case ftSingle: return VarType::R4;
    case ftBCD: return VarType::Currency;
    case ftBoolean: return VarType::Bool;
    case ftBlob: return VarType::ByteArray;
    default: return VarType::Empty; // ftUnknown: any kind
    }
}

// The bytes of a kind kept at a fixed place; 0 for the variable kinds.
int widthOf(VarType k)
{
    switch (k) {
    case VarType::I1:
    case VarType::UI1:
    case VarType::Bool: return 1;
    case VarType::I2:
    case VarType::UI2: return 2;
    case VarType::I4:
    case VarType::UI4:
    case VarType::R4: return 4;
    case VarType::I8:
    case VarType::UI8:
    case VarType::R8:
    case VarType::Currency:
    case VarType::Date: return 8;
    default: return 0;
    }
}

// Writes seven bits per byte, lowest first, with the high bit meaning that more follow: 300
// becomes AC 02 in hexadecimal, and values below 128 take one byte.
void putVarint(std::string& out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// Leaves p just past the number. There is no end check, so p must stand on bytes written by
// putVarint.
quint64 getVarint(const char*& p)
{
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
}

// Records have no padding, so a value can start at any address; memcpy avoids the undefined
// behaviour of a misaligned typed read.
template <typename T> T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void storeAt(char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// A text: its length times two, plus one when it is UTF-16, then its characters.
void putText(std::string& out, QStringView s)
{
    const char16_t* u = s.utf16();
    const qsizetype n = s.size();
    // Characters below 0x100 have the same code in Latin-1, so one byte each is enough. Three such
    // characters give the head 6 and three bytes; a lone euro sign, U+20AC, gives the head 3 and
    // two bytes.
    const bool narrow = std::all_of(u, u + n, [](char16_t c) { return c < 0x100; });
    putVarint(out, quint64(n) << 1 | (narrow ? 0 : 1));
    const size_t at = out.size();
    if (narrow) {
        out.resize(at + size_t(n));
        char* d = out.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            d[i] = char(quint8(u[i]));
    } else {
        out.resize(at + size_t(n) * 2);
        std::memcpy(out.data() + at, u, size_t(n) * 2);
    }
}

QString getText(const char*& p)
{
    const quint64 head = getVarint(p);
    const qsizetype n = qsizetype(head >> 1);
    if (!(head & 1)) {
        const QString s = QString::fromLatin1(p, n);
        p += n;
        return s;
    }
    // The fill is skipped because the copy overwrites every character.
    QString s(n, Qt::Uninitialized);
    std::memcpy(s.data(), p, size_t(n) * 2);
    p += n * 2;
    return s;
}

// Steps over a text without building a string, which keeps finding later columns cheap. It must
// follow the same layout as putText.
void skipText(const char*& p)
{
    const quint64 head = getVarint(p);
    p += qsizetype(head >> 1) * ((head & 1) ? 2 : 1);
}

// A value of any kind, for the columns that keep any: its kind, then its value.
void putAny(std::string& out, const rtl::Variant& v)
{
    // The kind byte tells getAny how to read what follows, so both switches must agree on each
    // layout.
    out.push_back(char(v.type()));
    switch (v.type()) {
    case VarType::Empty:
    case VarType::Null: break;
    case VarType::Str: putText(out, v.rawString()); break;
    case VarType::ByteArray:
        putVarint(out, quint64(v.rawBytes().size()));
        out.append(v.rawBytes().constData(), size_t(v.rawBytes().size()));
        break;
    case VarType::Array:
        putVarint(out, quint64(v.arrayCount()));
        // Items carry their own kind byte, so an array can mix kinds and hold further arrays.
        for (const rtl::Variant& item : v.items())
            putAny(out, item);
        break;
    default: {
        // Every scalar kind keeps its value in the 64 bits of one of these.
        const quint64 bits = widthOf(v.type()) == 0 ? 0
                             : v.type() == VarType::R4 || v.type() == VarType::R8 || v.type() == VarType::Date
                                 ? std::bit_cast<quint64>(v.rawDouble())
                             : v.type() == VarType::UI1 || v.type() == VarType::UI2 || v.type() == VarType::UI4 ||
                                     v.type() == VarType::UI8
                                 ? v.rawUInt()
                                 : quint64(v.rawInt());
        // Eight bytes even for a one-byte kind, so getAny can advance by a fixed step. A kind
        // without a width is written as zero bits and read back as an empty variant.
        const size_t at = out.size();
        out.resize(at + 8);
        storeAt(out.data() + at, bits);
    }
    }
}

// Rebuilds a value from 64 bits, keeping the low bits for the narrower integers. Floating kinds
// are expected as the bits of a double, R4 included.
rtl::Variant scalar(VarType k, quint64 bits)
{
    switch (k) {
    case VarType::I1: return rtl::Variant(qint8(bits));
    case VarType::UI1: return rtl::Variant(quint8(bits));
    case VarType::Bool: return rtl::Variant(bits != 0);
    case VarType::I2: return rtl::Variant(qint16(bits));
    case VarType::UI2: return rtl::Variant(quint16(bits));
    case VarType::I4: return rtl::Variant(qint32(bits));
    case VarType::UI4: return rtl::Variant(quint32(bits));
    case VarType::R4: return rtl::Variant(float(std::bit_cast<double>(bits)));
    case VarType::I8: return rtl::Variant(qint64(bits));
    case VarType::UI8: return rtl::Variant(quint64(bits));
    case VarType::R8: return rtl::Variant(std::bit_cast<double>(bits));
    case VarType::Currency: return rtl::Variant(rtl::Currency::fromScaled(qint64(bits)));
    case VarType::Date: return rtl::Variant::fromDate(std::bit_cast<double>(bits));
    default: return rtl::Variant();
    }
}

rtl::Variant getAny(const char*& p)
{
    const VarType k = VarType(quint8(*p++));
    switch (k) {
    case VarType::Empty: return rtl::Variant();
    case VarType::Null: return rtl::Variant::Null();
    case VarType::Str: return rtl::Variant(getText(p));
    case VarType::ByteArray: {
        const qsizetype n = qsizetype(getVarint(p));
        QByteArray b(p, n);
        p += n;
        return rtl::Variant(std::move(b));
    }
    case VarType::Array: {
        const qsizetype n = qsizetype(getVarint(p));
        QList<rtl::Variant> items;
        items.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            items.append(getAny(p));
        return rtl::Variant(std::move(items));
    }
    default: {
        const quint64 bits = load<quint64>(p);
        p += 8;
        return scalar(k, bits);
    }
    }
}

// Blocks grow from a small one, so a dataset of a few rows stays small, to this size.
constexpr qsizetype kFirstBlock = 4 << 10;
// Blocks double from 4096 bytes up to this size, and a block exceeds it just to hold one larger
// record. It is also the least amount of dead bytes that triggers compaction.
constexpr qsizetype kLargestBlock = 1 << 20;

} // namespace

// ---------------------------------------------------------------------------

rtl::VarType PackedRows::KindOf(TFieldType t)
{
    return kindOf(t);
}

// Lays out the record. For an integer, a string and a boolean the bitmap takes byte 0, the integer
// bytes 1 to 4 and the boolean byte 5; the fixed part ends at 6, where the string begins as
// variable column 0. Nine columns would need a bitmap of two bytes.
PackedRows::PackedRows(const QList<TFieldType>& types)
{
    m_bitmapBytes = int((types.size() + 7) / 8);
    int offset = m_bitmapBytes;
    for (TFieldType t : types) {
        Column c;
        c.kind = kindOf(t);
        if (const int w = widthOf(c.kind)) {
            c.fixedOffset = offset;
            offset += w;
        } else {
            c.varIndex = int(m_varColumns.size());
            m_varColumns.push_back(int(m_columns.size()));
        }
        m_columns.push_back(c);
    }
    m_fixedEnd = offset;
}

void PackedRows::clear()
{
    // A later block may be allocated at the same address, and the cached starts would then be
    // taken for those of a new record.
    m_startsOf = nullptr;
    m_blocks.clear();
    m_records.clear();
    m_liveBytes = m_deadBytes = 0;
}

// A handle holds the block number in its upper 32 bits and the offset within the block in the
// lower 32. Appending leaves the pointer valid, since blocks are not reallocated; clearing or
// compacting frees the memory it points to. The row must exist.
const char* PackedRows::record(qsizetype row) const
{
    const quint64 h = m_records[size_t(row)];
    return m_blocks[size_t(h >> 32)].data.get() + (h & 0xffffffffu);
}

// Variable values have no stored offsets, so finding one means walking those before it. The starts
// of the last record visited are remembered, which makes reading a row column by column one walk
// instead of many. The record's address can serve as the key because its bytes do not change while
// its block lives.
const char* PackedRows::varStart(const char* rec, int column) const
{
    if (rec != m_startsOf) {
        m_starts.resize(m_varColumns.size());
        const char* p = rec + m_fixedEnd;
        for (size_t i = 0; i < m_varColumns.size(); ++i) {
            m_starts[i] = p;
            const int c = m_varColumns[i];
            if (rec[c >> 3] & (1 << (c & 7)))
                continue; // null: nothing kept
            // In the other branch getVarint first moves p past the length, then the length is
            // added. This relies on C++17 evaluating the right side of += before the left.
            if (m_columns[size_t(c)].kind == rtl::VarType::Str)
                skipText(p);
            else
                p += getVarint(p); // byte arrays and values of any kind: their length first
        }
        m_startsOf = rec;
    }
    return m_starts[size_t(m_columns[size_t(column)].varIndex)];
}

// The size is not stored but derived from where the last variable value ends. A null last column
// keeps no bytes, so its start is already the end of the record.
qsizetype PackedRows::recordSize(const char* rec) const
{
    if (m_varColumns.empty())
        return m_fixedEnd;
    // Past the last variable column.
    const int last = m_varColumns.back();
    const char* p = varStart(rec, last);
    if (!(rec[last >> 3] & (1 << (last & 7)))) {
        if (m_columns[size_t(last)].kind == rtl::VarType::Str)
            skipText(p);
        else
            p += getVarint(p);
    }
    return p - rec;
}

// A set bit means null. Column 10 is bit 2 of byte 1.
bool PackedRows::isNull(qsizetype row, int column) const
{
    return record(row)[column >> 3] & (1 << (column & 7));
}

rtl::Variant PackedRows::value(qsizetype row, int column) const
{
    const char* rec = record(row);
    if (rec[column >> 3] & (1 << (column & 7)))
        return rtl::Variant::Null();
    const Column& c = m_columns[size_t(column)];
    if (c.fixedOffset >= 0) {
        const char* p = rec + c.fixedOffset;
        switch (widthOf(c.kind)) {
        // Signed kinds are loaded as signed so that the sign spreads through the 64 bits; scalar
        // then narrows them to the same value.
        case 1: return scalar(c.kind, c.kind == rtl::VarType::I1 ? quint64(load<qint8>(p)) : load<quint8>(p));
        case 2: return scalar(c.kind, c.kind == rtl::VarType::I2 ? quint64(load<qint16>(p)) : load<quint16>(p));
        case 4:
            // A fixed R4 column keeps a four-byte float, not the double bits scalar expects, so it
            // is built directly.
            if (c.kind == rtl::VarType::R4)
                return rtl::Variant(load<float>(p));
            return scalar(c.kind, c.kind == rtl::VarType::I4 ? quint64(load<qint32>(p)) : load<quint32>(p));
        default: return scalar(c.kind, load<quint64>(p));
        }
    }
    const char* p = varStart(rec, column);
    if (c.kind == rtl::VarType::Str)
        return rtl::Variant(textAt(column, p));
    // For a column of any kind the length is read just to get past it, since getAny finds its own
    // end. varStart needs it to skip the value.
    const qsizetype n = qsizetype(getVarint(p));
    if (c.kind == rtl::VarType::ByteArray)
        return rtl::Variant(QByteArray(p, n));
    return getAny(p);
}

// Remembers the last text of each variable column. When neighbouring rows repeat a value, the same
// implicitly shared QString is returned instead of a new allocation. Comparing the stored bytes,
// head included, means the memory stays right even after rows are edited or cleared.
QString PackedRows::textAt(int column, const char* p) const
{
    const char* start = p;
    skipText(p);
    const size_t n = size_t(p - start); // its length and its characters
    if (m_lastText.empty())
        m_lastText.resize(m_varColumns.size());
    LastText& last = m_lastText[size_t(m_columns[size_t(column)].varIndex)];
    if (last.bytes.size() != n || std::memcmp(last.bytes.data(), start, n) != 0) {
        last.bytes.assign(start, n);
        last.text = getText(start);
    }
    return last.text;
}

// Null gives a null string. The column must be a text one, because the bytes are read as text
// without checking the kind.
QString PackedRows::text(qsizetype row, int column) const
{
    const char* rec = record(row);
    if (rec[column >> 3] & (1 << (column & 7)))
        return QString();
    return textAt(column, varStart(rec, column));
}

QList<rtl::Variant> PackedRows::values(qsizetype row) const
{
    QList<rtl::Variant> out;
    out.reserve(columnCount());
    for (int c = 0; c < columnCount(); ++c)
        out.append(value(row, c));
    return out;
}

// Copies the builder's row to the end of the last block and returns its handle, without touching
// m_records. The builder must belong to this object, since its offsets come from this layout.
quint64 PackedRows::store(const Builder& b)
{
    Q_ASSERT(b.m_rows == this);
    qsizetype size = m_fixedEnd;
    // Must skip the same null columns as the copy below, or the reserved size and the bytes
    // written would differ.
    for (int c : m_varColumns)
        if (!(b.m_fixed[size_t(c >> 3)] & (1 << (c & 7))))
            size += qsizetype(b.m_var[size_t(m_columns[size_t(c)].varIndex)].size());
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < size) {
        const qsizetype next = m_blocks.empty() ? kFirstBlock : std::min(kLargestBlock, m_blocks.back().capacity * 2);
        Block block;
        // After a 4096-byte block the next is 8192, but a record of 10000 bytes gets a block of
        // exactly 10000. Space left in the earlier block stays unused.
        block.capacity = std::max(next, size);
        block.data.reset(new char[size_t(block.capacity)]);
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    char* p = block.data.get() + block.used;
    std::memcpy(p, b.m_fixed.data(), size_t(m_fixedEnd));
    char* d = p + m_fixedEnd;
    for (int c : m_varColumns) {
        // The bitmap decides, not the buffer, which may still hold text from an earlier row after
        // Builder::clear.
        if (b.m_fixed[size_t(c >> 3)] & (1 << (c & 7)))
            continue;
        const std::string& bytes = b.m_var[size_t(m_columns[size_t(c)].varIndex)];
        std::memcpy(d, bytes.data(), bytes.size());
        d += bytes.size();
    }
    const quint64 handle = quint64(m_blocks.size() - 1) << 32 | quint64(block.used);
    block.used += size;
    m_liveBytes += size;
    return handle;
}

void PackedRows::append(const Builder& b)
{
    const quint64 h = store(b);
    m_records.push_back(h);
}

// The old handle is needed to count its bytes as dead, so it is overwritten after that. Compaction
// comes last because it keeps just the records that m_records points to, and the new one must be
// among them.
void PackedRows::replace(qsizetype row, const Builder& b)
{
    const quint64 h = store(b);
    dropped(m_records[size_t(row)]);
    m_records[size_t(row)] = h;
    compactIfWasteful();
}

void PackedRows::append(const QList<rtl::Variant>& values)
{
    // One builder is reused to save allocations. It points at the object it was made for, so it is
    // replaced when that is not this one.
    if (!m_scratch || m_scratch->m_rows != this)
        m_scratch = std::make_unique<Builder>(*this);
    m_scratch->clear();
    // A short list leaves the remaining columns null, as clear set them, and surplus values are
    // ignored.
    for (int c = 0; c < columnCount() && c < values.size(); ++c)
        m_scratch->setValue(c, values[c]);
    append(*m_scratch);
}

void PackedRows::replace(qsizetype row, const QList<rtl::Variant>& values)
{
    if (!m_scratch || m_scratch->m_rows != this)
        m_scratch = std::make_unique<Builder>(*this);
    m_scratch->clear();
    for (int c = 0; c < columnCount() && c < values.size(); ++c)
        m_scratch->setValue(c, values[c]);
    replace(row, *m_scratch);
}

// The size is counted while the handle is still in the list. Later rows move down by one, but
// their records stay where they are.
void PackedRows::removeAt(qsizetype row)
{
    dropped(m_records[size_t(row)]);
    m_records.erase(m_records.begin() + row);
    compactIfWasteful();
}

void PackedRows::dropped(quint64 handle)
{
    const qsizetype size = recordSize(m_blocks[size_t(handle >> 32)].data.get() + (handle & 0xffffffffu));
    m_liveBytes -= size;
    m_deadBytes += size;
}

void PackedRows::compactIfWasteful()
{
    // Rows edited or removed leave their old records behind; once those outweigh the
    // live ones, the live ones are copied into new blocks.
    if (m_deadBytes < kLargestBlock || m_deadBytes < m_liveBytes)
        return;
    // The old blocks stay alive until the function ends, because each record is measured and
    // copied out of them. With 3 MB live and 2 MB dead nothing is moved; at 3 MB dead it is.
    std::vector<Block> old = std::move(m_blocks);
    m_blocks.clear();
    m_liveBytes = m_deadBytes = 0;
    for (quint64& h : m_records) {
        const char* rec = old[size_t(h >> 32)].data.get() + (h & 0xffffffffu);
        const qsizetype size = recordSize(rec);
        if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < size) {
            Block block;
            block.capacity = std::max(kLargestBlock, size);
            block.data.reset(new char[size_t(block.capacity)]);
            m_blocks.push_back(std::move(block));
        }
        Block& block = m_blocks.back();
        std::memcpy(block.data.get() + block.used, rec, size_t(size));
        // Handles are rewritten in place, so row numbers and their order do not change.
        h = quint64(m_blocks.size() - 1) << 32 | quint64(block.used);
        block.used += size;
        m_liveBytes += size;
    }
    m_startsOf = nullptr; // it was in the old blocks
}

// ---------------------------------------------------------------------------

PackedRows::Builder::Builder(const PackedRows& rows) : m_rows(&rows), m_var(rows.m_varColumns.size())
{
    // The buffers are sized from the layout of rows, which must outlive the builder.
    clear();
}

// Starts a row with all columns null, so a column not set afterwards is stored as null. Variable
// buffers keep their old bytes and capacity; startVar empties one when it is next used.
void PackedRows::Builder::clear()
{
    m_fixed.assign(size_t(m_rows->m_fixedEnd), '\0');
    for (int c = 0; c < m_rows->columnCount(); ++c)
        m_fixed[size_t(c >> 3)] |= char(1 << (c & 7));
}

void PackedRows::Builder::setNull(int column)
{
    m_fixed[size_t(column >> 3)] |= char(1 << (column & 7));
}

void PackedRows::Builder::setPresent(int column)
{
    m_fixed[size_t(column >> 3)] &= char(~(1 << (column & 7)));
}

// Marks the column as present and returns its place, so the caller must write the value right
// after. Valid for fixed-width columns; the variable ones go through startVar.
char* PackedRows::Builder::fixedSlot(int column)
{
    setPresent(column);
    return m_fixed.data() + m_rows->m_columns[size_t(column)].fixedOffset;
}

std::string& PackedRows::Builder::startVar(int column)
{
    setPresent(column);
    std::string& s = m_var[size_t(m_rows->m_columns[size_t(column)].varIndex)];
    s.clear();
    return s;
}

// Keeps the low bytes that fit the column, so the caller must stay in range: 70000 in a two-byte
// column would become 4464.
void PackedRows::Builder::setInteger(int column, qint64 v)
{
    const rtl::VarType k = m_rows->m_columns[size_t(column)].kind;
    char* p = fixedSlot(column);
    switch (widthOf(k)) {
    // A Bool is reduced to 0 or 1 first, because cutting 256 to one byte would turn true into
    // false.
    case 1: storeAt(p, qint8(k == rtl::VarType::Bool ? v != 0 : v)); break;
    case 2: storeAt(p, qint16(v)); break;
    case 4: storeAt(p, qint32(v)); break;
    default: storeAt(p, v); break;
    }
}

void PackedRows::Builder::setUnsigned(int column, quint64 v)
{
    char* p = fixedSlot(column);
    switch (widthOf(m_rows->m_columns[size_t(column)].kind)) {
    case 1: storeAt(p, quint8(v)); break;
    case 2: storeAt(p, quint16(v)); break;
    case 4: storeAt(p, quint32(v)); break;
    default: storeAt(p, v); break;
    }
}

// R8 and Date columns both keep the full double; an R4 column is rounded to float here.
void PackedRows::Builder::setReal(int column, double v)
{
    const rtl::VarType k = m_rows->m_columns[size_t(column)].kind;
    char* p = fixedSlot(column);
    if (k == rtl::VarType::R4)
        storeAt(p, float(v));
    else
        storeAt(p, v);
}

// Takes the raw scaled integer, which value later hands to Currency::fromScaled.
void PackedRows::Builder::setCurrency(int column, qint64 scaled)
{
    storeAt(fixedSlot(column), scaled);
}

void PackedRows::Builder::setText(int column, QStringView text)
{
    putText(startVar(column), text);
}

void PackedRows::Builder::setUtf8(int column, const char* text, qsizetype size)
{
    // ASCII bytes are the same in UTF-8 and Latin-1, so they are stored directly with the one-byte
    // flag, without making a QString. Other text is decoded first and may still be stored narrow:
    // an e with an acute accent is two bytes in UTF-8 and one here.
    if (std::all_of(text, text + size, [](char c) { return quint8(c) < 0x80; })) {
        std::string& s = startVar(column);
        putVarint(s, quint64(size) << 1);
        s.append(text, size_t(size));
        return;
    }
    setText(column, QString::fromUtf8(text, size));
}

void PackedRows::Builder::setBytes(int column, const char* bytes, qsizetype size)
{
    std::string& s = startVar(column);
    putVarint(s, quint64(size));
    s.append(bytes, size_t(size));
}

// Null and empty both become null, so an empty variant reads back as Null. Errors from the
// conversion reach the caller.
void PackedRows::Builder::setValue(int column, const rtl::Variant& value)
{
    if (value.isNull() || value.isEmpty()) {
        setNull(column);
        return;
    }
    const rtl::VarType k = m_rows->m_columns[size_t(column)].kind;
    if (k == rtl::VarType::Empty) {
        // Built apart because the length has to precede the bytes and is not known until they are
        // written.
        std::string any;
        putAny(any, value);
        std::string& s = startVar(column);
        putVarint(s, quint64(any.size()));
        s += any;
        return;
    }
    // Converts once and starts again, so a conversion that yields null is stored as null. It
    // relies on asType giving the requested kind or no value; otherwise the call would repeat
    // itself.
    if (value.type() != k) {
        setValue(column, value.asType(k));
        return;
    }
    switch (k) {
    case rtl::VarType::Str: setText(column, value.rawString()); break;
    case rtl::VarType::ByteArray: setBytes(column, value.rawBytes().constData(), value.rawBytes().size()); break;
    case rtl::VarType::R4:
    case rtl::VarType::R8:
    case rtl::VarType::Date: setReal(column, value.rawDouble()); break;
    case rtl::VarType::UI1:
    case rtl::VarType::UI2:
    case rtl::VarType::UI4:
    case rtl::VarType::UI8: setUnsigned(column, value.rawUInt()); break;
    case rtl::VarType::Currency: setCurrency(column, value.rawInt()); break;
    // Signed integers and Bool arrive here, and setInteger picks the width.
    default: setInteger(column, value.rawInt()); break;
    }
}

} // namespace data
