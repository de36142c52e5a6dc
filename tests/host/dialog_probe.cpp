// Asks the Qt dialog service for a box, as a test that forgot the recording service
// would: a message box, the error display or the folder picker (argument 1).
#include "host/Dialogs.h"
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what == QLatin1String("error")) {
        host::Dialogs().ShowError(QStringLiteral("El archivo no se generó"));
    } else if (what == QLatin1String("folder")) {
        QString folder;
        host::Dialogs().SelectFolder(folder, QStringLiteral("/tmp/carpeta-inicial"));
    } else {
        host::Dialogs().MessageBox(QStringLiteral("Interfaz TZOR"), QStringLiteral("¿Desea continuar?\rSí o no"),
                                   host::MsgIcon::Question, host::MsgButtons::YesNo);
    }
    return 0;
}
