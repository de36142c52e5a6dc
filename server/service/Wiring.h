#pragma once
// What a server on a backend serves, and what it does before serving.
#include "server/Registry.h"
#include <QStringList>

namespace server {

class Backend;

// The classic ProgID: ProgramLogin, the classic methods and providers, procesar and
// Progreso.
void registerAll(Backend& backend, Registry& registry);
// Before serving: checks that the output root can be written (rtl::Exception with a
// Spanish text naming it and the reason otherwise) and puts right what a previous
// process left there (temporary files, unfinished runs). One line per thing done.
QStringList startUp(Backend& backend);

} // namespace server
