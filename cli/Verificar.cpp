/*
 * Checks an interface file against its control by reading the file once and summing it again.
 * VerifyInterfaceFile first loads the JSON control, which supplies the separator and the quoting
 * mode, then passes each chunk to the SHA-256 hash and to RecordReader. The reader keeps its state
 * between chunks and hands every finished record to onRecord, which fills the totals by type, by
 * company and overall. Only after the last chunk and reader.end() are the name, size, digest,
 * faulty rows and sums compared, each mismatch adding a line to the result. Verificar turns that
 * result into output and an exit code.
 */
#include "cli/Verificar.h"
#include "cli/ExitCodes.h"
#include "server/run/InterfaceFile.h"
#include "transfer/uTvxDCOMFileTransfer.h"
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdio>
#include <map>

namespace cli {

namespace {

// A row must have exactly this many fields. The positions below count from zero and index
// RecordReader::Fields, so each must stay under 17.
constexpr int kColumns = 17;
constexpr int kCompany = 0, kType = 9, kNature = 10, kAmount = 14;
// A field longer than this is no field of the file; it is cut, so memory stays bounded.
constexpr qsizetype kMaxField = 1 << 20;
// Past this many, rows at fault are counted, not named.
constexpr int kMaxNamedRows = 20;

// Sums for one group of rows. Amounts are whole cents, so adding them brings no rounding and they
// can be compared exactly.
struct Totals
{
    qint64 rows = 0, debit = 0, credit = 0;
};

// "-123.4", "0.05": exactly, in cents; no more than two decimals.
bool parseCents(const QByteArray& text, qint64& out)
{
    // The text must be consumed to its end. "-123.4" gives whole 123, then 12300 + 4 * 10 = 12340,
    // and -12340 at the end; "0.05" gives 0 + 0 * 10 + 5 = 5.
    qsizetype i = 0;
    const bool neg = text.startsWith('-');
    if (neg)
        ++i;
    qint64 whole = 0;
    const qsizetype digitsFrom = i;
    // The bound stops the loop before whole * 100 can overflow 64 bits. A digit left unread by it
    // makes the final length check refuse the text.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && whole < Q_INT64_C(1) << 50)
        whole = whole * 10 + (text[i++] - '0');
    if (i == digitsFrom)
        return false;
    qint64 cents = whole * 100;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int decimals = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && decimals < 2; ++decimals)
            cents += (text[i++] - '0') * (decimals == 0 ? 10 : 1);
        // A point needs at least one digit after it, so "5." is refused, as ".5" already was for
        // having no whole part.
        if (decimals == 0)
            return false;
    }
    // Anything left over, such as a third decimal or a letter, makes the amount invalid; `out` is
    // then left as the caller set it.
    if (i != text.size())
        return false;
    out = neg ? -cents : cents;
    return true;
}

// Strips control characters and blanks from both ends. The cast to quint8 matters: where char is
// signed, accented bytes would be negative and be cut off as well.
QByteArray trimmed(const QByteArray& b)
{
    qsizetype s = 0, e = b.size();
    while (s < e && quint8(b[s]) <= 0x20)
        ++s;
    while (e > s && quint8(b[e - 1]) <= 0x20)
        --e;
    return b.mid(s, e - s);
}

// Splits the file into records and fields as the server writes them: lines end with CR LF
// (a lone LF is taken too), and in CSV a field in quotes may hold the separator, doubled
// quotes and line breaks. Only the fields the sums need are kept; the others are counted.
class RecordReader
{
public:
    using Fields = std::array<QByteArray, kColumns>;

    // Marks the bytes at which the fast scan in feed must stop. The quote is marked for CSV only,
    // so in other files it is plain text.
    RecordReader(char separator, bool csv) : m_sep(separator), m_csv(csv)
    {
        m_special[quint8(separator)] = true;
        m_special[quint8('\n')] = true;
        if (csv)
            m_special[quint8('"')] = true;
    }

