// Demo data: three companies, their chart of accounts, one month of payroll
// accounting for 300 employees (every document balanced), the program row and the
// Colombian territorial division. Writing it again replaces the demo month.
#include "server/db/Database.h"
#include "server/db/Schema.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include <QFile>
#include <QSqlQuery>
#include <cmath>

namespace server {

namespace {

// One row drives all that seedCompany and seedMonth write for a company. The code is the key of
// its rows and also picks its logo resource, so a new row here needs a matching logo or the whole
// load fails.
struct Company
{
    qint16 code;
    const char* name;
    const char* nit;
    // Stored as COD_EMSE, one of the company columns that the movement query groups by.
    qint16 emse;
    const char* initials;
    // How many times seedMonth calls seedEmployee for this company.
    int employees;
};

// The order and the employee counts matter: the generator and the employee number run on from one
// company to the next. The numbers are 0 to 149, 150 to 249 and 250 to 299, so changing the first
// count changes the people and amounts of the companies after it.
const Company kCompanies[] = {
    {1, "Comercializadora Andina S.A.S.", "900123456-1", 101, "CANDINA", 150},
    {2, "Servicios Integrales del Caribe Ltda.", "800987654-3", 102, "SICARIBE", 100},
    {3, "Industrias del Valle S.A.", "890301234-5", 103, "INDVALLE", 50},
};

// An employee belongs to one area, drawn in seedEmployee. The area gives the cost centre and name
// of every line, and the first four digits of the expense accounts. Two areas may share a prefix,
// as ADMINISTRACION and LOGISTICA do.
struct Area
{
    qint16 costCentre;
    const char* name;
    const char* prefix; // expense accounts of the area
};
const Area kAreas[] = {
    {1, "ADMINISTRACION", "5105"},
    {2, "VENTAS", "5205"},
    {3, "PRODUCCION", "7205"},
    {4, "LOGISTICA", "5105"},
};

// The last two digits of an expense account: prefix "5105" and suffix "06" make account 510506.
// seedEmployee writes the same suffixes as literals, so one used there must also be listed here,
// or its lines would post to an account that the seeded chart lacks.
struct Expense
{
    const char* suffix;
    const char* name;
};
const Expense kExpenses[] = {
    {"06", "SUELDOS"},
    {"27", "AUXILIO DE TRANSPORTE"},
    {"30", "CESANTIAS"},
    {"33", "INTERESES SOBRE CESANTIAS"},
    {"36", "PRIMA DE SERVICIOS"},
    {"39", "VACACIONES"},
    {"68", "APORTES A ARL"},
    {"69", "APORTES A EPS"},
    {"70", "APORTES A FONDOS DE PENSIONES"},
    {"72", "APORTES CAJAS DE COMPENSACION"},
    {"75", "APORTES ICBF"},
    {"78", "APORTES SENA"},
};

// Complete six-digit accounts for the credit side. They don't depend on the area, so each company
// gets them once. As with the expense suffixes, seedEmployee repeats these codes as literals and
// the two must agree.
struct Liability
{
    const char* account;
    const char* name;
};
const Liability kLiabilities[] = {
    {"250505", "SALARIOS POR PAGAR"},
    {"237005", "APORTES A EPS"},
    {"237006", "APORTES A ARL"},
    {"237010", "APORTES PARAFISCALES"},
    {"238030", "FONDOS DE PENSIONES"},
    {"261005", "CESANTIAS CONSOLIDADAS"},
    {"261010", "INTERESES SOBRE CESANTIAS"},
    {"261015", "VACACIONES CONSOLIDADAS"},
    {"261020", "PRIMA DE SERVICIOS"},
};

// The number of entries is the modulus of the draw in seedEmployee, so adding or removing a name
// changes which one a given draw picks.
const char* const kFirstNames[] = {"JUAN",  "MARIA",   "CARLOS", "ANA",     "LUIS",   "SOFIA",   "ANDRES",
                                   "LAURA", "JORGE",   "PAULA",  "DIEGO",   "CAMILA", "PEDRO",   "VALENTINA",
                                   "JOSE",  "DANIELA", "MIGUEL", "NATALIA", "FELIPE", "CATALINA"};
// Some entries are not plain ASCII, so they must be read with fromUtf8. Reading them as Latin-1
// would turn one accented letter into two characters.
const char* const kSurnames[] = {"GARCIA",  "RODRIGUEZ", "MARTINEZ", "LOPEZ", "GONZALEZ", "HERNANDEZ", "PEREZ",
                                 "SANCHEZ", "RAMIREZ",   "TORRES",   "DIAZ",  "MUÑOZ",    "ROJAS",     "MORENO",
                                 "JIMENEZ", "CASTRO",    "VARGAS",   "GOMEZ", "OSPINA",   "CARDENAS",  "ÁLVAREZ"};

// Indexed with kDemoMonth - 1, so the month constant must stay between 1 and 12.
const char* const kMonths[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                               "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};

// Third parties of the contributions.
const char* const kNitEps = "800088702";
const char* const kNitPension = "800224808";
const char* const kNitArl = "860011153";
const char* const kNitCaja = "860007336";
const char* const kNitIcbf = "899999239";
const char* const kNitSena = "899999034";
const char* const kNitCesantias = "800227940";

// Countries, with the code 0 row that the client's filters hide.
struct Country
{
    int code;
    const char* name;
    const char* abbr;
    int dial;
    int currency;
};
// Code 170 is also written as a literal in the company and territory inserts, so it has to stay in
// this table for those rows to point to a listed country.
const Country kCountries[] = {{0, "SIN PAIS", "NA", 0, 0},         {170, "COLOMBIA", "CO", 57, 1},
                              {218, "ECUADOR", "EC", 593, 2},      {591, "PANAMA", "PA", 507, 2},
                              {604, "PERU", "PE", 51, 3},          {724, "ESPAÑA", "ES", 34, 4},
                              {840, "ESTADOS UNIDOS", "US", 1, 2}, {862, "VENEZUELA", "VE", 58, 5}};

// Three levels share this one shape, and the zeros tell them apart: {5, 0, 0} is a department, {5,
// 1, 0} a municipality in it and {5, 1, 14} a locality of that municipality. The territory queries
// select on the same zeros.
struct Place
{
    int dpto, mpio, loca;
    const char* name;
};
// A row's parents are listed too: the localities of 11, 5 and 76 hang from municipality 1 of each,
// which has its own row. The 0, 0, 0 row counts as a department, since its municipality code is 0.
const Place kPlaces[] = {
    {0, 0, 0, "SIN DEPARTAMENTO"},
    {5, 0, 0, "ANTIOQUIA"},
    {8, 0, 0, "ATLÁNTICO"},
    {11, 0, 0, "BOGOTÁ, D.C."},
    {13, 0, 0, "BOLÍVAR"},
    {15, 0, 0, "BOYACÁ"},
    {17, 0, 0, "CALDAS"},
    {18, 0, 0, "CAQUETÁ"},
    {19, 0, 0, "CAUCA"},
    {20, 0, 0, "CESAR"},
    {23, 0, 0, "CÓRDOBA"},
    {25, 0, 0, "CUNDINAMARCA"},
    {27, 0, 0, "CHOCÓ"},
    {41, 0, 0, "HUILA"},
    {44, 0, 0, "LA GUAJIRA"},
    {47, 0, 0, "MAGDALENA"},
    {50, 0, 0, "META"},
    {52, 0, 0, "NARIÑO"},
    {54, 0, 0, "NORTE DE SANTANDER"},
    {63, 0, 0, "QUINDÍO"},
    {66, 0, 0, "RISARALDA"},
    {68, 0, 0, "SANTANDER"},
    {70, 0, 0, "SUCRE"},
    {73, 0, 0, "TOLIMA"},
    {76, 0, 0, "VALLE DEL CAUCA"},
    {81, 0, 0, "ARAUCA"},
    {85, 0, 0, "CASANARE"},
    {86, 0, 0, "PUTUMAYO"},
    {88, 0, 0, "SAN ANDRÉS"},
    {91, 0, 0, "AMAZONAS"},
    {94, 0, 0, "GUAINÍA"},
    {95, 0, 0, "GUAVIARE"},
    {97, 0, 0, "VAUPÉS"},
    {99, 0, 0, "VICHADA"},
    {5, 1, 0, "MEDELLÍN"},
    {5, 88, 0, "BELLO"},
    {5, 266, 0, "ENVIGADO"},
    {5, 360, 0, "ITAGÜÍ"},
    {8, 1, 0, "BARRANQUILLA"},
    {8, 758, 0, "SOLEDAD"},
    {11, 1, 0, "BOGOTÁ, D.C."},
    {13, 1, 0, "CARTAGENA DE INDIAS"},
    {15, 1, 0, "TUNJA"},
    {17, 1, 0, "MANIZALES"},
    {18, 1, 0, "FLORENCIA"},
    {19, 1, 0, "POPAYÁN"},
    {20, 1, 0, "VALLEDUPAR"},
    {23, 1, 0, "MONTERÍA"},
    {25, 754, 0, "SOACHA"},
    {25, 899, 0, "ZIPAQUIRÁ"},
    {27, 1, 0, "QUIBDÓ"},
    {41, 1, 0, "NEIVA"},
    {44, 1, 0, "RIOHACHA"},
    {47, 1, 0, "SANTA MARTA"},
    {50, 1, 0, "VILLAVICENCIO"},
    {52, 1, 0, "PASTO"},
    {54, 1, 0, "CÚCUTA"},
    {63, 1, 0, "ARMENIA"},
    {66, 1, 0, "PEREIRA"},
    {68, 1, 0, "BUCARAMANGA"},
    {70, 1, 0, "SINCELEJO"},
    {73, 1, 0, "IBAGUÉ"},
    {76, 1, 0, "CALI"},
    {76, 109, 0, "BUENAVENTURA"},
    {76, 520, 0, "PALMIRA"},
    {81, 1, 0, "ARAUCA"},
    {85, 1, 0, "YOPAL"},
    {86, 1, 0, "MOCOA"},
    {88, 1, 0, "SAN ANDRÉS"},
    {91, 1, 0, "LETICIA"},
    {94, 1, 0, "INÍRIDA"},
    {95, 1, 0, "SAN JOSÉ DEL GUAVIARE"},
    {97, 1, 0, "MITÚ"},
    {99, 1, 0, "PUERTO CARREÑO"},
    {11, 1, 1, "USAQUÉN"},
    {11, 1, 2, "CHAPINERO"},
    {11, 1, 3, "SANTA FE"},
    {11, 1, 4, "SAN CRISTÓBAL"},
    {11, 1, 5, "USME"},
    {11, 1, 11, "SUBA"},
    {5, 1, 1, "POPULAR"},
    {5, 1, 10, "LA CANDELARIA"},
    {5, 1, 14, "EL POBLADO"},
    {76, 1, 2, "COMUNA 2"},
};

// The demo company's logo, a small PNG kept with the server's resources.
QByteArray logoPng(qint16 company)
{
    // The ":/" path is read from the resources built into the program, not from disk. If it can't
    // be opened the exception leaves seedCompany and rolls back the whole load.
    QFile f(QStringLiteral(":/server/demo/logo-%1.png").arg(company));
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("Falta el logotipo de demostración de la empresa %1").arg(company));
    return f.readAll();
}

// A small deterministic generator, so the demo month is the same on every database.
struct Lcg
{
    // The only state of the sequence. It must be passed by reference, as a copy would repeat the
    // same draws for the next employee.
    quint32 state;
    quint32 next()
    {
        // The arithmetic is unsigned 32-bit, so overflow wraps modulo 2^32 by definition.
        state = state * 1664525u + 1013904223u;
        // With a power-of-two modulus the low bits repeat after short cycles, and callers reduce
        // the result with %, which leans on those bits. Dropping eight of them leaves a value from
        // 0 to 16777215.
        return state >> 8;
    }
};

double pesos(double v)
{
    // Whole amounts keep the sums exact in a double, which the balance of the documents rests on.
    // For a salary of 1301000 the ARL rate gives 6791.22, stored as 6791.
    return std::round(v);
}

// The demo month: its first and last day and how its texts name it.
struct DemoMonth
{
    // Both are midnights, so last is the start of the final day, not its end; seedMonth adds the
    // rest of that day when it deletes.
    rtl::TDateTime first = 0, last = 0;
    QString period;    // "YYYYMM", in the document numbers
    QString monthText; // "ENERO 2024", in the remarks
    QVariant stamp;    // every document's date: the month's last day
};

DemoMonth demoMonth()
{
    DemoMonth m;
    m.first = rtl::EncodeDate(kDemoYear, kDemoMonth, 1);
    m.last = rtl::EncodeDate(kDemoYear, kDemoMonth, rtl::DaysInMonth(kDemoYear, kDemoMonth));
    // The month is padded to two digits, so January 2024 gives "202401" and not "20241".
    m.period = QStringLiteral("%1%2").arg(kDemoYear).arg(kDemoMonth, 2, 10, QLatin1Char('0'));
    m.monthText = QStringLiteral("%1 %2").arg(QString::fromUtf8(kMonths[kDemoMonth - 1])).arg(kDemoYear);
    // Converted once here, then bound unchanged to every movement line and to the country rows.
    m.stamp = Database::dateValue(m.last);
    return m;
}

void seedProgramAndPlaces(Database& db, const DemoMonth& month)
{
    // One query object serves three statements in turn; each new prepare discards the one before,
    // so the loops must stay next to their own prepare.
    QSqlQuery q = db.query();
    Database::exec(q,
                   QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES (:P, :N) ON CONFLICT DO NOTHING"),
                   {{"P", QStringLiteral("ZNmItzor")}, {"N", QStringLiteral("Interfaz TZOR")}});
    // Rows already present are skipped, not updated. After a change in kCountries or kPlaces, a
    // database that was seeded before keeps its old values for the same key.
    q.prepare(QStringLiteral("INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, "
                             "act_hora, act_esta) VALUES (:C, :N, :A, :I, :M, :U, :H, :E) ON CONFLICT DO NOTHING"));
    for (const Country& c : kCountries) {
        q.bindValue(QStringLiteral(":C"), c.code);
        q.bindValue(QStringLiteral(":N"), QString::fromUtf8(c.name));
        q.bindValue(QStringLiteral(":A"), QString::fromUtf8(c.abbr));
        q.bindValue(QStringLiteral(":I"), c.dial);
        q.bindValue(QStringLiteral(":M"), c.currency);
        q.bindValue(QStringLiteral(":U"), QStringLiteral("SISTEMA"));
        // The demo date and not the current time, so the row does not depend on when the seed
        // runs.
        q.bindValue(QStringLiteral(":H"), month.stamp);
        q.bindValue(QStringLiteral(":E"), QStringLiteral("A"));
        Database::execPrepared(q);
    }
    // All three levels go into one table, and nom_mpio holds the name of a department or a
    // locality as well as that of a municipality.
    q.prepare(QStringLiteral("INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio) "
                             "VALUES (170, :D, :M, :L, :N) ON CONFLICT DO NOTHING"));
    for (const Place& p : kPlaces) {
        q.bindValue(QStringLiteral(":D"), p.dpto);
        q.bindValue(QStringLiteral(":M"), p.mpio);
        q.bindValue(QStringLiteral(":L"), p.loca);
        q.bindValue(QStringLiteral(":N"), QString::fromUtf8(p.name));
        Database::execPrepared(q);
    }
}

// The company row and its chart of accounts.
void seedCompany(Database& db, const Company& c)
{
    QSqlQuery company = db.query();
    // An existing company row is left as it is, logo included; only the movements are replaced on
    // a second run.
    company.prepare(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, COD_EMSE, "
                                   "INI_EMPR, BMP_REPO) VALUES (:C, :N, :T, 170, :S, :I, :B) ON CONFLICT DO NOTHING"));
    company.bindValue(QStringLiteral(":C"), int(c.code));
    company.bindValue(QStringLiteral(":N"), QString::fromUtf8(c.name));
    company.bindValue(QStringLiteral(":T"), QString::fromUtf8(c.nit));
    company.bindValue(QStringLiteral(":S"), int(c.emse));
    company.bindValue(QStringLiteral(":I"), QString::fromUtf8(c.initials));
    // The logo is read before the insert is tried, so its resource is needed even when the company
    // already exists.
    company.bindValue(QStringLiteral(":B"), logoPng(c.code));
    Database::execPrepared(company);

