#pragma once
// Where itzor takes the password from, never from the command line: the first of
// --password-stdin, --password-file FILE, ZALMOR_PASSWORD, a prompt without echo on the
// controlling terminal. Each raises rtl::EGeneralError with a Spanish text on failure.
#include <QString>

namespace cli {

struct PasswordSource
{
    bool fromStdin = false;
    QString file; // --password-file
};

// Reads the password for `user`. With no source and no terminal it fails at once
// instead of waiting. ZALMOR_PASSWORD is removed from the environment once read.
QString ReadPassword(const PasswordSource& source, const QString& user);

// The first line of a password file, refused unless it is a regular file owned by the
// caller that neither group nor others may read or write.
QString ReadPasswordFile(const QString& path);

} // namespace cli
