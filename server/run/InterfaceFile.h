#pragma once
// Writing the accounting interface file from the grouped movement rows. Streams: one
// row at a time, memory independent of the row count. The caller feeds rows ordered
// by company, date and document so that each document's balance is settled as soon
// as the next document starts.
#include "rtl/DateTime.h"
#include "rtl/AtomicFile.h"
#include "rtl/Variant.h"
#include "server/run/RawRow.h"
#include <QString>
#include <QStringList>
#include <map>
#include <functional>
#include <string>
#include <memory>
#include <sodium/crypto_hash_sha256.h>

namespace server {

// The column's name ("COD_EMPR" .. "CCO_RELA"); empty outside 0..16.
QString movementColumnName(int column);
// Cents as the file and its control write an amount: a point and two decimals ("-12.05").
QString amountText(qint64 cents);

struct InterfaceFileOptions
{
    enum Type { Txt = 0, Csv = 1 };
    enum Encoding { Utf8, Windows1252 };
    Type type = Txt;
    int separator = 0; // 0 tab, 1 ';', 2 ',', 3 '|'
    Encoding encoding = Utf8;
    QString header; // the first line, as the user typed it
};

// The run a control file describes, besides what the writer itself counts.
struct InterfaceRunInfo
{
    qint32 company = 0;
    qint32 session = 0;
    QString guid;
    rtl::TDateTime from = 0;
    rtl::TDateTime to = 0;
    QStringList types; // the accounting types of the statement, in their fixed order
    qint32 result = 0; // as procesar answers it
    qint64 problems = 0;
};

// Rows written to the file and their amounts by nature, in cents.
struct InterfaceTotals
{
    qint64 rows = 0;
    qint64 debitCents = 0;
    qint64 creditCents = 0;
};

// A document whose debits and credits differ.
struct UnbalancedDocument
{
    qint64 company = 0;
    QByteArray date;     // yyyy-mm-dd
    QByteArray document; // UTF-8, trimmed
    qint64 debitCents = 0;
    qint64 creditCents = 0;
};

// Receives each problem found while writing: a short code and a Spanish message.
using ProblemSink = std::function<void(const QString& code, const QString& message)>;

class InterfaceFileWriter
{
public:
    // Separator position outside 0..3, type outside 0..1 or a header holding a line
    // break: false with a Spanish text.
    static bool validOptions(const InterfaceFileOptions& options, QString& error);
    static QChar separatorChar(int position);
    static QString extension(InterfaceFileOptions::Type type); // ".txt" / ".csv"

    InterfaceFileWriter(const InterfaceFileOptions& options, ProblemSink sink);
    ~InterfaceFileWriter(); // removes the temporary file when not finished

    // Creates a temporary file of its own beside the final name (rtl::AtomicFile); the
    // header goes first, in CSV quoted when it holds the separator or a quote.
    // rtl::EInOutError when the file cannot be created.
    void open(const QString& finalPath);
    // One grouped row of 17 values. A row refused (a TXT field holding the separator,
    // a quote or a line break; a character the encoding lacks) is logged and left out.
    void addRow(const QList<rtl::Variant>& values);
    // The same row from the driver's own values, formatted straight into the file's
    // bytes; the file is byte for byte what addRow(variants()) writes. A row with a value
    // outside the forms read here (an unusual date or number, text that is not clean
    // UTF-8, in Windows-1252 anything but ASCII) goes through variants() instead.
    void addRow(const RawRow& raw, const std::function<QList<rtl::Variant>()>& variants);
    // Settles the last document, flushes and puts the file in the final name's place in
    // one step. rtl::EInOutError (with the system's reason) when it cannot.
    void finish();
    // The same, with its control beside it: once the file is complete under its temporary
    // name, `control` (called then, so it sees the final size and hash) is written under a
    // temporary name of its own and put in place first, the file second; so the file never
    // stands without its control. When the file cannot take its place the new control is
    // removed again. Errors as finish().
    void finish(const std::function<QByteArray()>& control);
    // The control file's content (UTF-8 JSON) for the file as written so far.
    QByteArray controlJson(const InterfaceRunInfo& run) const;
    // "<file>.control.json"; the control of a file is always beside it under that name.
    static QString controlPathFor(const QString& filePath);
    static bool isControlName(const QString& fileName);
    // Drops the temporary file.
    void abandon();

