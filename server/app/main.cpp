// znmitzor-server: the standalone application server, and the tool that prepares its
// database (schema, demo data, users).
#include "rtl/Exceptions.h"
#include "rtl/IniFile.h"
#include "rtl/Paths.h"
#include "rtl/ProgressPrinter.h"
#include "server/auth/Backend.h"
#include "server/db/Database.h"
#include "server/db/Import.h"
#include "server/service/EmbeddedServer.h"
#include "server/service/Health.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <pthread.h>
#include <string>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

#ifndef ZALMOR_SERVER_VERSION
// Used when the build defines no version of its own; --version prints it.
#define ZALMOR_SERVER_VERSION "1.0.0"
#endif

namespace {

// The defaults quoted here (480, 720, 300, 30, 64) are plain text, a second copy of the initial
// values in Options; a change to one has to be made in the other too.
const char kHelp[] = "Uso: znmitzor-server [opciones]\n"
                     "\n"
                     "Servidor de aplicaciones de la Interfaz TZOR. Con --listen atiende llamadas hasta que\n"
                     "recibe SIGINT o SIGTERM; sin --listen hace en la base de datos lo que pidan las demás\n"
                     "opciones y termina.\n"
                     "\n"
                     "Opciones:\n"
                     "  --config ARCHIVO       lee los ajustes de la sección [servidor] de ARCHIVO (claves:\n"
                     "                         las opciones largas sin guiones, bridge-target repetible);\n"
                     "                         la línea de órdenes manda sobre el archivo; con --init,\n"
                     "                         --seed-demo o --add-user y sin --listen solo se usan sus\n"
                     "                         ajustes de la base de datos\n"
                     "  --print-config         muestra los ajustes en vigor (sin contraseñas) y termina\n"
                     "  --listen DIRECCIÓN     127.0.0.1:PUERTO (0: el sistema elige uno) o unix:RUTA\n"
                     "  --db BASE              sqlite:RUTA o postgresql://usuario@máquina:puerto/base\n"
                     "                         (por omisión $ZALMOR_DB, si no sqlite:$ZALMOR_HOME/zalmor.db);\n"
                     "                         la clave de PostgreSQL mejor en PGPASSWORD, ~/.pgpass o\n"
                     "                         ZALMOR_DB que en la línea de órdenes, que otros pueden ver\n"
                     "  --output-root CARPETA  carpeta de los archivos generados, una subcarpeta por usuario\n"
                     "                         (por omisión $ZALMOR_HOME/servidor)\n"
                     "  --tls-cert ARCHIVO     certificado PEM del servidor (con --tls-key)\n"
                     "  --tls-key ARCHIVO      clave privada PEM del certificado\n"
                     "  --insecure             permite escuchar sin TLS en una dirección no local\n"
                     "  --max-message-mib N    tamaño máximo de un mensaje recibido, en MiB (por omisión 64);\n"
                     "                         los archivos viajan por partes y no dependen de él\n"
                     "  --bridge-target M:P    un servidor de aplicaciones al que el puente puede dirigirse\n"
                     "                         además de este mismo (se repite para varios)\n"
                     "  --session-idle MIN     minutos sin uso tras los que una sesión caduca (480)\n"
                     "  --session-max-age MIN  minutos desde el inicio de sesión tras los que caduca (720)\n"
                     "  --drain-seconds S      al recibir SIGTERM deja de aceptar llamadas y espera hasta S\n"
                     "                         segundos a que terminen las que están en curso (300)\n"
                     "  --run-check-seconds S  cada cuántos segundos busca en la base los procesos de\n"
                     "                         servidores que se detuvieron a medias (30)\n"
                     "  --health DIRECCIÓN     pregunta al servidor de DIRECCIÓN si atiende (servicio\n"
                     "                         grpc.health.v1.Health): escribe SERVING y termina con 0, o\n"
                     "                         NOT_SERVING o el motivo y termina con 1\n"
                     "  --tls-ca ARCHIVO       con --health, la autoridad que firmó el certificado del\n"
                     "                         servidor (o ZALMOR_TLS_CA)\n"
                     "  --log-level NIVEL      las líneas de las llamadas en la salida de errores: quiet,\n"
                     "                         solo las fallidas; normal, una por llamada (hora, origen,\n"
                     "                         usuario, método, resultado, duración); detail, también el\n"
                     "                         tamaño de la respuesta\n"
                     "  --init                 crea las tablas que falten\n"
                     "  --seed-demo            carga los datos de demostración\n"
                     "  --add-user USUARIO     crea un usuario; la clave se lee de la entrada estándar\n"
                     "                         (una línea), nunca de la línea de órdenes\n"
                     "  --update-user          con --add-user, cambia un usuario que ya existe (clave,\n"
                     "                         empresas, tipo) y dice qué cambió\n"
                     "  --company N[,N...]|all empresas que puede usar el usuario de --add-user\n"
                     "  --type T               tipo del usuario de --add-user (por omisión U)\n"
                     "  --import TABLA ARCHIVO importa un CSV en GN_EMPRE, NM_NCMCO o NM_NCMOV; se repite para\n"
                     "                         varias tablas, todas en una transacción y en ese orden\n"
                     "  --separador S          separador del CSV: , ; | o tab (por omisión se detecta)\n"
                     "  --coma-decimal         los valores del CSV llevan coma decimal (1234,56)\n"
                     "  --reemplazar           con --import NM_NCMOV, borra antes los movimientos de las\n"
                     "                         empresas y fechas del archivo (o de --desde/--hasta)\n"
                     "  --desde FECHA          inicio del rango de --reemplazar (AAAA-MM-DD o DD/MM/AAAA)\n"
                     "  --hasta FECHA          fin del rango de --reemplazar, ese día incluido\n"
                     "  --exportar TABLA ARCHIVO  escribe la tabla en un CSV de la forma que lee --import\n"
                     "  --help                 muestra esta ayuda\n"
                     "  --version              muestra la versión del programa\n";

// What the command line and the configuration file asked for together. parse fills it once and
// main only reads it; the initial values are the defaults.
struct Options
{
    // An empty text means the option was not given, and the checks at the end of parse and the
    // choices in main rely on that.
    QString listen, db, outputRoot, tlsCert, tlsKey, addUser, companies, userType, health, tlsCa;
    QStringList bridgeTargets;
    int sessionIdleMinutes = 480, sessionMaxAgeMinutes = 720;
    int drainSeconds = 300, runCheckSeconds = 30;
    bool insecure = false, init = false, seedDemo = false, help = false, version = false, updateUser = false;
    int maxMessageMiB = 64;
    // Tells a given --max-message-mib from the default: 64 typed by the user and 64 left alone
    // look the same in maxMessageMiB, but only the first is refused without --listen.
    bool hasMaxMessage = false;
    // Set by --company, so that parse can demand it with --add-user and refuse it without.
    bool hasCompanies = false;
    QString config;
    bool printConfig = false;
    QString logLevel = QStringLiteral("normal");
    // In the order of the command line, one entry for each --import; the whole list goes to a
    // single importCsv call.
    QList<server::ImportFile> imports;
    QString exportTable, exportPath, separator, from, to;
    bool decimalComma = false, replace = false;
};

// Leaves through std::exit, which unwinds no stack: the destructors of the caller's locals do not
// run, and the catch blocks in main never see it. Code 1 is the general failure, and
// readConfigFile passes 2 for a file it refuses.
[[noreturn]] void fail(const QString& message, int code = 1)
{
    std::fprintf(stderr, "znmitzor-server: %s\n", message.toUtf8().constData());
    std::exit(code);
}

// The settings the configuration file may hold, the long options without dashes.
const QStringList kFileKeys = {
    QStringLiteral("listen"),           QStringLiteral("db"),           QStringLiteral("output-root"),
    QStringLiteral("tls-cert"),         QStringLiteral("tls-key"),      QStringLiteral("insecure"),
    QStringLiteral("bridge-target"),    QStringLiteral("session-idle"), QStringLiteral("session-max-age"),
    QStringLiteral("max-message-mib"),  QStringLiteral("log-level"),    QStringLiteral("drain-seconds"),
    QStringLiteral("run-check-seconds")};

// The file's settings that still count when the program only works on the database and exits. The
// remaining keys of kFileKeys are checked in that case but not applied.
const QStringList kDatabaseKeys = {QStringLiteral("db"), QStringLiteral("output-root"), QStringLiteral("session-idle"),
                                   QStringLiteral("session-max-age")};

// Sets the option NAME (without dashes) that takes a value; an empty text when done, else
// why VALUE is refused. The command line and the configuration file share these rules.
QString setOption(Options& o, const QString& name, const QString& value)
{
    // Writes the target only after the check, so a refused value leaves the earlier number in
    // place: «0», «-5» and «8h» are refused, «90» is stored.
    auto minutes = [&](int& target) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n <= 0)
            return QStringLiteral("se espera un número de minutos mayor que cero, no «%1»").arg(value);
        target = n;
        return QString();
    };
    // Each name in kFileKeys has its branch in this chain. Both callers look in that list first,
    // so a new setting needs an entry there and a branch here; with the entry alone it would end
    // in «opción desconocida».
    if (name == QLatin1String("listen"))
        o.listen = value;
    else if (name == QLatin1String("db"))
        o.db = value;
    else if (name == QLatin1String("output-root"))
        o.outputRoot = value;
    else if (name == QLatin1String("tls-cert"))
        o.tlsCert = value;
    else if (name == QLatin1String("tls-key"))
        o.tlsKey = value;
    else if (name == QLatin1String("bridge-target"))
        o.bridgeTargets << value.trimmed();
    else if (name == QLatin1String("session-idle"))
        return minutes(o.sessionIdleMinutes);
    else if (name == QLatin1String("session-max-age"))
        return minutes(o.sessionMaxAgeMinutes);
    else if (name == QLatin1String("drain-seconds")) {
        // Zero is allowed here, unlike in the other time settings: drain is then given no seconds
        // to wait. The number is stored before the check, which does no harm because both callers
        // end the program on a refusal.
        bool ok = false;
        o.drainSeconds = value.toInt(&ok);
        if (!ok || o.drainSeconds < 0)
            return QStringLiteral("se espera un número de segundos, cero o más, no «%1»").arg(value);
    } else if (name == QLatin1String("run-check-seconds")) {
        // Zero is refused, since this value becomes the interval between two checks and not a
        // limit.
        bool ok = false;
        o.runCheckSeconds = value.toInt(&ok);
        if (!ok || o.runCheckSeconds <= 0)
            return QStringLiteral("se espera un número de segundos mayor que cero, no «%1»").arg(value);
    } else if (name == QLatin1String("max-message-mib")) {
        bool ok = false;
        o.maxMessageMiB = value.toInt(&ok);
        // Both ends are included: 2 and 2047 pass, 1 and 2048 are refused.
        if (!ok || o.maxMessageMiB < 2 || o.maxMessageMiB > 2047)
            return QStringLiteral("se espera un número de 2 a 2047, no «%1»").arg(value);
        o.hasMaxMessage = true;
    } else if (name == QLatin1String("log-level")) {
        // Compared with regard to letter case, so «Quiet» is refused. main treats a level that is
        // neither quiet nor detail as normal and depends on this test to keep other words out.
        static const QStringList levels = {QStringLiteral("quiet"), QStringLiteral("normal"), QStringLiteral("detail")};
        if (!levels.contains(value))
            return QStringLiteral("se espera quiet, normal o detail, no «%1»").arg(value);
        o.logLevel = value;
    } else if (name == QLatin1String("insecure")) {
        // Only the file reaches this branch: on the command line --insecure takes no value and
        // parse sets it directly. Letter case does not matter, and a word in neither list is
        // refused instead of being read as false.
        static const QStringList yes = {QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("sí"),
                                        QStringLiteral("si"), QStringLiteral("yes")};
        static const QStringList no = {QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no")};
        if (yes.contains(value, Qt::CaseInsensitive))
            o.insecure = true;
        else if (no.contains(value, Qt::CaseInsensitive))
            o.insecure = false;
        else
            return QStringLiteral("se espera true o false, no «%1»").arg(value);
    } else
        return QStringLiteral("opción desconocida");
    // The empty text is the sign of success, so each refusal above has to carry some words.
    return QString();
}

