// The connection against a real server on each transport: login, calls, providers, the
// session token, large messages, variants of every kind, and the failures of the call
// itself.
#include "data/ClientDataSet.h"
#include "remote/DCOMConnection.h"
#include "tests/common/TestSupport.h"
#include "rtl/Exceptions.h"
#include "server/service/Wiring.h"
#include "server/auth/Backend.h"
#include "server/service/EmbeddedServer.h"
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

using remote::EOleException;
using remote::TDCOMConnection;
using rtl::Variant;
using rtl::VarType;

// Lets the tables of this file carry a variant as a column.
Q_DECLARE_METATYPE(rtl::Variant)

namespace {

const QString kEcoProgId = QStringLiteral("Prueba.Eco");
const QString kUser = QStringLiteral("prueba");
const QString kPassword = QStringLiteral("clave ñandú 1");

// Builds the single array argument of ProgramLogin. The server reads it by position, so the order
// must be kept: user second, password third, company fifth. Only those three vary between the
// tests.
Variant loginRequest(const QString& user, const QString& password, qint32 company)
{
    return Variant(QList<Variant>{Variant("ALIAS"), Variant(user), Variant(password), Variant("U"), Variant(company),
                                  Variant("ZNmItzor"), Variant("127.0.0.1"), Variant("DCOM"), Variant("N")});
}

} // namespace

// Two hosts, one on TCP and one on a Unix socket, share one registry, one backend and one log; the
// in-process transport is served by the TCP host. initTestCase() adds small methods and providers
// under a test ProgID that echo, count or fail on purpose, and the tests call them through real
// client connections. A connection opens by itself at its first call, so many tests only set the
// computer and the ProgID.
class TstConnection : public QObject
{
    Q_OBJECT

private:
    // Holds the database, the Unix socket and the test certificate. Declared first so that the
    // directory is removed last, after the hosts and the backend that use it.
    QTemporaryDir m_dir;
    std::shared_ptr<server::Backend> m_backend;
    std::unique_ptr<server::ServerHost> m_tcp;
    std::unique_ptr<server::ServerHost> m_unix;
    std::unique_ptr<TDCOMConnection> m_loggedIn; // shared by the rows of a table, opened on first use
    QStringList m_log;
    // Guards m_log, which the hosts' sink appends to while the test thread clears and reads it.
    std::mutex m_logMutex;

    // Gives the computer name that selects a transport. Any name other than tcp or unix gives
    // "local", the in-process channel.
    QString address(const QString& transport) const
    {
        if (transport == QLatin1String("tcp"))
            return m_tcp->listenAddress();
        if (transport == QLatin1String("unix"))
            return m_unix->listenAddress();
        return QStringLiteral("local");
    }

    void openClassic(TDCOMConnection& c, const QString& computer)
    {
        c.setComputerName(computer);
        c.setServerName(server::kClassicProgId);
        c.Open();
    }

    // The connection the rows of a table share, logged in on first use.
    TDCOMConnection& loggedIn()
    {
        if (!m_loggedIn) {
            m_loggedIn = std::make_unique<TDCOMConnection>();
            m_loggedIn->setComputerName(m_tcp->listenAddress());
            m_loggedIn->setServerName(kEcoProgId);
            if (login(*m_loggedIn) != 0)
                qFatal("la conexión de prueba no inició sesión");
        }
        return *m_loggedIn;
    }