    QSqlQuery account = db.query();
    // COD_CONT is fixed at 1 here and in the movement insert; the two literals must agree for a
    // line to match its account.
    account.prepare(QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, NOM_CUEN) "
                                   "VALUES (:C, 1, :A, :N) ON CONFLICT DO NOTHING"));
    const auto add = [&](const QString& code, const QString& name) {
        account.bindValue(QStringLiteral(":C"), int(c.code));
        account.bindValue(QStringLiteral(":A"), code);
        account.bindValue(QStringLiteral(":N"), name);
        Database::execPrepared(account);
    };
    // The four areas give three distinct prefixes, because 5105 occurs twice. That makes 3 x 12
    // expense accounts plus 9 liabilities, 45 for each company.
    QStringList prefixes;
    for (const Area& a : kAreas)
        if (!prefixes.contains(QLatin1String(a.prefix)))
            prefixes << QString::fromLatin1(a.prefix);
    for (const QString& prefix : std::as_const(prefixes)) {
        // An account shared by two areas can have only one name, so the lines of LOGISTICA post to
        // accounts named ADMON. A prefix other than the first two takes the last name; a new one
        // needs its own case.
        const char* area = prefix == QLatin1String("5105")   ? "ADMON"
                           : prefix == QLatin1String("5205") ? "VENTAS"
                                                             : "PRODUCCION";
        for (const Expense& e : kExpenses)
            add(prefix + QLatin1String(e.suffix),
                QStringLiteral("%1 %2").arg(QLatin1String(e.name), QLatin1String(area)));
    }
    for (const Liability& l : kLiabilities)
        add(QString::fromLatin1(l.account), QString::fromLatin1(l.name));
}