// The [servidor] section of FILE into O. An unreadable file, a line that is no setting,
// an unknown or repeated key, a bad value or a password end the program (exit 2),
// naming the file, the line and the key. DATABASE_ONLY checks but skips the settings
// that only serve a listening server.
void readConfigFile(const QString& file, Options& o, bool databaseOnly)
{
    QList<rtl::TIniLine> lines;
    if (!rtl::ReadIniLines(file, &lines))
        fail(QStringLiteral("No se pudo leer el archivo de configuración «%1»").arg(file), 2);
    // Does not return, because fail ends the program; the checks below therefore need no else, and
    // each may count on the ones before it.
    auto refuse = [&](const rtl::TIniLine& l, const QString& why) {
        fail(QStringLiteral("%1, línea %2: %3").arg(file).arg(l.number).arg(why), 2);
    };
    // Key to the line where it last appeared, so that a repeated key can be reported with the line
    // of the earlier one.
    QHash<QString, int> seen;
    for (const rtl::TIniLine& l : lines) {
        if (l.kind == rtl::TIniLine::Other)
            refuse(l, QStringLiteral("se esperaba [servidor] o clave = valor, no «%1»").arg(l.text));
        if (l.section.isEmpty())
            refuse(l, QStringLiteral("«%1» está fuera de la sección [servidor]").arg(l.text));
        // This test and the one before it run for header lines too, ahead of the skip below, so a
        // header does not get past them just because no key follows it.
        if (l.section.compare(QLatin1String("servidor"), Qt::CaseInsensitive) != 0)
            refuse(
                l,
                QStringLiteral("sección «%1» desconocida: el archivo tiene solo la sección [servidor]").arg(l.section));
        if (l.kind == rtl::TIniLine::Section)
            continue;
        const QString key = l.key.toLower();
        // Comes before the test for unknown keys: «db-password» would be refused there as well,
        // but without the advice on where the password belongs. The match is on any part of the
        // key, so a new setting with «pass» or «clave» in its name could not be used from the
        // file.
        if (key.contains(QLatin1String("pass")) || key.contains(QLatin1String("clave")))
            refuse(l, QStringLiteral("la clave «%1» no va en el archivo: la contraseña de PostgreSQL se da en "
                                     "PGPASSFILE, ~/.pgpass o el EnvironmentFile de la unidad")
                          .arg(l.key));
        if (!kFileKeys.contains(key))
            refuse(l, QStringLiteral("clave «%1» desconocida").arg(l.key));
        // bridge-target is the one key that may repeat, and setOption appends each value to the
        // list.
        if (seen.contains(key) && key != QLatin1String("bridge-target"))
            refuse(l, QStringLiteral("la clave «%1» ya se dio en la línea %2").arg(l.key).arg(seen.value(key)));
        seen.insert(key, l.number);
        if (l.value.isEmpty())
            refuse(l, QStringLiteral("la clave «%1» no tiene valor").arg(l.key));
        // A password can also come inside the address, between the user and the machine, where the
        // test on key names does not see it.
        if (key == QLatin1String("db") && !QUrl(l.value).password().isEmpty())
            refuse(l, QStringLiteral("la clave «db» lleva una contraseña: quítela de la dirección y dela en "
                                     "PGPASSFILE, ~/.pgpass o el EnvironmentFile de la unidad"));
        // A throwaway set of options. A setting that does not apply to database work is written
        // into it, so its value is checked by the same rules and a mistake in the file is reported
        // in either mode, while O keeps its defaults.
        Options checked;
        Options& target = databaseOnly && !kDatabaseKeys.contains(key) ? checked : o;
        const QString why = setOption(target, key, l.value);
        if (!why.isEmpty())
            refuse(l, QStringLiteral("clave «%1»: %2").arg(l.key, why));
    }
}

