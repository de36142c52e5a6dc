/*
 * Turns accounting movement rows into a delimited text file, and describes that file in a JSON
 * control with its size, hash, sums and unbalanced documents. After open() puts the header in a
 * buffer, rows enter through one of two addRow overloads: the raw one formats bytes directly and
 * falls back to the variant one when it cannot, so both must give the same text. Each row first
 * joins its document's balance and, once appended, the totals. The buffer goes to the temporary
 * file and the running hash in large blocks. finish() settles the last document, flushes and
 * commits; without it the destructor discards the temporary file.
 */
#include "server/run/InterfaceFile.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include "transfer/uTvxDCOMFileTransfer.h"
#include <QDateTime>
#include <QFile>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sodium/core.h>

namespace server {

namespace {
// Windows-1252 for 0x80..0x9F; 0 where the code page has no character.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives the single Windows-1252 byte for a UTF-16 unit, or false when there is none. U+2019 stands
// at index 18 of the table, so it becomes 0x80 + 18 = 0x92. The code points U+0080..U+009F match
// no entry and are refused, as are both halves of a surrogate pair.
bool toCp1252(char16_t c, char& out)
{
    // In these two ranges the code page agrees with Latin-1, so the code point is the byte itself.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}

// Rounds on the value's 15-digit decimal form, so that an amount stored as 2.675
// (binary 2.67499...) gives 2.68 as an accountant expects; halves away from zero.
qint64 toCents(double v)
{
    // to_chars writes what printf's "%.15g" writes, without its multi-precision path.
    char buf[40];
    *std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, 15).ptr = '\0';
    // General format turns to an exponent below 0.0001 or from 1e15 up, and writes "nan" or "inf"
    // for non-finite values. The digit loop below cannot read those forms, so they are rounded in
    // binary: 0.00001 prints as "1e-05" and gives 0.
    if (std::strchr(buf, 'e') || std::strchr(buf, 'n') || std::strchr(buf, 'i'))
        return static_cast<qint64>(std::llround(v * 100.0));
    // The sign is set aside and put back at the end, so rounding works on the magnitude: -2.675
    // gives -268, not -267.
    const bool neg = buf[0] == '-';
    const char* p = buf + (neg ? 1 : 0);
    qint64 whole = 0;
    while (*p >= '0' && *p <= '9')
        whole = whole * 10 + (*p++ - '0');
    // Three decimals are enough, because the third alone decides a half-up rounding. Absent ones
    // stay 0, so "12.5" gives 1250.
    int digits[3] = {0, 0, 0};
    if (*p == '.') {
        ++p;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i)
            digits[i] = *p++ - '0';
    }
    // The carry needs no special case since everything is summed in cents: 2.675 gives 200 + 60 +
    // 7 + 1 = 268, and 0.995 gives 0 + 90 + 9 + 1 = 100.
    qint64 cents = whole * 100 + digits[0] * 10 + digits[1] + (digits[2] >= 5 ? 1 : 0);
    return neg ? -cents : cents;
}


// Writes yyyy-mm-dd into ten preset zeros. The put helper fills each part from its last digit
// backwards, so month 7 comes out as "07" without separate padding. formatValue, the balance key
// and the control all use this form.
QString isoDate(double dt)
{
    quint16 y, m, d;
    rtl::DecodeDate(dt, y, m, d);
    QString s(10, QLatin1Char('0'));
    auto put = [&s](int pos, int width, int v) {
        for (int i = width - 1; i >= 0; --i, v /= 10)
            s[pos + i] = QLatin1Char(char('0' + v % 10));
    };
    put(0, 4, y);
    s[4] = QLatin1Char('-');
    put(5, 2, m);
    s[7] = QLatin1Char('-');
    put(8, 2, d);
    return s;
}
} // namespace

