/*
 * Holds the help text and turns the argument list into an Options value. Parse takes the command
 * from the first word, walks the rest with a Parser that hands out each option's value, and
 * afterwards checks the rules that need the whole line. Misuse is raised as UsageError. Dates,
 * header and folder are stored as typed, and their absence is not noticed here: the commands judge
 * them later as refused parameters.
 */
#include "cli/Options.h"

namespace cli {

// One single literal, joined from adjacent strings. The option words, type letters and exit codes
// in it are written by hand, so a change in Parse or in ExitCode has to be repeated here.
const char kHelp[] = "Uso: itzor ORDEN [opciones]\n"
                     "\n"
                     "La Interfaz TZOR desde la línea de órdenes: consulta los movimientos contables de un\n"
                     "periodo, genera en el servidor el archivo de interfaz, lo descarga y deja el reporte\n"
                     "de errores. Los datos van a la salida estándar; mensajes, avance y errores a la salida\n"
                     "de errores.\n"
                     "\n"
                     "Órdenes:\n"
                     "  preview  --from FECHA --to FECHA --types NSAP [--csv]\n"
                     "           los movimientos del periodo (tabla, o CSV con --csv)\n"
                     "  run      --from FECHA --to FECHA --types NSAP --header TEXTO --dir CARPETA\n"
                     "           --format txt|csv --sep tab|semicolon|comma|pipe [--report ARCHIVO.pdf]\n"
                     "           genera el archivo, lo descarga en CARPETA e imprime la sesión y su ruta\n"
                     "  report   --session N (--pdf ARCHIVO | --text)\n"
                     "           el reporte de errores de una sesión\n"
                     "\n"
                     "Sesión (en cada orden):\n"
                     "  --server MAQUINA       máquina:puerto, unix:RUTA; vacío o local: el servidor local\n"
                     "                         sobre $ZALMOR_HOME/zalmor.db\n"
                     "  --protocol TEXTO       protocolo de la conexión (por omisión DCOM)\n"
                     "  --user USUARIO         usuario\n"
                     "  --company N            empresa (por omisión 1)\n"
                     "  --password-stdin       lee la clave de la entrada estándar (una línea)\n"
                     "  --password-file RUTA   lee la clave de un archivo suyo sin permisos de grupo ni otros\n"
                     "                         sin ninguna de las dos: ZALMOR_PASSWORD, o se pregunta en la\n"
                     "                         terminal; la clave nunca va en la línea de órdenes\n"
                     "  --verbose              también las llamadas del servidor local a la salida de errores\n"
                     "\n"
                     "Tipos (--types): N nómina, S seguridad social, A parafiscales, P provisiones.\n"
                     "Fechas: aaaa-mm-dd o el formato corto de fecha del sistema.\n"
                     "\n"
                     "Códigos de salida: 0 éxito; 1 el proceso terminó con errores; 2 uso incorrecto;\n"
                     "3 el servidor no responde; 4 inicio de sesión rechazado; 5 parámetros rechazados;\n"
                     "6 no se produjo o no se pudo descargar el archivo; 130 una segunda interrupción.\n"
                     "\n"
                     "  --help                 muestra esta ayuda\n"
                     "  --version              muestra la versión\n";

namespace {

// A cursor over the arguments, which it refers to without copying; the list must outlive it. Parse
// and value() both move i.
struct Parser
{
    const QStringList& argv;
    int i = 1;

