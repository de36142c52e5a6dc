#pragma once
// The user's locale as the formatting and parsing routines read it.
#include <QString>
#include <QStringList>
#include <QChar>

namespace rtl {

struct TFormatSettings
{
    QChar DecimalSeparator;
    QChar ThousandSeparator;
    QChar DateSeparator;
    QChar TimeSeparator;
    QString ShortDateFormat; // e.g. "dd/mm/yyyy"
    QString LongDateFormat;  // e.g. "dddd, d' de 'mmmm' de 'yyyy"
    QString ShortTimeFormat; // e.g. "hh:nn"
    QString LongTimeFormat;  // e.g. "hh:nn:ss"
    QString TimeAMString;
    QString TimePMString;
    QStringList ShortMonthNames; // 12 entries, January first
    QStringList LongMonthNames;
    QStringList ShortDayNames; // 7 entries, Sunday first
    QStringList LongDayNames;
    // Two-digit years read by StrToDate fall within this many years before the current
    // year and (100 - this) after it: with 50, in 2025 "74" is 2074 and "75" is 1975.
    int TwoDigitYearCenturyWindow = 50;

    // Spanish (Colombia): decimal ",", thousands ".", date "/", dd/mm/yyyy, time ":",
    // times hh:nn and hh:nn:ss, am/pm "a. m." / "p. m.", lower-case names ("enero", "ene",
    // "domingo", "dom").
    static TFormatSettings spanishColombia();
    // Read from the system locale (QLocale::system()), its patterns turned into the
    // platform's letters; a short date with month names becomes a numeric one so that
    // StrToDate can read what DateToStr writes.
    static TFormatSettings fromSystem();
};

// The process-wide settings; initialised from the system locale on first use.
TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& fs);

} // namespace rtl
