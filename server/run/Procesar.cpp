// procesar and Progreso: the server side of a run that writes the accounting
// interface file, keeps its registry row current and logs what went wrong.
#include "server/auth/BackendImpl.h"
#include "server/run/InterfaceFile.h"
#include "server/run/MovementSource.h"
#include "server/run/Procesar.h"
#include "server/run/RunLock.h"
#include "server/run/RunRecorder.h"
#include "server/db/Statements.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QScopeGuard>
#include <atomic>
#include <thread>

namespace server {

namespace {

const QString& kProgram = kProcesarProgram;
constexpr qint64 kProgressEveryMs = 200;

bool isIntegerKind(const rtl::Variant& v)
{
    switch (v.type()) {
    case rtl::VarType::I1:
    case rtl::VarType::I2:
    case rtl::VarType::I4:
    case rtl::VarType::I8:
    case rtl::VarType::UI1:
    case rtl::VarType::UI2:
    case rtl::VarType::UI4: return true;
    default: return false;
    }
}

bool isDateKind(const rtl::Variant& v)
{
    return v.type() == rtl::VarType::Date || v.type() == rtl::VarType::R8;
}

QString shortDate(rtl::TDateTime dt)
{
    return rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), dt);
}

QString checkDataIn(const rtl::Variant& dataIn)
{
    if (!dataIn.isArray() || dataIn.arrayCount() != 8)
        return QStringLiteral("La solicitud de proceso debe ser un arreglo de 8 elementos");
    const auto& a = dataIn.items();
    if (!isIntegerKind(a[0]))
        return QStringLiteral("El elemento 0 de la solicitud (sesión) debe ser un entero");
    if (!a[1].isString() || !a[2].isString() || !a[5].isString())
        return QStringLiteral(
            "Los elementos 1, 2 y 5 de la solicitud (identificador, sentencia y encabezado) deben ser textos");
    if (!isDateKind(a[3]) || !isDateKind(a[4]))
        return QStringLiteral("Los elementos 3 y 4 de la solicitud (rango de fechas) deben ser fechas");
    for (int i : {3, 4}) {
        if (!statements::isMovementRangeDate(a[i].rawDouble()))
            return QStringLiteral("El elemento %1 de la solicitud no es una fecha válida entre los años 1 y 9999")
                .arg(i);
    }
    if (!isIntegerKind(a[6]) || !isIntegerKind(a[7]))
        return QStringLiteral("Los elementos 6 y 7 de la solicitud (tipo de archivo y separador) deben ser enteros");
    return QString();
}

// A name unique per run: company, range and the run's identifier.
QString fileNameFor(qint32 company, rtl::TDateTime from, rtl::TDateTime to, const QString& runId,
                    InterfaceFileOptions::Type type)
{
    QString id = runId;
    id.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    static const QRegularExpression safe(QStringLiteral("[^A-Za-z0-9-]"));
    id.replace(safe, QString());
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QStringLiteral("ITZOR_%1_%2_%3_%4%5")
        .arg(company)
        .arg(rtl::FormatDateTime(QStringLiteral("yyyymmdd"), from), rtl::FormatDateTime(QStringLiteral("yyyymmdd"), to),
             id.left(36), InterfaceFileWriter::extension(type));
}

InterfaceFileOptions::Encoding configuredEncoding()
{
    const QString e = qEnvironmentVariable("ZALMOR_FILE_ENCODING").trimmed().toLower();
    return (e == QLatin1String("windows-1252") || e == QLatin1String("cp1252")) ? InterfaceFileOptions::Windows1252
                                                                                : InterfaceFileOptions::Utf8;
}

} // namespace

