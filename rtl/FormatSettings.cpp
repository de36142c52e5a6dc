/*
 * Builds the set of separators, date and time patterns and names that formatting and parsing use,
 * either from fixed Spanish (Colombia) values or from the system's QLocale. For the system, the
 * separators are taken from Qt's patterns first, and those patterns are then translated into the
 * platform's letters with the separators replaced by the neutral / and :. One shared object,
 * filled from the system on first use, serves callers that pass no settings of their own, and it
 * can be replaced as a whole.
 */
#include "FormatSettings.h"

#include <QLocale>

namespace rtl {

namespace {

// Converts a QLocale date/time pattern into the platform's pattern letters
// (m month, n minute, ampm marker), with `sep` standing for '/' or ':' as given.
QString convertQtFormat(const QString& qt, QChar dateSep, QChar timeSep)
{
    QString r;
    const qsizetype n = qt.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = qt.at(i);
        // Qt quotes literals with apostrophes and doubles one to show it inside; the result uses
        // double quotes, so an apostrophe within the text needs no escape. For example, d' de
        // 'MMMM becomes d" de "mmmm.
        if (c == u'\'') {
            qsizetype j = i + 1;
            QString lit;
            while (j < n) {
                if (qt.at(j) == u'\'') {
                    if (j + 1 < n && qt.at(j + 1) == u'\'') {
                        lit += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                lit += qt.at(j++);
            }
            if (!lit.isEmpty())
                r += u'"' + lit + u'"';
            i = j + 1;
            continue;
        }
        // A run of the same letter is one field whose length selects its form, so the run is
        // measured first and consumed as a whole at the end of the loop.
        qsizetype count = 1;
        while (i + count < n && qt.at(i + count) == c)
            ++count;
        switch (c.unicode()) {
        case u'd': r += QString(qMin<qsizetype>(count, 4), u'd'); break;
        // Both of Qt's month letters become m, which is why Qt's own m, the minute, has to become
        // n below: HH:mm turns into hh:nn.
        case u'M':
        case u'L': r += QString(qMin<qsizetype>(count, 4), u'm'); break;
        // Only a run of exactly two gives the short year; a single y becomes yyyy as well.
        case u'y': r += count == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"); break;
        case u'h':
        case u'H': r += QString(qMin<qsizetype>(count, 2), u'h'); break;
        case u'm': r += QString(qMin<qsizetype>(count, 2), u'n'); break;
        case u's': r += QString(qMin<qsizetype>(count, 2), u's'); break;
        case u'z': r += count >= 3 ? QStringLiteral("zzz") : QStringLiteral("z"); break;
        case u'a':
        // AP, ap and a lone A or a all become ampm. The p is a different letter and so not part of
        // the run; it is counted here to keep it from being copied as text.
        case u'A':
            r += QStringLiteral("ampm");
            if (i + count < n && (qt.at(i + count) == u'p' || qt.at(i + count) == u'P'))
                ++count;
            break;
        case u't': break; // time zone: the platform's patterns have none
        default:
            if (c.category() == QChar::Other_Format)
                break; // bidirectional marks: invisible, and StrToDate could not read them
            for (qsizetype k = 0; k < count; ++k) {
                // The neutral characters stand for whatever separator the settings hold, so
                // dd.MM.yyyy with a point as separator becomes dd/mm/yyyy. A null separator turns
                // its replacement off. Other letters are quoted so that they are not read as
                // pattern letters.
                if (!dateSep.isNull() && c == dateSep)
                    r += u'/';
                else if (!timeSep.isNull() && c == timeSep)
                    r += u':';
                else if (c.isLetter())
                    r += u'"' + QString(c) + u'"';
                else
                    r += c;
            }
            break;
        }
        i += count;
    }
    // Dropping a time zone field can leave a blank behind: "HH:mm:ss t" ends up as "hh:nn:ss".
    return r.trimmed();
}

// Finds the first visible character outside quotes that is neither letter nor digit. Blanks do not
// count, so "d MMM yyyy" yields the fallback.
QChar firstSeparator(const QString& qt, QChar fallback)
{
    bool quoted = false;
    for (const QChar c : qt) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetterOrNumber() && !c.isSpace() && c.category() != QChar::Other_Format)
            return c;
    }
    return fallback;
}

} // namespace

