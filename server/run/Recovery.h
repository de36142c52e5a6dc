#pragma once
// Runs of procesar whose server stopped in the middle (it died, or its connection to the
// database did), found and put right by the servers still alive.
#include <QStringList>

namespace server {

class BackendImpl;

// Every run left unfinished gets the step "Interrumpido" in its registry row and an entry
// in the error log under its key, by exactly one server, and its temporary files go: on
// PostgreSQL the registry rows of runs under way whose key no session holds any more
// (one server at a time looks), and on SQLite (or left by an older server) the markers
// nobody holds. A client polling Progreso then sees the interruption. One line per
// thing done; rtl::Exception when the database fails.
QStringList recoverAbandonedRuns(BackendImpl& backend);

// At a server's start: the same, after the temporary files under the whole output root
// that no live writer holds, and the controls left without their file.
QStringList recoverInterruptedRuns(BackendImpl& backend);

} // namespace server