// Reads the arguments in two passes, first the --config files and then everything else, and checks
// at the end which options go together. A mistake ends the program here, before main opens the
// database or a port.
Options parse(const QStringList& argv)
{
    Options o;
    // Takes the argument after option i and moves i onto it, so the loop's own ++i goes on to the
    // next option. A following word that starts with two dashes counts as a missing value: «--db
    // --init» is refused instead of naming a database «--init». A single dash passes, so
    // «--drain-seconds -5» gets here and is refused by setOption.
    auto value = [&](int& i) -> QString {
        if (i + 1 >= argv.size() || argv[i + 1].startsWith(QLatin1String("--")))
            fail(QStringLiteral("Falta el valor de %1 (vea --help)").arg(argv[i]));
        return argv[++i];
    };
    // Work on the database (--init, --add-user, ...) with the service's file acts on its
    // database and exits: the file's listening settings wait for the service itself.
    const bool databaseOnly = !argv.contains(QLatin1String("--listen")) &&
                              (argv.contains(QLatin1String("--init")) || argv.contains(QLatin1String("--seed-demo")) ||
                               argv.contains(QLatin1String("--add-user")) || argv.contains(QLatin1String("--import")) ||
                               argv.contains(QLatin1String("--exportar")));
    // The file first, so that the command line overrides it; a --bridge-target given
    // there replaces the file's list.
    for (int i = 1; i < argv.size(); ++i)
        if (argv[i] == QLatin1String("--config")) {
            // Runs for each --config given: a later file overrides the single settings of an
            // earlier one and adds to its bridge targets. Repeated keys are looked for within one
            // file only.
            o.config = value(i);
            readConfigFile(o.config, o, databaseOnly);
        }
    // Turns true at the first --bridge-target of the command line, the moment when the targets
    // from the file are dropped.
    bool cliBridge = false;
    for (int i = 1; i < argv.size(); ++i) {
        const QString& a = argv[i];
        // The option without its two dashes, as kFileKeys spells it. It means nothing for an
        // argument that lacks them, so the test on kFileKeys also asks for the dashes.
        const QString name = a.mid(2);
        if (a == QLatin1String("--config"))
            ++i;
        else if (a.startsWith(QLatin1String("--")) && kFileKeys.contains(name) && name != QLatin1String("insecure")) {
            // Only the first one clears. With targets A and B in the file and C and D on the
            // command line, C empties the list and D is appended, which leaves C and D.
            if (name == QLatin1String("bridge-target") && !cliBridge) {
                o.bridgeTargets.clear();
                cliBridge = true;
            }
            // The value is taken inside the call, so a missing one ends the program before
            // setOption runs.
            const QString why = setOption(o, name, value(i));
            if (!why.isEmpty())
                fail(QStringLiteral("%1: %2").arg(a, why));
        } else if (a == QLatin1String("--add-user"))
            o.addUser = value(i);
        else if (a == QLatin1String("--company")) {
            o.companies = value(i);
            o.hasCompanies = true;
        } else if (a == QLatin1String("--type"))
            o.userType = value(i);
        else if (a == QLatin1String("--insecure"))
            o.insecure = true;
        else if (a == QLatin1String("--init"))
            o.init = true;
        else if (a == QLatin1String("--seed-demo"))
            o.seedDemo = true;
        else if (a == QLatin1String("--update-user"))
            o.updateUser = true;
        else if (a == QLatin1String("--print-config"))
            o.printConfig = true;
        else if (a == QLatin1String("--import") || a == QLatin1String("--exportar")) {
            // Two words follow the option, and each call to value moves i by one. Separate
            // statements keep the table first and the path second.
            const QString table = value(i);
            const QString path = value(i);
            if (a == QLatin1String("--import"))
                o.imports.append({table, path});
            else {
                // One table for each run: a second --exportar takes the place of the first, while
                // --import gathers a list.
                o.exportTable = table;
                o.exportPath = path;
            }
        } else if (a == QLatin1String("--health"))
            o.health = value(i);
        else if (a == QLatin1String("--tls-ca"))
            o.tlsCa = value(i);
        else if (a == QLatin1String("--separador"))
            o.separator = value(i);
        else if (a == QLatin1String("--coma-decimal"))
            o.decimalComma = true;
        else if (a == QLatin1String("--reemplazar"))
            o.replace = true;
        else if (a == QLatin1String("--desde"))
            o.from = value(i);
        else if (a == QLatin1String("--hasta"))
            o.to = value(i);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--version") || a == QLatin1String("-v"))
            o.version = true;
        else
            fail(QStringLiteral("Opción desconocida «%1» (vea --help)").arg(a));
    }
    // A new user has no companies by default; leaving --company out is an error and not a silent
    // «none» or «all».
    if (!o.addUser.isEmpty() && !o.hasCompanies)
        fail(QStringLiteral("--add-user necesita --company N[,N...] o --company all"));
    // From here on, options that would have no effect are refused instead of ignored, so that a
    // forgotten main option is noticed at once.
    if (o.addUser.isEmpty() && (o.hasCompanies || !o.userType.isEmpty() || o.updateUser))
        fail(QStringLiteral("--company, --type y --update-user solo se usan con --add-user"));
    // Looks at the settings after the file and the command line are joined, so these may also come
    // from a file that has no listen key. For database work readConfigFile has already left the
    // file's values out, and only those typed on the command line can be refused.
    if (o.listen.isEmpty() &&
        (!o.tlsCert.isEmpty() || !o.tlsKey.isEmpty() || o.insecure || o.hasMaxMessage || !o.bridgeTargets.isEmpty()))
        fail(QStringLiteral("--tls-cert, --tls-key, --insecure, --max-message-mib y --bridge-target solo se usan con "
                            "--listen"));
    if (o.imports.isEmpty() && (!o.separator.isEmpty() || o.decimalComma || o.replace))
        fail(QStringLiteral("--separador, --coma-decimal y --reemplazar solo se usan con --import"));
    if (!o.replace && (!o.from.isEmpty() || !o.to.isEmpty()))
        fail(QStringLiteral("--desde y --hasta solo se usan con --reemplazar"));
    if (!o.tlsCa.isEmpty() && o.health.isEmpty())
        fail(QStringLiteral("--tls-ca solo se usa con --health"));
    // True when exactly one of the two is given; both or neither pass.
    if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty())
        fail(QStringLiteral("Para TLS se necesitan el certificado y su clave privada (--tls-cert y --tls-key)"));
    return o;
}

