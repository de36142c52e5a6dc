/*
 * Writes accounting movements as lines of a text or CSV file and checks on the way that the debits
 * and credits of each document agree. The order of calls is open(), addRow() for each row and
 * finish(); a writer destroyed before finish() discards its file. Values are formatted, quoted
 * where CSV needs it, encoded and gathered in m_buffer, which goes to the file in large blocks. A
 * row that cannot be written is reported to the sink and left out, and the run goes on. One
 * document's totals are held at a time, so the rows of a document must arrive together.
 */
#include "server/methods/InterfaceFile.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace server {

namespace {
// The order must match the numbering of MovementColumn, because addRow() uses one index both as
// the enum value and to find the name here.
const char* const kColumnNames[kMovementColumnCount] = {
    "COD_EMPR", "FEC_PROC", "COD_EMSE", "NRO_DOCU", "COD_CLAV", "COD_CUEN", "COD_CCOS", "CAM_ADI1", "COD_CONC",
    "TIP_CONT", "NAT_TRAN", "OBS_ERVA", "COD_TREL", "NOM_CUEN", "VAL_TRAN", "INI_EMPR", "CCO_RELA"};

// Windows-1252 for 0x80..0x9F; 0 where the code page has no character.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Code points below 0x80 and from 0xA0 to 0xFF have the same number in the code page; the rest are
// searched in the table. The euro sign U+20AC sits at index 0 and so becomes byte 0x80. On false,
// out is left unset.
bool toCp1252(char16_t c, char& out)
{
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

// Lists the columns whose trailing spaces formatValue() removes. A text column missing from the
// list keeps its padding in the file.
bool isFixedText(MovementColumn c)
{
    switch (c) {
    case MovementColumn::NRO_DOCU:
    case MovementColumn::COD_CLAV:
    case MovementColumn::COD_CUEN:
    case MovementColumn::CAM_ADI1:
    case MovementColumn::TIP_CONT:
    case MovementColumn::NAT_TRAN:
    case MovementColumn::OBS_ERVA:
    case MovementColumn::COD_TREL:
    case MovementColumn::NOM_CUEN:
    case MovementColumn::INI_EMPR:
        return true;
    default:
        return false;
    }
}

// Rounds on the value's 15-digit decimal form, so that an amount stored as 2.675
// (binary 2.67499...) gives 2.68 as an accountant expects; halves away from zero.
qint64 toCents(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    // "%.15g" switches to an exponent for very large or very small values, which the digit loop
    // below cannot read: 0.00001 prints as 1e-05 and is rounded here to 0.
    if (std::strchr(buf, 'e') || std::strchr(buf, 'n') || std::strchr(buf, 'i'))
        return static_cast<qint64>(std::llround(v * 100.0));
    const bool neg = buf[0] == '-';
    const char* p = buf + (neg ? 1 : 0);
    qint64 whole = 0;
    // At most 15 digits can come before the point here, so whole * 100 stays well within 64 bits.
    while (*p >= '0' && *p <= '9')
        whole = whole * 10 + (*p++ - '0');
    // Digits that are absent count as 0, so 12.5 gives 1200 + 50 = 1250.
    int digits[3] = {0, 0, 0};
    if (*p == '.') {
        ++p;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i)
            digits[i] = *p++ - '0';
    }
    // The third decimal alone decides the rounding. For 2.675 this is 200 + 60 + 7 + 1 = 268, and
    // 0.999 carries over correctly as 0 + 90 + 9 + 1 = 100.
    qint64 cents = whole * 100 + digits[0] * 10 + digits[1] + (digits[2] >= 5 ? 1 : 0);
    return neg ? -cents : cents;
}

QString centsText(qint64 cents)
{
    const bool neg = cents < 0;
    // Negating as unsigned avoids overflow for the lowest 64-bit value. The sign is kept apart
    // because -5 / 100 is 0 and would lose it; -5 gives "-0.05".
    const quint64 a = neg ? quint64(0) - quint64(cents) : quint64(cents);
    QString s = QString::number(a / 100) + QLatin1Char('.') + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
    return neg ? QLatin1Char('-') + s : s;
}

// Fills ten zeros from the right of each part, so short years and months are padded: year 987 is
// written as 0987. Any time of day is ignored.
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

// A column out of range gives an empty name instead of reading past the table.
QString movementColumnName(int column)
{
    return (column >= 0 && column < kMovementColumnCount) ? QString::fromLatin1(kColumnNames[column]) : QString();
}

// The constructor does not call this, so the caller must do so first. The error text is set just
// when the result is false.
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

// A position out of range falls back to the tab, so the constructor gets a usable separator even
// from unchecked options.
QChar InterfaceFileWriter::separatorChar(int position)
{
    static const QChar seps[4] = {QLatin1Char('\t'), QLatin1Char(';'), QLatin1Char(','), QLatin1Char('|')};
    return (position >= 0 && position < 4) ? seps[position] : QLatin1Char('\t');
}

QString InterfaceFileWriter::extension(InterfaceFileOptions::Type type)
{
    return type == InterfaceFileOptions::Csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
}

// Creates no file. open() must come before addRow() and finish(), which use m_file without testing
// it.
InterfaceFileWriter::InterfaceFileWriter(const InterfaceFileOptions& options, ProblemSink sink)
    : m_options(options), m_sink(std::move(sink)), m_sep(separatorChar(options.separator))
{
}

// Covers the case where an exception ends the run before finish(): the incomplete file is
// discarded.
InterfaceFileWriter::~InterfaceFileWriter()
{
    if (!m_finished)
        abandon();
}

void InterfaceFileWriter::open(const QString& finalPath)
{
    m_finalPath = finalPath;
    // Unique per run and created exclusively; it takes the final name only when complete.
    m_file = std::make_unique<rtl::AtomicFile>(rtl::AtomicFile::open(finalPath));
    // Matches the flush limit in addRow(), so the buffer seldom has to grow.
    m_buffer.reserve(1 << 20);
    QString headerLine = m_options.header;
    // In CSV the header is one field: quoted when it holds the separator or a quote.
    if (m_options.type == InterfaceFileOptions::Csv
        && (headerLine.contains(m_sep) || headerLine.contains(QLatin1Char('"')))) {
        // Inner quotes are doubled before the outer pair is added; the other way round, the outer
        // pair would be doubled too.
        headerLine.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        headerLine = QLatin1Char('"') + headerLine + QLatin1Char('"');
    }
    QByteArray header;
    // Row number 0 makes encodeLine() name the header, not a row, in its report.
    if (!encodeLine(headerLine, header, 0)) {
        // Reported; the header line keeps every character the code page has.
        QString kept;
        char c;
        for (QChar ch : std::as_const(headerLine))
            if (toCp1252(ch.unicode(), c))
                kept += ch;
        // The header has already been reported once; restoring the count keeps this second pass
        // from adding to it.
        const qint64 before = m_problems;
        encodeLine(kept, header, 0);
        m_problems = before;
    }
    // Added even when the header is empty, in which case the file begins with a blank line.
    m_buffer += header;
    m_buffer += "\r\n";
}

// Two decimals with a point and no thousands separator: 1234.5 gives 1234.50.
QString InterfaceFileWriter::formatAmount(double value)
{
    return centsText(toCents(value));
}

// Null and empty values become an empty field, not 0 or a zero date. Quoting is left to addRow(),
// which knows the separator and the file type.
QString InterfaceFileWriter::formatValue(MovementColumn column, const rtl::Variant& value)
{
    if (value.isNull() || value.isEmpty())
        return QString();
    switch (column) {
    case MovementColumn::FEC_PROC:
        return isoDate(value.toDate());
    case MovementColumn::VAL_TRAN:
        return formatAmount(value.toDouble());
    case MovementColumn::COD_EMPR:
    case MovementColumn::COD_EMSE:
    case MovementColumn::COD_CCOS:
    case MovementColumn::COD_CONC:
        return QString::number(value.toInt64());
    default:
        break;
    }
    const QString text = value.toString();
    return isFixedText(column) ? rtl::TrimRight(text) : text;
}

void InterfaceFileWriter::report(const QString& code, const QString& message)
{
    // Counted even when no sink was given.
    ++m_problems;
    if (m_sink)
        m_sink(code, message);
}

// Stops at the first character the code page lacks. On false, out holds an incomplete line that
// the caller must not write.
bool InterfaceFileWriter::encodeLine(const QString& line, QByteArray& out, qint64 rowNumber)
{
    // Any encoding other than Utf8 is treated as Windows-1252 from here on.
    if (m_options.encoding == InterfaceFileOptions::Utf8) {
        out = line.toUtf8();
        return true;
    }
    out.resize(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        char c;
        if (!toCp1252(line.at(i).unicode(), c)) {
            const QString where = rowNumber > 0 ? QStringLiteral("Fila %1").arg(rowNumber) : QStringLiteral("Encabezado");
            report(where, QStringLiteral("El carácter '%1' (U+%2) no existe en la codificación Windows-1252; "
                                         "no se escribió en el archivo.")
                              .arg(line.at(i))
                              .arg(QString::number(line.at(i).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            return false;
        }
        out[i] = c;
    }
    return true;
}

// Runs when the document changes and once more from finish() for the last one. Clearing m_haveDoc
// keeps a document from being reported twice.
void InterfaceFileWriter::settleDocument()
{
    if (!m_haveDoc)
        return;
    // Compares whole cents, with no tolerance: 100.10 against 100.09 is 10010 against 10009 and is
    // reported with a difference of 0.01.
    if (m_docDebitCents != m_docCreditCents) {
        report(QStringLiteral("Documento %1").arg(m_docNumber),
               QStringLiteral("Documento desbalanceado: empresa %1, fecha %2, documento %3: débitos %4, créditos %5, "
                              "diferencia %6.")
                   .arg(m_docCompany)
                   .arg(isoDate(m_docDate), m_docNumber, centsText(m_docDebitCents), centsText(m_docCreditCents),
                        centsText(m_docDebitCents - m_docCreditCents)));
    }
    m_haveDoc = false;
}

void InterfaceFileWriter::addRow(const QList<rtl::Variant>& values)
{
    // Counted before any check, so the row numbers in the messages follow the rows as received,
    // starting at 1, including those left out.
    ++m_rowsRead;
    if (values.size() != kMovementColumnCount) {
        report(QStringLiteral("Fila %1").arg(m_rowsRead),
               QStringLiteral("La fila tiene %1 columnas y se esperaban %2.").arg(values.size()).arg(kMovementColumnCount));
        return;
    }

    // Balance: debits and credits per company, date and document.
    const qint64 company = values[int(MovementColumn::COD_EMPR)].isNull() ? 0 : values[int(MovementColumn::COD_EMPR)].toInt64();
    // The time of day is cut off, so rows of the same day stay in one document.
    const double date = values[int(MovementColumn::FEC_PROC)].isNull() ? 0 : std::trunc(values[int(MovementColumn::FEC_PROC)].toDate());
    const QString doc = rtl::TrimRight(values[int(MovementColumn::NRO_DOCU)].isNull() ? QString() : values[int(MovementColumn::NRO_DOCU)].toString());
    if (!m_haveDoc || company != m_docCompany || date != m_docDate || doc != m_docNumber) {
        // Must come before the new key is stored, since the report uses the old company, date and
        // number.
        settleDocument();
        m_haveDoc = true;
        m_docCompany = company;
        m_docDate = date;
        m_docNumber = doc;
        m_docDebitCents = m_docCreditCents = 0;
    }
    const rtl::Variant& amount = values[int(MovementColumn::VAL_TRAN)];
    // Rounded per row with the same toCents() that formats the amount, so the totals agree with
    // the figures as written.
    const qint64 cents = amount.isNull() ? 0 : toCents(amount.toDouble());
    const QString nature = rtl::Trim(values[int(MovementColumn::NAT_TRAN)].isNull() ? QString() : values[int(MovementColumn::NAT_TRAN)].toString());
    // Any other nature counts on neither side, though the row is still written. The totals are
    // updated before the row is formatted, so a row refused below still counts.
    if (nature == QLatin1String("D"))
        m_docDebitCents += cents;
    else if (nature == QLatin1String("C"))
        m_docCreditCents += cents;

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
        if (special) {
            // The text format has no quoting, so such a value would shift the columns or split the
            // line. The whole row is dropped; nothing of it has reached the buffer yet.
            if (m_options.type == InterfaceFileOptions::Txt) {
                report(QStringLiteral("Fila %1").arg(m_rowsRead),
                       QStringLiteral("La columna %1 contiene el separador, una comilla o un salto de línea; "
                                      "la fila no se escribió en el archivo de texto.")
                           .arg(movementColumnName(c)));
                return;
            }
            field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            field = QLatin1Char('"') + field + QLatin1Char('"');
        }
        if (c > 0)
            line += m_sep;
        line += field;
    }
    // Encoded apart from m_buffer, so a line that fails halfway leaves nothing in the file.
    QByteArray bytes;
    if (!encodeLine(line, bytes, m_rowsRead))
        return;
    m_buffer += bytes;
    m_buffer += "\r\n";
    ++m_rowsWritten;
    if (m_buffer.size() >= (1 << 20)) {
        m_file->write(m_buffer);
        m_buffer.clear();
    }
}

// Settles the last document, which no later row would trigger, then writes the rest and commits.
// m_finished is set last: if a write or the commit raises, the destructor still discards the file.
void InterfaceFileWriter::finish()
{
    settleDocument();
    if (!m_buffer.isEmpty())
        m_file->write(m_buffer);
    m_buffer.clear();
    m_file->commit();
    m_file.reset();
    m_finished = true;
}

// Can be called without an open file or more than once. The last document is not settled here, so
// its balance goes unreported.
void InterfaceFileWriter::abandon()
{
    if (m_file) {
        m_file->discard();
        m_file.reset();
    }
    m_finished = true;
}

} // namespace server
