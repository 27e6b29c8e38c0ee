// Version text: a strict parse renders back to the same text, and the order
// is a total order (antisymmetric, transitive) over whatever parses. Up to
// three versions per input, separated by '|', which no version may contain.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "update/semver.h"

using namespace ombrel::update;

namespace {

std::vector<SemVer> parse_all(std::string_view text) {
  std::vector<SemVer> versions;
  while (versions.size() < 3) {
    const auto bar = text.find('|');
    const std::string_view part = text.substr(0, bar);
    auto parsed = parse_semver(part);
    if (parsed) {
      FUZZ_CHECK(parsed->to_string() == part, parsed->to_string());
      FUZZ_CHECK(compare(*parsed, *parsed) == 0, part);
      versions.push_back(std::move(*parsed));
    } else {
      FUZZ_CHECK(!parsed.error().empty(), part);
    }
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return versions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ombrel::fuzz::as_text(data, size);
  const auto versions = parse_all(text);
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto ab = compare(a, b);
      const auto ba = compare(b, a);
      FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), a.to_string() + " vs " + b.to_string());
      if (a.to_string() == b.to_string()) FUZZ_CHECK(ab == 0, a.to_string());
      for (const auto& c : versions) {
        if (ab <= 0 && compare(b, c) <= 0) {
          FUZZ_CHECK(compare(a, c) <= 0, a.to_string() + " <= " + b.to_string() + " <= " + c.to_string());
        }
      }
    }
  }
  return 0;
}
