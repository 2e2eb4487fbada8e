// The message callback: lines go to it instead of standard output, and back once it is unset; a
// callback that throws or calls the library ends neither the process nor the call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"

namespace {

using orza_test::DeviceBuffer;

void Collect(const char* line, void* user_data) {
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(line);
}

// A compacting build of one key ends in the stash and is refused: it prints lines.
std::string BuildOneKey(ORZALibraryHandle library) {
  const ORZAHashTableConfig config{ORZA_TABLE_COMPACTING, 1, 1.25f};
  ORZATableHandle table = 0;
  EXPECT_EQ(orzaHashTable(library, &table, &config), ORZA_OK);
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{5});
  testing::internal::CaptureStdout();
  (void)orzaHashInsert(table, keys.get(), nullptr, 1);
  (void)orzaHashInsert(table, nullptr, nullptr, 3);  // refused: names the null array
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
  return printed;
}

TEST(MessageCallback, TakesEveryLineInsteadOfStandardOutputUntilUnset) {
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  const std::string printed_before = BuildOneKey(library);
  ASSERT_NE(printed_before, "");

  std::vector<std::string> lines;
  ASSERT_EQ(orzaHashSetMessageCallback(&Collect, &lines), ORZA_OK);
  const std::string printed_with_callback = BuildOneKey(library);
  ASSERT_EQ(orzaHashSetMessageCallback(nullptr, nullptr), ORZA_OK);
  EXPECT_EQ(printed_with_callback, "");
  // The same lines, one call each, without their newlines.
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    joined += line + "\n";
  }
  EXPECT_EQ(joined, printed_before);
  EXPECT_NE(joined.find("!!! orzaHashInsert: keys is null"), std::string::npos) << joined;

  EXPECT_EQ(BuildOneKey(library), printed_before);
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

// What a misbehaving callback sees and does; each case runs in a child process under an alarm,
// so that a deadlock fails the case instead of hanging the suite.
struct Misbehaviour {
  const char* name;
  void (*callback)(const char* line, void* user_data);
  const char* stderr_pattern;  // what the failure leaves on standard error
};

struct CallbackState {
  ORZATableHandle table = 0;
  DeviceBuffer<unsigned>* queries = nullptr;
  DeviceBuffer<unsigned>* results = nullptr;
  std::vector<ORZAResult> inner_results;
  int calls = 0;
};

void CountsLines(const char*, void* user_data) {
  ++static_cast<CallbackState*>(user_data)->calls;
}

void ThrowsAnException(const char*, void* user_data) {
  ++static_cast<CallbackState*>(user_data)->calls;
  throw std::runtime_error("the log is full");
}

void ThrowsSomethingElse(const char*, void* user_data) {
  ++static_cast<CallbackState*>(user_data)->calls;
  throw 42;
}

void LooksUpTheSameTable(const char*, void* user_data) {
  auto* state = static_cast<CallbackState*>(user_data);
  ++state->calls;
  state->inner_results.push_back(
      orzaHashRetrieve(state->table, state->queries->get(), state->results->get(), 1));
}

void ReplacesItself(const char*, void* user_data) {
  auto* state = static_cast<CallbackState*>(user_data);
  ++state->calls;
  state->inner_results.push_back(orzaHashSetMessageCallback(nullptr, nullptr));
}

// The result codes of a build of one key into a compacting table (it ends in the stash, and
// prints lines while the table is held), a refused build and a lookup.
std::vector<ORZAResult> BuildAndLookUp(ORZALibraryHandle library, ORZAMessageCallback callback,
                                       CallbackState& state) {
  const ORZAHashTableConfig config{ORZA_TABLE_COMPACTING, 1, 1.25f};
  std::vector<ORZAResult> codes;
  codes.push_back(orzaHashTable(library, &state.table, &config));
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{5});
  DeviceBuffer<unsigned> results(std::vector<unsigned>{7});
  state.queries = &keys;
  state.results = &results;
  codes.push_back(orzaHashSetMessageCallback(callback, &state));
  codes.push_back(orzaHashInsert(state.table, keys.get(), nullptr, 1));
  codes.push_back(orzaHashInsert(state.table, nullptr, nullptr, 3));
  codes.push_back(orzaHashRetrieve(state.table, keys.get(), results.get(), 1));
  codes.push_back(static_cast<ORZAResult>(results.Read()[0]));
  // The callback is still set (it throws, or its own unset was refused): lines still reach it.
  const int calls_before = state.calls;
  (void)orzaHashInsert(state.table, nullptr, nullptr, 3);
  codes.push_back(static_cast<ORZAResult>(state.calls - calls_before));
  codes.push_back(orzaHashSetMessageCallback(nullptr, nullptr));
  codes.push_back(orzaDestroyHashTable(library, state.table));
  state.queries = state.results = nullptr;
  return codes;
}

void BuildWithCallback(const Misbehaviour& misbehaviour) {
  alarm(20);
  ORZALibraryHandle library = 0;
  if (orzaCreate(&library) != ORZA_OK) std::_Exit(10);
  CallbackState counting;
  std::vector<ORZAResult> expected = BuildAndLookUp(library, &CountsLines, counting);
  CallbackState state;
  const std::vector<ORZAResult> codes = BuildAndLookUp(library, misbehaviour.callback, state);
  if (codes != expected) std::_Exit(11);
  if (state.calls != counting.calls) std::_Exit(12);
  for (const ORZAResult inner : state.inner_results) {
    if (inner != ORZA_ERROR_INVALID_ARGUMENT) std::_Exit(13);
  }
  if (orzaDestroy(library) != ORZA_OK) std::_Exit(14);
  std::exit(0);
}

TEST(MessageCallback, ACallbackThatThrowsOrCallsTheLibraryEndsNeitherTheProcessNorTheCall) {
  const Misbehaviour cases[] = {
      {"throws std::runtime_error", &ThrowsAnException,
       "the message callback threw \\(the log is full\\) on the line: !!! orzaHashInsert: keys is "
       "null"},
      {"throws an int", &ThrowsSomethingElse,
       "the message callback threw on the line: !!! orzaHashInsert: keys is null"},
      {"looks up the table being built", &LooksUpTheSameTable,
       "orzaHashRetrieve: called from inside the message callback, which may not call the "
       "library; nothing was done"},
      {"sets the callback", &ReplacesItself,
       "orzaHashSetMessageCallback: called from inside the message callback"},
  };
  for (const Misbehaviour& misbehaviour : cases) {
    EXPECT_EXIT(BuildWithCallback(misbehaviour), testing::ExitedWithCode(0),
                misbehaviour.stderr_pattern)
        << misbehaviour.name;
  }
}

}  // namespace