    // Returns the number the server answers: 0 when the login is accepted, another value when it
    // is refused. A refusal is an ordinary result with a text, not an exception; the text goes to
    // error when the caller passes one.
    qint32 login(TDCOMConnection& c, const QString& user = kUser, const QString& password = kPassword,
                 qint32 company = 1, QString* error = nullptr)
    {
        // The answer travels by reference and starts as an empty array, which the server replaces.
        Variant answer = Variant(QList<Variant>{});
        QString text;
        const Variant r = c.AppServer().Call(QStringLiteral("ProgramLogin"), loginRequest(user, password, company),
                                             answer, text);
        if (error)
            *error = text;
        return r.toInt32();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_backend = server::Backend::open(QStringLiteral("sqlite:") + m_dir.filePath("zalmor.db"),
                                          m_dir.filePath("servidor"));
        m_backend->initSchema();
        m_backend->seedDemo();
        m_backend->addUser(kUser, kPassword, {1, 2}, false, QStringLiteral("U"));

        auto registry = std::make_shared<server::Registry>();
        // Has to run before ProgramLogin is borrowed below, because that step looks the method up
        // among those registered here.
        server::registerAll(*m_backend, *registry);
        // Echo: the result is the first argument, and every later argument by reference
        // becomes a copy of it.
        registry->addMethod(
            kEcoProgId, QStringLiteral("Eco"),
            [](server::CallContext&, QList<Variant>& args) {
                for (int i = 1; i < args.size(); ++i)
                    args[i] = args[0];
                return args.isEmpty() ? Variant() : args[0];
            },
            false);
        // The number of arguments picks the failure: none gives a call error with its own status,
        // two a runtime library error, and any other number a standard exception.
        // callErrors_data() lists one row for each.
        registry->addMethod(
            kEcoProgId, QStringLiteral("Falla"),
            [](server::CallContext&, QList<Variant>& args) -> Variant {
                if (args.isEmpty())
                    throw server::CallError(server::CallError::PermissionDenied,
                                            QStringLiteral("Acceso negado a la prueba"));
                if (args.size() == 2)
                    throw rtl::EGeneralError(QStringLiteral("La prueba falló en la base de datos"));
                throw std::runtime_error("fallo interno de prueba");
            },
            false);
        // Counts the calls of one connection in its server-side state.
        registry->addMethod(
            kEcoProgId, QStringLiteral("Contador"),
            [](server::CallContext& ctx, QList<Variant>&) {
                // Calls of one connection may run on different server threads, so the counter is
                // raised under the connection's mutex. The first call returns 1.
                std::lock_guard lock(ctx.connection->mutex);
                return Variant(qint32(++*ctx.connection->slot<int>("contador")));
            },
            false);
        // The classic login under the test ProgID, so its connections get sessions too.
        registry->addMethod(kEcoProgId, QStringLiteral("ProgramLogin"),
                            registry->method(server::kClassicProgId, QStringLiteral("ProgramLogin"))->fn, false);
        // Returns the number of the session the server found for the call, which shows whose token
        // arrived.
        registry->addMethod(kEcoProgId, QStringLiteral("Sesion"),
                            [](server::CallContext& ctx, QList<Variant>&) { return Variant(ctx.session->sessionId); });
        registry->addProvider(
            kEcoProgId, QStringLiteral("DtsEco"),
            [](server::CallContext&, const QString& command, const QList<data::ProviderParam>& params) {
                data::ProviderResult r;
                r.fields = {{QStringLiteral("TEXTO"), QStringLiteral("memo"), 0},
                            {QStringLiteral("VALOR"), QStringLiteral("currency"), 0}};
                // One row per parameter: a text made of command, name and type joined by slashes,
                // and then the value untouched. The value need not match the declared currency
                // type, so providerRoundTrip() can send each kind of variant through it.
                for (const data::ProviderParam& p : params)
                    r.rows.append(
                        {Variant(command + QLatin1Char('/') + p.name + QLatin1Char('/') + p.dataType), p.value});
                return r;
            });
        // One field of the type the command names (4 characters for a text), a row per
        // parameter with its value, then one empty and one null.
        registry->addProvider(
            kEcoProgId, QStringLiteral("DtsCampo"),
            [](server::CallContext&, const QString& command, const QList<data::ProviderParam>& params) {
                data::ProviderResult r;
                r.fields = {{QStringLiteral("VALOR"), command, 4}};
                for (const data::ProviderParam& p : params)
                    r.rows.append({p.value});
                // These two rows are added after those of the parameters, so a call with two
                // parameters returns four rows. Empty and null are different variants, and both
                // have to be tried in each field type.
                r.rows.append({Variant()});
                r.rows.append({Variant::Null()});
                return r;
            });
        // Captures its own share of the backend instead of this, so the backend lives as long as a
        // host holds the resolver.
        auto resolver = [b = m_backend](const QString& token, const QString& connection) {
            return b->resolveSession(token, connection);
        };
        auto sink = [this](const QString& line) {
            std::lock_guard lock(m_logMutex);
            m_log.append(line);
        };

        m_tcp = std::make_unique<server::ServerHost>(registry, resolver);
        m_tcp->service().setLogSink(sink);
        // Port 0 asks the system for a free one, so test runs do not collide. The real port is
        // known only after the start, which is why clients take the address from listenAddress().
        m_tcp->start({QStringLiteral("127.0.0.1:0"), {}, {}, false});
        QVERIFY(m_tcp->port() > 0);
        QCOMPARE(m_tcp->listenAddress(), QStringLiteral("127.0.0.1:%1").arg(m_tcp->port()));
        // Makes this host the one that "local" reaches from now on in this process.
        // connectionErrors() removes that setting for a moment and then calls this again.
        m_tcp->installAsInProcess();

        m_unix = std::make_unique<server::ServerHost>(registry, resolver);
        m_unix->service().setLogSink(sink);
        m_unix->start({QStringLiteral("unix:") + m_dir.filePath("itzor.sock"), {}, {}, false});
    }

    // The hosts' sink writes to m_log under m_logMutex, and both members are declared after the
    // hosts, so they would be destroyed first. Releasing the hosts here ends their use of the log
    // in time. The shared client connection goes before the server it is connected to.
    void cleanupTestCase()
    {
        m_loggedIn.reset();
        m_unix.reset();
        m_tcp.reset();
    }

