#pragma once
// The embedded default that a connection to "local" reaches.
#include "server/service/ServerHost.h"

namespace server {

// The embedded default: makes connections to "local" in this process reach a server
// that starts on the first such connection, on $ZALMOR_HOME/zalmor.db (schema created
// when missing, output root $ZALMOR_HOME/servidor). A database that cannot be opened
// fails that connection's Open with EOleException (and is tried again on the next).
// logSink takes the server's call log lines (standard error without one). Later calls
// do nothing.
void installEmbeddedServer(AppService::LogSink logSink = {});

} // namespace server