// Writes the month's movement lines of one company, one prepared statement for all.
class MovementLines
{
public:
    // The month is kept by reference, so it must outlive this object; seedDemoData holds it for
    // the whole load.
    MovementLines(Database& db, const DemoMonth& month) : m_month(month), m_move(db.query())
    {
        // Unlike the other inserts this one has no conflict clause, so the month's old lines must
        // be deleted before the first call of line.
        m_move.prepare(QStringLiteral(
            "INSERT INTO NM_NCMOV (COD_EMPR, FEC_PROC, NRO_DOCU, COD_CLAV, COD_CONT, COD_CUEN, COD_CCOS, CAM_ADI1, "
            "COD_CONC, TIP_CONT, NAT_TRAN, OBS_ERVA, COD_TREL, VAL_TRAN, CCO_RELA) "
            "VALUES (:C, :F, :D, :K, 1, :A, :O, '', :N, :T, :R, :B, :E, :V, :X)"));
    }
    // A line of value 0 is not written.
    void line(const Company& c, const Area& area, const char* doc, const char* key, qint16 conceptCode,
              const char* type, const char* nature, const QString& accountCode, const QString& third,
              const QString& remark, double value)
    {
        // This happens with the transport allowance of higher salaries. Leaving out a zero does
        // not disturb the document's balance.
        if (value == 0)
            return;
        m_move.bindValue(QStringLiteral(":C"), int(c.code));
        m_move.bindValue(QStringLiteral(":F"), m_month.stamp);
        // For example "NOM-202401". The number has no employee in it, so the lines of all the
        // company's employees fall into the same four documents: NOM, SSO, PAR and PRO.
        m_move.bindValue(QStringLiteral(":D"), QStringLiteral("%1-%2").arg(QLatin1String(doc), m_month.period));
        m_move.bindValue(QStringLiteral(":K"), QString::fromLatin1(key));
        m_move.bindValue(QStringLiteral(":A"), accountCode);
        m_move.bindValue(QStringLiteral(":O"), int(area.costCentre));
        m_move.bindValue(QStringLiteral(":N"), int(conceptCode));
        m_move.bindValue(QStringLiteral(":T"), QString::fromLatin1(type));
        m_move.bindValue(QStringLiteral(":R"), QString::fromLatin1(nature));
        m_move.bindValue(QStringLiteral(":B"), remark);
        m_move.bindValue(QStringLiteral(":E"), third);
        m_move.bindValue(QStringLiteral(":V"), value);
        // The area's name is stored beside its cost centre code, so it is repeated on each line.
        m_move.bindValue(QStringLiteral(":X"), QString::fromLatin1(area.name));
        Database::execPrepared(m_move);
    }

private:
    const DemoMonth& m_month;
    QSqlQuery m_move;
};

