#include "server/db/Import.h"
#include "rtl/Exceptions.h"
#include "rtl/IniFile.h"
#include "server/db/Database.h"
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <cmath>
#include <optional>
#include <vector>

namespace server {

namespace {

// How many rows between two words on the import's progress.
constexpr qint64 kProgressRows = 1000;

enum class Type { Small, Text, Fixed, Timestamp, Amount, Logo };

struct Column
{
    const char* name;
    Type type;
    int size = 0;
    bool notNull = false;
    const char* def = nullptr; // the schema's default, nullptr when it has none
    const char* allowed = nullptr;
    // Required in the header: NOT NULL without a default.
    bool required() const { return notNull && !def; }
};

struct Table
{
    const char* name;
    std::vector<Column> columns;
    std::vector<int> key; // columns of the primary key; empty: none
};

// Why a file cannot be read or written, in Spanish (Qt's own texts are in English).
QString readProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no existe");
    if (info.isDir())
        return QStringLiteral("es una carpeta");
    return QStringLiteral("no hay permiso para leerlo");
}

QString writeProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.absoluteDir().exists())
        return QStringLiteral("la carpeta no existe");
    if (info.isDir())
        return QStringLiteral("es una carpeta");
    return QStringLiteral("no hay permiso o espacio para escribirlo");
}

constexpr int kSmallMin = -32768, kSmallMax = 32767;

const std::vector<Table>& tables()
{
    static const std::vector<Table> t = {
        {"GN_EMPRE",
         {{"COD_EMPR", Type::Small, 0, true},
          {"NOM_EMPR", Type::Text, 100, true},
          {"NIT_EMPR", Type::Text, 20, true},
          {"PAI_EMPR", Type::Small, 0, true, "170"},
          {"COD_EMSE", Type::Small, 0, true, "0"},
          {"INI_EMPR", Type::Fixed, 10, true},
          {"BMP_REPO", Type::Logo}},
         {0}},
        {"NM_NCMCO",
         {{"COD_EMPR", Type::Small, 0, true},
          {"COD_CONT", Type::Small, 0, true},
          {"COD_CUEN", Type::Fixed, 30, true},
          {"SUB_CUE1", Type::Text, 15, true, ""},
          {"SUB_CUE2", Type::Text, 15, true, ""},
          {"SUB_CUE3", Type::Text, 15, true, ""},
          {"SUB_CUE4", Type::Text, 15, true, ""},
          {"SUB_CUE5", Type::Text, 15, true, ""},
          {"NOM_CUEN", Type::Fixed, 60, true}},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"NM_NCMOV",
         {{"COD_EMPR", Type::Small, 0, true},
          {"FEC_PROC", Type::Timestamp, 0, true},
          {"NRO_DOCU", Type::Fixed, 20},
          {"COD_CLAV", Type::Fixed, 15},
          {"COD_CONT", Type::Small, 0, true},
          {"COD_CUEN", Type::Fixed, 30, true},
          {"SUB_CUE1", Type::Text, 15, true, ""},
          {"SUB_CUE2", Type::Text, 15, true, ""},
          {"SUB_CUE3", Type::Text, 15, true, ""},
          {"SUB_CUE4", Type::Text, 15, true, ""},
          {"SUB_CUE5", Type::Text, 15, true, ""},
          {"COD_CCOS", Type::Small},
          {"CAM_ADI1", Type::Fixed, 30},
          {"COD_CONC", Type::Small, 0, true},
          {"TIP_CONT", Type::Fixed, 1, true, nullptr, "NSAP"},
          {"NAT_TRAN", Type::Fixed, 1, true, nullptr, "DC"},
          {"OBS_ERVA", Type::Fixed, 250},
          {"COD_TREL", Type::Fixed, 30},
          {"VAL_TRAN", Type::Amount, 0, true},
          {"CCO_RELA", Type::Text, 100}},
         {}},
    };
    return t;
}