    // Every kind crosses the wire and comes back identical, as result and as a
    // by-reference argument.
    void roundTrip_data()
    {
        QTest::addColumn<Variant>("value");
        QTest::newRow("empty") << Variant();
        QTest::newRow("null") << Variant::Null();
        // The explicit integer types decide which kind of variant is built. Without them a literal
        // would become a plain int and the narrow kinds would not be tried.
        QTest::newRow("smallint min") << Variant(qint16(-32768));
        QTest::newRow("smallint max") << Variant(qint16(32767));
        QTest::newRow("integer min") << Variant(qint32(std::numeric_limits<qint32>::min()));
        QTest::newRow("shortint") << Variant(qint8(-128));
        QTest::newRow("byte") << Variant(quint8(255));
        QTest::newRow("word") << Variant(quint16(65535));
        QTest::newRow("longword") << Variant(quint32(4294967295u));
        // This value and the unsigned maximum below show that 64-bit integers keep their digits: a
        // double holds only 53 bits and would round the unsigned one.
        QTest::newRow("int64 min") << Variant(qint64(std::numeric_limits<qint64>::min()));
        QTest::newRow("uint64 max") << Variant(quint64(std::numeric_limits<quint64>::max()));
        QTest::newRow("single") << Variant(float(3.14159f));
        // The smallest positive double. It would become 0 if it passed through a single on the
        // way.
        QTest::newRow("double tiny") << Variant(double(4.9e-324));
        QTest::newRow("double negative") << Variant(double(-123456.789));
        QTest::newRow("currency negative") << Variant(rtl::Currency::fromScaled(-922337203685477580LL));
        QTest::newRow("currency cents") << Variant(rtl::Currency::fromScaled(12345));
        QTest::newRow("date with time") << Variant::fromDate(45657.75);
        // In this date format the whole part counts days from 30 December 1899 and the fraction is
        // the time of day, also for negatives: -1.25 is 29 December 1899 at 06:00, not 28 December
        // at 18:00.
        QTest::newRow("date before 1899-12-30") << Variant::fromDate(-1.25);
        QTest::newRow("bool true") << Variant(true);
        QTest::newRow("bool false") << Variant(false);
        QTest::newRow("text empty") << Variant(QString());
        // The last character lies outside the basic plane, so it takes two units in a QString; the
        // quote, tab and line ends are there to show that nothing is escaped or normalized.
        QTest::newRow("text wide") << Variant(QStringLiteral("Año ñandú €\t\r\n\"; 𝄞"));
        // The length is given because the text starts with a zero byte, at which a plain C string
        // would end.
        QTest::newRow("bytes with zeros") << Variant(QByteArray("\0\1\2\xff", 4));
        QTest::newRow("bytes empty") << Variant(QByteArray());
        QTest::newRow("array empty") << Variant(QList<Variant>{});
        QTest::newRow("array nested") << Variant(
            QList<Variant>{Variant(qint32(1)), Variant("dos"), Variant::fromDate(2.5), Variant::Null(), Variant(),
                           Variant(QList<Variant>{Variant(QByteArray("abc")), Variant(QList<Variant>{Variant(true)})}),
                           Variant(rtl::Currency::fromScaled(5))});
    }

    void roundTrip()
    {
        QFETCH(Variant, value);
        TDCOMConnection c;
        c.setComputerName(m_tcp->listenAddress());
        c.setServerName(kEcoProgId);
        // The second argument starts as an integer that Eco must overwrite. If by-reference
        // arguments did not come back, it would still be 0 and the last check would fail for the
        // other values.
        QList<Variant> args{value, Variant(qint32(0))};
        const Variant result = c.AppServer().Invoke(QStringLiteral("Eco"), args);
        QVERIFY2(result.identical(value), qPrintable(result.typeName()));
        QCOMPARE(args.size(), 2);
        QVERIFY2(args[1].identical(value), qPrintable(args[1].typeName()));
    }

    // Every kind comes back the same as a provider's value, read a row at a time; the
    // rows repeat the value, as columns repeat their texts.
    void providerRoundTrip_data() { roundTrip_data(); }

    void providerRoundTrip()
    {
        QFETCH(Variant, value);
        // Three equal parameters make three equal rows. The type sent is "string" whatever the
        // value holds, so the value must arrive by its own kind and not by the declared type.
        const QList<data::ProviderParam> params(3, {QStringLiteral("PVR_VALOR"), QStringLiteral("string"), value});
        const data::ProviderResult r = loggedIn().OpenProvider(QStringLiteral("DtsEco"), QString(), params);
        QCOMPARE(r.rows.size(), params.size());
        for (const QList<Variant>& row : r.rows)
            QVERIFY2(row[1].identical(value), qPrintable(row[1].typeName()));
    }