// One employee's month: payroll, social security, parafiscal contributions and provisions,
// every document balanced.
void seedEmployee(MovementLines& moves, const Company& c, const DemoMonth& month, Lcg& rnd, int employeeNo)
{
    const QString& monthText = month.monthText;
    // The random part stays below 7000 and the step is 7919, so ids rise with the employee number
    // and can't collide. Number 0 lies in 1010000000 to 1010006999 and number 1 starts at
    // 1010007919. This is the first of six draws per employee; one more or less would shift those
    // of everybody after.
    const QString id = QString::number(1010000000LL + qint64(employeeNo) * 7919 + (rnd.next() % 7000));
    const QString name = QStringLiteral("%1 %2 %3")
                             .arg(QString::fromUtf8(kFirstNames[rnd.next() % std::size(kFirstNames)]),
                                  QString::fromUtf8(kSurnames[rnd.next() % std::size(kSurnames)]),
                                  QString::fromUtf8(kSurnames[rnd.next() % std::size(kSurnames)]));
    const Area& area = kAreas[rnd.next() % std::size(kAreas)];
    // From 1300000 to 7999000 in steps of 1000, as the largest remainder is 6699.
    const double salary = pesos(1300000 + (rnd.next() % 6700) * 1000.0);
    // The limit is inclusive: a salary of 2600000 still gets the allowance and 2601000 does not.
    const double transport = salary <= 2600000 ? 162000.0 : 0.0;

    const QString exp = QString::fromLatin1(area.prefix);
    const QString remark = QStringLiteral("NOMINA %1 - %2").arg(monthText, name);

    // Payroll: salary and transport against the net pay and the employee's contributions.
    const double health = pesos(salary * 0.04);
    const double pension = pesos(salary * 0.04);
    // Debits go to the employee's id and the area's expense account. Withheld contributions are
    // credited to the fund's number, while the net pay is owed to the employee.
    moves.line(c, area, "NOM", "SUELDO", 1, "N", "D", exp + "06", id, remark, salary);
    moves.line(c, area, "NOM", "AUXTRA", 2, "N", "D", exp + "27", id, remark, transport);
    moves.line(c, area, "NOM", "SALUD", 101, "N", "C", "237005", QLatin1String(kNitEps), remark, health);
    moves.line(c, area, "NOM", "PENSION", 102, "N", "C", "238030", QLatin1String(kNitPension), remark, pension);
    // The net is taken from the amounts already rounded, so nothing is left over. With a salary of
    // 2000000 the debits are 2000000 + 162000, and the credits 80000 + 80000 + 2002000, both
    // 2162000.
    moves.line(c, area, "NOM", "NETO", 199, "N", "C", "250505", id, remark, salary + transport - health - pension);

    // Social security paid by the company.
    const QString ss = QStringLiteral("SEGURIDAD SOCIAL %1 - %2").arg(monthText, name);
    // The company's own share, on top of what was withheld above. A salary of 2000000 gives
    // 170000, 240000 and 10440.
    const double eps = pesos(salary * 0.085), afp = pesos(salary * 0.12), arl = pesos(salary * 0.00522);
    // From here on each concept is a debit and a credit of the same variable, so every pair
    // balances by itself whatever the rounding.
    moves.line(c, area, "SSO", "EPS", 201, "S", "D", exp + "69", id, ss, eps);
    // The same account and third party as the employee's part in payroll; the document and the
    // concept code, 201 against 101, keep the two apart.
    moves.line(c, area, "SSO", "EPS", 201, "S", "C", "237005", QLatin1String(kNitEps), ss, eps);
    moves.line(c, area, "SSO", "AFP", 202, "S", "D", exp + "70", id, ss, afp);
    moves.line(c, area, "SSO", "AFP", 202, "S", "C", "238030", QLatin1String(kNitPension), ss, afp);
    moves.line(c, area, "SSO", "ARL", 203, "S", "D", exp + "68", id, ss, arl);
    moves.line(c, area, "SSO", "ARL", 203, "S", "C", "237006", QLatin1String(kNitArl), ss, arl);

    // Parafiscal contributions.
    const QString pa = QStringLiteral("PARAFISCALES %1 - %2").arg(monthText, name);
    const double ccf = pesos(salary * 0.04), icbf = pesos(salary * 0.03), sena = pesos(salary * 0.02);
    // The three credits share account 237010 and are told apart by concept and third party.
    moves.line(c, area, "PAR", "CCF", 301, "A", "D", exp + "72", id, pa, ccf);
    moves.line(c, area, "PAR", "CCF", 301, "A", "C", "237010", QLatin1String(kNitCaja), pa, ccf);
    moves.line(c, area, "PAR", "ICBF", 302, "A", "D", exp + "75", id, pa, icbf);
    moves.line(c, area, "PAR", "ICBF", 302, "A", "C", "237010", QLatin1String(kNitIcbf), pa, icbf);
    moves.line(c, area, "PAR", "SENA", 303, "A", "D", exp + "78", id, pa, sena);
    moves.line(c, area, "PAR", "SENA", 303, "A", "C", "237010", QLatin1String(kNitSena), pa, sena);

    // Provisions for social benefits.
    const QString pr = QStringLiteral("PROVISIONES %1 - %2").arg(monthText, name);
    // The transport allowance counts in this base and in that of the prima, but not in the
    // vacations. Salary 2000000 gives 2162000 x 0.0833 = 180094.6, so 180095.
    const double ces = pesos((salary + transport) * 0.0833);
    // Taken from the rounded provision, not from the salary: 1% of 180095 is 1800.95, so 1801.
    const double intc = pesos(ces * 0.01);
    const double prima = pesos((salary + transport) * 0.0833);
    const double vac = pesos(salary * 0.0417);
    moves.line(c, area, "PRO", "CESANT", 401, "P", "D", exp + "30", id, pr, ces);
    // The only provision credited to a fund; the other three stay under the employee's id.
    moves.line(c, area, "PRO", "CESANT", 401, "P", "C", "261005", QLatin1String(kNitCesantias), pr, ces);
    moves.line(c, area, "PRO", "INTCES", 402, "P", "D", exp + "33", id, pr, intc);
    moves.line(c, area, "PRO", "INTCES", 402, "P", "C", "261010", id, pr, intc);
    moves.line(c, area, "PRO", "PRIMA", 403, "P", "D", exp + "36", id, pr, prima);
    moves.line(c, area, "PRO", "PRIMA", 403, "P", "C", "261020", id, pr, prima);
    moves.line(c, area, "PRO", "VACAC", 404, "P", "D", exp + "39", id, pr, vac);
    moves.line(c, area, "PRO", "VACAC", 404, "P", "C", "261015", id, pr, vac);
}

