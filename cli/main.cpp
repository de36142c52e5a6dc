// itzor: the month-end accounting interface from the command line.
//   itzor preview|run|report [options]   (itzor --help)
// Standard output carries only data; messages, progress and errors go to standard error.
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/Verificar.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/app/HostWindow.h"
#include "server/service/EmbeddedServer.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

namespace {

void printError(const QString& text)
{
    std::fprintf(stderr, "itzor: %s\n", host::DisplayText(text).toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails (EFBIG) and the download or the embedded
    // server reports it, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    cli::Options options;
    try {
        options = cli::Parse(arguments);
    } catch (const cli::UsageError& e) {
        printError(e.text());
        return cli::kUsage;
    }
    if (options.command == cli::Command::Help) {
        std::fputs(cli::kHelp, stdout);
        return cli::kOk;
    }
    if (options.command == cli::Command::Version) {
        std::printf("itzor %s\n", hostapp::THostWindow::Version().toUtf8().constData());
        return cli::kOk;
    }
    // No server and no display: the file and its control alone.
    if (options.command == cli::Command::Verify)
        return cli::Verificar(options.verifyFile, options.controlFile);

    // No window is ever shown; without a display Qt's default platform would abort, so
    // cron and ssh need the offscreen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder and warns on every start without one.
    QTemporaryDir runtimeDir(QDir::tempPath() + QStringLiteral("/itzor-runtime-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    // Every connection of the run reads its CA from there, the worker's and the
    // bridge's included.
    if (!options.tlsCa.isEmpty())
        qputenv("ZALMOR_TLS_CA", QFile::encodeName(options.tlsCa));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("itzor"));
    host::TApplication application;
    application.setTitle(QStringLiteral("Zalmor"));
    host::RecordingDialogService dialogs(stderr, "itzor: ");
    host::SetDialogService(&dialogs);

    int rc = cli::kOk;
    try {
        // The embedded server's call log is for --verbose only: standard error carries the
        // run's own messages.
        if (options.verbose)
            server::installEmbeddedServer();
        else
            server::installEmbeddedServer([](const QString&) {});
        switch (options.command) {
        case cli::Command::Preview: rc = cli::Preview(options); break;
        case cli::Command::Run: rc = cli::Run(options); break;
        case cli::Command::Report: rc = cli::Report(options); break;
        default: break;
        }
    } catch (const cli::ExitError& e) {
        printError(e.text());
        rc = e.code();
    } catch (...) {
        printError(host::ExceptionMessage(std::current_exception()));
        rc = cli::kRefused;
    }
    host::SetDialogService(nullptr);
    return rc;
}
