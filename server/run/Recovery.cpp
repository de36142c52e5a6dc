#include "server/run/Recovery.h"
#include "rtl/AtomicFile.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "server/auth/BackendImpl.h"
#include "server/run/InterfaceFile.h"
#include "server/run/RunLock.h"
#include "server/run/RunRecorder.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>

namespace server {

namespace {

const QString kInterruptedText = QStringLiteral("El servidor de aplicaciones se detuvo antes de terminar el proceso; "
                                                "no se generó el archivo. Ejecute el proceso de nuevo.");

// Marks the run, unless it has ended or another server marked it first: its line, or
// nothing.
std::optional<QString> interrupt(SideConnection& side, const RunKeyText& run)
{
    RunKey key;
    key.company = run.company;
    key.session = run.session;
    key.user = run.user;
    key.processDate = run.processDate;
    RunRecorder recorder(side, key);
    // The step and its reason together: a client that sees the step finds the reason.
    side.begin();
    try {
        if (!recorder.interruptRegistry()) {
            side.rollback();
            return std::nullopt;
        }
        recorder.log(remote::kInterruptedStep, kInterruptedText);
        recorder.flushLog();
        side.commit();
    } catch (...) {
        side.rollback();
        throw;
    }
    return QStringLiteral("Proceso interrumpido al detenerse su servidor: empresa %1, sesión %2, usuario %3")
        .arg(run.company)
        .arg(run.session)
        .arg(run.user);
}

// The registry rows of procesar's runs under way, as their keys. A row has no process
// date: the day of its last step stands in, for a log row the run had not opened yet.
QList<RunKeyText> runsUnderWay(SideConnection& side)
{
    QSqlQuery q = side.query();
    Database::exec(q,
                   QStringLiteral("SELECT COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, FEC_RGPR FROM GN_RGPRO "
                                  "WHERE RES_RGPR = '1' AND DES_RGPR = :R AND UPPER(COD_PROG) = UPPER(:P)"),
                   {{QStringLiteral("R"), kRunningStep}, {QStringLiteral("P"), kProcesarProgram}});
    QList<RunKeyText> runs;
    while (q.next())
        runs.append({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString().trimmed(),
                     q.value(3).toString().trimmed(), rtl::DateOf(rtl::fromQDateTime(q.value(4).toDateTime()))});
    return runs;
}

// Whether no live run writes the file: its lock can be taken.
bool fileIdle(BackendImpl& backend, SideConnection& side, const QString& path)
{
    if (backend.database().isSqlite())
        return RunLock::acquireFile(backend.outputRoot(), path).has_value();
    return RunLock::acquireFile(side, QDir(backend.outputRoot()).relativeFilePath(path)).has_value();
}

// A control is put in place just before its file: a server that stopped between the two
// left a control of a file that is not there. One whose file a live run still writes stays.
QStringList removeOrphanControls(BackendImpl& backend, SideConnection& side, const QString& folder, bool subfolders)
{
    QStringList notes;
    QDirIterator it(folder, QDir::Files, subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!InterfaceFileWriter::isControlName(it.fileName()))
            continue;
        const QString file = path.chopped(int(InterfaceFileWriter::controlPathFor(QString()).size()));
        if (QFileInfo::exists(file))
            continue;
        try {
            if (fileIdle(backend, side, file) && !QFileInfo::exists(file) && QFile::remove(path))
                notes << QStringLiteral("Control sin su archivo eliminado: %1").arg(path);
        } catch (const rtl::Exception&) {
            // its lock cannot be asked for now: the next start looks again
        }
    }
    return notes;
}

} // namespace

QStringList recoverAbandonedRuns(BackendImpl& backend)
{
    QStringList notes;
    QSet<QString> users;
    SideConnection side(backend.database());
    auto put = [&](const RunKeyText& run) {
        if (const std::optional<QString> line = interrupt(side, run)) {
            notes << *line;
            users << run.user;
        }
    };
    for (const RunKeyText& run : RunLock::takeAbandoned(backend.outputRoot()))
        put(run);
    if (!backend.database().isSqlite()) {
        // The database dropped the lock of a run whose server or connection died.
        if (const std::optional<RunLock> looking = RunLock::acquireCheck(side)) {
            for (const RunKeyText& run : runsUnderWay(side))
                if (const std::optional<RunLock> nobody = RunLock::acquire(side, run))
                    put(run);
        }
    }
    // What the runs left in their folders: temporary files, a control without its file.
    for (const QString& user : std::as_const(users)) {
        try {
            const QString folder = backend.userFolder(user);
            for (const QString& path : rtl::AtomicFile::removeStale(folder, false))
                notes << QStringLiteral("Archivo temporal de un proceso interrumpido eliminado: %1").arg(path);
            notes << removeOrphanControls(backend, side, folder, false);
        } catch (const rtl::Exception&) {
            // no such folder to clean: the next start sweeps the whole root
        }
    }
    return notes;
}

QStringList recoverInterruptedRuns(BackendImpl& backend)
{
    QStringList notes;
    for (const QString& path : rtl::AtomicFile::removeStale(backend.outputRoot()))
        notes << QStringLiteral("Archivo temporal de un proceso anterior eliminado: %1").arg(path);
    {
        SideConnection side(backend.database());
        notes << removeOrphanControls(backend, side, backend.outputRoot(), true);
    }
    notes << recoverAbandonedRuns(backend);
    return notes;
}

} // namespace server
