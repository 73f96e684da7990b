// The demo's command line.
#include "road_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace road {
namespace {

// One command line: the arguments after the program name, whether parsing should succeed, whether
// help is asked for, and the options expected when it succeeds.
struct Case {
  std::vector<const char*> args;
  bool ok;
  bool help;
  RoadOptions want;
};

TEST(RoadOptions, CommandLines) {
  // Channels 0 and 17 and a trailing letter are rejected while 4 is accepted, seconds 0 and 2 are
  // rejected while 3 is accepted, and an option with no value or an empty output folder fails.
  const Case cases[] = {
      {{}, true, false, {}},
      {{"--out", "/tmp/x", "--channels", "4", "--seconds", "3", "--real-time"}, true, false, {"/tmp/x", 4, 3, true}},
      {{"--help"}, true, true, {}},
      {{"-h"}, true, true, {}},
      {{"--channels", "0"}, false, false, {}},
      {{"--channels", "17"}, false, false, {}},
      {{"--channels", "4x"}, false, false, {}},
      {{"--seconds", "0"}, false, false, {}},
      {{"--seconds", "2"}, false, false, {}},
      {{"--seconds"}, false, false, {}},
      {{"--out", ""}, false, false, {}},
      {{"--speed"}, false, false, {}},
  };
  for (const Case& c : cases) {
    // The program name goes first as argv[0], as the real command line has it.
    std::vector<const char*> argv = {"zorv-demo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    RoadOptions o;
    bool help = false;
    std::string error;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &help, &error), c.ok) << error;
    // An error message must be set exactly when parsing fails.
    EXPECT_EQ(error.empty(), c.ok);
    // After a failed parse the option fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(help, c.help);
    EXPECT_EQ(o.out, c.want.out);
    EXPECT_EQ(o.channels, c.want.channels);
    EXPECT_EQ(o.seconds, c.want.seconds);
    EXPECT_EQ(o.realTime, c.want.realTime);
  }
}

}  // namespace
}  // namespace road