const Table* findTable(const QString& name)
{
    for (const Table& t : tables())
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

// The account columns of a movement or of a chart row: company, plan, account, sub-accounts.
constexpr int kAccountColumns[] = {0, 4, 5, 6, 7, 8, 9, 10};

// ---------------------------------------------------------------------------------
// RFC 4180 records from a file, streamed: UTF-8 (a BOM skipped) when the whole file is
// valid UTF-8, Windows-1252 otherwise.

class CsvReader
{
public:
    struct Record
    {
        QStringList fields;
        int line = 0;      // where the record starts
        QString malformed; // text after a closing quote, for the caller to report
    };

    // The problem that stops reading (no such file, not text), or empty. The encoding is
    // found by reading the file once, unless the caller already knows it.
    QString open(const QString& path, std::optional<bool> utf8 = std::nullopt)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            return QStringLiteral(" no se puede abrir: %1").arg(readProblem(path));
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
        if (utf8) {
            m_utf8 = *utf8;
            return {};
        }
        QStringDecoder check(QStringDecoder::Utf8);
        std::vector<QChar> scratch(kChunk + 4);
        int line = 1;
        m_utf8 = true;
        for (;;) {
            const QByteArray chunk = m_file.read(kChunk);
            if (chunk.isEmpty())
                break;
            if (const char* nul = static_cast<const char*>(std::memchr(chunk.constData(), 0, size_t(chunk.size())))) {
                line += int(std::count(chunk.constData(), nul, '\n'));
                return QStringLiteral("%1: no es un archivo CSV de texto (tiene bytes nulos)").arg(line);
            }
            line += int(std::count(chunk.begin(), chunk.end(), '\n'));
            if (m_utf8) {
                check.appendToBuffer(scratch.data(), chunk);
                m_utf8 = !check.hasError();
            }
        }
        if (m_utf8) {
            check.appendToBuffer(scratch.data(), QByteArrayView());
            m_utf8 = !check.hasError();
        }
        m_file.seek(0);
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
        return {};
    }

    bool isUtf8() const { return m_utf8; }

    // The first line as text, without consuming it: for the separator's detection.
    QString firstLine()
    {
        const qint64 at = m_file.pos();
        const QByteArray head = m_file.read(kChunk);
        m_file.seek(at);
        QStringDecoder d(QStringDecoder::Utf8);
        QString text = m_utf8 ? d(head) : rtl::fromWindows1252(head);
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        return nl < 0 ? text : text.left(nl);
    }

    void setSeparator(QChar c) { m_sep = c; }

    // The next record; false at the end. An open quote at the end sets unclosedQuoteLine.
    bool next(Record& r)
    {
        r.fields.clear();
        r.malformed.clear();
        QString field;
        enum { Start, Plain, Quoted, QuoteSeen } state = Start;
        bool any = false;
        for (;;) {
            if (m_pos >= m_buf.size() && !refill()) {
                if (state == Quoted) {
                    m_unclosedQuoteLine = r.line;
                    return false;
                }
                if (!any || (state == Start && r.fields.isEmpty()))
                    return false;
                r.fields << field;
                return true;
            }
            const QChar c = m_buf.at(m_pos++);
            if (!any) {
                any = true;
                r.line = m_line;
            }
            if (c == QLatin1Char('\n'))
                ++m_line;
            switch (state) {
            case Start:
            case Plain:
                if (c == m_sep) {
                    r.fields << field;
                    field.clear();
                    state = Start;
                } else if (c == QLatin1Char('\n')) {
                    r.fields << field;
                    if (r.fields.size() == 1 && r.fields.first().isEmpty() && state == Start) {
                        // a blank line
                        r.fields.clear();
                        field.clear();
                        any = false;
                        continue;
                    }
                    return true;
                } else if (c == QLatin1Char('\r')) {
                    // CR LF ends a line as LF does
                } else if (c == QLatin1Char('"') && state == Start) {
                    state = Quoted;
                } else {
                    // the rest of a plain field at once
                    qsizetype end = m_pos;
                    while (end < m_buf.size() && m_buf.at(end) != m_sep && m_buf.at(end) != QLatin1Char('\n') &&
                           m_buf.at(end) != QLatin1Char('\r'))
                        ++end;
                    field.append(QStringView(m_buf).mid(m_pos - 1, end - m_pos + 1));
                    m_pos = end;
                    state = Plain;
                }
                break;
            case Quoted:
                if (c == QLatin1Char('"')) {
                    state = QuoteSeen;
                } else {
                    qsizetype end = m_pos;
                    while (end < m_buf.size() && m_buf.at(end) != QLatin1Char('"')) {
                        if (m_buf.at(end) == QLatin1Char('\n'))
                            ++m_line;
                        ++end;
                    }
                    field.append(QStringView(m_buf).mid(m_pos - 1, end - m_pos + 1));
                    m_pos = end;
                }
                break;
            case QuoteSeen:
                if (c == QLatin1Char('"')) {
                    field += c;
                    state = Quoted;
                } else if (c == m_sep) {
                    r.fields << field;
                    field.clear();
                    state = Start;
                } else if (c == QLatin1Char('\n')) {
                    r.fields << field;
                    return true;
                } else if (c != QLatin1Char('\r')) {
                    if (r.malformed.isEmpty())
                        r.malformed = QStringLiteral("texto después de las comillas que cierran el campo %1")
                                          .arg(r.fields.size() + 1);
                    field += c;
                    state = Plain;
                }
                break;
            }
        }
    }

    int unclosedQuoteLine() const { return m_unclosedQuoteLine; }

private:
    static constexpr qint64 kChunk = 1 << 20;

    bool refill()
    {
        // A chunk may decode to nothing (a BOM, half a character).
        do {
            const QByteArray chunk = m_file.read(kChunk);
            if (chunk.isEmpty())
                return false;
            m_buf = m_utf8 ? m_decoder.decode(chunk) : rtl::fromWindows1252(chunk);
        } while (m_buf.isEmpty());
        m_pos = 0;
        return true;
    }

    QFile m_file;
    bool m_utf8 = true;
    QStringDecoder m_decoder;
    QString m_buf;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_unclosedQuoteLine = 0;
    QChar m_sep = QLatin1Char(',');
};

