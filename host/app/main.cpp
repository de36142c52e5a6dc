// zalmor-host: logs in, lets the user choose the company and loads plug-ins by path.
//   zalmor-host [--server MACHINE] [--user USER] [--param TEXT] [PLUGIN.so ...]
// A plug-in named without a folder is taken from the installed modules.
#include "host/Application.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/Ugnproce.h"
#include "host/app/HostSession.h"
#include "host/app/HostWindow.h"
#include "host/app/Inicio.h"
#include "host/app/LoginDialog.h"
#include "server/service/EmbeddedServer.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>
#include <csignal>

namespace {

// A module named without a folder is one of the installed modules beside the program
// (lib/zalmor/modulos), as the desktop entry names it.
QString rutaModulo(const QString& argumento)
{
    if (argumento.contains(QLatin1Char('/')))
        return argumento;
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../lib/zalmor/modulos/") + argumento);
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails (EFBIG) and is reported, instead of the signal
    // ending the host with its embedded server.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("zalmor-host"));
    QCoreApplication::setOrganizationName(QStringLiteral("zalmor"));
    QCoreApplication::setApplicationVersion(hostapp::THostWindow::Version());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cliente de escritorio que carga módulos"));
    // Our own help and version options, so every line of --help is in Spanish.
    const QCommandLineOption ayuda({QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Muestra la versión del programa."));
    parser.addOption(ayuda);
    parser.addOption(version);
    parser.addOption({QStringLiteral("server"), QStringLiteral("Servidor de aplicaciones (vacío: local)."),
                      QStringLiteral("MAQUINA")});
    parser.addOption({QStringLiteral("tls-ca"),
                      QStringLiteral("Certificado (PEM) de la autoridad que firmó el del servidor, para un servidor "
                                     "con TLS (por omisión el último usado, o $ZALMOR_TLS_CA)."),
                      QStringLiteral("ARCHIVO")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("Usuario."), QStringLiteral("USUARIO")});
    parser.addOption(
        {QStringLiteral("param"), QStringLiteral("Texto de parámetros para los módulos."), QStringLiteral("TEXTO")});
    parser.addPositionalArgument(QStringLiteral("modulo"), QStringLiteral("Módulos a cargar."),
                                 QStringLiteral("[modulo...]"));

    // Help and version only print: they need no display, so they run on a console
    // application (help2man and scripts call them on machines without one). Qt's own
    // options (-platform, ...) are not known yet here, so a failed parse is no error.
    QStringList argumentos;
    for (int i = 0; i < argc; ++i)
        argumentos << QString::fromLocal8Bit(argv[i]);
    (void)parser.parse(argumentos);
    // Qt's own texts (the help's headings, OK, Cancel, file dialogs) in Spanish.
    const auto traducirQt = [](QTranslator& traductor) {
        if (traductor.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&traductor);
    };
    if (parser.isSet(ayuda) || parser.isSet(version)) {
        QCoreApplication consola(argc, argv);
        QTranslator qtSpanish;
        traducirQt(qtSpanish);
        if (parser.isSet(ayuda))
            parser.showHelp(0);
        parser.showVersion();
    }

    QApplication qapp(argc, argv);
    QTranslator qtSpanish;
    traducirQt(qtSpanish);
    host::TApplication application;
    application.setTitle(QStringLiteral("Zalmor"));
    parser.process(qapp);

    // The embedded server serves an empty machine name; it opens its database on first use.
    try {
        server::installEmbeddedServer();
    } catch (...) {
        host::Dialogs().ShowError(QStringLiteral("No se pudo iniciar el servidor local: ") +
                                  host::ExceptionMessage(std::current_exception()));
    }

    QSettings settings;
    hostapp::Credenciales datos;
    datos.protocolo = settings.value(QStringLiteral("login/protocolo"), QStringLiteral("DCOM")).toString();
    datos.servidor = parser.isSet(QStringLiteral("server"))
                         ? parser.value(QStringLiteral("server"))
                         : settings.value(QStringLiteral("login/servidor")).toString();
    datos.certificadoCa = parser.isSet(QStringLiteral("tls-ca"))
                              ? parser.value(QStringLiteral("tls-ca"))
                              : settings.value(QStringLiteral("login/certificadoCa")).toString();
    datos.usuario = parser.isSet(QStringLiteral("user")) ? parser.value(QStringLiteral("user"))
                                                         : settings.value(QStringLiteral("login/usuario")).toString();
    datos.empresa = settings.value(QStringLiteral("login/empresa"), 1).toInt();

    hostapp::THostSession session;
    hostapp::TLoginDialog login(session);
    login.SetDatos(datos);
    hostapp::PasosInicio pasos;
    pasos.login = [&](hostapp::THostSession&) {
        if (login.exec() != QDialog::Accepted)
            return false;
        const hostapp::Credenciales usados = session.Datos();
        settings.setValue(QStringLiteral("login/protocolo"), usados.protocolo);
        settings.setValue(QStringLiteral("login/servidor"), usados.servidor);
        settings.setValue(QStringLiteral("login/usuario"), usados.usuario);
        settings.setValue(QStringLiteral("login/certificadoCa"), usados.certificadoCa);
        return true;
    };
    pasos.elegirEmpresa = [](const QStringList& items, int actual) -> std::optional<int> {
        bool ok = false;
        const QString item = QInputDialog::getItem(nullptr, QStringLiteral("Empresa"),
                                                   QStringLiteral("Seleccione la empresa:"), items, actual, false, &ok);
        if (!ok)
            return std::nullopt;
        return int(items.indexOf(item));
    };
    if (!hostapp::IniciarConEmpresa(session, pasos))
        return 1;
    settings.setValue(QStringLiteral("login/empresa"), session.Datos().empresa);

    hostapp::THostWindow window(&session);
    hostapp::CerrarConSenales(&window);
    window.show();
    const QString parametros = parser.value(QStringLiteral("param"));
    for (const QString& path : parser.positionalArguments())
        window.AbrirModulo(rutaModulo(path), parametros);
    const int rc = qapp.exec();
    window.CerrarTodos();
    return rc;
}
