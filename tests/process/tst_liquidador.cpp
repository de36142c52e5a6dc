// The worker alone against the real server: its own connection, login and procesar,
// and every failure ending up in Error.
#include "tests/common/RunServer.h"
#include "host/SComponents.h"
#include "host/Sesion.h"
#include "process/Liquidador.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QtTest>

using namespace runtest;
using rtl::Variant;

namespace {

// The worker puts this before any failure text, so the expected errors below are written without
// it.
const QString kPrefijo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");

// Holds copies of the worker's results, because the worker itself is destroyed when runWorker
// returns.
struct Outcome
{
    qint32 resultado;
    Variant dataOut;
    QString error;
};

// Runs one worker to its end on the session the globals hold at that moment, so callers must set
// them first. A null pointer means SetDataIn is never called, which is not the same as passing an
// empty value.
Outcome runWorker(const Variant* in)
{
    TThLiquidador worker(true);
    if (in)
        worker.SetDataIn(*in);
    worker.start(QThread::HighPriority);
    // The results are read only after the thread has finished, so they are final and need no lock.
    worker.wait();
    return {worker.Resultado(), worker.DataOut(), worker.Error()};
}

// Takes the expected text from StrToInt itself, so the test follows its wording. A text that does
// convert gives an empty string, which failures() would read as no error expected.
QString conversionMessage(const QString& text)
{
    try {
        rtl::StrToInt(text);
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TstLiquidador : public QObject
{
    Q_OBJECT
private slots:
    void processes_data();
    void processes();
    void failures_data();
    void failures();
    void loginTextReachesProcesar();
    void sessionIsCopiedAtCreation();
    void logsInAsTheHostDoes();
};

void TstLiquidador::processes_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("protocolo");
    QTest::newRow("sqlite DCOM") << "sqlite"
                                 << "DCOM";
    QTest::newRow("postgres DCOM") << "postgres"
                                   << "DCOM";
    QTest::newRow("sqlite bridge dcom") << "sqlite"
                                        << "dcom";
    QTest::newRow("postgres bridge SOAP") << "postgres"
                                          << "SOAP";
}

// "DCOM" goes straight to the classic server on gStParSrv; any other text, "dcom"
// included, through the in-process bridge, which only relays, to that same server.
void TstLiquidador::processes()
{
    QFETCH(QString, db);
    QFETCH(QString, protocolo);
    RUNTEST_REQUIRE_DB(db);
    Server s(db);
    // Sets the session globals with the protocol of the row. It has to come before runWorker,
    // since the worker copies them when it is created.
    s.session(protocolo);
    const Variant in = dataIn(s.hostSession());
    const Outcome o = runWorker(&in);
    QCOMPARE(o.error, QString());
    QCOMPARE(o.resultado, 0);
    QCOMPARE(s.procesarCalls(), 1);
    const QString b = server::kBridgeProgId + QLatin1Char(' ');
    // The bridge must be called in exactly this order: first told which server to use, then the
    // login, then procesar. The direct route leaves the list empty.
    const QStringList relayed = protocolo == QLatin1String("DCOM")
                                    ? QStringList()
                                    : QStringList{b + "Set_Appserver", b + "ProgramLogin", b + "procesar"};
    QCOMPARE(s.bridgeCalls(), relayed);
    QVERIFY(o.dataOut.isArray());
    // The first element of the answer is the path of the file procesar wrote, which must lie in
    // the folder of the user who logged in.
    const QString path = o.dataOut.at(0).toString();
    QVERIFY2(path.startsWith(s.env.backend->userFolder(kUser)), qPrintable(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so the carriage return is kept and the line ending is
    // checked too.
    QCOMPARE(f.readLine(), QByteArray("INTERFAZ CONTABLE ENERO\r\n"));
}

void TstLiquidador::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("server"); // empty: the test server
    QTest::addColumn<bool>("setDataIn");
    QTest::addColumn<int>("procesarAnswer"); // -1: the real procesar; else a code it answers with no text
    QTest::addColumn<bool>("procesarThrows");
    QTest::addColumn<QString>("error"); // after the prefix; empty: none
    QTest::addColumn<int>("resultado");
    QTest::addColumn<int>("procesarCalls");

    // The rows with 0 calls fail before procesar is reached, and their code stays 0. A code of 0
    // alone is therefore no sign of success; Error has to be read as well.
    QTest::newRow("login refused") << "otra-clave"
                                   << "7"
                                   << "" << true << -1 << false << "Error al iniciar sesión: Usuario o clave inválidos"
                                   << 0 << 0;
    QTest::newRow("company not decimal") << kPass << "7a"
                                         << "" << true << -1 << false << conversionMessage("7a") << 0 << 0;
    QTest::newRow("server unreachable") << kPass << "7"
                                        << "unix:/nonexistent/itzor.sock" << true << -1 << false
                                        << "No se pudo conectar con el servidor de aplicaciones "
                                           "«unix:/nonexistent/itzor.sock»: nadie atiende en ese socket"
                                        << 0 << 0;
    // The worker does not check its input: the request reaches the real procesar, which refuses it
    // with code 1 and this text.
    QTest::newRow("DataIn never set") << kPass << "7"
                                      << "" << false << -1 << false
                                      << "La solicitud de proceso debe ser un arreglo de 8 elementos" << 1 << 1;
    // The opposite case: the code is 3 but no text comes with it, so Error stays empty and only
    // Resultado tells of the failure.
    QTest::newRow("code without text") << kPass << "7"
                                       << "" << true << 3 << false << "" << 3 << 1;
    // The call is counted because it reached the server, but it throws instead of answering, so
    // Resultado keeps its 0 and the exception's text goes to Error.
    QTest::newRow("call fails") << kPass << "7"
                                << "" << true << -1 << true << "falla interna del servidor" << 0 << 1;
}

void TstLiquidador::failures()
{
    QFETCH(QString, password);
    QFETCH(QString, company);
    QFETCH(QString, server);
    QFETCH(bool, setDataIn);
    QFETCH(int, procesarAnswer);
    QFETCH(bool, procesarThrows);
    QFETCH(QString, error);
    QFETCH(int, resultado);
    QFETCH(int, procesarCalls);

    Server s(QStringLiteral("sqlite"));
    const Variant answerOut(QList<Variant>{Variant(QStringLiteral("respuesta del servidor"))});
    if (procesarThrows)
        s.setProcesar([](server::CallContext&, QList<Variant>&, const server::MethodFn&) -> Variant {
            throw server::CallError(server::CallError::Internal, QStringLiteral("falla interna del servidor"));
        });
    else if (procesarAnswer >= 0)
        s.setProcesar([&](server::CallContext&, QList<Variant>& args, const server::MethodFn&) {
            // The second argument carries the data out and the third the error text; the code is
            // the return value.
            args[1] = answerOut;
            args[2] = Variant(QString());
            return Variant(qint32(procesarAnswer));
        });
    const Variant in = dataIn(s.hostSession());
    s.session();
    // The values of the row go in after session(), which would otherwise overwrite them, and
    // before the worker is created and copies them.
    gStPassUsua = password;
    gStCodiEmpr = company;
    if (!server.isEmpty())
        gStParSrv = server;

    const Outcome o = runWorker(setDataIn ? &in : nullptr);
    // The prefix goes only with a text: a failure known by its code alone must leave Error fully
    // empty, not holding a bare prefix.
    QCOMPARE(o.error, error.isEmpty() ? QString() : kPrefijo + error);
    QCOMPARE(o.resultado, resultado);
    QCOMPARE(s.procesarCalls(), procesarCalls);
    // Data that procesar answers reaches DataOut even with a failure code. Where it was not
    // called, or threw, there is no answer and DataOut stays empty.
    if (procesarAnswer >= 0)
        QCOMPARE(o.dataOut, answerOut);
    else if (procesarCalls == 0 || procesarThrows)
        QVERIFY(o.dataOut.isEmpty());
}

// A text the login leaves is the error text procesar receives; when procesar keeps it,
// the run has failed although its code is 0.
void TstLiquidador::loginTextReachesProcesar()
{
    Server s(QStringLiteral("sqlite"));
    s.setLogin([](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        // The real login runs first, so the session is valid, and the notice is then put over its
        // text argument. This is a login that succeeds and still leaves a text.
        const Variant r = real(ctx, args);
        args[2] = Variant(QStringLiteral("Su clave vence en 3 días"));
        return r;
    });
    QString received;
    s.setProcesar([&](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        // Read before the real procesar runs, as that call may change the argument. It is put back
        // afterwards to play a procesar that leaves the text as it came.
        received = args[2].toString();
        const Variant r = real(ctx, args);
        args[2] = Variant(received);
        return r;
    });
    const Variant in = dataIn(s.hostSession());
    s.session();
    const Outcome o = runWorker(&in);
    QCOMPARE(received, QStringLiteral("Su clave vence en 3 días"));
    QCOMPARE(o.error, kPrefijo + received);
    QCOMPARE(o.resultado, 0);
    // The file was written all the same: the text marks the run as failed but does not undo the
    // work or drop DataOut.
    QVERIFY(QFile::exists(o.dataOut.at(0).toString()));
}

// What the user-interface thread changes after the worker was made does not reach it.
void TstLiquidador::sessionIsCopiedAtCreation()
{
    Server s(QStringLiteral("sqlite"));
    const Variant in = dataIn(s.hostSession());
    s.session();
    TThLiquidador worker(true);
    worker.SetDataIn(in);
    // Each of these two changes would be enough to fail the run if the worker read the globals
    // once started: this text does not convert to a number, and nobody listens on that socket.
    gStCodiEmpr = QStringLiteral("no es un número");
    gStParSrv = QStringLiteral("unix:/nonexistent/itzor.sock");
    worker.start();
    worker.wait();
    QCOMPARE(worker.Error(), QString());
    QCOMPARE(worker.Resultado(), 0);
}

// The worker's login is the host's: the same request from the same session, and the
// notice a login leaves comes back to whoever logged in.
void TstLiquidador::logsInAsTheHostDoes()
{
    Server s(QStringLiteral("sqlite"));
    const Variant in = dataIn(s.hostSession());
    s.session();
    QList<Variant> requests;
    s.setLogin([&](server::CallContext& ctx, QList<Variant>& args, const server::MethodFn& real) {
        // Recorded before the real login sees the arguments, so it is the request just as the
        // client sent it.
        requests.append(args[0]);
        const Variant r = real(ctx, args);
        args[2] = Variant(QStringLiteral("Su clave vence en 3 días"));
        return r;
    });
    // The worker logs in first, so requests[0] is its request and requests[1] the one the host
    // sends below.
    const Outcome o = runWorker(&in);
    QCOMPARE(o.resultado, 0);

    // The host's side opens its own connection from the same globals, which have not changed since
    // the worker copied them, so the two requests can be compared.
    SDCOMConnection conexion;
    conexion.setComputerName(gStParSrv);
    conexion.setServerName(gStServerName);
    conexion.Open();
    QString notice;
    const Variant answer = host::IniciarSesion(conexion, host::LoginRequest(), notice);
    QVERIFY(answer.at(0).toInt32() > 0);
    QCOMPARE(notice, QStringLiteral("Su clave vence en 3 días"));
    // Exactly one login from each side; a retry or a second login by the worker would show up
    // here.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0], requests[1]);
}

// No widgets are used here, so a plain core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TstLiquidador)
#include "tst_liquidador.moc"