    // A client dataset opened on a provider holds each value as its field's type makes
    // it of the value the whole reply gives, in every field type the wire names; a value
    // that does not convert leaves the dataset closed with the error loading it gives.
    void dataSetFromTheReply_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<Variant>("value");
        // The lengths play against the field size of 4 that DtsCampo declares: a text of three
        // characters fits, while the six of "ñandú€" do not. The other values cross types on
        // purpose, such as 70000 into a smallint or an array into a date.
        const QList<QPair<const char*, Variant>> values = {
            {"null", Variant::Null()},
            {"smallint", Variant(qint16(-32768))},
            {"integer beyond smallint", Variant(qint32(70000))},
            {"int64", Variant(qint64(-5))},
            {"uint64 max", Variant(std::numeric_limits<quint64>::max())},
            {"single", Variant(float(2.5f))},
            {"double", Variant(-1234.5)},
            {"currency", Variant(rtl::Currency::fromScaled(-15))},
            {"date with time", Variant::fromDate(45657.75)},
            {"bool", Variant(true)},
            {"text that fits", Variant(QStringLiteral("Año"))},
            {"text too long", Variant(QStringLiteral("ñandú€"))},
            {"text beyond one byte", Variant(QStringLiteral("€𝄞"))},
            {"text of a number", Variant(QStringLiteral("12"))},
            {"text empty", Variant(QString())},
            {"bytes", Variant(QByteArray("\0a\xff", 3))},
            {"array", Variant(QList<Variant>{Variant(qint32(1))})},
        };
        // Each of the 11 types is combined with each of the 17 values, which gives 187 rows.
        for (const char* type : {"smallint", "integer", "float", "currency", "date", "datetime", "boolean", "string",
                                 "fixedchar", "memo", "blob"})
            for (const auto& [name, value] : values)
                QTest::addRow("%s, %s", type, name) << QString::fromLatin1(type) << value;
    }

    // Works out the expected result first, by reading the whole reply and converting it with
    // CoerceToFieldType, and then compares it with what the dataset loads. The two paths must
    // agree both on the values and on the text of a refusal.
    void dataSetFromTheReply()
    {
        QFETCH(QString, type);
        QFETCH(Variant, value);
        const QList<data::ProviderParam> params(2, {QStringLiteral("PVR_VALOR"), QStringLiteral("string"), value});
        const data::ProviderResult whole = loggedIn().OpenProvider(QStringLiteral("DtsCampo"), type, params);
        QList<Variant> expected;
        QString refusal;
        try {
            // The size 4 must match the one DtsCampo gives its field. The first value that does
            // not convert ends the loop; the rows gathered so far are then not used, because
            // refusal decides the branch taken below.
            for (const QList<Variant>& row : whole.rows)
                expected << data::CoerceToFieldType(row[0], data::FieldTypeFromProviderName(type), 4);
        } catch (const rtl::EConvertError& e) {
            refusal = e.message();
        }

        data::TClientDataSet cds;
        cds.SetRemoteServer(&loggedIn());
        cds.SetProviderName(QStringLiteral("DtsCampo"));
        cds.SetCommandText(type);
        for (int i = 0; i < params.size(); ++i)
            cds.Params().CreateParam(data::ftUnknown, params[i].name + QString::number(i)).SetValue(value);
        if (!refusal.isEmpty()) {
            try {
                cds.Open();
                QFAIL("el valor debía no convertirse");
            } catch (const rtl::EConvertError& e) {
                QCOMPARE(e.message(), refusal);
            }
            // A failed load must not leave a dataset that is half open.
            QVERIFY(!cds.Active());
            return;
        }
        cds.Open();
        // Four rows: the two parameters, then the empty and the null one.
        QCOMPARE(cds.RecordCount(), expected.size());
        for (const Variant& v : std::as_const(expected)) {
            const Variant got = cds.Fields(0)->Value();
            QVERIFY2(got.identical(v), qPrintable(rtl::toDebugText(got) + QStringLiteral(" / ") + rtl::toDebugText(v)));
            cds.Next();
        }
    }

    // Login, a call, a provider, the session token and a large message, once per transport.
    void transport_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("unix socket") << QStringLiteral("unix");
        QTest::newRow("in process") << QStringLiteral("local");
    }

    void transport()
    {
        QFETCH(QString, transport);
        TDCOMConnection c;
        openClassic(c, address(transport));
        QVERIFY(c.Connected());
        QVERIFY(!c.hasSession());

        // Before the login the server refuses everything but the login.
        try {
            // Written in lower case here and in mixed case after the login: the server finds a
            // method whatever the case of its name.
            c.AppServer().Call(QStringLiteral("buscarfechaservidor"));
            QFAIL("sin sesión la llamada debía fallar");
        } catch (const EOleException& e) {
            QCOMPARE(e.code(), grpc::StatusCode::UNAUTHENTICATED);
            QVERIFY(!e.message().isEmpty());
        }

        Variant answer = Variant(QList<Variant>{});
        // Starts with a text so that the check below proves the call sets it to empty on success,
        // and does not merely leave it alone.
        QString error = QStringLiteral("sin cambiar");
        const Variant r = c.AppServer().Call(QStringLiteral("ProgramLogin"), loginRequest(kUser, kPassword, 1), answer,
                                             error);
        QCOMPARE(r.toInt32(), 0);
        QCOMPARE(error, QString());
        QVERIFY(answer.isArray());
        QVERIFY(answer.at(0).toInt32() > 0);
        QVERIFY(c.hasSession());

        // The token names this login's session on later calls.
        const Variant date = c.AppServer().Call(QStringLiteral("BuscarFechaServidor"));
        QCOMPARE(date.type(), VarType::Date);
        // A date is counted in days, so 1.0 / 24 allows a difference of one hour between the two
        // clocks.
        QVERIFY(qAbs(date.toDate() - rtl::Now()) < 1.0 / 24);

        const data::ProviderResult companies = c.OpenProvider(QStringLiteral("DtsPGnEmpre"), QString(), {});
        QVERIFY(!companies.fields.isEmpty());
        QVERIFY(!companies.rows.isEmpty());

        // A message of several megabytes each way.
        TDCOMConnection eco;
        eco.setComputerName(address(transport));
        eco.setServerName(kEcoProgId);
        // Six megabytes, above the 4 MB that gRPC accepts for a received message by default, so
        // the test fails if either side lost its raised limit.
        QByteArray big(6 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7);
        // The text takes two bytes per character in UTF-8, so it adds another six megabytes. The
        // reply carries the whole value twice, as the result and as the second argument.
        const Variant bigValue(QList<Variant>{Variant(big), Variant(QString(3 * 1024 * 1024, QChar(u'ñ')))});
        QList<Variant> args{bigValue, Variant()};
        QVERIFY(eco.AppServer().Invoke(QStringLiteral("Eco"), args).identical(bigValue));
        QVERIFY(args[1].identical(bigValue));
    }

    // Each connection carries its own token; a new Open starts without one.
    void sessionPerConnection()
    {
        TDCOMConnection a, b;
        a.setComputerName(m_tcp->listenAddress());
        a.setServerName(kEcoProgId);
        b.setComputerName(m_tcp->listenAddress());
        b.setServerName(kEcoProgId);
        QCOMPARE(login(a), 0);
        QCOMPARE(login(b), 0);
        QVERIFY(a.connectionId() != b.connectionId());
        const qint32 sa = a.AppServer().Call(QStringLiteral("Sesion")).toInt32();
        const qint32 sb = b.AppServer().Call(QStringLiteral("Sesion")).toInt32();
        // Both connections log in as the same user, so different numbers show that a session
        // belongs to the connection and not to the user.
        QVERIFY(sa > 0 && sb > 0 && sa != sb);

        // Closing discards the token, and the new Open does not bring it back: Sesion is refused
        // until another login. The other connection keeps its session throughout.
        a.Close();
        a.Open();
        QVERIFY(!a.hasSession());
        QVERIFY_THROWS_EXCEPTION(EOleException, a.AppServer().Call(QStringLiteral("Sesion")));
        QCOMPARE(b.AppServer().Call(QStringLiteral("Sesion")).toInt32(), sb);
    }

    // The server keeps state per connection id, across calls and transports' threads.
    void connectionState()
    {
        TDCOMConnection a, b;
        for (TDCOMConnection* c : {&a, &b}) {
            c->setComputerName(m_tcp->listenAddress());
            c->setServerName(kEcoProgId);
        }
        QCOMPARE(a.AppServer().Call(QStringLiteral("Contador")).toInt32(), 1);
        QCOMPARE(a.AppServer().Call(QStringLiteral("Contador")).toInt32(), 2);
        QCOMPARE(b.AppServer().Call(QStringLiteral("Contador")).toInt32(), 1);
        a.Close(); // a new Open is a new connection
        // The call reopens the connection by itself under a new id, so the server finds no earlier
        // count and starts again at 1.
        QCOMPARE(a.AppServer().Call(QStringLiteral("Contador")).toInt32(), 1);
    }

    // Provider parameters keep name, type and value; an unknown provider is NOT_FOUND.
    void provider()
    {
        TDCOMConnection c;
        c.setComputerName(m_tcp->listenAddress());
        c.setServerName(kEcoProgId);
        try {
            c.OpenProvider(QStringLiteral("DtsEco"), QString(), {});
            QFAIL("sin sesión el proveedor debía negarse");
        } catch (const EOleException& e) {
            QCOMPARE(e.code(), grpc::StatusCode::UNAUTHENTICATED);
        }
        QCOMPARE(login(c), 0);
        const QList<data::ProviderParam> params{
            {QStringLiteral("PDTFEC_INIC"), QStringLiteral("datetime"), Variant::fromDate(45000.5)},
            {QStringLiteral("PIN_VALOR"), QStringLiteral("currency"), Variant(rtl::Currency::fromScaled(-15))},
            {QStringLiteral("PST_SIN_VALOR"), QStringLiteral("string"), Variant()}};
        // The provider is found whatever the case of its name, and the line end in the command
        // must survive: the first row's text is the command with its line end, then
        // /PDTFEC_INIC/datetime.
        const data::ProviderResult r = c.OpenProvider(QStringLiteral("dtseco"), QStringLiteral("SELECT 1\r\n"), params);
        QCOMPARE(r.fields.size(), 2);
        QCOMPARE(r.fields[1].name, QStringLiteral("VALOR"));
        QCOMPARE(r.fields[1].dataType, QStringLiteral("currency"));
        QCOMPARE(r.rows.size(), 3);
        for (int i = 0; i < params.size(); ++i) {
            QCOMPARE(r.rows[i][0].toString(),
                     QStringLiteral("SELECT 1\r\n/") + params[i].name + QLatin1Char('/') + params[i].dataType);
            QVERIFY(r.rows[i][1].identical(params[i].value));
        }
        try {
            c.OpenProvider(QStringLiteral("DtsNoExiste"), QString(), {});
            QFAIL("el proveedor no existe");
        } catch (const EOleException& e) {
            QCOMPARE(e.code(), grpc::StatusCode::NOT_FOUND);
            QCOMPARE(e.message(),
                     QStringLiteral("El servidor de aplicaciones «Prueba.Eco» no tiene el proveedor «DtsNoExiste»"));
        }
    }

    void refusedLogin()
    {
        TDCOMConnection c;
        openClassic(c, m_tcp->listenAddress());
        QString error;
        // The call itself succeeds and brings back a number other than 0 with its text; no
        // exception is raised, and the connection is left without a session.
        QVERIFY(login(c, kUser, QStringLiteral("otra"), 1, &error) != 0);
        QCOMPARE(error, QStringLiteral("Usuario o clave inválidos"));
        QVERIFY(!c.hasSession());
    }

    // Failures of the call itself: the code and the server's Spanish text.
    void callErrors_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("argCount");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown ProgID") << "Otro.Servidor"
                                        << "Eco" << 0 << int(grpc::StatusCode::NOT_FOUND)
                                        << "El servidor de aplicaciones «Otro.Servidor» no existe";
        QTest::newRow("unknown method") << kEcoProgId << "NoExiste" << 0 << int(grpc::StatusCode::NOT_FOUND)
                                        << "El servidor de aplicaciones «Prueba.Eco» no tiene el método «NoExiste»";
        // The row that must succeed. Without arguments Eco returns an empty variant, and no
        // exception is raised, so its message column is not compared.
        QTest::newRow("method name in other case") << kEcoProgId << "eCO" << 0 << int(grpc::StatusCode::OK) << "";
        QTest::newRow("call error") << kEcoProgId << "Falla" << 0 << int(grpc::StatusCode::PERMISSION_DENIED)
                                    << "Acceso negado a la prueba";
        // One argument leads to the standard exception. Its text reaches the client with status
        // INTERNAL, the same one as the runtime library error in the next row.
        QTest::newRow("other exception") << kEcoProgId << "Falla" << 1 << int(grpc::StatusCode::INTERNAL)
                                         << "fallo interno de prueba";
        QTest::newRow("runtime error keeps its text")
            << kEcoProgId << "Falla" << 2 << int(grpc::StatusCode::INTERNAL) << "La prueba falló en la base de datos";
        QTest::newRow("needs login") << kEcoProgId << "Sesion" << 0 << int(grpc::StatusCode::UNAUTHENTICATED)
                                     << "La conexión no ha iniciado sesión en el servidor de aplicaciones";
    }

    void callErrors()
    {
        QFETCH(QString, progId);
        QFETCH(QString, method);
        QFETCH(int, argCount);
        QFETCH(int, code);
        QFETCH(QString, message);
        TDCOMConnection c;
        c.setComputerName(m_tcp->listenAddress());
        c.setServerName(progId);
        QList<Variant> args;
        for (int i = 0; i < argCount; ++i)
            args.append(Variant(qint32(i)));
        try {
            c.AppServer().Invoke(method, args);
            // Reached only when the call returns normally, so a row that expected a failure and
            // got none fails here.
            QCOMPARE(code, int(grpc::StatusCode::OK));
        } catch (const EOleException& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(int(e.code()), code);
        }
    }

    void connectionErrors()
    {
        {
            TDCOMConnection c;
            // A computer name without a port is rejected when opening, and the connection must not
            // count as connected afterwards.
            c.setComputerName(QStringLiteral("sin-puerto"));
            c.setServerName(kEcoProgId);
            QVERIFY_THROWS_EXCEPTION(EOleException, c.Open());
            QVERIFY(!c.Connected());
        }
        {
            // A port nobody listens on: refused at once, not after the timeout.
            server::ServerHost probe(std::make_shared<server::Registry>(), {});
            probe.start({QStringLiteral("127.0.0.1:0"), {}, {}, false});
            const QString closed = probe.listenAddress();
            probe.stop();
            TDCOMConnection c;
            c.setComputerName(closed);
            c.setServerName(kEcoProgId);
            QElapsedTimer t;
            t.start();
            try {
                c.Open();
                QFAIL("la conexión debía fallar");
            } catch (const EOleException& e) {
                QVERIFY2(e.message().startsWith(
                             QStringLiteral("No se pudo conectar con el servidor de aplicaciones «%1»: ").arg(closed)),
                         qPrintable(e.message()));
            }
            // The limit separates a refusal, which comes back quickly, from a wait that lasts
            // until the connection timeout.
            QVERIFY(t.elapsed() < 8000);
        }
        {
            // A server that goes away under an open connection: the same words, with a
            // reason in Spanish, never the transport's own.
            auto registry = std::make_shared<server::Registry>();
            registry->addMethod(
                kEcoProgId, QStringLiteral("Eco"), [](server::CallContext&, QList<Variant>&) { return Variant(1); },
                false);
            auto probe = std::make_unique<server::ServerHost>(registry, server::AppService::SessionResolver{});
            probe->start({QStringLiteral("127.0.0.1:0"), {}, {}, false});
            const QString address = probe->listenAddress();
            TDCOMConnection c;
            c.setComputerName(address);
            c.setServerName(kEcoProgId);
            c.Open();
            QCOMPARE(c.AppServer().Call(QStringLiteral("Eco")).toInt32(), 1);
            // Destroys the server while the client still believes it is connected.
            probe.reset();
            // Two rounds, because the first call finds the connection broken while the second
            // starts with the loss already known. Both must give the same wording.
            for (int i = 0; i < 2; ++i) {
                try {
                    c.AppServer().Call(QStringLiteral("Eco"));
                    QFAIL("la llamada debía fallar sin servidor");
                } catch (const EOleException& e) {
                    const QString prefix =
                        QStringLiteral("No se pudo conectar con el servidor de aplicaciones «%1»: ").arg(address);
                    QVERIFY2(e.message().startsWith(prefix), qPrintable(e.message()));
                    const QString reason = e.message().mid(prefix.size());
                    // Looks for fragments of the English text that gRPC puts in its own errors.
                    // Finding one would mean the raw reason had been passed on to the user.
                    QVERIFY2(!reason.contains(QStringLiteral("failed"), Qt::CaseInsensitive) &&
                                 !reason.contains(QStringLiteral("ipv4"), Qt::CaseInsensitive) &&
                                 !reason.contains(QStringLiteral("Socket")) &&
                                 !reason.contains(QStringLiteral("UNAVAILABLE")),
                             qPrintable(e.message()));
                }
            }
        }
        {
            // "local" in a program that installed no embedded server.
            remote::setInProcessChannelProvider({});
            TDCOMConnection c;
            c.setServerName(kEcoProgId);
            try {
                c.Open();
                QFAIL("sin servidor local la conexión debía fallar");
            } catch (const EOleException& e) {
                QVERIFY(e.message().contains(QStringLiteral("servidor de aplicaciones local")));
            }
            m_tcp->installAsInProcess();
        }
    }

    void otherThreadRefused()
    {
        TDCOMConnection c;
        c.setComputerName(m_tcp->listenAddress());
        c.setServerName(kEcoProgId);
        c.Open();
        QString message;
        std::thread t([&] {
            // The exception has to be caught inside the thread, since one that leaves a thread's
            // function ends the program. The text is read only after the join, so it needs no
            // lock.
            try {
                QList<Variant> args;
                c.AppServer().Invoke(QStringLiteral("Eco"), args);
            } catch (const EOleException& e) {
                message = e.message();
            }
        });
        t.join();
        QVERIFY2(message.contains(QStringLiteral("otro hilo")), qPrintable(message));
        // Still usable on its own thread.
        QList<Variant> args{Variant(qint32(5))};
        QCOMPARE(c.AppServer().Invoke(QStringLiteral("Eco"), args).toInt32(), 5);
    }

    void noSecretsInLog()
    {
        {
            std::lock_guard lock(m_logMutex);
            // Drops the lines of earlier tests, so the searches below see only the calls made
            // here.
            m_log.clear();
        }
        TDCOMConnection c;
        openClassic(c, m_tcp->listenAddress());
        QCOMPARE(login(c), 0);
        // The refused login leaves the connection's first session in place: the last line of the
        // log, checked below, still names the user prueba.
        QVERIFY(login(c, kUser, QStringLiteral("equivocada-secreta")) != 0);
        // A name from the wire cannot forge a second log line.
        QList<Variant> none;
        // The line break in the method name must be logged as a question mark, which keeps the
        // entry on one line. The unknown name also brings the NOT_FOUND expected there.
        QVERIFY_THROWS_EXCEPTION(EOleException, c.AppServer().Invoke(QStringLiteral("x\nInvoke falso"), none));
        // Held to the end of the test because the sink appends under the same mutex. No call may
        // be made on a connection from here on, since its log line would wait for this lock.
        std::lock_guard lock(m_logMutex);
        QVERIFY(!m_log.last().contains(QLatin1Char('\n')));
        QVERIFY2(m_log.last().contains(QStringLiteral("x?Invoke falso usuario=prueba NOT_FOUND")),
                 qPrintable(m_log.last()));
        const QString all = m_log.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("ProgramLogin usuario=prueba OK resultado=0")), qPrintable(all));
        QVERIFY(!all.contains(kPassword));
        QVERIFY(!all.contains(QStringLiteral("equivocada-secreta")));
    }

    // A certificate turns TCP into TLS; a client that trusts it connects, a plain one fails.
    void tls()
    {
        const QString key = m_dir.filePath("tls.key"), cert = m_dir.filePath("tls.crt");
        // Without the tool that makes the certificate the test is skipped and not failed.
        if (!testsupport::selfSignedCertificate(key, cert))
            QSKIP("openssl no está disponible para crear el certificado de prueba");
        auto registry = std::make_shared<server::Registry>();
        registry->addMethod(
            kEcoProgId, QStringLiteral("Eco"), [](server::CallContext&, QList<Variant>& a) { return a.value(0); },
            false);
        server::ServerHost host(registry, {});
        host.service().setLogSink([](const QString&) {});
        host.start({QStringLiteral("127.0.0.1:0"), cert, key, false});

        TDCOMConnection secure;
        secure.setComputerName(host.listenAddress());
        secure.setServerName(kEcoProgId);
        // The certificate is self-signed, so it is its own authority: the client trusts it by
        // naming the same file the server presents.
        secure.setTls({cert, {}, {}, {}});
        QList<Variant> args{Variant("seguro")};
        QCOMPARE(secure.AppServer().Invoke(QStringLiteral("Eco"), args).toString(), QStringLiteral("seguro"));

        TDCOMConnection plain;
        plain.setComputerName(host.listenAddress());
        plain.setServerName(kEcoProgId);
        // Bounds the wait: a client without TLS gets no usable answer from this port, and the test
        // should not have to sit through a longer default timeout.
        plain.setConnectTimeout(2000);
        QVERIFY_THROWS_EXCEPTION(EOleException, plain.Open());
    }

    void listenRefusals()
    {
        server::ServerHost host(std::make_shared<server::Registry>(), {});
        try {
            // The last field is the explicit permission to listen without TLS beyond the local
            // machine. While it is false, such an address is refused and the message names the
            // option that allows it.
            host.start({QStringLiteral("0.0.0.0:0"), {}, {}, false});
            QFAIL("sin TLS no debía escuchar en una dirección no local");
        } catch (const rtl::Exception& e) {
            QVERIFY(e.message().contains(QStringLiteral("--insecure")));
        }
        QVERIFY(!host.running());
        // An address without a port is refused as well, even though it is local.
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, host.start({QStringLiteral("127.0.0.1"), {}, {}, false}));
        // The same host starts after two refusals, so a failed start must leave it ready for
        // another. The only difference from the first attempt is the permission.
        host.start({QStringLiteral("0.0.0.0:0"), {}, {}, true});
        QVERIFY(host.port() > 0);
        // The whole 127 block counts as local, not just its first address, and the IPv6 form is
        // written in brackets so that its colons are not taken for the port's.
        QVERIFY(server::isLoopbackAddress(QStringLiteral("127.0.0.2:1")));
        QVERIFY(server::isLoopbackAddress(QStringLiteral("[::1]:1")));
        QVERIFY(server::isLoopbackAddress(QStringLiteral("localhost:1")));
        QVERIFY(!server::isLoopbackAddress(QStringLiteral("192.168.1.5:1")));
    }
};

// Runs with a core application, without a display, since nothing here creates a widget.
QTEST_GUILESS_MAIN(TstConnection)
#include "tst_connection.moc"
