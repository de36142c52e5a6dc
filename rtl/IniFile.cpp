/*
 * Keeps an INI file in memory as an ordered list of sections, each with its ordered entries. The
 * constructor loads the file once; reads search that copy without regard to letter case and do not
 * go back to the disk. A write changes the copy first and then rewrites the whole file from it, so
 * what loading skips, such as comments and repeated keys, is not in the new file.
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

// Settings files written by hand on the desktop are often in the ANSI code page: UTF-8
// when the bytes are valid UTF-8 (a BOM is skipped), Windows-1252 otherwise.
QString decodeSettingsText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // In this fallback one byte becomes one UTF-16 unit, so the text takes the byte count as its
    // size and every position is overwritten.
    text.resize(bytes.size());
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 becomes U+20AC from the table; 0xE9 lies outside the table's range and keeps
        // its value as U+00E9.
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

} // namespace

void TIniFile::load()
{
    m_sections.clear();
    QFile f(m_fileName);
    if (!f.open(QIODevice::ReadOnly))
        return; // a missing or unreadable file reads as empty
    QString text = decodeSettingsText(f.readAll());
    // CR LF, LF and a lone CR all end a line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Points into m_sections, so it is taken again after an append, which may move the elements.
    Section* current = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // Comments are recognised only at the start of a line; a ';' after a value stays part of
        // the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = nullptr;
            // A repeated header continues the earlier section, which keeps section names unique in
            // the list.
            for (auto& s : m_sections)
                if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current) {
                m_sections.append({name, {}});
                current = &m_sections.last();
            }
            continue;
        }
        // Only the first '=' separates: "a = b=c" gives key "a" and value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops entries ahead of the first header, lines without '=' and lines that begin with it.
        if (!current || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        bool found = false;
        for (auto& e : current->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
                found = true; // the first occurrence wins, as the platform reads it
                break;
            }
        if (!found)
            current->entries.append({key, value});
    }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    for (const auto& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        // A key present with an empty value returns that empty text, not the default.
        for (const auto& e : s.entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return e.value;
    }
    return def;
}

qint32 TIniFile::ReadInteger(const QString& section, const QString& key, qint32 def) const
{
    bool ok = false;
    // The empty default cannot convert, so a missing key, a non-number and a number beyond 32 bits
    // all end in def.
    const qint32 v = ReadString(section, key, QString()).toInt(&ok);
    return ok ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // Any non-zero number is true; a word such as "true" does not convert and gives the default.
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
            // Only the value changes; the key keeps the spelling it was first stored with.
            e.value = value;
            found = true;
            break;
        }
    if (!found)
        target->entries.append({key, value});

    QString text;
    for (const auto& s : m_sections) {
        text += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const auto& e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the earlier file as it was. The copy in memory already holds the new value when the
    // exception is raised.
    QSaveFile f(m_fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo de configuración '%1'").arg(m_fileName));
}

} // namespace rtl