// The names are written as the Spanish locale writes them, in lower case; the am/pm
// strings are "a. m." and "p. m." (with the blank, as Windows writes them for es-CO).
TFormatSettings TFormatSettings::spanishColombia()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    // The connecting words are quoted, since the d in "de" would otherwise read as a day field.
    fs.LongDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.TimeAMString = QStringLiteral("a. m.");
    fs.TimePMString = QStringLiteral("p. m.");
    // Entry 0 is January here, and in the day lists below entry 0 is Sunday; fromSystem fills its
    // lists in the same order.
    fs.ShortMonthNames = {QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("abr"),
                          QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("ago"),
                          QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")};
    fs.LongMonthNames = {QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
                         QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
                         QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
                         QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")};
    fs.ShortDayNames = {QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"), QStringLiteral("mié"),
                        QStringLiteral("jue"), QStringLiteral("vie"), QStringLiteral("sáb")};
    fs.LongDayNames = {QStringLiteral("domingo"),   QStringLiteral("lunes"),  QStringLiteral("martes"),
                       QStringLiteral("miércoles"), QStringLiteral("jueves"), QStringLiteral("viernes"),
                       QStringLiteral("sábado")};
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

// The separators must be settled before any pattern is converted, because convertQtFormat needs
// them to know which characters to replace.
TFormatSettings TFormatSettings::fromSystem()
{
    const QLocale loc = QLocale::system();
    TFormatSettings fs;
    const QString dec = loc.decimalPoint();
    const QString group = loc.groupSeparator();
    // QLocale returns strings while these fields hold a single character, so just the first one is
    // kept. With no group separator the field stays null, which FormatFloat takes as no grouping.
    fs.DecimalSeparator = dec.isEmpty() ? QChar(u'.') : dec.at(0);
    fs.ThousandSeparator = group.isEmpty() ? QChar() : group.at(0);

    const QString qtShortDate = loc.dateFormat(QLocale::ShortFormat);
    const QString qtLongDate = loc.dateFormat(QLocale::LongFormat);
    const QString qtShortTime = loc.timeFormat(QLocale::ShortFormat);
    const QString qtLongTime = loc.timeFormat(QLocale::LongFormat);
    fs.DateSeparator = firstSeparator(qtShortDate, u'/');
    // A comma here usually belongs to a pattern such as "MMM d, yyyy", where it is punctuation and
    // not what divides the fields.
    if (fs.DateSeparator == u'\'' || fs.DateSeparator == u',')
        fs.DateSeparator = u'/';
    fs.TimeSeparator = firstSeparator(qtShortTime, u':');

    fs.ShortDateFormat = convertQtFormat(qtShortDate, fs.DateSeparator, QChar());
    // A short date must read back with StrToDate: numbers only.
    if (fs.ShortDateFormat.contains(QStringLiteral("mmm")) || !fs.ShortDateFormat.contains(u'/')) {
        // Whichever field comes first picks the numeric replacement, so the order people expect is
        // kept: "MMM d, yyyy" becomes mm/dd/yyyy and "d MMM yyyy" becomes dd/mm/yyyy. A field that
        // is absent has index -1, and the tests below treat it as not coming first.
        const qsizetype d = fs.ShortDateFormat.indexOf(u'd');
        const qsizetype m = fs.ShortDateFormat.indexOf(u'm');
        const qsizetype y = fs.ShortDateFormat.indexOf(u'y');
        if (y >= 0 && (y < d || d < 0) && (y < m || m < 0))
            fs.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
        else if (m >= 0 && (m < d || d < 0))
            fs.ShortDateFormat = QStringLiteral("mm/dd/yyyy");
        else
            fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        if (fs.DateSeparator == u' ' || fs.DateSeparator.isLetterOrNumber())
            fs.DateSeparator = u'/';
    }
    // Both separators are null here, so the punctuation of the long date is copied as it stands.
    fs.LongDateFormat = convertQtFormat(qtLongDate, QChar(), QChar());
    fs.ShortTimeFormat = convertQtFormat(qtShortTime, QChar(), fs.TimeSeparator);
    fs.LongTimeFormat = convertQtFormat(qtLongTime, QChar(), fs.TimeSeparator);
    fs.TimeAMString = loc.amText();
    fs.TimePMString = loc.pmText();
    for (int m = 1; m <= 12; ++m) {
        // QLocale counts months from 1, and the names are appended, so January lands at entry 0 as
        // long as the lists start out empty.
        fs.ShortMonthNames << loc.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << loc.monthName(m, QLocale::LongFormat);
    }
    // QLocale numbers the days from Monday (1) to Sunday (7); the platform starts on Sunday.
    for (int i = 0; i < 7; ++i) {
        // Entry 0 asks QLocale for day 7, Sunday; entries 1 to 6 match its Monday to Saturday.
        const int qtDay = i == 0 ? 7 : i;
        fs.ShortDayNames << loc.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames << loc.dayName(qtDay, QLocale::LongFormat);
    }
    fs.TwoDigitYearCenturyWindow = 50;
    return fs;
}

// Initialised once, thread-safely, on first use. SetFormatSettings is meant for the start of
// the program (and tests): it does not synchronise with threads that are formatting.
TFormatSettings& FormatSettings()
{
    // Callers receive a reference to this one object, so a change made through it is seen by later
    // calls that use the default settings.
    static TFormatSettings settings = TFormatSettings::fromSystem();
    return settings;
}

// Assigns over the shared object instead of replacing it, so references obtained earlier stay
// valid and show the new values. If this is the first use, the system settings are read first and
// then overwritten.
void SetFormatSettings(const TFormatSettings& fs)
{
    FormatSettings() = fs;
}

} // namespace rtl
