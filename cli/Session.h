#pragma once
// The login of one itzor command: the embedded server installed, the session globals
// filled as the host fills them, the company's Tag set. Failures leave as ExitError with
// the exit code that names them.
#include "cli/Options.h"
#include "host/app/HostSession.h"
#include <stdexcept>

namespace cli {

class ExitError : public std::runtime_error
{
public:
    ExitError(int code, const QString& text) : std::runtime_error(text.toStdString()), m_code(code), m_text(text) {}
    int code() const { return m_code; }
    const QString& text() const { return m_text; }

private:
    int m_code;
    QString m_text;
};

// Logs in with the options' server, protocol, user, company and password source.
// Raises ExitError: kUnreachable when the server cannot be reached, kLoginRefused when
// the server refuses, kUsage when no password can be read.
void IniciarSesion(hostapp::THostSession& session, const Options& o);

} // namespace cli