// Turns the text of --company into numbers, or sets all and leaves the list alone. «1, 3» gives 1
// and 3, since spaces around a number are dropped; 0 is accepted and a repeated number stays
// repeated.
void parseCompanies(const QString& text, QList<qint32>* companies, bool* all)
{
    *all = false;
    // Only the whole text counts as all: in «1,all» the second part is not a number and is
    // refused.
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        *all = true;
        return;
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        // An empty part is no number either, so «1,,2» and a comma at the end are refused.
        const qint32 n = part.trimmed().toInt(&ok);
        if (!ok || n < 0)
            fail(QStringLiteral("Empresa no válida «%1» en --company: se espera una lista de números separados "
                                "por comas o all")
                     .arg(part.trimmed()));
        companies->append(n);
    }
}

// The settings in force as a configuration file would give them; a password in the
// database address is left out.
void printSettings(const Options& o, const QString& db, const QString& outputRoot)
{
    // Written with the section and key names that readConfigFile accepts, so a new file setting
    // needs its line here too.
    QString out = QStringLiteral("[servidor]\n");
    // Leaves out a setting without a value, because readConfigFile refuses a key with nothing
    // after the equals sign.
    auto line = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            out += QLatin1String(key) + QStringLiteral(" = ") + value + QLatin1Char('\n');
    };
    line("listen", o.listen);
    const QUrl url(db);
    // Only an address that holds a password is rebuilt by QUrl. A SQLite path or an address
    // without one is printed exactly as it was given, with no change to its spelling.
    line("db", db.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) || url.password().isEmpty()
                   ? db
                   : url.toString(QUrl::RemovePassword));
    // The database and the folder come as arguments because main has already put the defaults in;
    // the fields of Options may be empty.
    line("output-root", outputRoot);
    line("tls-cert", o.tlsCert);
    line("tls-key", o.tlsKey);
    line("insecure", o.insecure ? QStringLiteral("true") : QStringLiteral("false"));
    // One line for each target, the form in which the file repeats this key.
    for (const QString& target : o.bridgeTargets)
        line("bridge-target", target);
    line("session-idle", QString::number(o.sessionIdleMinutes));
    line("session-max-age", QString::number(o.sessionMaxAgeMinutes));
    line("max-message-mib", QString::number(o.maxMessageMiB));
    line("log-level", o.logLevel);
    line("drain-seconds", QString::number(o.drainSeconds));
    line("run-check-seconds", QString::number(o.runCheckSeconds));
    std::fputs(out.toUtf8().constData(), stdout);
}

