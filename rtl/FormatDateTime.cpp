// FormatDateTime, StrToDate and StrToDateTime by the platform's rules.
#include "Exceptions.h"
#include "FloatDecimal_p.h"
#include "SysUtils.h"

#include <QDate>
#include <cmath>

namespace rtl {

using detail::TextBuffer;

namespace {

constexpr qint64 kMsecsPerDay = 86400000;

// The date-time split as DecodeDate / DecodeTime / DayOfWeek split it: the whole part
// (toward zero) is the day, the fraction's magnitude rounded to the millisecond the time.
struct Decoded
{
    // Each half is decoded at most once, when the first token needs it. The day of the week runs
    // from 1 for Sunday to 7 for Saturday.
    bool dateDone = false;
    bool timeDone = false;
    int year = 0, month = 0, day = 0, dayOfWeek = 1;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

void decodeDate(TDateTime dt, Decoded& r)
{
    r.dateDone = true;
    const double whole = std::trunc(dt);
    // Written as a negated test so that NaN lands here too; the bound also keeps the integer cast
    // below in range.
    if (!(std::fabs(whole) < 4.0e6)) {
        r.year = r.month = r.day = 0;
        r.dayOfWeek = 1;
        return;
    }
    const qint64 d = static_cast<qint64>(whole);
    // The second remainder keeps days before zero in range: day -1 gives 6, a Friday, and day 0
    // gives 0, stored as 7 for Saturday.
    const int w = static_cast<int>(((d % 7) + 7) % 7);
    r.dayOfWeek = w == 0 ? 7 : w;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const qint64 z = d - 25569 + 719468;
    // An era is 400 years or 146097 days. The shift for negative values makes the division round
    // down instead of toward zero.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 dd = doy - (153 * mp + 2) / 5 + 1;
    // Years are counted from March so that the leap day comes last. Day 25569 gives year 369 of
    // era 4 and month index 10, which is January, and the next line adds the year back to reach
    // 1970.
    const qint64 mm = mp < 10 ? mp + 3 : mp - 9;
    const qint64 yy = yoe + era * 400 + (mm <= 2 ? 1 : 0);
    // The date becomes all zeros, but the day of the week worked out above stays.
    if (yy < 1 || yy > 9999) {
        r.year = r.month = r.day = 0;
        return;
    }
    r.year = static_cast<int>(yy);
    r.month = static_cast<int>(mm);
    r.day = static_cast<int>(dd);
}

void decodeTime(TDateTime dt, Decoded& r)
{
    r.timeDone = true;
    double whole;
    // The fraction counts forward even for negative values: -1.25 is day -1 at 06:00.
    const double frac = std::fabs(std::modf(dt, &whole));
    qint64 ms = std::isfinite(frac) ? std::llround(frac * static_cast<double>(kMsecsPerDay)) : 0;
    // A fraction just below 1 can round up to a full day. It is held at 23:59:59.999, because the
    // date is decoded separately and would not move on.
    if (ms >= kMsecsPerDay)
        ms = kMsecsPerDay - 1;
    r.hour = static_cast<int>(ms / 3600000);
    r.minute = static_cast<int>(ms / 60000 % 60);
    r.second = static_cast<int>(ms / 1000 % 60);
    r.msec = static_cast<int>(ms % 1000);
}

// Folds a to z only, which is enough for the format letters; other characters pass unchanged.
char16_t upperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// A prefix test: text shorter than `what` fails, and anything after the match is ignored.
bool startsWithCI(const QChar* p, qsizetype avail, const char* what)
{
    qsizetype i = 0;
    for (; what[i]; ++i) {
        if (i >= avail || upperAscii(p[i].unicode()) != upperAscii(static_cast<char16_t>(what[i])))
            return false;
    }
    return true;
}

// An index outside the list, such as month 0 of a date out of range, adds nothing.
void appendName(TextBuffer& out, const QStringList& names, int index)
{
    if (index >= 1 && index <= names.size())
        out.append(names.at(index - 1));
}

// Walks a format one token at a time and appends the result to the buffer. Composite tokens call
// append() again with a format from the settings, and the nested call shares the decoded value.
class DateTimeFormatter
{
public:
    DateTimeFormatter(TextBuffer& out, TDateTime dt, const TFormatSettings& fs) : m_out(out), m_dt(dt), m_fs(fs) {}