QString amountText(qint64 cents)
{
    const bool neg = cents < 0;
    // Negating as unsigned keeps the lowest qint64 value from overflowing. The sign is written
    // separately because the quotient can lose it: -5 cents has a whole part of 0 and must still
    // read "-0.05".
    const quint64 a = neg ? quint64(0) - quint64(cents) : quint64(cents);
    QString s = QString::number(a / 100) + QLatin1Char('.') +
                QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
    return neg ? QLatin1Char('-') + s : s;
}

QString movementColumnName(int column)
{
    return (column >= 0 && column < kMovementColumnCount) ? QString::fromLatin1(remote::kMovementColumns[column].name)
                                                          : QString();
}

// Stops at the first option that fails and writes error just in that case; on success error keeps
// what it held.
bool InterfaceFileWriter::validOptions(const InterfaceFileOptions& options, QString& error)
{
    if (options.type != InterfaceFileOptions::Txt && options.type != InterfaceFileOptions::Csv) {
        error = QStringLiteral("Tipo de archivo no válido: %1 (0 = txt, 1 = csv)").arg(int(options.type));
        return false;
    }
    if (options.separator < 0 || options.separator > 3) {
        error = QStringLiteral("Separador no válido: %1 (0 tabulador, 1 punto y coma, 2 coma, 3 barra)")
                    .arg(options.separator);
        return false;
    }
    // The header is the file's first line: a line break would add lines to it.
    if (options.header.contains(QLatin1Char('\r')) || options.header.contains(QLatin1Char('\n'))) {
        error = QStringLiteral("El encabezado no puede contener saltos de línea");
        return false;
    }
    return true;
}

// A position outside 0..3 falls back to the tab, so the constructor gets a usable separator even
// from options that did not go through validOptions.
QChar InterfaceFileWriter::separatorChar(int position)
{
    static const QChar seps[4] = {QLatin1Char('\t'), QLatin1Char(';'), QLatin1Char(','), QLatin1Char('|')};
    return (position >= 0 && position < 4) ? seps[position] : QLatin1Char('\t');
}

QString InterfaceFileWriter::extension(InterfaceFileOptions::Type type)
{
    return type == InterfaceFileOptions::Csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
}

InterfaceFileWriter::InterfaceFileWriter(const InterfaceFileOptions& options, ProblemSink sink)
    : m_options(options), m_sink(std::move(sink)), m_sep(separatorChar(options.separator))
{
    // A function-local static is initialised once, even when writers are built on several threads,
    // so libsodium is ready before the first hash state is set up.
    [[maybe_unused]] static const int ready = sodium_init();
    crypto_hash_sha256_init(&m_hash);
}

// A writer destroyed before a successful finish(), for instance while an exception unwinds, drops
// its temporary file here.
InterfaceFileWriter::~InterfaceFileWriter()
{
    if (!m_finished)
        abandon();
}

// Must come before any row, as it creates m_file and puts the first line in the buffer. The header
// waits there with the rows, so it counts in the size and the hash. An empty header still gives a
// first line holding just the line break.
void InterfaceFileWriter::open(const QString& finalPath)
{
    m_finalPath = finalPath;
    // Unique per run and created exclusively; it takes the final name only when complete.
    m_file = std::make_unique<rtl::AtomicFile>(rtl::AtomicFile::open(finalPath));
    m_buffer.reserve(1 << 20);
    QString headerLine = m_options.header;
    // In CSV the header is one field: quoted when it holds the separator or a quote.
    if (m_options.type == InterfaceFileOptions::Csv &&
        (headerLine.contains(m_sep) || headerLine.contains(QLatin1Char('"')))) {
        headerLine.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        headerLine = QLatin1Char('"') + headerLine + QLatin1Char('"');
    }
    QByteArray header;
    // Row number 0 makes encodeLine name the header in its message. It stops at the first
    // character it cannot encode, so the header counts as one problem however many characters are
    // then dropped.
    if (!encodeLine(headerLine, header, 0)) {
        // Reported; the header line keeps every character the code page has.
        QString kept;
        char c;
        for (QChar ch : std::as_const(headerLine))
            if (toCp1252(ch.unicode(), c))
                kept += ch;
        const qint64 before = m_problems;
        encodeLine(kept, header, 0);
        m_problems = before;
    }
    m_buffer += header;
    m_buffer += "\r\n";
}

