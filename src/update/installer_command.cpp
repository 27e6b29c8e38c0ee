/*
 * Builds the command that launches a downloaded installer, either the NSIS program itself or
 * msiexec with an MSI package. nsis_command and msi_command each fill an InstallerCommand with the
 * program, a parameter list for a Windows command line and posix_arguments for an argv. In the
 * Windows list the running program's arguments pass through quote_nsis_argument or
 * quote_msi_argument. The mode helpers supply the leading switches for each InstallMode, and
 * parameter_text joins the Windows list. Every function here is pure, and folder is left empty.
 */
#include "update/installer_command.h"

#include "platform/path_text.h"

namespace ombrel::update {

std::string quote_nsis_argument(std::string_view arg) {
  // An empty argument is always quoted so that it still counts as an argument; otherwise quotes
  // are added only when a space, tab or slash appears.
  const bool quoted = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quoted) out.push_back('"');
  std::size_t backslashes = 0;
  // Trace of x, backslash, quote (no quotes needed): x is copied, the backslash is counted and
  // copied, then the quote gets two more backslashes, giving x followed by three backslashes and
  // the quote.
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A quote is preceded by 2n+1 backslashes: the n already written are
      // matched by n more, and one escapes the quote itself.
      if (c == '"') out.append(backslashes + 1, '\\');
      // Backslashes not followed by a quote stay literal, so the count restarts.
      backslashes = 0;
    }
    // Every character, backslashes included, is copied once; the extra escapes are written before
    // it.
    out.push_back(c);
  }
  if (quoted) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

// Empty input becomes four quote characters, and an argument with no space or quote is returned
// unchanged. Otherwise each quote becomes four quotes and the text is wrapped in doubled quotes.
// For an argument starting with "-" that holds "=", only the part after the first "=" is wrapped:
// -name=a b becomes -name=""a b"".
std::string quote_msi_argument(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped;
  for (char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped.push_back(c);
    }
  }
  const std::size_t eq = escaped.find('=');
  if (arg.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_mode_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return {};
    case InstallMode::Quiet:
      return {"/S", "/R"};
    case InstallMode::Passive:
      return {"/P", "/R"};
  }
  // Reached only for a value outside the three enumerators; no mode arguments are added.
  return {};
}

std::string msiexec_mode_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "/qb+";
    case InstallMode::Quiet:
      return "/quiet";
    case InstallMode::Passive:
      return "/passive";
  }
  return {};
}

std::string msiexec_program(const std::optional<std::string>& systemroot) {
  if (!systemroot) return "msiexec.exe";
  return *systemroot + "\\System32\\msiexec.exe";
}

// An empty list gives an empty string; nothing is quoted here, so the parameters must already be
// quoted.
std::string InstallerCommand::parameter_text() const {
  std::string text;
  for (const auto& p : parameters) {
    if (!text.empty()) text.push_back(' ');
    text += p;
  }
  return text;
}

InstallerCommand nsis_command(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& running_args,
                              const std::vector<std::string>& installer_args) {
  InstallerCommand cmd;
  cmd.program = installer;
  cmd.parameters = nsis_mode_arguments(mode);
  cmd.parameters.push_back("/UPDATE");
  cmd.parameters.push_back("/ARGS");
  // The copy is taken before the running arguments are added, so both lists share the mode
  // switches, /UPDATE and /ARGS, and only the Windows list then gets quoted running arguments.
  cmd.posix_arguments = cmd.parameters;
  for (const auto& a : running_args) cmd.parameters.push_back(quote_nsis_argument(a));
  cmd.posix_arguments.insert(cmd.posix_arguments.end(), running_args.begin(), running_args.end());
  cmd.parameters.insert(cmd.parameters.end(), installer_args.begin(), installer_args.end());
  cmd.posix_arguments.insert(cmd.posix_arguments.end(), installer_args.begin(), installer_args.end());
  return cmd;
}

InstallerCommand msi_command(const std::filesystem::path& package, InstallMode mode,
                             const std::vector<std::string>& running_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& systemroot) {
  InstallerCommand cmd;
  cmd.program = platform::path_from_native_text(msiexec_program(systemroot));
  cmd.parameters = {"/i", platform::native_text(package), msiexec_mode_argument(mode), "/promptrestart"};
  cmd.parameters.insert(cmd.parameters.end(), installer_args.begin(), installer_args.end());
  cmd.parameters.push_back("AUTOLAUNCHAPP=True");
  std::string launch_args;
  for (const auto& a : running_args) {
    if (!launch_args.empty()) launch_args.push_back(' ');
    launch_args += quote_msi_argument(a);
  }
  // The quoted arguments are joined by spaces inside one pair of quotes: running_args {"a b"}
  // gives LAUNCHAPPARGS="""a b""".
  cmd.parameters.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
  // msiexec reads its own command line; there is no other form of it.
  cmd.posix_arguments = cmd.parameters;
  return cmd;
}

}  // namespace ombrel::update
