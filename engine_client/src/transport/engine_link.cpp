/*
 * Forms the engine's API address from base address, port and path, and launches a server on that
 * same port.
 */
#include "vtr/engine_link.h"

#include <utility>

#include "orvanel/engine_server/launcher.h"

namespace VTR {

EngineLink::EngineLink(std::int32_t port, std::string base_url)
    : base_url_(std::move(base_url)), port_(port) {}

std::string EngineLink::api_url() const {
  return base_url_ + ":" + std::to_string(port_) + "/api";
}

void EngineLink::start_server() {
  orvanel::engine_server::launch_server(port_);
  // Not reached if the launch throws.
  record_start_attempt();
}

}  // namespace VTR
