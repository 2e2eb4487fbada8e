#include "bench_kinds.h"

#include <cstring>

#include "orza_hash.h"

namespace orza_tool {

namespace KC = Kesto::CuckooHashing;

namespace {

template <class Answer>
std::vector<Answer> Answers(const std::vector<unsigned char>& bytes) {
  std::vector<Answer> answers(bytes.size() / sizeof(Answer));
  std::memcpy(answers.data(), bytes.data(), answers.size() * sizeof(Answer));
  return answers;
}

std::unique_ptr<KC::HashTable> MakeBasic() {
  return std::make_unique<KC::HashTable>();
}

void RetrieveValues(KC::HashTable& table, unsigned count, const unsigned* queries, void* results) {
  table.Retrieve(count, queries, static_cast<unsigned*>(results));
}

// The stored value, or ORZA_HASH_KEY_NOT_FOUND.
unsigned long long WrongValues(const std::vector<unsigned char>& results,
                               const ExpectedAnswers& expected) {
  const std::vector<unsigned> answers = Answers<unsigned>(results);
  unsigned long long wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const unsigned index = expected.key_index[i];
    wrong += answers[i] !=
             (index == ExpectedAnswers::kAbsent ? ORZA_HASH_KEY_NOT_FOUND : expected.values[index]);
  }
  return wrong;
}

constexpr BenchKind kKinds[] = {
    {"basic", ProbeRule::kStopAtEmpty, MakeBasic, sizeof(unsigned), RetrieveValues, WrongValues},
};

}  // namespace

std::span<const BenchKind> BenchKinds() {
  return kKinds;
}

const BenchKind* FindBenchKind(std::string_view name) {
  for (const BenchKind& kind : kKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

}  // namespace orza_tool