    void append(const QString& format) { append(format.constData(), format.size()); }

    void append(const QChar* f, qsizetype n)
    {
        // The settings' formats can themselves contain composite tokens. Only the outer format and
        // one nested level are expanded, which stops a format that refers to itself.
        if (m_level >= 2)
            return;
        ++m_level;
        // Local to each call, so a nested format starts without the hour or 12-hour state of the
        // outer one.
        char16_t lastToken = u' ';
        bool use12Hour = false;
        qsizetype i = 0;
        while (i < n) {
            const char16_t starter = f[i].unicode();
            ++i;
            char16_t token = upperAscii(starter);
            if (token >= u'A' && token <= u'Z') {
                // An m whose previous letter token was h means minutes. Only letters update
                // lastToken, so the colon in "hh:mm" does not get in the way, while the mm in
                // "dd/mm" stays a month.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                lastToken = token;
            }
            auto getCount = [&] {
                int count = 1;
                // Compares with the exact character, so a change of case starts a new token: "Yy"
                // is two tokens of one letter.
                while (i < n && f[i].unicode() == starter) {
                    ++i;
                    ++count;
                }
                return count;
            };
            switch (token) {
            case u'Y': {
                const int count = getCount();
                date();
                // For 2024, "y" and "yy" print 24, while three or more letters print 2024.
                if (count <= 2)
                    m_out.appendNumber(static_cast<quint64>(m_d.year % 100), 2);
                else
                    m_out.appendNumber(static_cast<quint64>(m_d.year), 4);
                break;
            }
            case u'M': {
                const int count = getCount();
                date();
                // March prints as 3 for "m" and 03 for "mm".
                if (count <= 2)
                    m_out.appendNumber(static_cast<quint64>(m_d.month), count);
                else if (count == 3)
                    appendName(m_out, m_fs.ShortMonthNames, m_d.month);
                else
                    appendName(m_out, m_fs.LongMonthNames, m_d.month);
                break;
            }
            case u'D': {
                const int count = getCount();
                date();
                switch (count) {
                case 1:
                case 2: m_out.appendNumber(static_cast<quint64>(m_d.day), count); break;
                case 3: appendName(m_out, m_fs.ShortDayNames, m_d.dayOfWeek); break;
                case 4: appendName(m_out, m_fs.LongDayNames, m_d.dayOfWeek); break;
                // The nested call has its own position, so this loop resumes right after the run
                // of d.
                case 5: append(m_fs.ShortDateFormat); break;
                default: append(m_fs.LongDateFormat); break;
                }
                break;
            }
            case u'H': {
                int count = getCount();
                time();
                // An am/pm, a/p or ampm marker ahead (before the next hour) makes the clock 12-hour.
                bool quoted = false;
                for (qsizetype j = i; j < n; ++j) {
                    const char16_t c = f[j].unicode();
                    if (c == u'\'' || c == u'"') {
                        quoted = !quoted;
                    } else if (!quoted && (c == u'a' || c == u'A')) {
                        // The first unquoted a settles the search; if it starts no marker, the
                        // clock setting is left as it was.
                        if (startsWithCI(f + j, n - j, "AM/PM") || startsWithCI(f + j, n - j, "A/P") ||
                            startsWithCI(f + j, n - j, "AMPM"))
                            use12Hour = true;
                        break;
                    } else if (c == u'h' || c == u'H') {
                        break;
                    }
                }
                int h = m_d.hour;
                // Hour 0 shows as 12 and 13 as 1, while 12 stays. The flag stays set for later
                // hours in this format.
                if (use12Hour) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                // Longer runs still print two digits.
                m_out.appendNumber(static_cast<quint64>(h), count > 2 ? 2 : count);
                break;
            }
            case u'N': {
                const int count = getCount();
                time();
                m_out.appendNumber(static_cast<quint64>(m_d.minute), count > 2 ? 2 : count);
                break;
            }
            case u'S': {
                const int count = getCount();
                time();
                m_out.appendNumber(static_cast<quint64>(m_d.second), count > 2 ? 2 : count);
                break;
            }
            case u'T': {
                const int count = getCount();
                append(count == 1 ? m_fs.ShortTimeFormat : m_fs.LongTimeFormat);
                break;
            }
            case u'Z': {
                const int count = getCount();
                time();
                // With 7 milliseconds, "z" and "zz" print 7 and "zzz" prints 007.
                m_out.appendNumber(static_cast<quint64>(m_d.msec), count < 3 ? 1 : 3);
                break;
            }
            case u'A': {
                // The position has already moved past the a, so step back to match whole markers.
                const QChar* p = f + i - 1;
                const qsizetype avail = n - i + 1;
                if (startsWithCI(p, avail, "AM/PM")) {
                    time();
                    // Copies the marker's own letters from the format, which keeps their case:
                    // "am/pm" at 15:00 prints "pm". The offset 3 skips "am/".
                    m_out.append(p + (m_d.hour >= 12 ? 3 : 0), 2);
                    // One of the five characters is already consumed, so four remain; the branches
                    // below count the same way.
                    i += 4;
                    use12Hour = true;
                } else if (startsWithCI(p, avail, "A/P")) {
                    time();
                    m_out.append(p + (m_d.hour >= 12 ? 2 : 0), 1);
                    i += 2;
                    use12Hour = true;
                } else if (startsWithCI(p, avail, "AMPM")) {
                    time();
                    // This marker takes its text from the settings instead of the format.
                    m_out.append(m_d.hour < 12 ? m_fs.TimeAMString : m_fs.TimePMString);
                    i += 3;
                    use12Hour = true;
                } else if (startsWithCI(p, avail, "AAAA")) {
                    // Tested before the three-letter form, which would match its beginning.
                    date();
                    appendName(m_out, m_fs.LongDayNames, m_d.dayOfWeek);
                    i += 3;
                } else if (startsWithCI(p, avail, "AAA")) {
                    date();
                    appendName(m_out, m_fs.ShortDayNames, m_d.dayOfWeek);
                    i += 2;
                } else {
                    m_out.append(starter);
                }
                break;
            }
            case u'C': {
                // The count is not used, but the call consumes the whole run, so "ccc" prints one
                // date.
                getCount();
                append(m_fs.ShortDateFormat);
                time();
                // Midnight prints the date alone. Milliseconds are not looked at, so half a second
                // past midnight counts as midnight here.
                if (m_d.hour != 0 || m_d.minute != 0 || m_d.second != 0) {
                    m_out.append(u' ');
                    append(m_fs.LongTimeFormat);
                }
                break;
            }
            case u'/':
                // A null separator leaves the character out of the result.
                if (!m_fs.DateSeparator.isNull())
                    m_out.append(m_fs.DateSeparator);
                break;
            case u':':
                if (!m_fs.TimeSeparator.isNull())
                    m_out.append(m_fs.TimeSeparator);
                break;
            case u'\'':
            case u'"': {
                const qsizetype start = i;
                // Only the same kind of quote closes the text, so the other kind can appear
                // inside. Without a closing quote the text runs to the end of the format.
                while (i < n && f[i].unicode() != starter)
                    ++i;
                m_out.append(f + start, i - start);
                if (i < n)
                    ++i;
                break;
            }
            default: m_out.append(starter); break;
            }
        }
        --m_level;
    }

private:
    void date()
    {
        if (!m_d.dateDone)
            decodeDate(m_dt, m_d);
    }
    void time()
    {
        if (!m_d.timeDone)
            decodeTime(m_dt, m_d);
    }