namespace {

const QString& kGenerating = kRunningStep;

// A procesar request once checked: what to read and how to write it.
struct RunRequest
{
    RunKey key;
    statements::MovementTypes types;
    InterfaceFileOptions options;
    rtl::TDateTime from = 0;
    rtl::TDateTime to = 0;
    QString guid;
};

// What procesar answers: its result, its text and, once a file is written, its path.
struct RunAnswer
{
    qint32 result = 1;
    QString text;
    QString path;
};

RunAnswer refusal(const QString& text)
{
    return {1, text, {}};
}

// The request's own checks (the session it names, the statement, the options): the
// text that refuses it, or nothing with `request` filled.
std::optional<QString> checkRequest(BackendImpl& backend, const CallContext& ctx, const QList<rtl::Variant>& in,
                                    RunRequest& request)
{
    const SessionInfo& caller = *ctx.session;
    RunKey& key = request.key;
    key.session = in[0].toInt32();
    key.company = currentCompany(ctx);
    key.user = caller.user;
    const auto owner = backend.sessionUser(key.session);
    if (!owner || !sameUser(*owner, caller.user))
        return QStringLiteral("La sesión %1 no pertenece al usuario %2").arg(key.session).arg(caller.user);

    const auto types = statements::recogniseMovement(in[2].toString());
    if (!types)
        return QStringLiteral("La sentencia de movimientos contables no es reconocida por el servidor; no se ejecutó");
    request.types = *types;

    InterfaceFileOptions& options = request.options;
    options.type = InterfaceFileOptions::Type(in[6].toInt32());
    options.separator = in[7].toInt32();
    options.header = in[5].toString();
    options.encoding = configuredEncoding();
    QString optionError;
    if (!InterfaceFileWriter::validOptions(options, optionError))
        return optionError;

    request.from = in[3].toDate();
    request.to = in[4].toDate();
    request.guid = in[1].toString();
    key.processDate = rtl::DateOf(request.to);
    return std::nullopt;
}

// One run of procesar: the locks that keep its key and its file to itself, its registry
// row and log, the count beside the read, and the loop that writes the file.
class Run
{
public:
    Run(BackendImpl& backend, const RunRequest& request) : m_backend(backend), m_request(request) {}

    // The text that refuses the run while another one holds its key or its file; nothing
    // once both are held (until the run is destroyed).
    std::optional<QString> lock();
    RunAnswer execute();

private:
    qint64 countRows();
    void writeRows(InterfaceFileWriter& writer, RunRecorder& recorder, const std::atomic<qint64>& total);
    RunAnswer noRows(RunRecorder& recorder);
    RunAnswer finished(const InterfaceFileWriter& writer, RunRecorder& recorder);
    QVariantMap range() const
    {
        return {{"PDTFEC_INIC", Database::dateValue(m_request.from)},
                {"PDTFEC_FINA", Database::dateValue(m_request.to)}};
    }