// A date of --desde/--hasta: AAAA-MM-DD or DD/MM/AAAA; endOfDay for the last instant.
QDateTime rangeDate(const QString& option, const QString& text, bool endOfDay)
{
    // The two forms cannot be confused, as one starts with a year of four digits and uses dashes.
    // Days that do not exist, such as 2023-02-30, are invalid in both and end the program.
    QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid())
        fail(QStringLiteral("%1 espera una fecha AAAA-MM-DD o DD/MM/AAAA, no «%2»").arg(option, text));
    // In local time. For 31/01/2024 the start is 00:00 and the end 23:59:59.999, so a range that
    // ends on that day takes in its movements up to the last millisecond.
    return QDateTime(d, endOfDay ? QTime(23, 59, 59, 999) : QTime(0, 0));
}

// Turns the import options into the form importCsv takes. main calls it before the database is
// opened, even when there is nothing to import; then the fields are empty and the checks pass.
server::ImportOptions importOptionsOf(const Options& o)
{
    server::ImportOptions io;
    if (!o.separator.isEmpty()) {
        // A tab is hard to type in a shell, so the word stands for it, in any letter case.
        const QString s = o.separator.compare(QLatin1String("tab"), Qt::CaseInsensitive) == 0 ? QStringLiteral("\t")
                                                                                              : o.separator;
        // The length has to be tested as well: contains looks for a piece of text, and «,;» is a
        // piece of that list, so it would pass without being one character.
        if (s.size() != 1 || !QStringLiteral(",;|\t").contains(s))
            fail(QStringLiteral("--separador espera , ; | o tab, no «%1»").arg(o.separator));
        io.separator = s.at(0);
    }
    io.decimalComma = o.decimalComma;
    io.replace = o.replace;
    if (!o.from.isEmpty())
        io.from = rangeDate(QStringLiteral("--desde"), o.from, false);
    if (!o.to.isEmpty())
        io.to = rangeDate(QStringLiteral("--hasta"), o.to, true);
    // Compared only when both ends are given. The same day for both is a valid range, since it
    // starts at 00:00 and ends at 23:59:59.999.
    if (io.from.isValid() && io.to.isValid() && io.from > io.to)
        fail(QStringLiteral("--desde es posterior a --hasta"));
    return io;
}

