/*
 * Sends one ping through a client built without naming a port, which succeeds only if the client's
 * default is the port TestEngine listens on.
 */
#include <gtest/gtest.h>

#include "orvanel/testing/test_engine.h"
#include "vtr/rest.h"
#include "wire_helpers.h"

namespace VTR {
namespace {

using namespace orvanel::testing;

TEST(DefaultPort, AFreshClientTalksToTheEngineOnTheLoopbackPort7007) {
  // The port is fixed, so it has to be free on the machine running the test.
  TestEngine engine(TestEngine::engine_port);
  engine.add_answer(ok(dict({{"result", "pong"}})));
  auto client = make_client();
  client->set_plugin("Orvanel", "0.2.2");
  Value request = dict({{"method", "ping"}});
  EXPECT_EQ(client->send_and_receive(request), dict({{"result", "pong"}}));
  ASSERT_EQ(engine.request_count(), 1u);
  EXPECT_EQ(engine.requests()[0].path, "/api");
  EXPECT_EQ(decoded(engine.requests()[0]).get_string("method", ""), "ping");
}

}  // namespace
}  // namespace VTR