// Replaces the company's demo month.
void seedMonth(Database& db, const Company& c, const DemoMonth& month, Lcg& rnd, int& employeeNo)
{
    QSqlQuery clear = db.query();
    // The delete goes by company and date, not by document, so lines of that month which came from
    // elsewhere go too.
    clear.prepare(QStringLiteral("DELETE FROM NM_NCMOV WHERE COD_EMPR = :C AND FEC_PROC BETWEEN :F AND :L"));
    clear.bindValue(QStringLiteral(":C"), int(c.code));
    clear.bindValue(QStringLiteral(":F"), Database::dateValue(month.first));
    // Adding 0.99999 of a day reaches 23:59:59, so a line with a time on the last day is also
    // deleted.
    clear.bindValue(QStringLiteral(":L"), Database::dateValue(month.last + 0.99999));
    Database::execPrepared(clear);
    MovementLines moves(db, month);
    // The employee number is the caller's own counter and is not reset here, which keeps ids
    // distinct across companies.
    for (int i = 0; i < c.employees; ++i, ++employeeNo)
        seedEmployee(moves, c, month, rnd, employeeNo);
}

} // namespace

void seedDemoData(Database& db)
{
    const DemoMonth month = demoMonth();
    QSqlDatabase conn = db.connection();
    // This check stands before the try because there is nothing to roll back yet.
    if (!conn.transaction())
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la transacción de los datos de demostración"));
    try {
        seedProgramAndPlaces(db, month);
        // Created once, outside the loop. With a new generator for each company, all of them would
        // start with the same draws.
        Lcg rnd{20240131u};
        int employeeNo = 0;
        for (const Company& c : kCompanies) {
            // The company and its accounts go in before the movements that refer to them.
            seedCompany(db, c);
            seedMonth(db, c, month, rnd, employeeNo);
        }
        // A failed commit is thrown inside the try, so it takes the same rollback path as a failed
        // insert.
        if (!conn.commit())
            throw rtl::Exception(QStringLiteral("No se pudieron guardar los datos de demostración"));
    } catch (const rtl::Exception& e) {
        // Undoes the program, country and company rows along with the movements. The cause's text
        // is kept inside the new message.
        conn.rollback();
        throw rtl::Exception(QStringLiteral("Error al cargar los datos de demostración: %1").arg(e.message()));
    }
}

} // namespace server
