#pragma once
// The command line of itzor. Parse() never exits: bad usage raises UsageError, whose
// text names the option, so main() can answer exit code 2.
#include "cli/Password.h"
#include "rtl/DateTime.h"
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace cli {

class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

enum class Command { None, Preview, Run, Report, Verify, Help, Version };

struct Options
{
    Command command = Command::None;
    // The session: no login state is kept between commands.
    QString server; // host:port, unix:PATH, empty or "local" for the embedded server
    QString protocol = QStringLiteral("DCOM");
    QString user;
    qint32 company = 1;
    PasswordSource password;
    bool verbose = false; // the embedded server's call log on standard error
    QString tlsCa;        // the CA of a TLS server; empty: ZALMOR_TLS_CA

    // preview and run; the dates as given, converted by the command so that an empty or
    // malformed one gives the form's own message.
    QString from, to;
    bool nomina = false, segSocial = false, parafiscal = false, provisiones = false;
    bool csv = false; // preview: rows as CSV

    // run
    QString header, dir;
    int format = 0;    // 0 txt, 1 csv: the form's file type positions
    int separator = 0; // 0 tab, 1 semicolon, 2 comma, 3 pipe
    QString reportFile;
    bool json = false;          // the control's content on standard output, not the session and path
    int reconnectSeconds = 120; // how long a run whose connection was lost waits for the registry's word

    // report
    qint32 session = 0;
    bool hasSession = false;
    QString pdf;
    bool text = false;

    // verificar: the file and, when given, its control elsewhere
    QString verifyFile, controlFile;
};

Options Parse(const QStringList& arguments);

extern const char kHelp[];

} // namespace cli
