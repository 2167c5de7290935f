// The reader against the outside JSON parsing corpus (y_ accepted, n_ refused, i_ as the reader's rules decide).
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "json/json.h"
#include "util/text.h"

namespace k7::json {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reader takes UTF-8 text only: a file that is not valid UTF-8 is refused before parsing, as the loaders do.
bool accepts(const std::string& text) { return text::is_valid_utf8(text) && validate(text).has_value(); }

TEST(JsonCorpus, AcceptsEveryValidAndRefusesEveryInvalidDocument) {
  fs::path dir = fs::path(K7_SHARED_DIR) / "json-test-suite" / "test_parsing";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_') continue;
    bool ok = accepts(slurp(entry.path()));
    if (name[0] == 'y') {
      EXPECT_TRUE(ok) << name;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(ok) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// Implementation-defined cases: the choices that follow from the reader's rules.
TEST(JsonCorpus, ImplementationDefinedChoices) {
  fs::path dir = fs::path(K7_SHARED_DIR) / "json-test-suite" / "test_parsing";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  struct Case {
    const char* file;
    bool accepted;
  };
  for (const Case& c : {Case{"i_number_huge_exp.json", false}, Case{"i_number_real_underflow.json", true},
                        Case{"i_number_very_big_negative_int.json", true},
                        Case{"i_string_1st_surrogate_but_2nd_missing.json", false},
                        Case{"i_string_invalid_utf-8.json", false}, Case{"i_string_UTF-16LE_with_BOM.json", false},
                        Case{"i_structure_500_nested_arrays.json", false},
                        Case{"i_structure_UTF-8_BOM_empty_object.json", false}}) {
    fs::path p = dir / c.file;
    if (!fs::exists(p)) continue;
    EXPECT_EQ(accepts(slurp(p)), c.accepted) << c.file;
  }
}

}  // namespace
}  // namespace k7::json
