/*
 * Loads a settings file into ordered sections of keys and values, answers lookups from memory and
 * rewrites the file on each change. Bytes pass through decodeSettingsText, then parseIniText makes
 * one record per meaningful line; ReadIniLines hands these out as they are, while load() merges
 * them into m_sections. Section and key names match regardless of case. WriteString builds the new
 * file from m_sections alone, so only what load() or an earlier write stored there reaches the
 * disk.
 */
#include "IniFile.h"
#include "Exceptions.h"
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace rtl {

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName)
{
    load();
}

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five unassigned codes map to
// the C1 controls of the same value, as the platform's converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString fromWindows1252(QByteArrayView bytes)
{
    // Each byte becomes exactly one UTF-16 unit, so the length is known beforehand and no input
    // can fail. Byte 0x85 takes table entry 5, 0x2026, while 0xE9 stays 0xE9.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

QString decodeSettingsText(const QByteArray& bytes)
{
    // UTF-8 has to be tried first because it can reject its input, whereas the Windows-1252
    // reading accepts all bytes. A lone 0xF1 between ASCII letters is invalid UTF-8 and sends the
    // whole text to the fallback.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(bytes);
}

namespace {

QList<TIniLine> parseIniText(QString text)
{
    QList<TIniLine> out;
    // CR LF, LF and a lone CR all end a line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The CR LF pairs must already be gone: replacing CR first would turn each pair into two line
    // ends and shift the line numbers.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString section;
    int number = 0;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Counted before blank lines and comments are skipped, so the number matches the line in
        // the file.
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        TIniLine l;
        l.number = number;
        l.text = line;
        // Only the first '=' separates, so "ruta=a=b" gives the key "ruta" and the value "a=b". A
        // line that begins with '=' is no entry, and "[a=b]" is a section because brackets are
        // tested first.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            l.kind = TIniLine::Section;
            section = line.mid(1, line.size() - 2).trimmed();
        } else if (eq > 0) {
            l.kind = TIniLine::Entry;
            l.key = line.left(eq).trimmed();
            l.value = line.mid(eq + 1).trimmed();
        }
        // Lines ahead of the first header carry an empty section name.
        l.section = section;
        out.append(l);
    }
    return out;
}

bool readIniText(const QString& fileName, QString* text)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    // readAll() returns what it got even when reading breaks off, so the error is checked to keep
    // a partial file from passing as complete.
    if (f.error() != QFileDevice::NoError)
        return false;
    *text = decodeSettingsText(bytes);
    return true;
}

} // namespace

// False means the file could not be read and leaves *lines untouched; an empty file gives true and
// an empty list.
bool ReadIniLines(const QString& fileName, QList<TIniLine>* lines)
{
    QString text;
    if (!readIniText(fileName, &text))
        return false;
    *lines = parseIniText(text);
    return true;
}

void TIniFile::load()
{
    m_sections.clear();
    QString text;
    if (!readIniText(m_fileName, &text))
        return; // a missing or unreadable file reads as empty
    // Points into m_sections, whose elements may move when a section is appended, so it is set
    // again after each append.
    Section* current = nullptr;
    for (const TIniLine& line : parseIniText(text)) {
        if (line.kind == TIniLine::Section) {
            // A repeated header returns to the section already stored, so the entries of both
            // blocks end up together.
            current = nullptr;
            for (auto& s : m_sections)
                if (s.name.compare(line.section, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current) {
                m_sections.append({line.section, {}});
                current = &m_sections.last();
            }
            continue;
        }
        // Entries ahead of the first header belong to no section and are not kept.
        if (!current || line.kind != TIniLine::Entry)
            continue;
        bool found = false;
        for (auto& e : current->entries)
            if (e.key.compare(line.key, Qt::CaseInsensitive) == 0) {
                found = true; // the first occurrence wins, as the platform reads it
                break;
            }
        if (!found)
            current->entries.append({line.key, line.value});
    }
}

// The default is for a missing section or key only; a key present with an empty value returns the
// empty text.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    for (const auto& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& e : s.entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return e.value;
    }
    return def;
}

qint32 TIniFile::ReadInteger(const QString& section, const QString& key, qint32 def) const
{
    bool ok = false;
    // Missing, empty, non-numeric ("12abc") and out-of-range values all fail toInt and give the
    // default.
    const qint32 v = ReadString(section, key, QString()).toInt(&ok);
    return ok ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // Booleans are stored as numbers: any non-zero value is true, and a word such as "true" is not
    // a number and gives the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const
{
    for (const auto& s : m_sections)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList TIniFile::ReadSections() const
{
    QStringList out;
    for (const auto& s : m_sections)
        out << s.name;
    return out;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // A name already present keeps its stored spelling; new sections and keys go at the end.
    Section* target = nullptr;
    for (auto& s : m_sections)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            target = &s;
    if (!target) {
        m_sections.append({section, {}});
        target = &m_sections.last();
    }
    bool found = false;
    for (auto& e : target->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e.value = value;
            found = true;
            break;
        }
    if (!found)
        target->entries.append({key, value});

    // The whole file is rebuilt with CR LF line ends and written as UTF-8, whatever encoding it
    // was read in.
    QString text;
    for (const auto& s : m_sections) {
        text += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const auto& e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // at any of the three steps leaves the old file in place. The value in memory has already
    // changed by then.
    QSaveFile f(m_fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo de configuración '%1'").arg(m_fileName));
}

} // namespace rtl