// The import's problems on standard error, its counts on standard output; the exit code.
// Its progress goes to standard error as itzor run draws it: a bar on a terminal, a line
// every 100 000 rows in a pipe; files of a few thousand rows go by without any.
int runImport(server::Database& db, const QList<server::ImportFile>& files, server::ImportOptions options)
{
    // Asks about standard error, where the progress goes, so the bar still shows when standard
    // output is sent to a file.
    const bool terminal = isatty(STDERR_FILENO);
    rtl::ProgressPrinter progress(stderr, terminal);
    QElapsedTimer clock;
    clock.start();
    // Set on this function's own copy of the options. The lambda refers to locals of this
    // function, so it must not be called after the return.
    options.progress = [&](const QString& step, qint64 done, qint64 total) {
        // Below 5000 rows nothing is drawn. In a pipe, 100 000 and 200 000 pass and so does the
        // last row of a file of 250 000, while 150 000 does not; on a terminal each call from 5000
        // on reaches the bar.
        if (done < 5000 || (!terminal && done % 100000 != 0 && done != total))
            return;
        qint64 s = clock.elapsed() / 1000;
        // Each unit is what the larger ones leave over: 90 061 seconds give 1D:1H:1M:1S.
        const QString elapsed =
            QStringLiteral("%1D:%2H:%3M:%4S.").arg(s / 86400).arg(s / 3600 % 24).arg(s / 60 % 60).arg(s % 60);
        progress.Update(step, done, total, elapsed);
    };
    // Notices share standard error with the bar, so the bar is cleared before each one is written.
    const server::ImportReport report = server::importCsv(db, files, options, [&](const QString& notice) {
        progress.Clear();
        std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
        std::fflush(stderr);
    });
    // Comes before either outcome is printed, so the problems or the summary do not mix with a bar
    // still on the screen.
    progress.Finish();
    if (!report.ok()) {
        for (const QString& p : report.problems)
            std::fprintf(stderr, "%s\n", p.toUtf8().constData());
        // The list may hold fewer problems than were counted: with 250 counted and 100 listed,
        // this line reports the other 150.
        if (report.problemCount > report.problems.size())
            std::fprintf(stderr, "... y %lld problemas más\n",
                         static_cast<long long>(report.problemCount - report.problems.size()));
        std::fprintf(stderr, "znmitzor-server: importación rechazada, %lld %s; no se escribió nada\n",
                     static_cast<long long>(report.problemCount), report.problemCount == 1 ? "problema" : "problemas");
        // main ends with this code, so a refused import is followed neither by an export nor by
        // the server.
        return 1;
    }
    for (const QString& line : report.summary)
        std::printf("%s\n", line.toUtf8().constData());
    // The counts go out now, because the same run may go on as a server for a long time and
    // standard output to a pipe is held in a buffer.
    std::fflush(stdout);
    return 0;
}

// Global because a signal handler receives nothing but the signal number and could not reach a
// local of readPassword.
termios g_savedTerminal{};

// Ctrl-C at the password prompt: give the terminal its echo back before leaving.
void restoreTerminalAndExit(int)
{
    // Both calls are among those POSIX allows inside a signal handler; std::exit and stdio are
    // not. TCSAFLUSH also throws away what was typed so far, so half a password does not end up at
    // the shell.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    _exit(130);
}

