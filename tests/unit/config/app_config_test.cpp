/*
 * Checks config::materialize against the values compiled into the build. It also checks the
 * content security policy built from BuildSettings and the compressed splash page asset.
 * materialize returns the config together with derived data, such as the window icon pixels and
 * the asset list, and these tests read both parts.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/content.h"

using namespace ombrel;

TEST(AppConfig, MaterialisesTheCompiledInValues) {
  auto m = config::materialize(config::build_settings());
  ASSERT_TRUE(m.has_value()) << m.error();
  const auto& c = m->config;
  EXPECT_EQ(c.product_name, "Ombrel");
  EXPECT_EQ(c.identifier, "com.ombrel.desktop");
  EXPECT_EQ(c.version_text, "0.3.2");
  EXPECT_EQ(c.version.to_string(), "0.3.2");
  EXPECT_EQ(c.dev_url, "http://localhost:3000/");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].url, "index.html");
  EXPECT_EQ(c.windows[0].width, 1400);
  EXPECT_EQ(c.windows[0].min_height, 700);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/releases/latest/download/latest.json"));
  // 4096 bytes of RGBA is 1024 pixels at four bytes each.
  EXPECT_EQ(m->window_icon_rgba.size(), 4096u);
}

TEST(AppConfig, PolicyHasSixDirectivesAndEndsWithTheThreeCodeHostOrigins) {
  // Only the three code-host origins are set. The rest of the policy is fixed text that names the
  // local server on port 3737, over http and, for connections, also over ws.
  config::BuildSettings build{};
  build.code_host_api_origin = "https://api.example";
  build.code_host_web_origin = "https://web.example";
  build.code_host_download_origin = "https://dl.example";
  const std::string csp = config::content_security_policy(build);
  EXPECT_TRUE(csp.starts_with(
      "default-src 'self' data: http://localhost:3737; script-src 'self' 'unsafe-inline' 'unsafe-eval' "
      "http://localhost:3737; style-src 'self' 'unsafe-inline' http://localhost:3737; img-src 'self' data: "
      "blob: http://localhost:3737; font-src 'self' data: http://localhost:3737; connect-src 'self' "
      "http://localhost:3737 ws://localhost:3737"));
  EXPECT_TRUE(csp.ends_with(" ws://localhost:3737 https://api.example https://web.example https://dl.example"));
  // Six directives joined by "; " give five semicolons.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 5);
}

TEST(AppConfig, SplashAssetDecompressesToTheDistPage) {
  auto m = config::materialize(config::build_settings());
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->assets.assets.size(), 1u);
  EXPECT_EQ(m->assets.assets[0].path, "/index.html");
  EXPECT_TRUE(m->assets.assets[0].brotli);
  // asset_bytes undoes the brotli compression. The result must equal the source page byte for
  // byte, and the stored form must be smaller than the page.
  auto bytes = shell::asset_bytes(m->assets.assets[0]);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  std::ifstream in(OMBREL_SOURCE_DIR "/dist/index.html", std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(*bytes, page.str());
  EXPECT_LT(m->assets.assets[0].stored.size(), page.str().size());
}
