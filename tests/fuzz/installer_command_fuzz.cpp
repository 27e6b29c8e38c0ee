// The installer command lines. The input is a list of arguments of the
// running program separated by NUL bytes (which no argument can hold); its
// first byte picks the install mode. A Windows program splits its command
// line with the C runtime's rules, so each NSIS argument must split back to
// exactly the argument it was made from, and the parameters after "/ARGS" to
// the whole list. The MSI form nests the arguments inside one property value:
// every quote in it must be doubled, or an argument could end the value and
// set other properties of the installation.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "update/installer_command.h"

using namespace ombrel;
using update::InstallMode;

namespace {

// The C runtime's command-line splitting (2008 and later): blanks separate
// arguments outside quotes; 2n backslashes before a quote give n and the
// quote toggles quoting, 2n+1 give n and a literal quote; "" inside quotes
// is a literal quote; other backslashes are literal.
std::vector<std::string> split_windows(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// The property value's quotes all come in adjacent pairs.
bool quotes_doubled(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '"') continue;
    if (i + 1 == value.size() || value[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<InstallMode>(data[0] % 3);
  std::vector<std::string> args;
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }

  for (const auto& a : args) {
    const auto split = split_windows(update::quote_nsis_argument(a));
    FUZZ_CHECK(split.size() == 1 && split[0] == a, "[" + a + "] -> " + update::quote_nsis_argument(a));
  }
  const auto nsis = update::nsis_command("C:\\Temp\\setup.exe", mode, args, {"/NCRC"});
  const auto modes = update::nsis_mode_arguments(mode);
  FUZZ_CHECK(nsis.parameters.size() == modes.size() + 2 + args.size() + 1, joined(nsis.parameters));
  const std::string text = nsis.parameter_text();
  const auto args_at = text.find("/ARGS");
  FUZZ_CHECK(args_at != std::string::npos, text);
  auto running = split_windows(std::string_view(text).substr(args_at + 5));
  FUZZ_CHECK(!running.empty(), text);
  running.pop_back();  // the installer's own argument
  FUZZ_CHECK(running == args, joined(args) + " -> " + text);

  const auto msi = update::msi_command("C:\\Temp\\Ombrel.msi", mode, args, {}, "C:\\Windows");
  const std::string& last = msi.parameters.back();
  FUZZ_CHECK(last.starts_with("LAUNCHAPPARGS=\"") && last.ends_with("\"") && last.size() >= 16, last);
  FUZZ_CHECK(quotes_doubled(std::string_view(last).substr(15, last.size() - 16)), joined(args) + " -> " + last);
  return 0;
}