    bool isOpen() const { return m_file != nullptr; }
    qint64 rowsRead() const { return m_rowsRead; }
    qint64 rowsWritten() const { return m_rowsWritten; }
    // Rows from the driver that went through their variants.
    qint64 rowsByVariants() const { return m_rowsByVariants; }
    qint64 problems() const { return m_problems; }
    const QString& finalPath() const { return m_finalPath; }
    // What the file holds: every byte written, header included, and its rows' sums.
    qint64 bytesWritten() const { return m_bytes; }
    QByteArray sha256Hex() const;
    const InterfaceTotals& totals() const { return m_totals; }
    const std::map<QByteArray, InterfaceTotals>& totalsByType() const { return m_byType; }
    const std::map<qint64, InterfaceTotals>& totalsByCompany() const { return m_byCompany; }
    const QList<UnbalancedDocument>& unbalanced() const { return m_unbalanced; }

    // Formatting of one value for a column (exposed for the tests).
    static QString formatValue(MovementColumn column, const rtl::Variant& value);
    // Amount with a point and two decimals, halves away from zero.
    static QString formatAmount(double value);

private:
    void report(const QString& code, const QString& message);
    bool encodeLine(const QString& line, QByteArray& out, qint64 rowNumber);
    void settleDocument();
    // A row from the driver as the file shows it: its fields one after the other, where
    // each ends, and what the balance and the totals take of it.
    struct RawLine
    {
        std::string text;
        qsizetype ends[kMovementColumnCount] = {};
        qint64 company = 0;
        qint64 cents = 0;
        bool datePresent = false;
        qsizetype begin(int column) const { return column == 0 ? 0 : ends[column - 1]; }
        QByteArray field(MovementColumn column) const;
        QByteArray trimmed(MovementColumn column) const; // without its leading blanks too
    };
    // Decodes and formats the row into m_rawLine; false when a field must go the
    // variants' way (in Windows-1252 also a text beyond ASCII).
    bool formatRaw(const RawRow& raw);
    // Appends the line to the buffer, in CSV each field holding the separator, a quote
    // or a line break quoted; in TXT such a row is logged and nothing is appended (false).
    bool appendQuoted(const RawLine& line);
    // Balance: debits and credits per company, date and document; the row's document
    // closes the one before when it differs.
    void account(qint64 company, const QByteArray& date, const QByteArray& doc, qint64 cents, const QByteArray& nature);
    void refuseSpecial(int column);
    void flushIfFull();
    void writeOut();
    void complete();
    void tally(qint64 company, const QByteArray& type, const QByteArray& nature, qint64 cents);

    InterfaceFileOptions m_options;
    ProblemSink m_sink;
    QChar m_sep;
    QString m_finalPath;
    std::unique_ptr<rtl::AtomicFile> m_file;
    QByteArray m_buffer;
    RawLine m_rawLine; // kept for its buffer
    qint64 m_rowsRead = 0;
    qint64 m_rowsWritten = 0;
    qint64 m_rowsByVariants = 0;
    qint64 m_problems = 0;
    bool m_finished = false;
    bool m_completed = false;
    qint64 m_bytes = 0;
    // libsodium's SHA-256, about twice as fast as Qt's: a month's file is hashed as it
    // is written, on the run's own thread.
    crypto_hash_sha256_state m_hash;
    InterfaceTotals m_totals;
    std::map<QByteArray, InterfaceTotals> m_byType;
    std::map<qint64, InterfaceTotals> m_byCompany;
    QList<UnbalancedDocument> m_unbalanced;

    // The document being summed: company, date (yyyy-mm-dd), document number (UTF-8).
    bool m_haveDoc = false;
    qint64 m_docCompany = 0;
    QByteArray m_docDate;
    QByteArray m_docNumber;
    qint64 m_docDebitCents = 0;
    qint64 m_docCreditCents = 0;
};

} // namespace server
