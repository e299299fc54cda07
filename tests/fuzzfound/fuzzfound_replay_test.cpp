// Every input under fuzz/corpus/<target>/ replayed through its fuzz target in
// the ordinary run: the seeds, and each input a fuzzer once broke on (kept
// there when its fault is fixed), so that a fix stays fixed, the sanitizer
// run sees them too, and the harnesses keep building without clang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../fuzz/targets.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

class FuzzReplay : public ::testing::TestWithParam<kvfuzz::Target> {};

TEST_P(FuzzReplay, EveryKeptInputRunsWithoutABrokenRule) {
  const kvfuzz::Target& t = GetParam();
  const fs::path dir = fs::path(KV_SOURCE_DIR) / "fuzz" / "corpus" / t.name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << dir;

  kvfuzz::brokenHook() = [](const char* what) { throw std::logic_error(what); };
  for (const fs::path& p : inputs) {
    const std::string bytes = kvtest::readFile(p.string());
    try {
      t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << p.filename().string() << ": " << e.what();
    } catch (...) {
      ADD_FAILURE() << p.filename().string() << ": an exception that is not std::exception";
    }
  }
  kvfuzz::brokenHook() = nullptr;
}

std::string targetName(const ::testing::TestParamInfo<kvfuzz::Target>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kvfuzz::targets()), targetName);

}  // namespace
