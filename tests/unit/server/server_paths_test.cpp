#include "server/server_paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace ombrel::server {
namespace {

struct Install {
  test::TempDir dir;
  std::filesystem::path resource_dir = dir.path() / "Ombrel";
  std::filesystem::path app_data_dir = dir.path() / "data" / "com.ombrel.desktop";
  std::filesystem::path log = app_data_dir / "logs" / "server.log";
};

TEST(ResolveServerPaths, DerivesLogsAndChecksThePaths) {
  struct Case {
    std::string name;
    bool sidecar;
    bool server_js;
  };
  for (const auto& c : {Case{"bundled runtime", true, true}, Case{"runtime from PATH", false, true},
                        Case{"no server script", true, false}, Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    Install in;
    const auto sidecar = in.resource_dir / "resources" / "bin" / "node";
    const auto server_dir = in.resource_dir / "resources" / "server";
    if (c.sidecar) test::write_text(sidecar, "");
    if (c.server_js) test::write_text(server_dir / "server.js", "");
    const std::string node_text = c.sidecar ? sidecar.native() : std::string("node");

    auto paths = resolve_server_paths(in.resource_dir, in.app_data_dir, ombrel::log::BootLog(in.log));

    std::vector<std::string> expected = {
        "BOOT: node_bin = " + node_text,
        "BOOT: server_dir = " + server_dir.native(),
        "BOOT: server_js = " + (server_dir / "server.js").native(),
        "BOOT: db_path = " + (in.app_data_dir / "portfolio.db").native(),
    };
    if (c.server_js) {
      ASSERT_TRUE(paths.has_value()) << paths.error();
      EXPECT_EQ(paths->node_bin.native(), node_text);
      EXPECT_EQ(paths->server_dir, server_dir);
      EXPECT_EQ(paths->server_js, server_dir / "server.js");
      EXPECT_EQ(paths->db_path, in.app_data_dir / "portfolio.db");
      EXPECT_EQ(paths->lib_dir, in.resource_dir / "resources" / "lib");
      expected.push_back("BOOT: lib_dir = " + (in.resource_dir / "resources" / "lib").native());
    } else {
      ASSERT_FALSE(paths.has_value());
      EXPECT_EQ(paths.error(), "server.js not found at " + (server_dir / "server.js").native());
    }
    EXPECT_EQ(test::lines_of(test::slurp(in.log)), expected);
  }
}

TEST(ResolveServerPaths, PathBytesThatAreNotUtf8AreLoggedWithReplacementCharacters) {
  Install in;
  const std::filesystem::path odd = in.dir.path() / "caf\xe9";
  test::write_text(odd / "resources" / "server" / "server.js", "");
  auto paths = resolve_server_paths(odd, in.app_data_dir, ombrel::log::BootLog(in.log));
  ASSERT_TRUE(paths.has_value()) << paths.error();
  // The path itself keeps its bytes; only its text is lossy.
  EXPECT_EQ(paths->server_js, odd / "resources" / "server" / "server.js");
  const auto lines = test::lines_of(test::slurp(in.log));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "BOOT: server_dir = " + in.dir.path().native() + "/caf\xEF\xBF\xBD/resources/server");
}

}  // namespace
}  // namespace ombrel::server