QChar detectSeparator(const QString& header)
{
    const QChar candidates[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char('|')};
    QChar best = candidates[0];
    qsizetype most = 0;
    for (QChar c : candidates) {
        const qsizetype n = header.count(c);
        if (n > most) {
            most = n;
            best = c;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------
// Values.

int digits(QStringView s, qsizetype at, qsizetype n)
{
    int v = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        if (!s[i].isDigit() || s[i].unicode() > '9')
            return -1;
        v = v * 10 + (s[i].unicode() - '0');
    }
    return v;
}

// AAAA-MM-DD or DD/MM/AAAA, optionally followed by HH:MM or HH:MM:SS.
std::optional<QDateTime> parseDate(QStringView s)
{
    if (s.size() < 10)
        return std::nullopt;
    int y, m, d;
    if (s[4] == QLatin1Char('-') && s[7] == QLatin1Char('-')) {
        y = digits(s, 0, 4);
        m = digits(s, 5, 2);
        d = digits(s, 8, 2);
    } else if (s[2] == QLatin1Char('/') && s[5] == QLatin1Char('/')) {
        d = digits(s, 0, 2);
        m = digits(s, 3, 2);
        y = digits(s, 6, 4);
    } else {
        return std::nullopt;
    }
    const QDate date(y, m, d);
    if (y < 1 || m < 0 || d < 0 || !date.isValid())
        return std::nullopt;
    QStringView rest = s.mid(10);
    if (rest.isEmpty())
        return QDateTime(date, QTime(0, 0));
    if ((rest[0] != QLatin1Char(' ') && rest[0] != QLatin1Char('T')) || (rest.size() != 6 && rest.size() != 9) ||
        rest[3] != QLatin1Char(':') || (rest.size() == 9 && rest[6] != QLatin1Char(':')))
        return std::nullopt;
    const int h = digits(rest, 1, 2), n = digits(rest, 4, 2), sec = rest.size() == 9 ? digits(rest, 7, 2) : 0;
    const QTime time(h, n, sec);
    if (h < 0 || n < 0 || sec < 0 || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

// ---------------------------------------------------------------------------------

// A key's columns in one text: a small integer as the one character of its 16 bits, a
// text followed by a separator, so that no two keys meet and no number is formatted.
QString keyOf(const QList<QVariant>& values, const int* columns, size_t count)
{
    QString k;
    k.reserve(64);
    for (size_t i = 0; i < count; ++i) {
        const QVariant& v = values.at(columns[i]);
        if (v.typeId() == QMetaType::QString) {
            k += *static_cast<const QString*>(v.constData());
            k += QChar(0x1f);
        } else {
            k += QChar(char16_t(quint16(qint16(v.toInt()))));
        }
    }
    return k;
}

struct FilePlan
{
    const Table* table = nullptr;
    QString path;
    QChar separator;
    bool utf8 = true;
    std::vector<int> columnOf; // header position -> table column
    qint64 rows = 0;
    QSet<qint32> companies; // of the movements, for a replace
    QDateTime first, last;
};

class Importer
{
public:
    Importer(Database& db, const ImportOptions& o) : m_db(db), m_options(o) {}

    ImportReport run(const QList<ImportFile>& files, const std::function<void(const QString&)>& notice);

private:
    void problem(const QString& path, int line, const QString& column, const QString& text)
    {
        ++m_report.problemCount;
        if (m_report.problems.size() >= ImportReport::kMaxProblems)
            return;
        QString p = QStringLiteral("%1:%2: ").arg(path).arg(line);
        if (!column.isEmpty())
            p += QStringLiteral("columna %1: ").arg(column);
        m_report.problems << p + text;
    }
    bool readHeader(CsvReader& csv, FilePlan& plan);
    // Converts one record into the table's values; false (with its problems reported)
    // when it is refused. check adds the key, company and account checks.
    bool convert(const FilePlan& plan, const CsvReader::Record& r, QList<QVariant>& values, bool check);
    void loadExisting();
    qint64 write(FilePlan& plan);

    Database& m_db;
    ImportOptions m_options;
    ImportReport m_report;
    QSet<qint32> m_companies;
    QSet<QString> m_accounts;
    QHash<QString, int> m_keysInFile; // key -> line, for the file being checked
    QSet<QString> m_keysInDb;
    bool m_loaded = false;
    QHash<QString, QVariant> m_dates; // the dates of the file, as read
};

bool Importer::readHeader(CsvReader& csv, FilePlan& plan)
{
    const QString err = csv.open(plan.path);
    if (!err.isEmpty()) {
        ++m_report.problemCount;
        m_report.problems << plan.path + QLatin1Char(':') + err;
        return false;
    }
    plan.utf8 = csv.isUtf8();
    plan.separator = m_options.separator.isNull() ? detectSeparator(csv.firstLine()) : m_options.separator;
    csv.setSeparator(plan.separator);
    CsvReader::Record header;
    if (!csv.next(header)) {
        problem(plan.path, 1, {},
                QStringLiteral("el archivo está vacío: falta la línea de cabecera con los nombres "
                               "de las columnas"));
        return false;
    }
    const Table& t = *plan.table;
    std::vector<bool> seen(t.columns.size(), false);
    bool ok = true;
    for (const QString& raw : std::as_const(header.fields)) {
        const QString name = raw.trimmed().toUpper();
        int found = -1;
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (name == QLatin1String(t.columns[i].name))
                found = int(i);
        if (found < 0) {
            problem(plan.path, header.line, raw.trimmed(),
                    QStringLiteral("%1 no tiene esa columna").arg(QLatin1String(t.name)));
            ok = false;
        } else if (seen[found]) {
            problem(plan.path, header.line, name, QStringLiteral("aparece dos veces en la cabecera"));
            ok = false;
        } else {
            seen[found] = true;
        }
        plan.columnOf.push_back(found);
    }
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (!seen[i] && t.columns[i].required()) {
            problem(plan.path, header.line, QLatin1String(t.columns[i].name),
                    QStringLiteral("falta en la cabecera y es obligatoria"));
            ok = false;
        }
    return ok;
}

bool Importer::convert(const FilePlan& plan, const CsvReader::Record& r, QList<QVariant>& values, bool check)
{
    const Table& t = *plan.table;
    const QString& path = plan.path;
    if (!r.malformed.isEmpty()) {
        problem(path, r.line, {}, r.malformed);
        return false;
    }
    if (r.fields.size() != qsizetype(plan.columnOf.size())) {
        problem(
            path, r.line, {},
            QStringLiteral("la fila tiene %1 campos y la cabecera %2").arg(r.fields.size()).arg(plan.columnOf.size()));
        return false;
    }
    values.clear();
    values.reserve(qsizetype(t.columns.size()));
    std::vector<const QString*> cell(t.columns.size(), nullptr);
    for (size_t i = 0; i < plan.columnOf.size(); ++i)
        cell[plan.columnOf[i]] = &r.fields.at(qsizetype(i));
    static const QString empty;
    bool ok = true;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        QString text = cell[i] ? *cell[i] : (c.def ? QString::fromLatin1(c.def) : empty);
        if (c.type == Type::Fixed)
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1); // CHAR columns ignore trailing blanks
        const auto refuse = [&](const QString& why) {
            problem(path, r.line, QLatin1String(c.name), why);
            ok = false;
            values << QVariant();
        };
        if (text.isEmpty() && c.type != Type::Text && c.type != Type::Fixed) {
            if (c.def)
                text = QString::fromLatin1(c.def);
            else if (c.notNull) {
                refuse(QStringLiteral("está vacía y es obligatoria"));
                continue;
            } else {
                values << QVariant();
                continue;
            }
        }
        switch (c.type) {
        case Type::Small: {
            bool isInt = false;
            const int v = text.toInt(&isInt);
            if (!isInt || v < kSmallMin || v > kSmallMax || text.contains(QLatin1Char('+')))
                refuse(
                    QStringLiteral("«%1» no es un número entero de %2 a %3").arg(text).arg(kSmallMin).arg(kSmallMax));
            else
                values << QVariant(v);
            break;
        }
        case Type::Text:
        case Type::Fixed:
            if (text.isEmpty() && c.required())
                refuse(QStringLiteral("está vacía y es obligatoria"));
            else if (text.size() > c.size)
                refuse(
                    QStringLiteral("el texto tiene %1 caracteres y la columna admite %2").arg(text.size()).arg(c.size));
            else if (c.allowed && (text.size() != 1 || !QLatin1String(c.allowed).contains(text)))
                refuse(QStringLiteral("«%1» no es uno de %2")
                           .arg(text, QString::fromLatin1(c.allowed)
                                          .split(QString(), Qt::SkipEmptyParts)
                                          .join(QStringLiteral(", "))));
            else // never a null text: the sub-accounts are NOT NULL
                values << QVariant(text.isNull() ? QStringLiteral("") : text);
            break;
        case Type::Timestamp: {
            // rows of a file mostly share their dates
            if (const auto it = m_dates.constFind(text); it != m_dates.cend()) {
                values << it.value();
                break;
            }
            const std::optional<QDateTime> d = parseDate(text);
            if (d) {
                if (m_dates.size() > 4096)
                    m_dates.clear();
                m_dates.insert(text, QVariant(*d));
            }
            if (!d)
                refuse(QStringLiteral("«%1» no es una fecha AAAA-MM-DD o DD/MM/AAAA (con hora HH:MM[:SS] si se quiere)")
                           .arg(text));
            else
                values << QVariant(*d);
            break;
        }
        case Type::Amount: {
            const QChar point = m_options.decimalComma ? QLatin1Char(',') : QLatin1Char('.');
            const QChar other = m_options.decimalComma ? QLatin1Char('.') : QLatin1Char(',');
            qsizetype at = text.startsWith(QLatin1Char('-')) ? 1 : 0;
            const qsizetype sep = text.indexOf(point);
            const qsizetype intEnd = sep < 0 ? text.size() : sep;
            bool good = intEnd > at && intEnd - at <= 16;
            for (qsizetype k = at; good && k < text.size(); ++k)
                good = k == sep || (text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'));
            const qsizetype decimals = sep < 0 ? 0 : text.size() - sep - 1;
            if (!good && text.contains(other))
                refuse(m_options.decimalComma
                           ? QStringLiteral("«%1» no es un valor con coma decimal (sin separador de miles)").arg(text)
                           : QStringLiteral("«%1» lleva coma decimal: indique --coma-decimal").arg(text));
            else if (!good || (sep >= 0 && decimals == 0))
                refuse(QStringLiteral("«%1» no es un valor numérico").arg(text));
            else if (decimals > 2)
                refuse(QStringLiteral("«%1» tiene más de dos decimales; no se redondea").arg(text));
            else {
                QString normal = text;
                if (sep >= 0)
                    normal[sep] = QLatin1Char('.');
                // SQLite keeps a REAL; PostgreSQL's NUMERIC takes the exact text.
                values << (m_db.isSqlite() ? QVariant(normal.toDouble()) : QVariant(normal));
            }
            break;
        }
        case Type::Logo: {
            if (text.isEmpty()) {
                values << QVariant(QMetaType(QMetaType::QByteArray));
                break;
            }
            // Only a file beside the CSV: a name, never a path elsewhere.
            if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) ||
                text.startsWith(QLatin1Char('.'))) {
                refuse(QStringLiteral("«%1» debe ser el nombre de un archivo PNG de la carpeta del CSV").arg(text));
                break;
            }
            QFile f(QFileInfo(path).absoluteDir().filePath(text));
            if (!f.open(QIODevice::ReadOnly)) {
                refuse(QStringLiteral("no se puede leer el logotipo «%1»: %2").arg(text, readProblem(f.fileName())));
                break;
            }
            const QByteArray bytes = check ? f.read(8) : f.readAll();
            if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
                refuse(QStringLiteral("el logotipo «%1» no es un archivo PNG").arg(text));
            else
                values << QVariant(bytes);
            break;
        }
        }
    }
    if (!ok || !check)
        return ok;

    const qint32 company = values.at(0).toInt();
    if (t.key != std::vector<int>{0} && !m_companies.contains(company)) {
        problem(path, r.line, QStringLiteral("COD_EMPR"),
                QStringLiteral("la empresa %1 no existe en GN_EMPRE").arg(company));
        ok = false;
    }
    if (!t.key.empty()) {
        const QString key = keyOf(values, t.key.data(), t.key.size());
        const QString column = QLatin1String(t.columns[t.key.size() == 1 ? 0 : 2].name);
        if (const auto it = m_keysInFile.constFind(key); it != m_keysInFile.cend()) {
            problem(path, r.line, column, QStringLiteral("clave repetida: ya está en la línea %1").arg(it.value()));
            ok = false;
        } else if (m_keysInDb.contains(key)) {
            problem(path, r.line, column,
                    QStringLiteral("clave repetida: ya está en %1 de la base de datos").arg(QLatin1String(t.name)));
            ok = false;
        } else {
            m_keysInFile.insert(key, r.line);
        }
    } else if (!m_accounts.contains(keyOf(values, kAccountColumns, std::size(kAccountColumns)))) {
        problem(path, r.line, QStringLiteral("COD_CUEN"),
                QStringLiteral("la cuenta %1 (plan %2, subcuentas «%3») de la empresa %4 no existe en NM_NCMCO")
                    .arg(values.at(5).toString())
                    .arg(values.at(4).toInt())
                    .arg(QStringList{values.at(6).toString(), values.at(7).toString(), values.at(8).toString(),
                                     values.at(9).toString(), values.at(10).toString()}
                             .join(QLatin1Char('/')))
                    .arg(company));
        ok = false;
    }
    return ok;
}

void Importer::loadExisting()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QSqlQuery q = m_db.query();
    Database::exec(q, QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE"));
    while (q.next())
        m_companies.insert(q.value(0).toInt());
    Database::exec(q, QStringLiteral("SELECT COD_EMPR, COD_CONT, COD_CUEN, SUB_CUE1, SUB_CUE2, SUB_CUE3, SUB_CUE4, "
                                     "SUB_CUE5 FROM NM_NCMCO"));
    while (q.next()) {
        QList<QVariant> v;
        for (int i = 0; i < 8; ++i)
            v << (i < 2 ? QVariant(q.value(i).toInt())
                        : QVariant(i == 2 ? q.value(i).toString().trimmed() : q.value(i).toString()));
        const int cols[] = {0, 1, 2, 3, 4, 5, 6, 7};
        m_accounts.insert(keyOf(v, cols, 8));
    }
}

// The value as COPY's text format spells it: \N for null, backslash escapes.
void appendCopyField(QByteArray& out, const QVariant& v, Type type)
{
    if (v.isNull()) {
        out += "\\N";
        return;
    }
    switch (type) {
    case Type::Small: out += QByteArray::number(v.toInt()); return;
    case Type::Timestamp: out += v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1(); return;
    case Type::Amount: out += v.toString().toLatin1(); return;
    case Type::Logo:
        out += "\\\\x";
        out += v.toByteArray().toHex();
        return;
    case Type::Text:
    case Type::Fixed: break;
    }
    const QByteArray text = v.toString().toUtf8();
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

qint64 Importer::write(FilePlan& plan)
{
    const Table& t = *plan.table;
    QStringList names, marks;
    for (const Column& c : t.columns) {
        names << QLatin1String(c.name);
        marks << QStringLiteral("?");
    }
    const QSqlDatabase conn = m_db.connection();
    PGconn* pg = sqlDriverHandle<PGconn>(conn, "pg_conn*");
    if (!pg)
        pg = sqlDriverHandle<PGconn>(conn, "PGconn*");
    const auto pgFailure = [&] {
        return rtl::Exception(
            QStringLiteral("Error de la base de datos: %1").arg(QString::fromUtf8(PQerrorMessage(pg)).trimmed()));
    };
    sqlite3* lite = pg ? nullptr : sqlDriverHandle<sqlite3>(conn, "sqlite3*");
    sqlite3_stmt* stmt = nullptr;
    // finalized on every way out
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmtGuard(nullptr, sqlite3_finalize);
    const auto liteFailure = [&] {
        return rtl::Exception(
            QStringLiteral("Error de la base de datos: %1").arg(QString::fromUtf8(sqlite3_errmsg(lite))));
    };
    QHash<qint64, QByteArray> dateTexts;
    // A date as Qt's drivers write it: ISO with milliseconds on SQLite, a space on PostgreSQL.
    const auto dateText = [&](const QDateTime& d) -> const QByteArray& {
        const qint64 key = d.date().toJulianDay() * 86400000 + d.time().msecsSinceStartOfDay();
        auto it = dateTexts.find(key);
        if (it == dateTexts.end()) {
            if (dateTexts.size() > 4096)
                dateTexts.clear();
            it = dateTexts.insert(key, d.toString(pg ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                     : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                           .toLatin1());
        }
        return it.value();
    };
    QSqlQuery insert = m_db.query();
    if (lite) {
        const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(QLatin1String(t.name), names.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", ")))
                                   .toUtf8();
        if (sqlite3_prepare_v2(lite, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
            throw liteFailure();
        stmtGuard.reset(stmt);
    } else if (pg) {
        // COPY in the transaction Qt began on the same connection.
        PGresult* res = PQexec(pg, QStringLiteral("COPY %1 (%2) FROM STDIN")
                                       .arg(QLatin1String(t.name), names.join(QStringLiteral(", ")))
                                       .toUtf8()
                                       .constData());
        const bool ready = PQresultStatus(res) == PGRES_COPY_IN;
        PQclear(res);
        if (!ready)
            throw pgFailure();
    } else if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(QLatin1String(t.name), names.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", "))))) {
        throw rtl::Exception(QStringLiteral("No se pudo preparar la inserción en %1").arg(QLatin1String(t.name)));
    }
    CsvReader csv;
    const QString err = csv.open(plan.path, plan.utf8);
    if (!err.isEmpty())
        throw rtl::Exception(plan.path + QLatin1Char(':') + err);
    csv.setSeparator(plan.separator);
    CsvReader::Record r;
    csv.next(r); // the header, read before
    QList<QVariant> values;
    QByteArray copy;
    qint64 n = 0;
    const auto flush = [&] {
        if (!copy.isEmpty() && PQputCopyData(pg, copy.constData(), int(copy.size())) != 1)
            throw pgFailure();
        copy.clear();
    };
    while (csv.next(r)) {
        if (!convert(plan, r, values, false)) {
            if (pg)
                PQputCopyEnd(pg, "cambio del archivo");
            throw rtl::Exception(QStringLiteral("%1 cambió mientras se importaba").arg(plan.path));
        }
        if (pg) {
            for (int i = 0; i < values.size(); ++i) {
                if (i)
                    copy += '\t';
                if (t.columns[size_t(i)].type == Type::Timestamp && !values.at(i).isNull())
                    copy += dateText(values.at(i).toDateTime());
                else
                    appendCopyField(copy, values.at(i), t.columns[size_t(i)].type);
            }
            copy += '\n';
            if (copy.size() > (1 << 20))
                flush();
        } else if (lite) {
            for (int i = 0; i < values.size(); ++i) {
                const QVariant& v = values.at(i);
                int rc = SQLITE_OK;
                if (v.isNull()) {
                    rc = sqlite3_bind_null(stmt, i + 1);
                } else {
                    switch (t.columns[size_t(i)].type) {
                    case Type::Small: rc = sqlite3_bind_int(stmt, i + 1, v.toInt()); break;
                    case Type::Amount: rc = sqlite3_bind_double(stmt, i + 1, v.toDouble()); break;
                    case Type::Timestamp: {
                        const QByteArray& d = dateText(v.toDateTime());
                        rc = sqlite3_bind_text(stmt, i + 1, d.constData(), int(d.size()), SQLITE_TRANSIENT);
                        break;
                    }
                    case Type::Logo: {
                        const QByteArray b = v.toByteArray();
                        rc = sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                        break;
                    }
                    case Type::Text:
                    case Type::Fixed: {
                        const QString& text = *static_cast<const QString*>(v.constData());
                        rc = sqlite3_bind_text16(stmt, i + 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
                        break;
                    }
                    }
                }
                if (rc != SQLITE_OK)
                    throw liteFailure();
            }
            if (sqlite3_step(stmt) != SQLITE_DONE)
                throw liteFailure();
            sqlite3_reset(stmt);
        } else {
            for (int i = 0; i < values.size(); ++i)
                insert.bindValue(i, values.at(i));
            Database::execPrepared(insert);
        }
        ++n;
        if (m_options.progress && n % kProgressRows == 0)
            m_options.progress(QStringLiteral("escribiendo %1").arg(QLatin1String(t.name)), n, plan.rows);
    }
    if (m_options.progress && n >= kProgressRows)
        m_options.progress(QStringLiteral("escribiendo %1").arg(QLatin1String(t.name)), n, plan.rows);
    if (pg) {
        flush();
        if (PQputCopyEnd(pg, nullptr) != 1)
            throw pgFailure();
        bool ok = true;
        QString why;
        while (PGresult* res = PQgetResult(pg)) {
            if (PQresultStatus(res) != PGRES_COMMAND_OK) {
                ok = false;
                why = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
            }
            PQclear(res);
        }
        if (!ok)
            throw rtl::Exception(QStringLiteral("Error de la base de datos: %1").arg(why));
    }
    return n;
}

