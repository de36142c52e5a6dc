#pragma once
// INI settings files: sections and keys without regard to letter case, a default for
// a missing key; a missing file reads as empty.
#include <QString>
#include <QStringList>
#include <QMap>

namespace rtl {

// One line of an INI file as written, for readers that must name the line of a setting.
struct TIniLine
{
    enum Kind { Section, Entry, Other };
    Kind kind = Other;
    int number = 0;     // from 1
    QString section;    // the section the line is in (a section line: its own name)
    QString key, value; // Entry only, trimmed
    QString text;       // the whole line, trimmed
};

// Every line of the file that is not blank or a comment, in file order (repeated keys
// included), decoded as TIniFile decodes it; false when the file cannot be read.
bool ReadIniLines(const QString& fileName, QList<TIniLine>* lines);

// Text files written by hand on the desktop are often in the ANSI code page: UTF-8 when
// the bytes are valid UTF-8 (a BOM is skipped), Windows-1252 otherwise.
QString decodeSettingsText(const QByteArray& bytes);
// Windows-1252 bytes as text; every byte maps to one character.
QString fromWindows1252(QByteArrayView bytes);

class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    qint32 ReadInteger(const QString& section, const QString& key, qint32 def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    bool SectionExists(const QString& section) const;
    QStringList ReadSections() const;
    // Writes through to the file (UTF-8, CR LF line ends); EInOutError when it cannot.
    void WriteString(const QString& section, const QString& key, const QString& value);
    const QString& FileName() const { return m_fileName; }

private:
    void load();
    QString m_fileName;
    // Lower-cased section -> (lower-cased key -> value), with the original spellings kept.
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };
    QList<Section> m_sections;
};

} // namespace rtl