// One line of standard input, without echo when it is a terminal. The stop signals,
// blocked for the server, work again while it waits.
QString readPassword(const QString& user)
{
    // With a pipe or a file there is no prompt, no change of echo and no handler; only the line is
    // read.
    const bool tty = isatty(STDIN_FILENO);
    termios& saved = g_savedTerminal;
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    struct sigaction onStop
    {
    }, oldInt{}, oldTerm{};
    onStop.sa_handler = restoreTerminalAndExit;
    if (tty) {
        sigaction(SIGINT, &onStop, &oldInt);
        sigaction(SIGTERM, &onStop, &oldTerm);
    }
    // main has blocked both signals by now, and a blocked Ctrl-C would only stay pending while the
    // prompt went on waiting.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, &previous);
    if (tty) {
        std::fprintf(stderr, "Clave del usuario %s: ", user.toUtf8().constData());
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the echo goes; line editing stays, so Backspace still works and the text arrives at
        // Enter. The cast makes the complement in the type of the flags.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // A last line without a line break still counts as read. It fails only when the input ends
    // before any character, which is not the same as an empty line.
    const bool got = bool(std::getline(std::cin, line));
    // The signals are blocked again before the echo and the old handlers come back, so a Ctrl-C
    // cannot run the handler in the middle of that.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        // The Enter typed by the user was not echoed, so the cursor is still on the line of the
        // prompt.
        std::fprintf(stderr, "\n");
    }
    // Tested only after the terminal is restored, because fail ends the program and would
    // otherwise leave it without echo.
    if (!got)
        fail(QStringLiteral("No se pudo leer la clave de la entrada estándar"));
    // A line from a file with Windows line ends keeps its carriage return after getline; left in,
    // it would become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromUtf8(line.data(), qsizetype(line.size()));
    if (password.isEmpty())
        fail(QStringLiteral("La clave no puede estar vacía"));
    return password;
}

} // namespace

