/*
 * Turns the argument list into one Options value, or raises UsageError. Parse takes the command
 * from the second argument, then walks the rest from left to right against kOptions, the table
 * that says which commands accept an option and whether it carries a value. The same table feeds
 * the suggestion for a mistyped name and the check for required options, which waits until the
 * walk is over because options may come in any order. verificar leaves early for ParseVerify, a
 * small parser of its own. Dates, paths and the server stay as text: nothing here opens or
 * contacts them.
 */
#include "cli/Options.h"
#include <optional>

namespace cli {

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
                     "           [--json] [--reconnect-seconds S]\n"
                     "           genera el archivo, lo descarga en CARPETA con su control e imprime la\n"
                     "           sesión y su ruta (con --json, el control); termina con las filas, los\n"
                     "           débitos, los créditos y si cuadran en la salida de errores; si la\n"
                     "           conexión se pierde mientras el servidor procesa, espera hasta S segundos\n"
                     "           (por omisión 120) a que otro servidor diga cómo terminó el proceso\n"
                     "  report   --session N (--pdf ARCHIVO | --text)\n"
                     "           el reporte de errores de una sesión\n"
                     "  verificar ARCHIVO [--control RUTA]\n"
                     "           compara el archivo con su control (ARCHIVO.control.json) sin servidor:\n"
                     "           imprime \"conforme\" (0) o cada diferencia (1); 6 sin control legible\n"
                     "\n"
                     "Sesión (en cada orden):\n"
                     "  --server MAQUINA       máquina:puerto, unix:RUTA; vacío o local: el servidor local\n"
                     "                         sobre $ZALMOR_HOME/zalmor.db\n"
                     "  --protocol DCOM|NET    protocolo de la conexión (por omisión DCOM)\n"
                     "  --user USUARIO         usuario\n"
                     "  --company N            empresa (por omisión 1)\n"
                     "  --password-stdin       lee la clave de la entrada estándar (una línea)\n"
                     "  --password-file RUTA   lee la clave de un archivo suyo sin permisos de grupo ni otros\n"
                     "                         sin ninguna de las dos: ZALMOR_PASSWORD, o se pregunta en la\n"
                     "                         terminal; la clave nunca va en la línea de órdenes\n"
                     "  --tls-ca ARCHIVO       certificado (PEM) de la autoridad que firmó el del servidor,\n"
                     "                         para un servidor con TLS (por omisión $ZALMOR_TLS_CA)\n"
                     "  --verbose              también las llamadas del servidor local a la salida de errores\n"
                     "\n"
                     "Las opciones con valor también se escriben --opción=valor.\n"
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

// One bit per command, so that a row of kOptions can name several: kPreview | kRun is 3, kAll is
// 7, and an & with the current command tells whether the option belongs to it.
enum : unsigned { kPreview = 1, kRun = 2, kReport = 4, kAll = kPreview | kRun | kReport };

// What the parser must know of an option before it looks at its meaning.
struct OptionSpec
{
    // Compared exactly, case included, and with its leading dashes.
    const char* name;
    // When true, the value comes after = or as the next argument; when false, a value given with =
    // is bad usage.
    bool takesValue;
    // Bits of the enum above. For a command without its bit, the option counts as unknown.
    unsigned commands;
};

// A new option needs a row here and a branch in Parse: with the row alone it would be accepted and
// have no effect. The order of rows also decides which of two equally near names is suggested.
const OptionSpec kOptions[] = {
    {"--server", true, kAll},
    {"--protocol", true, kAll},
    {"--user", true, kAll},
    {"--company", true, kAll},
    {"--password-stdin", false, kAll},
    {"--password-file", true, kAll},
    {"--tls-ca", true, kAll},
    {"--verbose", false, kAll},
    {"--help", false, kAll},
    {"--from", true, kPreview | kRun},
    {"--to", true, kPreview | kRun},
    {"--types", true, kPreview | kRun},
    {"--csv", false, kPreview},
    {"--header", true, kRun},
    {"--dir", true, kRun},
    {"--format", true, kRun},
    {"--sep", true, kRun},
    {"--report", true, kRun},
    {"--json", false, kRun},
    {"--reconnect-seconds", true, kRun},
    {"--session", true, kReport},
    {"--pdf", true, kReport},
    {"--text", false, kReport},
};

// Levenshtein distance: the fewest insertions, deletions and replacements of one character that
// turn a into b. A swap of two letters costs 2, so --form is at 2 from --from. One row of the
// table is kept and overwritten in place.
int editDistance(const QString& a, const QString& b)
{
    QList<int> row(b.size() + 1);
    // Row zero: reaching the first j characters of b from nothing takes j insertions.
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // The cell up and to the left, saved before row[0] is overwritten with the i deletions
        // that empty the first i characters of a.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            // At this point row[j] still belongs to the previous row while row[j - 1] is already
            // of this one. The old value is kept because it is the diagonal of the next column.
            const int above = row[j];
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1), diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known option of the command nearest to a mistyped one, when one is near enough
// (or begins with it); empty otherwise.
QString nearestOption(const QString& name, unsigned command)
{
    QString best;
    int bestDistance = 0;
    for (const OptionSpec& o : kOptions) {
        // Without this, the hint could name an option that this command would refuse in turn.
        if (!(o.commands & command))
            continue;
        const QString known = QLatin1String(o.name);
        int d = editDistance(name, known);
        // An abbreviation is far away by count alone: --reco lacks 13 letters of
        // --reconnect-seconds. The cap of 2 brings it within the limit below. Names of three
        // characters or fewer, such as --r, begin too many options to get it.
        if (known.startsWith(name) && name.size() > 3)
            d = qMin(d, 2);
        // The limit is a third of the typed length, but at least 2. The strict comparison keeps
        // the earlier row on a tie: for run, --form is at 2 from both --from and --format, and
        // --from is suggested.
        if (d <= qMax(2, int(name.size()) / 3) && (best.isEmpty() || d < bestDistance)) {
            best = known;
            bestDistance = d;
        }
    }
    return best;
}

// Gives the position of text in words, whatever case it was typed in; words must therefore be in
// lower case. Parse stores the position as it is for the format and the separator, so the order of
// words must follow the numbering in Options: "Comma" gives 2.
int choice(const QString& option, const QString& text, const QStringList& words)
{
    const int at = words.indexOf(text.toLower());
    if (at < 0)
        throw UsageError(
            QStringLiteral("Valor no válido «%1» en %2: se espera %3").arg(text, option, words.join(QLatin1Char('|'))));
    return at;
}

// verificar ARCHIVO [--control RUTA]: no session, so none of the session's options.
Options ParseVerify(const QStringList& argv, Options o)
{
    // Positions 0 and 1 hold the program and the command.
    for (int i = 2; i < argv.size(); ++i) {
        const QString& a = argv[i];
        // Help is answered on sight, so a missing ARCHIVO raises no error in that case.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = Command::Help;
            return o;
        }
        if (a == QLatin1String("--control") || a.startsWith(QLatin1String("--control="))) {
            // --control alone has 9 characters, so anything longer is the form with =, whose value
            // starts at 10: --control=x gives x.
            if (a.size() > 9)
                o.controlFile = a.mid(10);
            else if (i + 1 < argv.size())
                o.controlFile = argv[++i];
            else
                throw UsageError(QStringLiteral("Falta el valor de --control (vea itzor --help)"));
            // An empty controlFile means that none was given, so an empty value is refused here,
            // whichever way it was written.
            if (o.controlFile.isEmpty())
                throw UsageError(QStringLiteral("Falta el valor de --control (vea itzor --help)"));
        } else if (a.startsWith(QLatin1String("--"))) {
            throw UsageError(QStringLiteral("Opción desconocida «%1» para verificar (vea itzor --help)")
                                 .arg(a.section(QLatin1Char('='), 0, 0)));
        } else if (o.verifyFile.isEmpty()) {
            // Whatever does not begin with -- lands here, except -h, so a file name with a single
            // dash is accepted. A second one raises the error below.
            o.verifyFile = a;
        } else {
            throw UsageError(QStringLiteral("verificar compara un solo archivo (vea itzor --help)"));
        }
    }
    if (o.verifyFile.isEmpty())
        throw UsageError(QStringLiteral("Falta el ARCHIVO que verificar (vea itzor --help)"));
    return o;
}

} // namespace

