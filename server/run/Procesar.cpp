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
#include <QDirIterator>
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

rtl::Variant runProcesar(BackendImpl& backend, CallContext& ctx, QList<rtl::Variant>& args)
{
    if (ctx.sessionUnreadable.isEmpty())
        requireSession(ctx); // no login: refused as a call, as for every method
    if (args.size() != 3)
        throw CallError(CallError::InvalidArgument, QStringLiteral("procesar espera 3 argumentos"));
    args[1] = rtl::Variant(QList<rtl::Variant>{rtl::Variant(QString())});
    auto fail = [&](const QString& text) {
        args[2] = rtl::Variant(text);
        return rtl::Variant(qint32(1));
    };

    if (!ctx.session)
        return fail(ctx.sessionUnreadable);
    const QString shape = checkDataIn(args[0]);
    if (!shape.isEmpty())
        return fail(shape);
    const QList<rtl::Variant>& in = args[0].items();
    const SessionInfo& caller = *ctx.session;

    // Every failure is answered in-band: a database that is down, an output root that
    // cannot be written, a folder that cannot be made.
    try {
        RunKey key;
        key.session = in[0].toInt32();
        key.company = currentCompany(ctx);
        key.user = caller.user;
        const auto owner = backend.sessionUser(key.session);
        if (!owner || !sameUser(*owner, caller.user))
            return fail(QStringLiteral("La sesión %1 no pertenece al usuario %2").arg(key.session).arg(caller.user));

        const auto types = statements::recogniseMovement(in[2].toString());
        if (!types)
            return fail(QStringLiteral(
                "La sentencia de movimientos contables no es reconocida por el servidor; no se ejecutó"));

        InterfaceFileOptions options;
        options.type = InterfaceFileOptions::Type(in[6].toInt32());
        options.separator = in[7].toInt32();
        options.header = in[5].toString();
        options.encoding = configuredEncoding();
        QString optionError;
        if (!InterfaceFileWriter::validOptions(options, optionError))
            return fail(optionError);

        const rtl::TDateTime from = in[3].toDate();
        const rtl::TDateTime to = in[4].toDate();
        key.processDate = rtl::DateOf(to);

        // A second run with the same key (a client's retry) would share the registry
        // row and the file name: refused while the first one lives.
        const std::optional<RunLock> running = RunLock::acquire(
            backend.outputRoot(), RunKeyText{key.company, key.session, key.user, kProgram, key.processDate});
        if (!running)
            return fail(QStringLiteral("Ya hay un proceso en curso para la empresa %1 y la sesión %2; espere a que "
                                       "termine antes de iniciar otro")
                            .arg(key.company)
                            .arg(key.session));
        // So would a run of another session sent with the same identifier: each would
        // put its file in the other's place and answer the other's rows.
        const QString folder = backend.userFolder(caller.user);
        const QString fileName = fileNameFor(key.company, from, to, in[1].toString(), options.type);
        const QString path = QDir(folder).filePath(fileName);
        const std::optional<RunLock> writing = RunLock::acquireFile(backend.outputRoot(), path);
        if (!writing)
            return fail(QStringLiteral("Ya hay un proceso en curso que genera el archivo %1; espere a que termine o "
                                       "inicie el proceso con otro identificador")
                            .arg(fileName));

        Database& db = backend.database();
        SideConnection side(db);
        RunRecorder recorder(side, key);
        recorder.startRegistry(QStringLiteral("Generando archivo"));

        const QString sql = statements::movementSql(*types, key.company, true);
        const QVariantMap range{{"PDTFEC_INIC", Database::dateValue(from)}, {"PDTFEC_FINA", Database::dateValue(to)}};

        InterfaceFileWriter writer(options,
                                   [&](const QString& code, const QString& message) { recorder.log(code, message); });

        // The count costs about as much as the read, so it runs beside it on a connection of
        // its own (it needs no order); the total reaches the registry when it is known.
        std::atomic<qint64> total{0};
        // A jthread: whatever fails from here on (the reader's start included), it is
        // joined on the way out instead of ending the server.
        std::jthread counter([&] {
            try {
                QSqlQuery q = db.query();
                Database::exec(q,
                               QStringLiteral("SELECT COUNT(*) FROM (%1) T")
                                   .arg(statements::movementSql(*types, key.company, false)),
                               range);
                total = q.next() ? q.value(0).toLongLong() : 0;
            } catch (const std::exception&) {
                total = 0; // the count only feeds the monitor; the read reports its own errors
            }
        });
        QElapsedTimer sinceUpdate;
        sinceUpdate.start();
        try {
            // Read and written on this thread, each row straight from the driver into the file.
            std::unique_ptr<MovementSource> rows = MovementSource::open(db, sql, range);
            const auto variants = [&rows] { return rows->variants(); };
            while (rows->next()) {
                if (!writer.isOpen())
                    writer.open(path);
                writer.addRow(rows->raw(), variants);
                if (sinceUpdate.elapsed() >= kProgressEveryMs) {
                    const QString third = rows->text(MovementColumn::COD_TREL);
                    bool numeric = false;
                    const double employee = third.toDouble(&numeric);
                    const QString account = rows->text(MovementColumn::NOM_CUEN);
                    // The monitor shows COD_EMPL before NOM_EMPL, so a number there is not repeated.
                    const QString name = numeric ? account.trimmed() : (third + QLatin1Char(' ') + account).trimmed();
                    recorder.updateRegistry(writer.rowsRead(), double(total), numeric ? employee : 0, name,
                                            QStringLiteral("Generando archivo"));
                    recorder.flushLog();
                    sinceUpdate.restart();
                }
            }
            if (!writer.isOpen()) {
                // No rows: a clear text and no empty file.
                const QString text = QStringLiteral(
                                         "No hay movimientos contables entre %1 y %2 para los tipos elegidos; "
                                         "no se generó el archivo")
                                         .arg(shortDate(from), shortDate(to));
                recorder.log(QStringLiteral("Sin movimientos"), text);
                recorder.flushLog();
                recorder.updateRegistry(0, 0, 0, QString(), QStringLiteral("Sin movimientos"));
                return fail(text);
            }
            writer.finish([&] {
                InterfaceRunInfo run;
                run.company = key.company;
                run.session = key.session;
                run.guid = in[1].toString();
                run.from = from;
                run.to = to;
                run.types = types->codes();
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
            return fail(e.message());
        }

        const qint64 problems = recorder.logged();
        recorder.flushLog();
        recorder.updateRegistry(writer.rowsRead(), double(writer.rowsRead()), 0, QString(),
                                problems ? QStringLiteral("Terminado con errores") : QStringLiteral("Terminado"));
        QList<rtl::Variant> out{rtl::Variant(path)};
        args[1] = rtl::Variant(out);
        if (problems) {
            args[2] = rtl::Variant(
                QStringLiteral("El archivo se generó con %1 novedades registradas en el log de errores").arg(problems));
            return rtl::Variant(qint32(1));
        }
        args[2] = rtl::Variant(QString());
        return rtl::Variant(qint32(0));
    } catch (const rtl::Exception& e) {
        return fail(QStringLiteral("No se pudo procesar la solicitud: %1").arg(e.message()));
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("No se pudo procesar la solicitud: no hay memoria suficiente"));
    }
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

namespace {

// A control is put in place just before its file: a server that stopped between the two
// left a control of a file that is not there. One whose file a live run still writes stays.
QStringList removeOrphanControls(const QString& root)
{
    QStringList notes;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!InterfaceFileWriter::isControlName(it.fileName()))
            continue;
        const QString file = path.chopped(int(InterfaceFileWriter::controlPathFor(QString()).size()));
        if (QFileInfo::exists(file))
            continue;
        try {
            const std::optional<RunLock> idle = RunLock::acquireFile(root, file);
            if (idle && !QFileInfo::exists(file) && QFile::remove(path))
                notes << QStringLiteral("Control sin su archivo eliminado: %1").arg(path);
        } catch (const rtl::Exception&) {
            // its marker cannot be written now: the next start looks again
        }
    }
    return notes;
}

} // namespace