QString InterfaceFileWriter::formatAmount(double value)
{
    return amountText(toCents(value));
}

// Gives the text of one field before any quoting; null and empty values become an empty field.
// formatRaw has to produce the same text for the same value, so a change to a column's format here
// belongs there too.
QString InterfaceFileWriter::formatValue(MovementColumn column, const rtl::Variant& value)
{
    if (value.isNull() || value.isEmpty())
        return QString();
    switch (column) {
    case MovementColumn::FEC_PROC: return isoDate(value.toDate());
    case MovementColumn::VAL_TRAN: return formatAmount(value.toDouble());
    case MovementColumn::COD_EMPR:
    case MovementColumn::COD_EMSE:
    case MovementColumn::COD_CCOS:
    case MovementColumn::COD_CONC: return QString::number(value.toInt64());
    default: break;
    }
    const QString text = value.toString();
    // Fixed-width columns lose their padding on the right; other texts keep their trailing blanks.
    return isFixedText(column) ? rtl::TrimRight(text) : text;
}

// The count goes up even when no sink was given, so problems() does not depend on someone
// listening.
void InterfaceFileWriter::report(const QString& code, const QString& message)
{
    ++m_problems;
    if (m_sink)
        m_sink(code, message);
}

// Replaces the content of out with the encoded line. On false, out is only partly filled and must
// not be written; the problem has already been reported, so callers add no message of their own.
bool InterfaceFileWriter::encodeLine(const QString& line, QByteArray& out, qint64 rowNumber)
{
    if (m_options.encoding == InterfaceFileOptions::Utf8) {
        out = line.toUtf8();
        return true;
    }
    // Each UTF-16 unit gives exactly one byte in Windows-1252, so the size is known beforehand and
    // bytes are stored by index.
    out.resize(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        char c;
        if (!toCp1252(line.at(i).unicode(), c)) {
            const QString where = rowNumber > 0 ? QStringLiteral("Fila %1").arg(rowNumber)
                                                : QStringLiteral("Encabezado");
            report(where,
                   QStringLiteral("El carácter '%1' (U+%2) no existe en la codificación Windows-1252; "
                                  "no se escribió en el archivo.")
                       .arg(line.at(i))
                       .arg(QString::number(line.at(i).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            return false;
        }
        out[i] = c;
    }
    return true;
}

// Closes the document being summed and reports it when its two sides differ. It runs when
// account() meets another document and once more from complete(), since no later row closes the
// last one. Clearing m_haveDoc makes a repeated call do nothing.
void InterfaceFileWriter::settleDocument()
{
    if (!m_haveDoc)
        return;
    // Both sides are whole cents, so the comparison is exact: debits of 10000 and credits of 9995
    // report a difference of "0.05". The texts go in through one multi-argument arg call, which
    // keeps a document number containing something like "%4" from being taken as a placeholder.
    if (m_docDebitCents != m_docCreditCents) {
        report(QStringLiteral("Documento %1").arg(QString::fromUtf8(m_docNumber)),
               QStringLiteral("Documento desbalanceado: empresa %1, fecha %2, documento %3: débitos %4, créditos %5, "
                              "diferencia %6.")
                   .arg(m_docCompany)
                   .arg(QString::fromLatin1(m_docDate), QString::fromUtf8(m_docNumber), amountText(m_docDebitCents),
                        amountText(m_docCreditCents), amountText(m_docDebitCents - m_docCreditCents)));
        // Kept as well as reported, because controlJson lists these documents at the end.
        m_unbalanced.append({m_docCompany, m_docDate, m_docNumber, m_docDebitCents, m_docCreditCents});
    }
    m_haveDoc = false;
}

void InterfaceFileWriter::addRow(const QList<rtl::Variant>& values)
{
    ++m_rowsRead;
    // A row of the wrong width counts as read but joins neither the balance nor the totals, since
    // its columns cannot be told apart by position.
    if (values.size() != kMovementColumnCount) {
        report(QStringLiteral("Fila %1").arg(m_rowsRead), QStringLiteral("La fila tiene %1 columnas y se esperaban %2.")
                                                              .arg(values.size())
                                                              .arg(kMovementColumnCount));
        return;
    }

    const auto text = [&](MovementColumn c) {
        const rtl::Variant& v = values[int(c)];
        return v.isNull() ? QString() : v.toString();
    };
    const rtl::Variant& date = values[int(MovementColumn::FEC_PROC)];
    const rtl::Variant& amount = values[int(MovementColumn::VAL_TRAN)];
    const qint64 company = values[int(MovementColumn::COD_EMPR)].isNull()
                               ? 0
                               : values[int(MovementColumn::COD_EMPR)].toInt64();
    // Each row is rounded to cents before it is summed, so the balance adds the same amounts the
    // file shows.
    const qint64 cents = amount.isNull() ? 0 : toCents(amount.toDouble());
    const QByteArray nature = rtl::Trim(text(MovementColumn::NAT_TRAN)).toUtf8();
    // The balance takes the row before it is known whether the line can be written. A row refused
    // further down therefore still counts for its document, while the totals leave it out. A null
    // date uses day 0 as its key, though its field in the file stays empty.
    account(company, isoDate(date.isNull() ? 0 : std::trunc(date.toDate())).toLatin1(),
            rtl::TrimRight(text(MovementColumn::NRO_DOCU)).toUtf8(), cents, nature);

    QString line;
    line.reserve(256);
    for (int c = 0; c < kMovementColumnCount; ++c) {
        QString field = formatValue(MovementColumn(c), values[c]);
        bool special = false;
        for (const QChar ch : std::as_const(field))
            if (ch == m_sep || ch == QLatin1Char('"') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
                special = true;
                break;
            }
        // A plain text file has no quoting, so the whole row is refused; the line is still local
        // and nothing has reached the buffer. In CSV the inner quotes are doubled before the outer
        // ones are added, so a"b becomes "a""b".
        if (special) {
            if (m_options.type == InterfaceFileOptions::Txt) {
                refuseSpecial(c);
                return;
            }
            field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            field = QLatin1Char('"') + field + QLatin1Char('"');
        }
        if (c > 0)
            line += m_sep;
        line += field;
    }
    QByteArray bytes;
    if (!encodeLine(line, bytes, m_rowsRead))
        return;
    m_buffer += bytes;
    m_buffer += "\r\n";
    ++m_rowsWritten;
    // Comes after the append, so the totals cover exactly the rows placed in the file.
    tally(company, rtl::Trim(text(MovementColumn::TIP_CONT)).toUtf8(), nature, cents);
    flushIfFull();
}

// Adds the row to the open document, or settles that one and starts another when company, date or
// number changes. Just one document is held at a time, so rows must arrive grouped: a document
// that came back after another would be summed and judged as a new one.
void InterfaceFileWriter::account(qint64 company, const QByteArray& date, const QByteArray& doc, qint64 cents,
                                  const QByteArray& nature)
{
    if (!m_haveDoc || company != m_docCompany || date != m_docDate || doc != m_docNumber) {
        settleDocument();
        m_haveDoc = true;
        m_docCompany = company;
        m_docDate = date;
        m_docNumber = doc;
        m_docDebitCents = m_docCreditCents = 0;
    }
    // A nature other than exactly "D" or "C" adds to neither side.
    if (nature == "D")
        m_docDebitCents += cents;
    else if (nature == "C")
        m_docCreditCents += cents;
}

void InterfaceFileWriter::refuseSpecial(int column)
{
    report(QStringLiteral("Fila %1").arg(m_rowsRead),
           QStringLiteral("La columna %1 contiene el separador, una comilla o un salto de línea; "
                          "la fila no se escribió en el archivo de texto.")
               .arg(movementColumnName(column)));
}

// The test follows a complete row, so a block may pass 1 MiB by part of a line and a row is not
// split between two writes.
void InterfaceFileWriter::flushIfFull()
{
    if (m_buffer.size() >= (1 << 20))
        writeOut();
}

namespace {

// The longest qint64 takes 20 characters with its sign, so the buffer suffices and the conversion
// result needs no check.
void appendNumber(std::string& out, qint64 value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Must give the same text as amountText, or the two addRow paths would write different files. For
// -1205 it writes the sign, 1205 / 100 = 12, the point, then 5 / 10 = 0 and 1205 % 10 = 5:
// "-12.05".
void appendCents(std::string& out, qint64 cents)
{
    const bool neg = cents < 0;
    const quint64 a = neg ? quint64(0) - quint64(cents) : quint64(cents);
    if (neg)
        out += '-';
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, a / 100);
    out.append(buf, r.ptr);
    out += '.';
    out += char('0' + (a % 100) / 10);
    out += char('0' + a % 10);
}

} // namespace

// Returns a copy, so the document key that account() stores outlives the next row, which
// overwrites the text.
QByteArray InterfaceFileWriter::RawLine::field(MovementColumn column) const
{
    const int c = int(column);
    return QByteArray(text.data() + begin(c), ends[c] - begin(c));
}

// Cuts the left side only; formatRaw has already cut the right side, and just for fixed-width
// columns.
QByteArray InterfaceFileWriter::RawLine::trimmed(MovementColumn column) const
{
    const int c = int(column);
    qsizetype b = begin(c);
    while (b < ends[c] && quint8(text[size_t(b)]) <= 0x20)
        ++b;
    return QByteArray(text.data() + b, ends[c] - b);
}

// Lays the fields end to end in m_rawLine.text without separators and records where each ends:
// "12", "" and "AB" give ends 2, 2 and 4. It touches no counter, balance or output buffer, so
// after false the caller can process the row again from its variants.
bool InterfaceFileWriter::formatRaw(const RawRow& raw)
{
    RawLine& line = m_rawLine;
    line.text.clear();
    // A null field leaves these untouched in the loop, so without the reset they would carry over
    // from the previous row.
    line.company = line.cents = 0;
    // ASCII bytes are the same in UTF-8 and Windows-1252 and can be copied as they are; other text
    // needs the conversion in encodeLine.
    const bool asciiOnly = m_options.encoding == InterfaceFileOptions::Windows1252;
    for (int c = 0; c < kMovementColumnCount; ++c) {
        const MovementColumn column = MovementColumn(c);
        FieldValue v;
        if (!decodeField(column, raw[size_t(c)], v))
            return false;
        switch (v.kind) {
        case FieldValue::Null: break; // an empty field; the balance takes 0, the first day and empty texts
        case FieldValue::Smallint:
            appendNumber(line.text, v.integer);
            if (column == MovementColumn::COD_EMPR)
                line.company = v.integer;
            break;
        case FieldValue::Float:
            // The rounded cents are both printed and kept, so the balance and totals use the
            // amount the file shows.
            line.cents = toCents(v.real);
            appendCents(line.text, line.cents);
            break;
        case FieldValue::Date: line.text.append(v.text, 10); break;
        case FieldValue::Text: {
            if (asciiOnly && !v.ascii)
                return false;
            qsizetype n = v.size;
            // The cast matters: where char is signed, a UTF-8 byte from 0x80 up would be negative,
            // compare below 0x20 and be cut off as a blank.
            if (isFixedText(column))
                while (n > 0 && quint8(v.text[n - 1]) <= 0x20)
                    --n;
            line.text.append(v.text, size_t(n));
            break;
        }
        }
        // Set for null fields too; the end then equals the one before, which is how an empty field
        // is represented.
        line.ends[c] = qsizetype(line.text.size());
    }
    // Lets addRow give a null date the same day 0 key as the variant path, so rows of one document
    // stay together even when they take different paths.
    line.datePresent = raw[size_t(MovementColumn::FEC_PROC)].kind != RawField::Null;
    return true;
}

// Works in two passes: the first looks for fields that need quotes, the second writes. A text
// file's refusal thus comes before anything is appended, and the buffer never holds half a row.
bool InterfaceFileWriter::appendQuoted(const RawLine& line)
{
    // The separators are ASCII, so comparing single bytes cannot match inside a multibyte UTF-8
    // character.
    const char sep = char(m_sep.unicode());
    bool quoted[kMovementColumnCount] = {};
    for (int c = 0; c < kMovementColumnCount; ++c) {
        for (qsizetype i = line.begin(c); i < line.ends[c]; ++i) {
            const char ch = line.text[size_t(i)];
            if (ch == sep || ch == '"' || ch == '\r' || ch == '\n') {
                if (m_options.type == InterfaceFileOptions::Txt) {
                    refuseSpecial(c);
                    return false;
                }
                quoted[c] = true;
                break;
            }
        }
    }
    for (int c = 0; c < kMovementColumnCount; ++c) {
        if (c > 0)
            m_buffer += sep;
        const char* p = line.text.data() + line.begin(c);
        const qsizetype n = line.ends[c] - line.begin(c);
        if (!quoted[c]) {
            m_buffer.append(p, n);
            continue;
        }
        m_buffer += '"';
        for (qsizetype i = 0; i < n; ++i) {
            // An inner quote is written twice, as the variant path does with its replace.
            if (p[i] == '"')
                m_buffer += '"';
            m_buffer += p[i];
        }
        m_buffer += '"';
    }
    m_buffer += "\r\n";
    return true;
}

// Tries the direct path first and asks for the variants only when that fails, so their cost falls
// on the unusual rows.
void InterfaceFileWriter::addRow(const RawRow& raw, const std::function<QList<rtl::Variant>()>& variants)
{
    if (!formatRaw(raw)) {
        // Just the fallback is counted here; the variant overload counts the row as read itself,
        // and doing it here too would count it twice.
        ++m_rowsByVariants;
        addRow(variants());
        return;
    }
    ++m_rowsRead;
    const RawLine& line = m_rawLine;
    const QByteArray nature = line.trimmed(MovementColumn::NAT_TRAN);
    account(line.company, line.datePresent ? line.field(MovementColumn::FEC_PROC) : isoDate(0).toLatin1(),
            line.field(MovementColumn::NRO_DOCU), line.cents, nature);
    if (!appendQuoted(line))
        return;
    ++m_rowsWritten;
    tally(line.company, line.trimmed(MovementColumn::TIP_CONT), nature, line.cents);
    flushIfFull();
}

// Adds one written row to three sums at once: overall, by type and by company. Indexing the maps
// creates the entry for a new key, and a null type is gathered under the empty key. The row counts
// even when its nature is neither debit nor credit.
void InterfaceFileWriter::tally(qint64 company, const QByteArray& type, const QByteArray& nature, qint64 cents)
{
    const bool debit = nature == "D";
    const bool credit = nature == "C";
    for (InterfaceTotals* t : {&m_totals, &m_byType[type], &m_byCompany[company]}) {
        ++t->rows;
        if (debit)
            t->debitCents += cents;
        else if (credit)
            t->creditCents += cents;
    }
}

// The one place where bytes reach the file, and the hash and size take the same block, so the
// three stay in step. Both are updated after the write, so a write that throws leaves them
// unchanged.
void InterfaceFileWriter::writeOut()
{
    if (m_buffer.isEmpty())
        return;
    m_file->write(m_buffer);
    crypto_hash_sha256_update(&m_hash, reinterpret_cast<const unsigned char*>(m_buffer.constData()),
                              static_cast<unsigned long long>(m_buffer.size()));
    m_bytes += m_buffer.size();
    m_buffer.clear();
}

// Brings the balance list, size and hash to their final values before the commit. Both finish()
// overloads pass through here, and the flag makes a second call do nothing. No rows may be added
// afterwards.
void InterfaceFileWriter::complete()
{
    if (m_completed)
        return;
    settleDocument();
    writeOut();
    m_completed = true;
}

void InterfaceFileWriter::finish()
{
    complete();
    m_file->commit();
    m_file.reset();
    // Reached only when commit() did not throw; otherwise the flag stays false and the destructor
    // discards the temporary file.
    m_finished = true;
}

// complete() has to run before control(), which reads the final sums. If writing the control
// throws, the data file has not been committed and the destructor drops it.
void InterfaceFileWriter::finish(const std::function<QByteArray()>& control)
{
    complete();
    const QString controlPath = controlPathFor(m_finalPath);
    {
        rtl::AtomicFile c = rtl::AtomicFile::open(controlPath);
        c.write(control());
        c.commit();
    }
    try {
        m_file->commit();
    } catch (...) {
        // A control must not stand for a file that is not there.
        QFile::remove(controlPath);
        throw;
    }
    m_file.reset();
    m_finished = true;
}

QString InterfaceFileWriter::controlPathFor(const QString& filePath)
{
    return filePath + kControlSuffix;
}

// The size test leaves out a name that is nothing but the suffix, as it would belong to no file.
bool InterfaceFileWriter::isControlName(const QString& fileName)
{
    return fileName.endsWith(kControlSuffix) && fileName.size() > kControlSuffix.size();
}

// Covers the bytes that writeOut has passed on. Rows still in the buffer are not in it, so it
// describes the whole file once complete() has run.
QByteArray InterfaceFileWriter::sha256Hex() const
{
    crypto_hash_sha256_state done = m_hash; // a copy ends: the hash of the file may go on
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&done, digest);
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

namespace {

QByteArray jsonText(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (quint8(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(quint8(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

// Amounts go out as JSON strings, so a reader gets the exact decimals without a binary float in
// between.
QByteArray jsonAmount(qint64 cents)
{
    return jsonText(amountText(cents));
}

// Gives members without braces; controlJson puts them inside the object of each type or company.
QByteArray jsonTotals(const InterfaceTotals& t)
{
    return "\"filas\": " + QByteArray::number(t.rows) + ", \"debitos\": " + jsonAmount(t.debitCents) +
           ", \"creditos\": " + jsonAmount(t.creditCents);
}

} // namespace

// Builds the JSON by hand to keep the fields in a fixed order. Call it after complete(), as the
// callback of finish() does, or size, hash and unbalanced documents may lack what is still
// pending.
QByteArray InterfaceFileWriter::controlJson(const InterfaceRunInfo& run) const
{
    static const char* const kSeparatorNames[4] = {"\t", ";", ",", "|"};
    QByteArray j = "{\n";
    // The value must already be valid JSON, since it is inserted unescaped. Only the final field
    // passes last, which drops the comma.
    const auto field = [&j](const char* name, const QByteArray& value, bool last = false) {
        j += "  \"";
        j += name;
        j += "\": ";
        j += value;
        j += last ? "\n" : ",\n";
    };
    QByteArray types = "[";
    for (const QString& t : run.types)
        types += (types.size() > 1 ? ", " : "") + jsonText(t);
    types += "]";

    field("formato", "1");
    // With no slash, lastIndexOf gives -1 and the name starts at 0; "/out/a.txt" has its last
    // slash at 4, so the name starts at 5.
    field("archivo", jsonText(m_finalPath.mid(m_finalPath.lastIndexOf(QLatin1Char('/')) + 1)));
    field("bytes", QByteArray::number(m_bytes));
    field("sha256", jsonText(QString::fromLatin1(sha256Hex())));
    field("empresa", QByteArray::number(run.company));
    field("sesion", QByteArray::number(run.session));
    field("guid", jsonText(run.guid));
    field("desde", jsonText(isoDate(std::trunc(run.from))));
    field("hasta", jsonText(isoDate(std::trunc(run.to))));
    field("tipos", types);
    field("tipo_archivo",
          jsonText(m_options.type == InterfaceFileOptions::Csv ? QStringLiteral("csv") : QStringLiteral("txt")));
    field("separador", jsonText(QString::fromLatin1(kSeparatorNames[m_options.separator & 3])));
    field("codificacion",
          jsonText(m_options.encoding == InterfaceFileOptions::Windows1252 ? QStringLiteral("windows-1252")
                                                                           : QStringLiteral("utf-8")));
    // Converting to an explicit offset makes the ISO text end in one such as "-05:00"; a plain
    // local time would be written without it.
    field("generado", jsonText(QDateTime::currentDateTime()
                                   .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                   .toString(Qt::ISODate)));
    field("servidor", jsonText(QStringLiteral("znmitzor-server " ZALMOR_SERVER_VERSION)));
    field("filas", QByteArray::number(m_totals.rows));
    field("debitos", jsonAmount(m_totals.debitCents));
    field("creditos", jsonAmount(m_totals.creditCents));

    // Types in their fixed order, each of the statement's even when it has no rows.
    QList<QByteArray> typeKeys;
    for (const char* t : {"N", "S", "A", "P"})
        if (run.types.contains(QLatin1String(t)) || m_byType.count(t))
            typeKeys << t;
    // Adds the types found in rows but outside the four above, so the sums by type still add up to
    // the overall totals.
    for (const auto& [t, totals] : m_byType)
        if (!typeKeys.contains(t))
            typeKeys << t;
    QByteArray byType = "{";
    for (const QByteArray& t : typeKeys) {
        // find is used because the method is const and must not create entries; a type without
        // rows is shown with zeros.
        const auto it = m_byType.find(t);
        byType += (byType.size() > 1 ? ",\n    " : "\n    ") + jsonText(QString::fromUtf8(t)) + ": {" +
                  jsonTotals(it == m_byType.end() ? InterfaceTotals{} : it->second) + "}";
    }
    byType += typeKeys.isEmpty() ? "}" : "\n  }";
    field("por_tipo", byType);

    // Company numbers are written as strings because JSON object keys must be, and the map yields
    // them in ascending order.
    QByteArray byCompany = "{";
    for (const auto& [company, totals] : m_byCompany)
        byCompany += (byCompany.size() > 1 ? ",\n    " : "\n    ") + jsonText(QString::number(company)) + ": {" +
                     jsonTotals(totals) + "}";
    byCompany += m_byCompany.empty() ? "}" : "\n  }";
    field("por_empresa", byCompany);

    field("resultado", QByteArray::number(run.result));
    // Taken from the run, not from this writer's own count, so the caller decides which problems
    // it includes.
    field("problemas", QByteArray::number(run.problems));
    QByteArray unbalanced = "[";
    for (const UnbalancedDocument& d : m_unbalanced)
        unbalanced += QByteArray(unbalanced.size() > 1 ? ",\n    " : "\n    ") +
                      "{\"empresa\": " + QByteArray::number(d.company) +
                      ", \"fecha\": " + jsonText(QString::fromLatin1(d.date)) +
                      ", \"documento\": " + jsonText(QString::fromUtf8(d.document)) +
                      ", \"debitos\": " + jsonAmount(d.debitCents) + ", \"creditos\": " + jsonAmount(d.creditCents) +
                      "}";
    unbalanced += m_unbalanced.isEmpty() ? "]" : "\n  ]";
    field("descuadrados", unbalanced, true);
    j += "}\n";
    return j;
}

// Can be called again or before open(), since it acts on the file only while there is one. Setting
// m_finished keeps the destructor from repeating it.
void InterfaceFileWriter::abandon()
{
    if (m_file) {
        m_file->discard();
        m_file.reset();
    }
    m_finished = true;
}

} // namespace server
