#pragma once
// The payroll system's own data: GN_EMPRE, NM_NCMCO and NM_NCMOV read from CSV files
// into the host database, and written back out in the same form.
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace server {

class Database;

struct ImportFile
{
    QString table; // GN_EMPRE, NM_NCMCO or NM_NCMOV, any letter case
    QString path;
};

struct ImportOptions
{
    QChar separator;           // null: detected from the header among , ; tab |
    bool decimalComma = false; // amounts written 1234,56
    // NM_NCMOV: the movements of the file's companies in its date range (whole days),
    // or in [from, to] when given, are removed first in the same transaction.
    bool replace = false;
    QDateTime from, to;
    // Told now and then how far the checks and the writing are: what is being done, the
    // rows done, and their total (0 while the checks are still counting them).
    std::function<void(const QString& step, qint64 done, qint64 total)> progress;
};

struct ImportReport
{
    // "ARCHIVO:LÍNEA: columna X: …", at most kMaxProblems of them; problemCount counts all.
    QStringList problems;
    qint64 problemCount = 0;
    // On success, one line per file with the rows added (and replaced).
    QStringList summary;
    bool ok() const { return problemCount == 0; }
    static constexpr int kMaxProblems = 100;
};

// Reads every file in order and checks every row (header names in any order and
// letter case, types, sizes, allowed codes, companies and accounts that exist in the
// database or in an earlier file of the same call, duplicate keys) before anything is
// written; then writes all of them in one transaction. A refusal or a database error
// writes nothing. notice is told what a replace is about to remove, and how much it did.
// rtl::Exception for an option the tables do not take or a database that fails.
ImportReport importCsv(Database& db, const QList<ImportFile>& files, const ImportOptions& options,
                       const std::function<void(const QString&)>& notice);

// Writes the table as importCsv reads it: UTF-8, comma separated, a header of every
// column, dates AAAA-MM-DD HH:MM:SS, amounts with a decimal point; GN_EMPRE's logos as
// PNG files beside it, named in BMP_REPO. The number of rows. rtl::Exception on failure
// (the file is then left as it was).
qint64 exportCsv(Database& db, const QString& table, const QString& path);

// The tables importCsv and exportCsv take.
QStringList importTables();

} // namespace server
