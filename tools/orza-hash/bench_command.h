// `orza-hash bench`: parses the arguments after "bench", measures, writes the results and the
// plot. Returns the process exit status.
#pragma once

namespace orza_tool {

int RunBenchCommand(const char* program, int argc, const char* const* argv);

}  // namespace orza_tool
