/*
 * Keeps the fixed list that ties each kind name to the function running its job; lookup is a
 * linear scan comparing text.
 */
#include "jobs.h"

namespace orza_tool {

namespace {
constexpr Job kJobs[] = {
    {"basic", "basic table: key -> value", RunBasicJob},
    {"compacting", "compacting table: distinct key -> dense index", RunCompactingJob},
    {"multivalue", "multivalue table: key -> all its values", RunMultivalueJob},
};
}  // namespace

std::span<const Job> Jobs() {
  return kJobs;
}

const Job* FindJob(const std::string& kind) {
  for (const Job& job : kJobs) {
    if (kind == job.kind) return &job;
  }
  return nullptr;
}

}  // namespace orza_tool