QStringList recoverInterruptedRuns(BackendImpl& backend)
{
    QStringList notes;
    for (const QString& path : rtl::AtomicFile::removeStale(backend.outputRoot()))
        notes << QStringLiteral("Archivo temporal de un proceso anterior eliminado: %1").arg(path);
    notes << removeOrphanControls(backend.outputRoot());
    const QList<RunKeyText> runs = RunLock::takeAbandoned(backend.outputRoot());
    if (runs.isEmpty())
        return notes;
    SideConnection side(backend.database());
    for (const RunKeyText& run : runs) {
        RunKey key;
        key.company = run.company;
        key.session = run.session;
        key.user = run.user;
        key.processDate = run.processDate;
        RunRecorder recorder(side, key);
        recorder.log(QStringLiteral("Interrumpido"),
                     QStringLiteral("El servidor de aplicaciones se detuvo antes de terminar el proceso; "
                                    "no se generó el archivo. Ejecute el proceso de nuevo."));
        recorder.flushLog();
        recorder.interruptRegistry();
        notes << QStringLiteral("Proceso interrumpido por la detención anterior del servidor: empresa %1, sesión %2, "
                                "usuario %3")
                     .arg(run.company)
                     .arg(run.session)
                     .arg(run.user);
    }
    return notes;
}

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