    // Feeds bytes; calls `record(count, fields)` for each record completed.
    template <typename F> void feed(const char* p, qsizetype n, F&& record)
    {
        // A chunk may end anywhere, even inside a quoted field or between two doubled quotes. All
        // parsing state is therefore in members, and nothing here may assume that p starts a
        // field.
        for (qsizetype i = 0; i < n; ++i) {
            m_any = true;
            if (!m_quoted) {
                // Plain text up to the next separator, quote or line end, in one step.
                qsizetype j = i;
                while (j < n && !m_special[quint8(p[j])])
                    ++j;
                if (j > i) {
                    put(p + i, j - i);
                    m_fieldHadText = true;
                    i = j;
                    if (i == n)
                        break;
                }
            }
            const char c = p[i];
            if (m_quoted) {
                // The byte before was a quote inside a quoted field, and only this one tells what
                // it meant: another quote makes one literal quote, anything else means the field
                // was closed. So "a""b" in quotes yields a"b.
                if (m_quoteSeen) {
                    m_quoteSeen = false;
                    if (c == '"') {
                        put(&c, 1);
                        continue;
                    }
                    m_quoted = false; // the closing quote; c is read as outside
                } else {
                    if (c == '"')
                        m_quoteSeen = true;
                    else
                        put(&c, 1);
                    continue;
                }
            }
            // A quote opens a quoted field only as its first byte; later in the field it falls
            // through to the last branch and is kept as text.
            if (c == '"' && m_csv && !m_fieldHadText) {
                m_quoted = true;
                m_fieldHadText = true;
            } else if (c == m_sep) {
                endField();
            } else if (c == '\n') {
                // The CR of a CR LF was stored as field text before the LF was seen, so it is
                // removed now. The range test protects m_fields when a record has more than 17
                // fields.
                if (m_lastWasCr && m_count < kColumns)
                    m_fields[size_t(m_count)].chop(1);
                endField();
                record(m_count, m_fields);
                m_count = 0;
                // endField clears only the slot that comes next, so the first one has to be
                // emptied here before a new record begins.
                m_fields[0].clear();
                m_any = false;
            } else {
                put(&c, 1);
                m_fieldHadText = true;
            }
        }
    }
    // A last record without its line end.
    template <typename F> void end(F&& record)
    {
        // m_any is false right after a line end, so a file that finishes with one does not yield
        // an extra empty record.
        if (m_any) {
            endField();
            record(m_count, m_fields);
        }
        m_count = 0;
        m_fields[0].clear();
        m_any = false;
    }

private:
    // Must name every field that onRecord reads; one missing here would reach it empty, without
    // any error.
    static bool kept(int field) { return field == kCompany || field == kType || field == kNature || field == kAmount; }
    void put(const char* p, qsizetype n)
    {
        // Noted before the early return, so that it holds for fields that are not stored too.
        // Callers pass n of at least 1, which p[n - 1] needs.
        m_lastWasCr = p[n - 1] == '\r';
        if (m_count >= kColumns || !kept(m_count))
            return;
        QByteArray& f = m_fields[size_t(m_count)];
        f.append(p, qMin(n, kMaxField - f.size()));
    }
    void endField()
    {
        // The count goes on past kColumns so that onRecord can report the real number of fields,
        // while the array is touched only within its bounds.
        ++m_count;
        if (m_count < kColumns)
            m_fields[size_t(m_count)].clear();
        m_fieldHadText = false;
        m_lastWasCr = false;
    }

    const char m_sep;
    const bool m_csv;
    // Indexed by the unsigned byte value, hence the quint8 casts wherever it is used.
    bool m_special[256] = {};
    Fields m_fields;
    int m_count = 0; // fields ended in the record so far
    bool m_quoted = false, m_quoteSeen = false, m_fieldHadText = false, m_any = false, m_lastWasCr = false;
};

} // namespace

