#pragma once
// itzor verificar: checks an interface file against the control the server wrote beside
// it, from the file alone (no server): size, SHA-256, rows and every sum. It reads the
// file once, in chunks, so any size takes the same memory.
#include <QString>
#include <QStringList>

namespace cli {

struct VerifyResult
{
    enum Outcome { Conforme, Differs, NoControl };
    Outcome outcome = NoControl;
    QStringList differences; // in Spanish, one per line; for NoControl the reason
};

// `controlPath` empty: the file's path followed by ".control.json".
VerifyResult VerifyInterfaceFile(const QString& filePath, const QString& controlPath);

// The command: prints "conforme" or the differences on standard output (the reason for a
// control that cannot be read on standard error) and answers the exit code: 0, 1 or 6.
int Verificar(const QString& filePath, const QString& controlPath);

} // namespace cli