ImportReport Importer::run(const QList<ImportFile>& files, const std::function<void(const QString&)>& notice)
{
    std::vector<FilePlan> plans;
    for (const ImportFile& f : files) {
        FilePlan plan;
        plan.table = findTable(f.table);
        plan.path = f.path;
        if (!plan.table)
            throw rtl::Exception(QStringLiteral("No se importa la tabla «%1»: solo %2")
                                     .arg(f.table, importTables().join(QStringLiteral(", "))));
        if (m_options.replace && plan.table->key.size() != 0)
            throw rtl::Exception(QStringLiteral("--reemplazar solo se usa con la importación de NM_NCMOV"));
        plans.push_back(plan);
    }
    loadExisting();

    // Every row of every file is checked before the transaction starts.
    for (FilePlan& plan : plans) {
        const Table& t = *plan.table;
        CsvReader csv;
        m_keysInFile.clear();
        m_keysInDb.clear();
        if (t.key == std::vector<int>{0})
            for (qint32 c : std::as_const(m_companies))
                m_keysInDb.insert(QString(QChar(char16_t(quint16(qint16(c))))));
        else if (!t.key.empty())
            m_keysInDb = m_accounts;
        if (!readHeader(csv, plan))
            continue;
        CsvReader::Record r;
        QList<QVariant> values;
        while (csv.next(r)) {
            ++plan.rows;
            if (m_options.progress && plan.rows % kProgressRows == 0)
                m_options.progress(QStringLiteral("comprobando %1").arg(plan.path), plan.rows, 0);
            if (!convert(plan, r, values, true))
                continue;
            if (t.key == std::vector<int>{0}) {
                m_companies.insert(values.at(0).toInt());
            } else if (!t.key.empty()) {
                m_accounts.insert(keyOf(values, t.key.data(), t.key.size()));
            } else {
                plan.companies.insert(values.at(0).toInt());
                const QDateTime d = values.at(1).toDateTime();
                if (!plan.first.isValid() || d < plan.first)
                    plan.first = d;
                if (!plan.last.isValid() || d > plan.last)
                    plan.last = d;
            }
        }
        if (csv.unclosedQuoteLine())
            problem(plan.path, csv.unclosedQuoteLine(), {},
                    QStringLiteral("unas comillas abiertas en esta línea no se cierran antes del final del archivo"));
    }
    if (!m_report.ok())
        return m_report;

    QSqlDatabase conn = m_db.connection();
    if (!conn.transaction())
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la transacción de la importación"));
    try {
        for (FilePlan& plan : plans) {
            qint64 removed = -1;
            if (m_options.replace) {
                const QDateTime from = m_options.from.isValid() ? m_options.from
                                                                : QDateTime(plan.first.date(), QTime(0, 0));
                const QDateTime to = m_options.to.isValid() ? m_options.to
                                                            : QDateTime(plan.last.date(), QTime(23, 59, 59, 999));
                QList<qint32> companies(plan.companies.begin(), plan.companies.end());
                std::sort(companies.begin(), companies.end());
                QStringList codes;
                for (qint32 c : std::as_const(companies))
                    codes << QString::number(c);
                removed = 0;
                if (!codes.isEmpty()) {
                    notice(QStringLiteral("Se borran los movimientos de NM_NCMOV de %1 %2 del %3 al %4")
                               .arg(codes.size() == 1 ? QStringLiteral("la empresa") : QStringLiteral("las empresas"),
                                    codes.join(QStringLiteral(", ")),
                                    from.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                    to.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
                    QSqlQuery del = m_db.query();
                    del.prepare(
                        QStringLiteral("DELETE FROM NM_NCMOV WHERE COD_EMPR = :C AND FEC_PROC BETWEEN :F AND :T"));
                    for (qint32 c : std::as_const(companies)) {
                        del.bindValue(QStringLiteral(":C"), c);
                        del.bindValue(QStringLiteral(":F"), from);
                        del.bindValue(QStringLiteral(":T"), to);
                        Database::execPrepared(del);
                        removed += del.numRowsAffected();
                    }
                    notice(QStringLiteral("Borrados %1 movimientos").arg(removed));
                }
            }
            const qint64 added = write(plan);
            QString line = QStringLiteral("%1: %2 filas añadidas").arg(QLatin1String(plan.table->name)).arg(added);
            if (removed >= 0)
                line += QStringLiteral(", %1 borradas antes").arg(removed);
            m_report.summary << line;
        }
        if (!conn.commit())
            throw rtl::Exception(QStringLiteral("No se pudo guardar la importación"));
    } catch (const rtl::Exception&) {
        conn.rollback();
        m_report.summary.clear();
        throw;
    }
    return m_report;
}

QString csvField(const QString& v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n')) &&
        !v.contains(QLatin1Char('\r')))
        return v;
    QString q = v;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

QStringList importTables()
{
    QStringList names;
    for (const Table& t : tables())
        names << QLatin1String(t.name);
    return names;
}

ImportReport importCsv(Database& db, const QList<ImportFile>& files, const ImportOptions& options,
                       const std::function<void(const QString&)>& notice)
{
    Importer importer(db, options);
    return importer.run(files, notice);
}

qint64 exportCsv(Database& db, const QString& table, const QString& path)
{
    const Table* t = findTable(table);
    if (!t)
        throw rtl::Exception(QStringLiteral("No se exporta la tabla «%1»: solo %2")
                                 .arg(table, importTables().join(QStringLiteral(", "))));
    QStringList names;
    for (const Column& c : t->columns)
        names << QLatin1String(c.name);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw rtl::Exception(QStringLiteral("No se puede escribir «%1»: %2").arg(path, writeProblem(path)));
    const QString base = QFileInfo(path).completeBaseName();
    const QDir dir = QFileInfo(path).absoluteDir();
    QSqlQuery q = db.query();
    Database::exec(q,
                   QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), QLatin1String(t->name)));
    QByteArray text = names.join(QLatin1Char(',')).toUtf8() + "\r\n";
    qint64 rows = 0;
    while (q.next()) {
        QStringList cells;
        for (size_t i = 0; i < t->columns.size(); ++i) {
            const Column& c = t->columns[i];
            const QVariant v = q.value(int(i));
            if (v.isNull()) {
                cells << QString();
                continue;
            }
            switch (c.type) {
            case Type::Small: cells << QString::number(v.toInt()); break;
            case Type::Text: cells << csvField(v.toString()); break;
            case Type::Fixed: {
                QString s = v.toString();
                while (s.endsWith(QLatin1Char(' ')))
                    s.chop(1);
                cells << csvField(s);
                break;
            }
            case Type::Timestamp: cells << v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); break;
            case Type::Amount: cells << QString::number(std::round(v.toDouble() * 100) / 100, 'f', 2); break;
            case Type::Logo: {
                const QByteArray png = v.toByteArray();
                if (png.isEmpty()) {
                    cells << QString();
                    break;
                }
                const QString name = QStringLiteral("%1-%2.png").arg(base).arg(q.value(0).toInt());
                QSaveFile logo(dir.filePath(name));
                if (!logo.open(QIODevice::WriteOnly) || logo.write(png) != png.size() || !logo.commit())
                    throw rtl::Exception(
                        QStringLiteral("No se puede escribir el logotipo «%1»").arg(dir.filePath(name)));
                cells << csvField(name);
                break;
            }
            }
        }
        text += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
        ++rows;
        if (text.size() > (1 << 20)) {
            if (out.write(text) != text.size())
                throw rtl::Exception(QStringLiteral("No se puede escribir «%1»: %2").arg(path, writeProblem(path)));
            text.clear();
        }
    }
    if (out.write(text) != text.size() || !out.commit())
        throw rtl::Exception(QStringLiteral("No se puede escribir «%1»: %2").arg(path, writeProblem(path)));
    return rows;
}

} // namespace server
