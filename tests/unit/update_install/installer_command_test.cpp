// The installer command lines: argument quoting for both installer kinds and
// the parameter lists, checked against hand-written expectations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/installer_command.h"

namespace ombrel::update {
namespace {

// One argument and the exact text the quoting function under test must return for it.
struct QuoteCase {
  std::string arg;
  std::string expected;
};

TEST(InstallerCommand, NsisQuoting) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/flag", R"("/flag")"},
      {"--opt=1", "--opt=1"},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\b)", R"(a\b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(C:\Program Files\\)", R"("C:\Program Files\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a b\")", R"("a b\\\"")"},
      {"a\nb", "a\nb"},
  };
  // All cases share one EXPECT line, so the argument is streamed into the message to name the
  // failing case.
  for (const auto& c : cases) EXPECT_EQ(quote_nsis_argument(c.arg), c.expected) << "argument: " << c.arg;
}

// MSI quoting doubles quotes instead of escaping them: a wrapping quote is written as two and an
// inner quote as four. Only a space or a quote causes wrapping; a tab does not. When an argument
// starts with '-' and holds '=', only the text after the first '=' is wrapped, so -a=b=c d becomes
// -a=""b=c d"". An empty value after '=' stays bare, while the empty argument becomes four quotes.
TEST(InstallerCommand, MsiQuoting) {
  const std::vector<QuoteCase> cases = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"key=value", "key=value"},
      {"a\tb", "a\tb"},
      {"a b", R"(""a b"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {R"(")", R"("""""""")"},
      {"-key=value with space", R"(-key=""value with space"")"},
      {R"(-key=say"hi")", R"(-key=""say""""hi"""""")"},
      {"-a=b=c d", R"(-a=""b=c d"")"},
      {"-flag with space", R"(""-flag with space"")"},
      {"key=a b", R"(""key=a b"")"},
      {"-key=", "-key="},
      {"-key= ", R"(-key="" "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_msi_argument(c.arg), c.expected) << "argument: " << c.arg;
}

// Each mode puts its own switches before /UPDATE /ARGS (Passive /P /R, Quiet /S /R, BasicUi none).
// The running arguments follow, NSIS-quoted, and then the configured ones. The last case shows the
// running "/y" quoted while the configured /D=C:\Apps is left as given.
TEST(InstallerCommand, NsisParameters) {
  struct Case {
    InstallMode mode;
    std::vector<std::string> running;
    std::vector<std::string> configured;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {InstallMode::Passive, {}, {}, "/P /R /UPDATE /ARGS"},
      {InstallMode::Quiet, {}, {}, "/S /R /UPDATE /ARGS"},
      {InstallMode::BasicUi, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::Passive, {"my file.txt"}, {}, R"(/P /R /UPDATE /ARGS "my file.txt")"},
      {InstallMode::Passive, {"--x", "", "/y"}, {"/D=C:\\Apps"}, R"(/P /R /UPDATE /ARGS --x "" "/y" /D=C:\Apps)"},
  };
  for (const auto& c : cases) {
    // The installer path must come back unchanged as the program.
    const auto cmd = nsis_command("/tmp/u/Ombrel-0.3.3-installer.exe", c.mode, c.running, c.configured);
    EXPECT_EQ(cmd.program, "/tmp/u/Ombrel-0.3.3-installer.exe");
    EXPECT_EQ(cmd.parameter_text(), c.expected);
  }
  // Each prepared argument stays one element of the list handed to the start.
  const auto cmd = nsis_command("setup.exe", InstallMode::Passive, {"a b", "c"}, {});
  EXPECT_EQ(cmd.parameters, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "\"a b\"", "c"}));
  // A POSIX argv carries each argument as it is: no Windows quoting.
  const auto posix = nsis_command("setup.exe", InstallMode::Passive, {"a b", "", "say \"hi\"", "/y"}, {"/D=x y"});
  EXPECT_EQ(posix.posix_arguments,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "a b", "", "say \"hi\"", "/y", "/D=x y"}));
}

// When a Windows directory is given, the program is built from it. The package path stays one raw
// element even with a space in it, so parameter_text shows it unquoted; it joins the elements with
// spaces.
TEST(InstallerCommand, MsiParameters) {
  const std::string pkg = "/tmp/u dir/Ombrel-0.3.3-installer.msi";
  auto cmd = msi_command(pkg, InstallMode::Passive, {}, {}, std::string("C:\\Windows"));
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(cmd.parameter_text(),
            "/i /tmp/u dir/Ombrel-0.3.3-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(cmd.parameters[1], pkg);

  // Configured ALLUSERS=1 comes before AUTOLAUNCHAPP. Each running argument is MSI-quoted, the
  // results are joined with spaces, and the whole is wrapped in one pair of plain quotes as
  // LAUNCHAPPARGS. The empty last argument therefore ends in four quotes plus the closing one, and
  // no arguments at all give "".
  cmd = msi_command("p.msi", InstallMode::Quiet, {"-k=v w", "x", ""}, {"ALLUSERS=1"}, std::nullopt);
  EXPECT_EQ(cmd.program, "msiexec.exe");
  EXPECT_EQ(cmd.parameter_text(),
            R"(/i p.msi /quiet /promptrestart ALLUSERS=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="-k=""v w"" x """"")");

  // BasicUi maps to /qb+, the third element after /i and the package.
  cmd = msi_command("p.msi", InstallMode::BasicUi, {}, {}, std::nullopt);
  EXPECT_EQ(cmd.parameters[2], "/qb+");
}

// With no Windows directory, the bare msiexec.exe name is used. A given directory, even an empty
// one, is prefixed unchecked to \System32\msiexec.exe, so "" yields a path starting at the root.
TEST(InstallerCommand, MsiexecProgram) {
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_program(std::string("D:\\WINNT")), "D:\\WINNT\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_program(std::string("")), "\\System32\\msiexec.exe");
}

}  // namespace
}  // namespace ombrel::update