    // The buffer and the settings are held by reference and must outlive the formatter.
    TextBuffer& m_out;
    TDateTime m_dt;
    const TFormatSettings& m_fs;
    Decoded m_d;
    int m_level = 0;
};

// --- Parsing ---------------------------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

// The first d, m, y or e decides: "dd/mm/yyyy" gives day first. Without any of them, the month
// comes first.
DateOrder dateOrder(const QString& shortDateFormat)
{
    for (const QChar c : shortDateFormat) {
        switch (upperAscii(c.unicode())) {
        case u'D': return DateOrder::DMY;
        case u'M': return DateOrder::MDY;
        case u'Y':
        case u'E': return DateOrder::YMD;
        default: break;
        }
    }
    return DateOrder::MDY;
}

// A cursor over the caller's string, which must outlive it because the characters are not copied.
// A failed match may skip blanks but consumes nothing else.
class Scanner
{
public:
    explicit Scanner(const QString& s) : m_p(s.constData()), m_n(s.size()) {}

    void blanks()
    {
        while (m_pos < m_n && m_p[m_pos] == u' ')
            ++m_pos;
    }
    bool number(int& value, int& chars)
    {
        blanks();
        qsizetype i = m_pos;
        int v = 0;
        // Stops once the value reaches four digits, so it cannot pass 9999 or overflow: "20240131"
        // yields 2024 and leaves "0131" unread.
        while (i < m_n && m_p[i] >= u'0' && m_p[i] <= u'9' && v < 1000) {
            v = v * 10 + (m_p[i].unicode() - u'0');
            ++i;
        }
        if (i == m_pos)
            return false;
        // The length lets scanDate tell "24" from "0024".
        chars = static_cast<int>(i - m_pos);
        m_pos = i;
        value = v;
        return true;
    }
    bool character(QChar c)
    {
        blanks();
        if (m_pos < m_n && m_p[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool string(const QString& s)
    {
        // An empty marker would match everywhere, and an hour would then seem to carry an AM or PM
        // text.
        if (s.isEmpty())
            return false;
        blanks();
        if (m_n - m_pos < s.size())
            return false;
        if (QStringView(m_p + m_pos, s.size()).compare(s, Qt::CaseInsensitive) != 0)
            return false;
        m_pos += s.size();
        return true;
    }
    bool atEnd() const { return m_pos >= m_n; }
    qsizetype pos() const { return m_pos; }
    void setPos(qsizetype p) { m_pos = p; }

private:
    const QChar* m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
};

bool scanDate(Scanner& sc, TDateTime& out, const TFormatSettings& fs)
{
    int n1, n2, n3, l1, l2, l3;
    if (!(sc.number(n1, l1) && sc.character(fs.DateSeparator) && sc.number(n2, l2)))
        return false;
    const DateOrder order = dateOrder(fs.ShortDateFormat);
    int y, m, d;
    // The third part is optional; "5/3" takes the current year.
    if (sc.character(fs.DateSeparator)) {
        if (!sc.number(n3, l3))
            return false;
        int yearLen;
        switch (order) {
        case DateOrder::MDY: y = n3, yearLen = l3, m = n1, d = n2; break;
        case DateOrder::DMY: y = n3, yearLen = l3, m = n2, d = n1; break;
        default: y = n1, yearLen = l1, m = n2, d = n3; break;
        }
        // Places a short year in the hundred years that begin `window` years ago. In 2024 with a
        // window of 50 the base is 1974: 80 becomes 1980, while 70 becomes 1970, falls below the
        // base and moves to 2070.
        if (yearLen <= 2) {
            const int currentYear = QDate::currentDate().year();
            const int window = fs.TwoDigitYearCenturyWindow;
            const int base = currentYear - window;
            y += base / 100 * 100;
            if (window > 0 && y < base)
                y += 100;
        }
    } else {
        y = QDate::currentDate().year();
        // With no year given, the year-first order reads month and then day, like the month-first
        // one.
        if (order == DateOrder::DMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    // One trailing separator is accepted, so the result is ignored.
    sc.character(fs.DateSeparator);
    sc.blanks();
    return TryEncodeDate(y, m, d, out);
}

bool scanTime(Scanner& sc, TDateTime& out, const TFormatSettings& fs)
{
    static const QString am = QStringLiteral("AM");
    static const QString pm = QStringLiteral("PM");
    // -1 means no marker yet, 0 morning and 12 afternoon. The marker may stand before or after the
    // time, and the text from the settings is tried before plain AM or PM.
    int baseHour = -1;
    if (sc.string(fs.TimeAMString) || sc.string(am))
        baseHour = 0;
    else if (sc.string(fs.TimePMString) || sc.string(pm))
        baseHour = 12;
    if (baseHour >= 0)
        sc.blanks();
    int hour, chars, min = 0, sec = 0, msec = 0;
    if (!sc.number(hour, chars))
        return false;
    // Minutes and seconds are optional, so "8" reads as 08:00, but a separator must be followed by
    // a number.
    if (sc.character(fs.TimeSeparator)) {
        if (!sc.number(min, chars))
            return false;
        if (sc.character(fs.TimeSeparator)) {
            if (!sc.number(sec, chars))
                return false;
            // The digits are taken as a count of milliseconds, not as a decimal fraction: ".5" is
            // 5 ms.
            if (sc.character(fs.DecimalSeparator) && !sc.number(msec, chars))
                return false;
        }
    }
    if (baseHour < 0) {
        if (sc.string(fs.TimeAMString) || sc.string(am))
            baseHour = 0;
        else if (sc.string(fs.TimePMString) || sc.string(pm))
            baseHour = 12;
    }
    if (baseHour >= 0) {
        // With a marker the hour must be from 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 3 PM
        // becomes 15.
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    sc.blanks();
    return TryEncodeTime(hour, min, sec, msec, out);
}

bool tryStrToTime(const QString& text, TDateTime& out, const TFormatSettings& fs)
{
    Scanner sc(text);
    // Text left over after the time makes the whole string invalid.
    return scanTime(sc, out, fs) && sc.atEnd();
}

} // namespace

QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs)
{
    TextBuffer out;
    DateTimeFormatter f(out, dt, fs);
    if (format.isEmpty()) {
        // An empty format acts as "c": the short date, plus the time unless it is midnight.
        static const QChar c(u'c');
        f.append(&c, 1);
    } else {
        f.append(format);
    }
    return out.toString();
}

QString FormatDateTime(const QString& format, TDateTime dt)
{
    return FormatDateTime(format, dt, FormatSettings());
}

QString DateToStr(TDateTime dt)
{
    // Five d's stand for the settings' ShortDateFormat.
    static const QString ddddd = QStringLiteral("ddddd");
    return FormatDateTime(ddddd, dt);
}

QString DateTimeToStr(TDateTime dt)
{
    return FormatDateTime(QString(), dt);
}

bool TryStrToDate(const QString& text, TDateTime& out, const TFormatSettings& fs)
{
    Scanner sc(text);
    // Do not use `out` after a false result: the date may have been stored before trailing text
    // was found.
    return scanDate(sc, out, fs) && sc.atEnd();
}

TDateTime StrToDate(const QString& text, const TFormatSettings& fs)
{
    TDateTime r;
    if (!TryStrToDate(text, r, fs))
        throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
    return r;
}

TDateTime StrToDate(const QString& text)
{
    return StrToDate(text, FormatSettings());
}

bool TryStrToDateTime(const QString& text, TDateTime& out, const TFormatSettings& fs)
{
    Scanner sc(text);
    TDateTime date = 0;
    TDateTime time = 0;
    // A date may stand alone or be followed by a time, and in both cases the text must end there.
    if (scanDate(sc, date, fs) && (sc.atEnd() || (scanTime(sc, time, fs) && sc.atEnd()))) {
        // The fraction counts forward on negative days too, so it is subtracted: day -1 at 06:00
        // is -1.25, which decodeTime reads back as 06:00.
        out = date >= 0 ? date + time : date - time;
        return true;
    }
    // Starts again from the first character, for text that holds only a time.
    return tryStrToTime(text, out, fs);
}

TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs)
{
    TDateTime r;
    if (!TryStrToDateTime(text, r, fs))
        throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(text));
    return r;
}

TDateTime StrToDateTime(const QString& text)
{
    return StrToDateTime(text, FormatSettings());
}

} // namespace rtl
