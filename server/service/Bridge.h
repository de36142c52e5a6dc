#pragma once
// The bridge ProgID: Set_Appserver names, per client connection, the classic server
// to relay to; every later call and provider of that connection goes there unchanged,
// login and session token included.
namespace server {

class ServerHost;

void installBridge(ServerHost& host);

} // namespace server
