// Option parsing of `orza-hash bench` and the space usages each function count sweeps.
#include "bench_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_command.h"

namespace orza_tool {
namespace {

// The list starts at the first option, with neither the program name nor the word "bench" in it,
// just as RunBenchCommand passes its own arguments on.
bool Parse(std::vector<const char*> arguments, BenchOptions& options, std::string& error) {
  return ParseBenchOptions(static_cast<int>(arguments.size()), arguments.data(), options, error);
}

TEST(BenchOptions, ListsAreParsedSortedAndWithoutRepeats) {
  BenchOptions options;
  std::string error;
  // Both spellings, "--name value" and "--name=value", are mixed on purpose. Every list with more
  // than one entry is given out of order, and "5,2,5" also repeats a count, so it must come out as
  // {2, 5}.
  ASSERT_TRUE(Parse({"--kinds", "basic", "--functions=5,2,5", "--keys", "2000,100", "--loads",
                     "0.9,0.5", "--format", "json", "--output", "r.json", "--plot=p.svg"},
                    options, error))
      << error;
  EXPECT_EQ(options.kinds, (std::vector<std::string>{"basic"}));
  EXPECT_EQ(options.functions, (std::vector<unsigned>{2, 5}));
  EXPECT_EQ(options.key_counts, (std::vector<unsigned>{100, 2000}));
  EXPECT_EQ(options.loads, (std::vector<double>{0.5, 0.9}));
  EXPECT_EQ(options.format, OutputFormat::kJson);
  EXPECT_EQ(options.output, "r.json");
  EXPECT_EQ(options.plot, "p.svg");
}

TEST(BenchOptions, BadValuesAreRefusedWithAMessage) {
  // One bad entry refuses the whole list, and the message quotes the list as typed: "4,6" is named
  // although 4 alone is accepted. An empty value ("--output=") and a missing one ("--plot" at the
  // end) get different messages. "nan" needs its own case because it compares false with both ends
  // of a range.
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } cases[] = {
      {{"--kinds", "basic,cuckoo"}, "bad value 'basic,cuckoo' for --kinds"},
      {{"--functions", "4,6"}, "bad value '4,6' for --functions"},
      {{"--functions", "1"}, "bad value '1' for --functions"},
      {{"--keys", "0"}, "bad value '0' for --keys"},
      {{"--keys", "1000,"}, "bad value '1000,' for --keys"},
      {{"--keys", "100000001"}, "bad value '100000001' for --keys"},
      {{"--loads", "0.5,1.2"}, "bad value '0.5,1.2' for --loads"},
      {{"--loads", "0.01"}, "bad value '0.01' for --loads"},
      {{"--loads", "nan"}, "bad value 'nan' for --loads"},
      {{"--hit-fraction", "1.5"}, "bad value '1.5' for --hit-fraction"},
      {{"--format", "xml"}, "bad value 'xml' for --format"},
      {{"--output="}, "bad value '' for --output"},
      {{"--plot"}, "option --plot needs a value"},
      {{"--space-usage", "2"}, "unknown option --space-usage"},
      {{"basic"}, "unexpected argument 'basic'"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message left by the previous case cannot satisfy this one.
    BenchOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.arguments, options, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(BenchOptions, CommandReportsARefusedOptionOnStandardError) {
  const char* arguments[] = {"--functions", "7"};
  testing::internal::CaptureStderr();
  // The refusal returns before any sweep starts, so this test measures nothing.
  const int status = RunBenchCommand("orza-hash", 2, arguments);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(message,
            "orza-hash bench: bad value '7' for --functions (see orza-hash bench --help)\n");
}

TEST(BenchOptions, EachFunctionCountStopsAtItsMinimumSpaceUsage) {
  // A load becomes the space usage 1/load, so 0.5 gives 2.0 and 0.8 gives 1.25.
  const std::vector<double> loads = {0.5, 0.8, 0.95, 0.97};
  // Four functions reach 0.97 (1/0.97 is above the minimum of 1.03).
  EXPECT_EQ(SpaceUsagesFor(4, loads), (std::vector<float>{2.0f, 1.25f, static_cast<float>(1 / 0.95),
                                                          static_cast<float>(1 / 0.97)}));
  // Three functions: 0.95 and 0.97 lie beyond 1.1 and are measured once, at 1.1.
  EXPECT_EQ(SpaceUsagesFor(3, loads), (std::vector<float>{2.0f, 1.25f, 1.1f}));
  // Two functions reach none of them: the list is scaled so that 0.97 becomes 1/2.01.
  const std::vector<float> two = SpaceUsagesFor(2, loads);
  // Scaling keeps one usage per load, where clamping at 2.01 would have merged all four into one.
  // Each usage is 2.01 * 0.97 / load, so load 0.5 gives about 3.90.
  ASSERT_EQ(two.size(), loads.size());
  EXPECT_FLOAT_EQ(two.back(), 2.01f);
  EXPECT_FLOAT_EQ(two.front(), static_cast<float>(2.01 * 0.97 / 0.5));
}

}  // namespace
}  // namespace orza_tool