    BackendImpl& m_backend;
    const RunRequest& m_request;
    // The run's own database session: its registry and log, and on PostgreSQL its locks.
    std::optional<SideConnection> m_side;
    std::optional<RunLock> m_keyLock;
    std::optional<RunLock> m_fileLock;
    QString m_path;
};

std::optional<QString> Run::lock()
{
    const RunKey& key = m_request.key;
    // Every server of a PostgreSQL database sees the locks of the run's session; SQLite's
    // servers share the output root.
    const bool inDatabase = !m_backend.database().isSqlite();
    m_side.emplace(m_backend.database());
    // A second run with the same key (a client's retry) would share the registry row and
    // the file name: refused while the first one lives, on whichever server.
    const RunKeyText keyText{key.company, key.session, key.user, kProgram, key.processDate};
    std::optional<RunLock> keyLock = inDatabase ? RunLock::acquire(*m_side, keyText)
                                                : RunLock::acquire(m_backend.outputRoot(), keyText);
    if (!keyLock)
        return QStringLiteral("Ya hay un proceso en curso para la empresa %1 y la sesión %2; espere a que termine "
                              "antes de iniciar otro")
            .arg(key.company)
            .arg(key.session);
    // So would a run of another session sent with the same identifier: each would put its
    // file in the other's place and answer the other's rows.
    const QString folder = m_backend.userFolder(key.user);
    const QString fileName = fileNameFor(key.company, m_request.from, m_request.to, m_request.guid,
                                         m_request.options.type);
    m_path = QDir(folder).filePath(fileName);
    std::optional<RunLock> fileLock = inDatabase ? RunLock::acquireFile(
                                                       *m_side, QDir(m_backend.outputRoot()).relativeFilePath(m_path))
                                                 : RunLock::acquireFile(m_backend.outputRoot(), m_path);
    if (!fileLock)
        return QStringLiteral("Ya hay un proceso en curso que genera el archivo %1; espere a que termine o inicie "
                              "el proceso con otro identificador")
            .arg(fileName);
    m_keyLock.emplace(std::move(*keyLock));
    m_fileLock.emplace(std::move(*fileLock));
    return std::nullopt;
}

qint64 Run::countRows()
{
    try {
        Database& db = m_backend.database();
        QSqlQuery q = db.query();
        // On PostgreSQL one process, not a leader and its workers: the read beside it
        // wants the cores more, and the count is done long before the read.
        // The setting lasts as long as its transaction, which only reads.
        QSqlDatabase conn = db.connection();
        const bool serial = !db.isSqlite() && conn.transaction();
        const auto done = qScopeGuard([&] {
            if (serial)
                conn.rollback();
        });
        if (serial)
            Database::exec(q, QStringLiteral("SET LOCAL max_parallel_workers_per_gather = 0"));
        Database::exec(q, statements::movementCountSql(m_request.types, m_request.key.company), range());
        return q.next() ? q.value(0).toLongLong() : 0;
    } catch (const std::exception&) {
        return 0; // the count only feeds the monitor; the read reports its own errors
    }
}

void Run::writeRows(InterfaceFileWriter& writer, RunRecorder& recorder, const std::atomic<qint64>& total)
{
    // Read and written on this thread, each row straight from the driver into the file.
    std::unique_ptr<MovementSource> rows = MovementSource::open(
        m_backend.database(), statements::movementSql(m_request.types, m_request.key.company, true), range());
    const auto variants = [&rows] { return rows->variants(); };
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    while (rows->next()) {
        if (!writer.isOpen())
            writer.open(m_path);
        writer.addRow(rows->raw(), variants);
        if (sinceUpdate.elapsed() >= kProgressEveryMs) {
            const QString third = rows->text(MovementColumn::COD_TREL);
            bool numeric = false;
            const double employee = third.toDouble(&numeric);
            const QString account = rows->text(MovementColumn::NOM_CUEN);
            // The monitor shows COD_EMPL before NOM_EMPL, so a number there is not repeated.
            const QString name = numeric ? account.trimmed() : (third + QLatin1Char(' ') + account).trimmed();
            recorder.updateRegistry(writer.rowsRead(), double(total), numeric ? employee : 0, name, kGenerating);
            recorder.flushLog();
            sinceUpdate.restart();
        }
    }
}

RunAnswer Run::noRows(RunRecorder& recorder)
{
    // A clear text and no empty file.
    const QString text =
        QStringLiteral("No hay movimientos contables entre %1 y %2 para los tipos elegidos; no se generó el archivo")
            .arg(shortDate(m_request.from), shortDate(m_request.to));
    recorder.log(QStringLiteral("Sin movimientos"), text);
    recorder.flushLog();
    recorder.updateRegistry(0, 0, 0, QString(), QStringLiteral("Sin movimientos"));
    return refusal(text);
}

RunAnswer Run::finished(const InterfaceFileWriter& writer, RunRecorder& recorder)
{
    const qint64 problems = recorder.logged();
    recorder.flushLog();
    recorder.updateRegistry(writer.rowsRead(), double(writer.rowsRead()), 0, QString(),
                            problems ? QStringLiteral("Terminado con errores") : QStringLiteral("Terminado"));
    if (problems)
        return {1,
                QStringLiteral("El archivo se generó con %1 novedades registradas en el log de errores").arg(problems),
                m_path};
    return {0, QString(), m_path};
}

RunAnswer Run::execute()
{
    RunRecorder recorder(*m_side, m_request.key);
    recorder.startRegistry(kGenerating);
    InterfaceFileWriter writer(m_request.options,
                               [&](const QString& code, const QString& message) { recorder.log(code, message); });

    // The count costs about as much as the read, so it runs beside it on a connection of
    // its own (it needs no order); the total reaches the registry when it is known.
    std::atomic<qint64> total{0};
    // A jthread: whatever fails from here on (the reader's start included), it is joined
    // on the way out instead of ending the server.
    std::jthread counter([&] { total = countRows(); });
    try {
        writeRows(writer, recorder, total);
        if (!writer.isOpen())
            return noRows(recorder);
        writer.finish([&] {
            InterfaceRunInfo run;
            run.company = m_request.key.company;
            run.session = m_request.key.session;
            run.guid = m_request.guid;
            run.from = m_request.from;
            run.to = m_request.to;
            run.types = m_request.types.codes();
            run.problems = recorder.logged();
            run.result = run.problems ? 1 : 0;
            return writer.controlJson(run);
        });
    } catch (const rtl::Exception& e) {
        writer.abandon();
        recorder.log(QStringLiteral("Error"), e.message());
        recorder.flushLog();
        recorder.updateRegistry(writer.rowsRead(), double(total), 0, QString(),
                                QStringLiteral("Terminado con errores"));
        return refusal(e.message());
    }
    return finished(writer, recorder);
}

// Every failure is answered in-band: a database that is down, an output root that
// cannot be written, a folder that cannot be made.
RunAnswer answerProcesar(BackendImpl& backend, const CallContext& ctx, const rtl::Variant& dataIn)
{
    if (!ctx.session)
        return refusal(ctx.sessionUnreadable);
    const QString shape = checkDataIn(dataIn);
    if (!shape.isEmpty())
        return refusal(shape);
    try {
        RunRequest request;
        if (const auto refused = checkRequest(backend, ctx, dataIn.items(), request))
            return refusal(*refused);
        Run run(backend, request);
        if (const auto refused = run.lock())
            return refusal(*refused);
        return run.execute();
    } catch (const rtl::Exception& e) {
        return refusal(QStringLiteral("No se pudo procesar la solicitud: %1").arg(e.message()));
    } catch (const std::bad_alloc&) {
        return refusal(QStringLiteral("No se pudo procesar la solicitud: no hay memoria suficiente"));
    }
}

rtl::Variant runProcesar(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    if (ctx.sessionUnreadable.isEmpty())
        requireSession(ctx); // no login: refused as a call, as for every method
    if (args.size() != 3)
        throw CallError(CallError::InvalidArgument, QStringLiteral("procesar espera 3 argumentos"));
    const RunAnswer answer = answerProcesar(backend, ctx, args[0]);
    args[1] = rtl::Variant(QList<rtl::Variant>{rtl::Variant(answer.path)});
    args[2] = rtl::Variant(answer.text);
    return rtl::Variant(answer.result);
}

rtl::Variant runProgreso(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    if (args.size() != 3)
        throw CallError(CallError::InvalidArgument, QStringLiteral("Progreso espera 3 argumentos"));
    const SessionInfo& caller = *ctx.session;
    auto answer = [&](double total, double done, const QString& step, const QString& text, qint32 result) {
        args[1] = rtl::Variant(
            QList<rtl::Variant>{rtl::Variant(step), rtl::Variant(qint32(total)), rtl::Variant(qint32(done))});
        args[2] = rtl::Variant(text);
        return rtl::Variant(result);
    };
    const rtl::Variant& k = args[0];
    if (!k.isArray() || k.arrayCount() != 4)
        return answer(0, 0, QString(), QStringLiteral("La llave del proceso debe ser un arreglo de 4 elementos"), 1);
    qint32 company, session;
    QString program, user;
    try {
        company = k.at(0).toInt32();
        session = k.at(1).toInt32();
        program = k.at(2).toString();
        user = k.at(3).toString();
    } catch (const rtl::EConvertError& e) {
        return answer(0, 0, QString(), QStringLiteral("Llave del proceso no válida: %1").arg(e.message()), 1);
    }
    const auto owner = backend.sessionUser(session);
    if (!sameUser(user, caller.user) || !owner || !sameUser(*owner, caller.user) || !companyAllowed(caller, company))
        return answer(0, 0, QString(), QStringLiteral("El proceso pedido no pertenece al usuario %1").arg(caller.user),
                      1);

    QSqlQuery q = backend.database().query();
    Database::exec(
        q, QStringLiteral("SELECT NUM_RGPR, NRO_REGI, DES_RGPR FROM GN_RGPRO WHERE RES_RGPR = '1' AND ") + kRegistryKey,
        {{"E", company}, {"S", session}, {"U", rtl::Trim(user)}, {"P", rtl::Trim(program)}});
    if (!q.next())
        return answer(0, 0, QString(), QString(), 0);
    return answer(q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toString(), QString(), 0);
}

} // namespace

void registerProcesar(BackendImpl& backend, Registry& registry)
{
    registry.addMethod(
        kClassicProgId, QStringLiteral("procesar"),
        [&backend](CallContext& ctx, QList<rtl::Variant>& args) { return runProcesar(backend, ctx, args); },
        false); // checks the session itself, so a database that fails there is answered in-band
    registry.addMethod(
        kClassicProgId, QStringLiteral("Progreso"),
        [&backend](CallContext& ctx, QList<rtl::Variant>& args) { return runProgreso(backend, ctx, args); });
}

} // namespace server