// Expects the program's name at position 0, as main receives it. For the commands with a session,
// the checks that involve several options or an absent one come after the loop.
Options Parse(const QStringList& argv)
{
    Options o;
    if (argv.size() < 2)
        throw UsageError(QStringLiteral("Falta la orden: preview, run, report o verificar (vea itzor --help)"));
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
    else if (first == QLatin1String("verificar"))
        o.command = Command::Verify;
    else
        throw UsageError(
            QStringLiteral("Orden desconocida «%1»: se espera preview, run, report o verificar (vea itzor --help)")
                .arg(first));
    // These two return before the checks below, so they need neither a user nor any other option.
    if (o.command == Command::Help || o.command == Command::Version)
        return o;
    if (o.command == Command::Verify)
        return ParseVerify(argv, o);
    // Just three commands get this far, so what is neither preview nor run is report.
    const unsigned command = o.command == Command::Preview ? kPreview : o.command == Command::Run ? kRun : kReport;

    // The names seen so far. It lets the check at the end tell an option left out from one given
    // with an empty value.
    QStringList given;
    for (int i = 2; i < argv.size(); ++i) {
        const QString& a = argv[i];
        if (a == QLatin1String("-h")) {
            o.command = Command::Help;
            return o;
        }
        // --name=value as GNU tools take it. Only the name is ever repeated back: what
        // follows the sign may be a password typed in the wrong place.
        QString name = a;
        // Kept apart from an empty string: --header= gives an empty value, while --header alone
        // takes the next argument.
        std::optional<QString> inlineValue;
        const qsizetype sign = a.indexOf(QLatin1Char('='));
        // The first = splits, so --header=a=b gives a=b. Position 2 would leave no name between
        // the dashes and the sign.
        if (a.startsWith(QLatin1String("--")) && sign > 2) {
            name = a.left(sign);
            inlineValue = a.mid(sign + 1);
        }
        if (!name.startsWith(QLatin1String("--")))
            throw UsageError(
                QStringLiteral(
                    "Argumento inesperado en la posición %1: las opciones empiezan con -- (vea itzor --help)")
                    .arg(i));
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if ((s.commands & command) && name == QLatin1String(s.name))
                spec = &s;
        if (!spec) {
            const QString nearest = nearestOption(name, command);
            throw UsageError(
                QStringLiteral("Opción desconocida «%1» para %2%3 (vea itzor --help)")
                    .arg(name, first,
                         nearest.isEmpty() ? QString() : QStringLiteral("; ¿quiso decir %1?").arg(nearest)));
        }
        // Tested before the value and the required options, so help needs nothing else; an error
        // further left is still raised first.
        if (name == QLatin1String("--help")) {
            o.command = Command::Help;
            return o;
        }
        QString v;
        // The next argument is taken as it stands, even when it begins with --, and the increment
        // keeps the loop from reading it again as an option.
        if (spec->takesValue) {
            if (inlineValue)
                v = *inlineValue;
            else if (i + 1 < argv.size())
                v = argv[++i];
            else
                throw UsageError(QStringLiteral("Falta el valor de %1 (vea itzor --help)").arg(name));
        } else if (inlineValue) {
            throw UsageError(QStringLiteral("La opción %1 no lleva valor (vea itzor --help)").arg(name));
        }
        given << name;

        // A repeated option overwrites its earlier value, except --types, whose letters add up.
        if (name == QLatin1String("--server"))
            o.server = v;
        else if (name == QLatin1String("--protocol")) {
            // What the run's worker speaks: the classic server, or the bridge.
            const int at = choice(name, v, {QStringLiteral("dcom"), QStringLiteral("net")});
            // Stored in capitals, however it was typed, to match the default in Options.
            o.protocol = at == 0 ? QStringLiteral("DCOM") : QStringLiteral("NET");
        } else if (name == QLatin1String("--user"))
            o.user = v;
        else if (name == QLatin1String("--company")) {
            bool ok = false;
            o.company = v.toInt(&ok);
            if (!ok)
                throw UsageError(QStringLiteral("Empresa no válida «%1» en --company: se espera un número").arg(v));
        } else if (name == QLatin1String("--password-stdin"))
            o.password.fromStdin = true;
        else if (name == QLatin1String("--password-file"))
            o.password.file = v;
        else if (name == QLatin1String("--tls-ca"))
            o.tlsCa = v;
        else if (name == QLatin1String("--verbose"))
            o.verbose = true;
        else if (name == QLatin1String("--from"))
            o.from = v;
        else if (name == QLatin1String("--to"))
            o.to = v;
        else if (name == QLatin1String("--types")) {
            // Order, case and repeats make no difference: "sn" and "NNS" both set nomina and
            // segSocial. An empty value sets no flag and raises nothing here.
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
        } else if (name == QLatin1String("--csv"))
            o.csv = true;
        else if (name == QLatin1String("--header"))
            o.header = v;
        else if (name == QLatin1String("--dir"))
            o.dir = v;
        else if (name == QLatin1String("--format"))
            o.format = choice(name, v, {QStringLiteral("txt"), QStringLiteral("csv")});
        else if (name == QLatin1String("--sep"))
            o.separator = choice(
                name, v,
                {QStringLiteral("tab"), QStringLiteral("semicolon"), QStringLiteral("comma"), QStringLiteral("pipe")});
        else if (name == QLatin1String("--report"))
            o.reportFile = v;
        else if (name == QLatin1String("--json"))
            o.json = true;
        else if (name == QLatin1String("--reconnect-seconds")) {
            bool ok = false;
            o.reconnectSeconds = v.toInt(&ok);
            // Both ends are allowed: 0 is accepted, and so is 86400, a full day.
            if (!ok || o.reconnectSeconds < 0 || o.reconnectSeconds > 86400)
                throw UsageError(
                    QStringLiteral("Valor no válido «%1» en --reconnect-seconds: se esperan segundos, de 0 a 86400")
                        .arg(v));
        } else if (name == QLatin1String("--session")) {
            bool ok = false;
            o.session = v.toInt(&ok);
            if (!ok)
                throw UsageError(QStringLiteral("Sesión no válida «%1» en --session: se espera un número").arg(v));
            // Session 0 is also the initial value, so this flag is what shows that a number was
            // given.
            o.hasSession = true;
        } else if (name == QLatin1String("--pdf"))
            o.pdf = v;
        else if (name == QLatin1String("--text"))
            o.text = true;
    }
    if (o.password.fromStdin && !o.password.file.isEmpty())
        throw UsageError(QStringLiteral("--password-stdin y --password-file no van juntas"));
    // Blanks alone count as missing, but the name is kept as typed, with any blanks around it.
    if (o.user.trimmed().isEmpty())
        throw UsageError(QStringLiteral("Falta --user USUARIO"));
    // A required option left out is bad usage; one given empty gets the form's message.
    const std::pair<const char*, const char*> required[] = {
        {"--from", "FECHA"}, {"--to", "FECHA"}, {"--types", "NSAP"}, {"--header", "TEXTO"}, {"--dir", "CARPETA"}};
    // The commands that require each option come from its row in kOptions, so preview is not asked
    // for --header or --dir. A name added here must have a row there, since spec is used without a
    // test. --format and --sep are not listed and fall back to txt and tab.
    for (const auto& [option, what] : required) {
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (QLatin1String(s.name) == QLatin1String(option))
                spec = &s;
        if ((spec->commands & command) && !given.contains(QLatin1String(option)))
            throw UsageError(
                QStringLiteral("Falta %1 %2 (vea itzor --help)").arg(QLatin1String(option), QLatin1String(what)));
    }
    if (o.command == Command::Report) {
        if (!o.hasSession)
            throw UsageError(QStringLiteral("Falta --session N"));
        // True when both or neither are given: with neither, true == true; with both, false ==
        // false.
        if (o.pdf.isEmpty() == !o.text)
            throw UsageError(QStringLiteral("report necesita --pdf ARCHIVO o --text (una de las dos)"));
    }
    return o;
}

} // namespace cli