    // Leaves i on the value, so the loop's own increment then steps to the next option. The next
    // word is taken whatever it looks like: after --user, a word such as --csv becomes the user
    // name.
    QString value()
    {
        const QString& name = argv[i];
        // For "itzor preview --from" the size is 3 and i is 2, so there is no following word and
        // the option is reported by name.
        if (i + 1 >= argv.size())
            throw UsageError(QStringLiteral("Falta el valor de %1 (vea itzor --help)").arg(name));
        return argv[++i];
    }
};

// Answers the position of the word, and that number is what the run is given: in the --sep list,
// comma is 2. Reordering a list therefore changes the file requested. Typed text is lowered first,
// so the words in the list must be lower case.
int choice(const QString& option, const QString& text, const QStringList& words)
{
    const int at = words.indexOf(text.toLower());
    if (at < 0)
        throw UsageError(
            QStringLiteral("Valor no válido «%1» en %2: se espera %3").arg(text, option, words.join(QLatin1Char('|'))));
    return at;
}

} // namespace

Options Parse(const QStringList& argv)
{
    Options o;
    Parser p{argv};
    if (argv.size() < 2)
        throw UsageError(QStringLiteral("Falta la orden: preview, run o report (vea itzor --help)"));
    // The command has to come first; an option in its place, such as --user, is refused as an
    // unknown command.
    const QString first = argv[1];
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help"))
        o.command = Command::Help;
    else if (first == QLatin1String("--version"))
        o.command = Command::Version;
    else if (first == QLatin1String("preview"))
        o.command = Command::Preview;
    else if (first == QLatin1String("run"))
        o.command = Command::Run;
    else if (first == QLatin1String("report"))
        o.command = Command::Report;
    else
        throw UsageError(
            QStringLiteral("Orden desconocida «%1»: se espera preview, run o report (vea itzor --help)").arg(first));
    // Leaves before the checks at the end, so help and version need no user.
    if (o.command == Command::Help || o.command == Command::Version)
        return o;

    // Options may come in any order. A repeated one replaces its earlier value, except --types,
    // whose letters add up.
    for (p.i = 2; p.i < argv.size(); ++p.i) {
        // Bound to the element, not to the index, so it still names the option after value() has
        // moved p.i. The calls to choice rely on this, as they pass both in one argument list.
        const QString& a = argv[p.i];
        // The command is part of each test below, so an option of another command, such as --from
        // with report, falls through to the unknown option error.
        const bool previewOrRun = o.command == Command::Preview || o.command == Command::Run;
        // Help wins over the options still unread and skips the final checks, but an error earlier
        // in the line has already been raised.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = Command::Help;
            return o;
        }
        if (a == QLatin1String("--server"))
            o.server = p.value();
        else if (a == QLatin1String("--protocol"))
            o.protocol = p.value();
        else if (a == QLatin1String("--user"))
            o.user = p.value();
        else if (a == QLatin1String("--company")) {
            // toInt answers 0 on failure, so only the flag tells a typed 0 from text such as 12x,
            // an empty value or a number too large for int.
            bool ok = false;
            const QString v = p.value();
            o.company = v.toInt(&ok);
            if (!ok)
                throw UsageError(QStringLiteral("Empresa no válida «%1» en --company: se espera un número").arg(v));
        } else if (a == QLatin1String("--password-stdin"))
            o.password.fromStdin = true;
        else if (a == QLatin1String("--password-file"))
            o.password.file = p.value();
        else if (previewOrRun && a == QLatin1String("--from"))
            o.from = p.value();
        else if (previewOrRun && a == QLatin1String("--to"))
            o.to = p.value();
        else if (previewOrRun && a == QLatin1String("--types")) {
            const QString v = p.value();
            // Case and repetition do not matter: "nSn" turns on nomina and segSocial. An empty
            // value turns on nothing and raises no error here.
            for (const QChar c : v) {
                switch (c.toUpper().unicode()) {
                case 'N': o.nomina = true; break;
                case 'S': o.segSocial = true; break;
                case 'A': o.parafiscal = true; break;
                case 'P': o.provisiones = true; break;
                default:
                    throw UsageError(
                        QStringLiteral("Tipo no válido «%1» en --types: se esperan las letras N, S, A y P").arg(c));
                }
            }
        } else if (o.command == Command::Preview && a == QLatin1String("--csv"))
            o.csv = true;
        else if (o.command == Command::Run && a == QLatin1String("--header"))
            o.header = p.value();
        else if (o.command == Command::Run && a == QLatin1String("--dir"))
            o.dir = p.value();
        else if (o.command == Command::Run && a == QLatin1String("--format"))
            o.format = choice(a, p.value(), {QStringLiteral("txt"), QStringLiteral("csv")});
        else if (o.command == Command::Run && a == QLatin1String("--sep"))
            o.separator = choice(
                a, p.value(),
                {QStringLiteral("tab"), QStringLiteral("semicolon"), QStringLiteral("comma"), QStringLiteral("pipe")});
        else if (o.command == Command::Run && a == QLatin1String("--report"))
            o.reportFile = p.value();
        else if (o.command == Command::Report && a == QLatin1String("--session")) {
            bool ok = false;
            const QString v = p.value();
            o.session = v.toInt(&ok);
            if (!ok)
                throw UsageError(QStringLiteral("Sesión no válida «%1» en --session: se espera un número").arg(v));
            // Kept apart from the number because 0 is accepted as a value and could not also mean
            // that the option was not given.
            o.hasSession = true;
        } else if (o.command == Command::Report && a == QLatin1String("--pdf"))
            o.pdf = p.value();
        else if (o.command == Command::Report && a == QLatin1String("--text"))
            o.text = true;
        else
            throw UsageError(QStringLiteral("Opción desconocida «%1» para %2 (vea itzor --help)").arg(a, argv[1]));
    }
    // Tested after the loop, since either option may come first.
    if (o.password.fromStdin && !o.password.file.isEmpty())
        throw UsageError(QStringLiteral("--password-stdin y --password-file no van juntas"));
    // Blanks alone count as missing, yet a name with blanks around it is stored as typed.
    if (o.user.trimmed().isEmpty())
        throw UsageError(QStringLiteral("Falta --user USUARIO"));
    if (o.command == Command::Report) {
        if (!o.hasSession)
            throw UsageError(QStringLiteral("Falta --session N"));
        // The two sides are equal in just the wrong cases. With neither option both are true, with
        // both options both are false; with exactly one given they differ and the command goes on.
        if (o.pdf.isEmpty() == !o.text)
            throw UsageError(QStringLiteral("report necesita --pdf ARCHIVO o --text (una de las dos)"));
    }
    return o;
}

} // namespace cli