// The outcome starts as NoControl, so the early returns below need only add their reason. It
// becomes Conforme or Differs once the whole file has been read and compared.
VerifyResult VerifyInterfaceFile(const QString& filePath, const QString& givenControl)
{
    VerifyResult r;
    const QString controlPath = givenControl.isEmpty() ? filePath + kControlSuffix : givenControl;
    QFile cf(controlPath);
    if (!cf.open(QIODevice::ReadOnly)) {
        r.differences << QStringLiteral("No se puede leer el control «%1»: %2").arg(controlPath, cf.errorString());
        return r;
    }
    QJsonParseError parseError;
    // At most 64 MiB of the control are read, which bounds the memory a wrong file given as
    // control can take.
    const QJsonObject c = QJsonDocument::fromJson(cf.read(64 << 20), &parseError).object();
    const QString separator = c[QStringLiteral("separador")].toString();
    // The separator must be one ASCII character, as the reader compares single bytes. In UTF-8 the
    // bytes of a multibyte character are all 0x80 or above, so none can be taken for it.
    if (parseError.error != QJsonParseError::NoError || c[QStringLiteral("formato")].toInt() != 1 ||
        separator.size() != 1 || separator[0].unicode() > 0x7F || !c[QStringLiteral("sha256")].isString()) {
        r.differences << QStringLiteral("El control «%1» no es un control de archivo de interfaz (formato 1)%2")
                             .arg(controlPath, parseError.error != QJsonParseError::NoError
                                                   ? QStringLiteral(": ") + parseError.errorString()
                                                   : QString());
        return r;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        r.differences << QStringLiteral("No se puede leer el archivo «%1»: %2").arg(filePath, file.errorString());
        return r;
    }

    const bool csv = c[QStringLiteral("tipo_archivo")].toString() == QLatin1String("csv");
    const bool cp1252 = c[QStringLiteral("codificacion")].toString() == QLatin1String("windows-1252");
    RecordReader reader(char(separator[0].unicode()), csv);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 bytes = 0;
    qint64 record = 0;
    Totals total;
    std::map<QString, Totals> byType;
    std::map<qint64, Totals> byCompany;
    QStringList rowFaults;
    qint64 faultyRows = 0;
    const auto fault = [&](const QString& text) {
        // Every faulty row is counted but only the first 20 get a line: with 25 of them, 20 are
        // named and a last line says 5 more.
        if (++faultyRows <= kMaxNamedRows)
            rowFaults << text;
    };
    const auto onRecord = [&](int count, const RecordReader::Fields& f) {
        if (++record == 1)
            return; // the header
        // The header is record 1, so the second record is reported as row 1.
        const qint64 row = record - 1;
        if (count != kColumns) {
            fault(QStringLiteral("fila %1: tiene %2 campos y se esperaban %3").arg(row).arg(count).arg(kColumns));
            return;
        }
        qint64 cents = 0;
        const QByteArray amount = trimmed(f[kAmount]);
        // An empty amount counts as zero. A row refused by any of these checks returns before the
        // loop below and enters no total, so the row counts will usually differ too.
        if (!amount.isEmpty() && !parseCents(amount, cents)) {
            fault(QStringLiteral("fila %1: el importe «%2» no es un valor con dos decimales")
                      .arg(row)
                      .arg(QString::fromLatin1(amount.left(40))));
            return;
        }
        bool ok = true;
        const QByteArray companyText = trimmed(f[kCompany]);
        const qint64 company = companyText.isEmpty() ? 0 : companyText.toLongLong(&ok);
        if (!ok) {
            fault(QStringLiteral("fila %1: la empresa «%2» no es un número")
                      .arg(row)
                      .arg(QString::fromLatin1(companyText.left(40))));
            return;
        }
        const QByteArray typeBytes = trimmed(f[kType]);
        const QString type = cp1252 ? QString::fromLatin1(typeBytes) : QString::fromUtf8(typeBytes);
        const QByteArray nature = trimmed(f[kNature]);
        // One valid row goes into three totals at once. A nature other than D or C still counts as
        // a row but adds to neither sum.
        for (Totals* t : {&total, &byType[type], &byCompany[company]}) {
            ++t->rows;
            if (nature == "D")
                t->debit += cents;
            else if (nature == "C")
                t->credit += cents;
        }
    };
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            r.differences << QStringLiteral("No se puede leer el archivo «%1»: %2").arg(filePath, file.errorString());
            r.outcome = VerifyResult::NoControl;
            return r;
        }
        if (n == 0)
            break;
        // The digest and the size are taken from the raw bytes, so they do not depend on how the
        // records are parsed.
        hash.addData(QByteArrayView(chunk.constData(), n));
        bytes += n;
        reader.feed(chunk.constData(), n, onRecord);
    }
    // Must run before the totals are used, or a last row without a line end would be missing from
    // them.
    reader.end(onRecord);

    QStringList& d = r.differences;
    const QString name = QFileInfo(filePath).fileName();
    if (c[QStringLiteral("archivo")].toString() != name)
        d << QStringLiteral("nombre: el control es del archivo %1, no de %2")
                 .arg(c[QStringLiteral("archivo")].toString(), name);
    // A missing number reads as -1, which no real size or row count equals, so its absence shows
    // up as a difference.
    if (c[QStringLiteral("bytes")].toInteger(-1) != bytes)
        d << QStringLiteral("tamaño: el control dice %1 bytes, el archivo tiene %2")
                 .arg(c[QStringLiteral("bytes")].toInteger(-1))
                 .arg(bytes);
    const QString sha = QString::fromLatin1(hash.result().toHex());
    if (c[QStringLiteral("sha256")].toString().toLower() != sha)
        d << QStringLiteral("sha256: el control dice %1, el archivo da %2")
                 .arg(c[QStringLiteral("sha256")].toString(), sha);
    d << rowFaults;
    if (faultyRows > kMaxNamedRows)
        d << QStringLiteral("%1 filas más con faltas").arg(faultyRows - kMaxNamedRows);

    // Compares one JSON object with one group's totals; `of` names the group in the messages. The
    // control itself serves as the object for the overall totals.
    const auto compare = [&d](const QJsonObject& o, const Totals& t, const QString& of) {
        if (o[QStringLiteral("filas")].toInteger(-1) != t.rows)
            d << QStringLiteral("filas%1: el control dice %2, el archivo tiene %3")
                     .arg(of)
                     .arg(o[QStringLiteral("filas")].toInteger(-1))
                     .arg(t.rows);
        const std::pair<const char*, qint64> sums[] = {{"debitos", t.debit}, {"creditos", t.credit}};
        for (const auto& [key, cents] : sums) {
            const QString said = o[QLatin1String(key)].toString();
            // The sums are compared as text, so the control must hold strings in exactly the form
            // amountText gives.
            if (said != server::amountText(cents))
                d << QStringLiteral("%1%2: el control dice %3, el archivo suma %4")
                         .arg(key == sums[0].first ? QStringLiteral("débitos") : QStringLiteral("créditos"), of,
                              said.isEmpty() ? QStringLiteral("nada") : said, server::amountText(cents));
        }
    };
    compare(c, total, QString());
    const QJsonObject types = c[QStringLiteral("por_tipo")].toObject();
    // Groups named in the control but absent from the file are compared with zeros.
    for (const QString& t : types.keys())
        compare(types[t].toObject(), byType.count(t) ? byType[t] : Totals{}, QStringLiteral(" del tipo ") + t);
    // The reverse case: a type found only in the file is compared with an empty object, so its
    // rows and both sums are reported.
    for (const auto& [t, totals] : byType)
        if (!types.contains(t))
            compare(QJsonObject(), totals, QStringLiteral(" del tipo ") + t);
    const QJsonObject companies = c[QStringLiteral("por_empresa")].toObject();
    for (const QString& k : companies.keys()) {
        bool ok = false;
        const qint64 company = k.toLongLong(&ok);
        // A key that is not a number cannot match a company, so it is compared with zeros like one
        // that is absent.
        const auto it = ok ? byCompany.find(company) : byCompany.end();
        compare(companies[k].toObject(), it == byCompany.end() ? Totals{} : it->second,
                QStringLiteral(" de la empresa ") + k);
    }
    for (const auto& [company, totals] : byCompany)
        if (!companies.contains(QString::number(company)))
            compare(QJsonObject(), totals, QStringLiteral(" de la empresa %1").arg(company));
    r.outcome = d.isEmpty() ? VerifyResult::Conforme : VerifyResult::Differs;
    return r;
}

int Verificar(const QString& filePath, const QString& controlPath)
{
    const VerifyResult r = VerifyInterfaceFile(filePath, controlPath);
    // NoControl also covers an interface file that cannot be opened or read, not just its control.
    if (r.outcome == VerifyResult::NoControl) {
        for (const QString& line : r.differences)
            std::fprintf(stderr, "itzor: %s\n", line.toLocal8Bit().constData());
        return kNoFile;
    }
    if (r.outcome == VerifyResult::Conforme) {
        std::puts("conforme");
        return kOk;
    }
    for (const QString& line : r.differences)
        std::printf("%s\n", line.toLocal8Bit().constData());
    return kRunFailed;
}

} // namespace cli
