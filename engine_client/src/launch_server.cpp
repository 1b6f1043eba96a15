/*
 * Starts the engine server, passing on the client's server_start_attempted.
 */
#include "orvanel/engine_server/launcher.h"
#include "vtr/rest.h"

namespace VTR {

void launch_server(Rest& client) {
  orvanel::engine_server::launch_server(client.server_start_attempted);
}

}  // namespace VTR