// Goes from the cheap to the lasting: first the options that only print or ask, then the checks of
// the remaining options, then the work on the database in a fixed order (tables, demo data, user,
// import, export), and last, with --listen, the server until a stop signal. One run can do several
// of these, and a failure ends it without undoing the steps already finished.
int main(int argc, char** argv)
{
    // With TZ unset the C library looks at /etc/localtime again for every local-time
    // conversion, that is for every date of every row; naming the same file once for
    // the process keeps the zone and drops that cost.
    if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
    // A file-size limit (ulimit -f) would end the whole server on the first write past
    // it; ignored, that write fails with EFBIG and the call answers its own error.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    // Qt's list of arguments starts with the program name, which is why the loops in parse begin
    // at 1.
    const Options o = parse(app.arguments());
    if (o.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("znmitzor-server %s\n", ZALMOR_SERVER_VERSION);
        return 0;
    }
    // Answered before anything of this machine's database is touched, so a probe can run beside
    // the server it asks.
    if (!o.health.isEmpty()) {
        remote::TlsSettings tls;
        tls.caFile = o.tlsCa;
        const server::HealthAnswer answer = server::askHealth(o.health, tls, std::chrono::seconds(5));
        // No answer and a server that does not serve both end with 1; they differ in that the
        // first gives its reason on standard error and the second prints NOT_SERVING on standard
        // output.
        if (answer.status == server::HealthAnswer::Unreachable) {
            std::fprintf(stderr, "znmitzor-server: «%s» %s\n", o.health.toUtf8().constData(),
                         answer.why.toUtf8().constData());
            return 1;
        }
        std::puts(answer.status == server::HealthAnswer::Serving ? "SERVING" : "NOT_SERVING");
        return answer.status == server::HealthAnswer::Serving ? 0 : 1;
    }
    if (o.listen.isEmpty() && !o.init && !o.seedDemo && o.addUser.isEmpty() && !o.printConfig && o.imports.isEmpty() &&
        o.exportTable.isEmpty())
        fail(QStringLiteral("Nada que hacer: indique --listen, --init, --seed-demo, --add-user, --import o --exportar "
                            "(vea --help)"));
    // Done before the database is opened, so a bad separator or date is reported before tables,
    // demo data or a user are written.
    const server::ImportOptions importOptions = importOptionsOf(o);

    QList<qint32> companies;
    bool allCompanies = false;
    if (!o.addUser.isEmpty())
        parseCompanies(o.companies, &companies, &allCompanies);

    const QString home = rtl::ZalmorHome();
    // In order of weight: the command line, the file, ZALMOR_DB, and last the SQLite file in the
    // home folder. The first two are already joined in o.db.
    QString db = o.db.isEmpty() ? qEnvironmentVariable("ZALMOR_DB") : o.db;
    // Must be noted before the next step fills db in; later it decides whether the home folder has
    // to be created.
    const bool defaultDb = db.isEmpty();
    if (defaultDb)
        db = QStringLiteral("sqlite:") + rtl::JoinPath(home, QStringLiteral("zalmor.db"));
    const QString outputRoot = o.outputRoot.isEmpty() ? rtl::JoinPath(home, QStringLiteral("servidor")) : o.outputRoot;
    // Prints and leaves before the folder is created or the database opened, so asking for the
    // settings changes nothing.
    if (o.printConfig) {
        printSettings(o, db, outputRoot);
        return 0;
    }

    // Stop signals are taken by sigwait below, so every thread must block them first.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the one that starts it, so this has to come before the
    // backend and the host, which may start threads. A thread with the signals open could receive
    // SIGTERM and end the process without draining.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // Only the default database lives in the home folder; with an address given by the user it
        // is not created.
        if (defaultDb && !rtl::ForcePrivateDirectories(home))
            fail(QStringLiteral("No se pudo crear la carpeta «%1»").arg(home));
        std::shared_ptr<server::Backend> backend = server::Backend::open(db, outputRoot);
        backend->setSessionLimits(std::chrono::minutes(o.sessionIdleMinutes),
                                  std::chrono::minutes(o.sessionMaxAgeMinutes));
        // A fresh SQLite file is usable at once, as the embedded server's is.
        if (o.init || o.seedDemo || db.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
            backend->initSchema();
        // The tables exist by now, because --seed-demo on its own also leads to initSchema above,
        // on PostgreSQL too.
        if (o.seedDemo)
            backend->seedDemo();
        if (!o.addUser.isEmpty()) {
            // Asked only once the database is open and its tables are made, so nobody types a
            // password for a database that cannot be reached.
            const QString password = readPassword(o.addUser);
            const QString done = backend->saveUser(o.addUser, password, companies, allCompanies, o.userType,
                                                   o.updateUser);
            std::printf("%s\n", done.toUtf8().constData());
            std::fflush(stdout);
        }
        if (!o.imports.isEmpty()) {
            // The user and the demo data come first and stay in place if the import is refused.
            const int code = runImport(backend->database(), o.imports, importOptions);
            if (code != 0)
                return code;
        }
        // After the import, so an export in the same run sees the rows just brought in.
        if (!o.exportTable.isEmpty()) {
            const qint64 rows = server::exportCsv(backend->database(), o.exportTable, o.exportPath);
            std::printf("%s: %lld filas escritas en %s\n", o.exportTable.toUpper().toUtf8().constData(),
                        static_cast<long long>(rows), o.exportPath.toUtf8().constData());
            std::fflush(stdout);
        }
        // Work on the database alone ends here; with --listen the same run goes on as a server
        // over the same backend.
        if (o.listen.isEmpty())
            return 0;

        // The host holds its own share of the backend, which its session lookup reaches through a
        // plain pointer, so the backend lives at least as long as the host.
        std::unique_ptr<server::ServerHost> host = server::ServerHost::forBackend(backend);
        server::ServerOptions options;
        options.listen = o.listen;
        options.tlsCertFile = o.tlsCert;
        options.tlsKeyFile = o.tlsKey;
        options.insecure = o.insecure;
        options.maxMessageMiB = o.maxMessageMiB;
        options.bridgeTargets = o.bridgeTargets;
        options.runCheckInterval = std::chrono::seconds(o.runCheckSeconds);
        // Set before start, so the first call is already logged at the chosen level.
        host->service().setLogLevel(o.logLevel == QLatin1String("quiet")    ? server::AppService::LogLevel::Quiet
                                    : o.logLevel == QLatin1String("detail") ? server::AppService::LogLevel::Detail
                                                                            : server::AppService::LogLevel::Normal);
        host->start(options);
        // The address comes from the host and not from o.listen: with port 0 the system picks the
        // port, and whoever started the program reads it here.
        std::printf("Escuchando en %s\n", host->listenAddress().toUtf8().constData());
        // Without it the line would wait in the buffer of a pipe while the server runs, and a
        // program waiting for the port would not see it.
        std::fflush(stdout);
        // Under systemd (Type=notify) the unit counts as started once the port is open.
        sd_notify(0, "READY=1");

        int signal = 0;
        // The main thread sleeps here for as long as the server works. The signal is taken from
        // the pending ones and no handler runs, so the code below is ordinary code, free to lock,
        // print and allocate.
        sigwait(&stopSignals, &signal);
        sd_notify(0, "STOPPING=1");
        std::fprintf(stderr,
                     "Deteniendo el servidor: no acepta llamadas nuevas y espera hasta %d s a las que están en "
                     "curso\n",
                     o.drainSeconds);
        std::fflush(stderr);
        // Draining waits in a thread of its own, which leaves this one free to watch for a second
        // signal. That thread uses host and o by reference; both outlive it, because the future
        // waits for it before they are destroyed.
        std::future<bool> drained = std::async(
            std::launch::async, [&host, &o] { return host->drain(std::chrono::seconds(o.drainSeconds)); });
        // A second stop signal while it waits ends it at once.
        const timespec poll{0, 200 * 1000 * 1000};
        // Looks without waiting; the pause is in sigtimedwait, 200 million nanoseconds or 0.2 s a
        // turn. The end of the drain is therefore noticed at most about that much late, and a
        // second signal at once.
        while (drained.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // Gives the signal's number when one arrives and -1 when the time runs out, so only a
            // real signal enters the block.
            if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) {
                std::fprintf(stderr, "Detenido sin esperar a las llamadas en curso\n");
                std::fflush(stderr);
                // An ordinary return would destroy the future, which waits for the drain to end,
                // the very wait the second signal is meant to cut short.
                _exit(1);
            }
        }
        // An exception thrown by drain in its thread comes out of get here and reaches the catch
        // blocks below.
        if (!drained.get()) {
            // Their runs are found interrupted by the other servers, or by the next start.
            std::fprintf(stderr, "Quedaron llamadas en curso tras %d s; se cortan\n", o.drainSeconds);
            std::fflush(stderr);
            // Leaves without destroying the host or the backend, which the calls still running are
            // using.
            _exit(1);
        }
        // Ends the host by hand while the backend and the options are still there, and only after
        // the drain reported that no call is left.
        host.reset();
        return 0;
    } catch (const rtl::Exception& e) {
        // Errors from the steps above end as one line on standard error and code 1. Steps finished
        // earlier in the run stay done.
        fail(e.message());
    } catch (const std::exception& e) {
        // what() gives plain bytes, read here as UTF-8, the encoding in which fail writes them out
        // again.
        fail(QString::fromUtf8(e.what()));
    }
}
