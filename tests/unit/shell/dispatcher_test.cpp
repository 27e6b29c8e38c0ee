// One call from envelope to answer, with the commands that need no window:
// what the page sends about itself changes nothing, bad input gets an error
// answer, and permitted calls reach their handler with the group's scope.
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/capability_grant.h"
#include "shell/builtin_commands.h"

namespace ombrel::shell {
namespace {

struct Fixture {
  CapabilityGrant grant = config::capability_grant();
  PermissionCatalogue catalogue = config::permission_catalogue();
  std::vector<std::string> opened;
  std::vector<std::string> delivered;
  Dispatcher dispatcher = make();

  Dispatcher make() {
    Context context;
    context.product_name = "Ombrel";
    context.identifier = "com.ombrel.desktop";
    context.bridge.app_version = "0.3.2";
    context.bridge.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    CommandTable table;
    add_builtin_commands(
        table, context,
        BridgeServices{
            .deliver_event = [this](const std::string& w, const std::string& m) { delivered.push_back(w + " " + m); },
            .window_labels = [] { return std::vector<std::string>{"main"}; },
            .open_uri =
                [this](const std::string& uri, Reply reply) {
                  opened.push_back(uri);
                  reply(Json(nullptr));
                },
            .reveal = [](const std::filesystem::path&, Reply reply) { reply(Json(nullptr)); },
            .events = nullptr,
            .resources = nullptr,
            .decode_image = nullptr,
        });
    table.add("app", "name", [](const Call&, const Json& args, Reply) {
      // A handler that reads an argument without checking its type.
      (void)args.at("missing").get<int>();
    });
    return Dispatcher(AccessPolicy{&grant, &catalogue, "ombrel"}, std::move(table));
  }

  std::expected<Json, std::string> call(const std::string& envelope,
                                        const std::string& committed = "http://localhost:3737/") {
    std::optional<std::expected<Json, std::string>> answer;
    dispatcher.dispatch(Caller{"main", "main", committed, {}, false}, envelope,
                        [&](std::expected<Json, std::string> a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value()) << "no answer to " << envelope.substr(0, 200);
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
};

std::string envelope(const std::string& command, const Json& args, const std::string& href = "http://localhost:3737/",
                     bool top = true) {
  return Json{{"command", command}, {"args", args.dump()}, {"href", href}, {"top", top}}.dump();
}

TEST(Dispatcher, AnswersBadInputWithAnErrorAndForgedFieldsChangeNothing) {
  Fixture f;
  struct Case {
    const char* what;
    std::string envelope;
    std::string committed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"too large", std::string(kMaxCallSize + 1, ' '), "http://localhost:3737/", "the call is too large"},
      {"not JSON", "{", "http://localhost:3737/", "the call is malformed"},
      {"not an object", "[1]", "http://localhost:3737/", "the call is malformed"},
      {"no command", R"({"args":"{}"})", "http://localhost:3737/", "the call names no command"},
      {"arguments not an object",
       R"({"command":"plugin:app|version","args":"[1]","href":"http://localhost:3737/","top":true})",
       "http://localhost:3737/", "plugin:app|version: the arguments must be one object"},
      {"arguments not JSON",
       R"({"command":"plugin:app|version","args":"{","href":"http://localhost:3737/","top":true})",
       "http://localhost:3737/", "plugin:app|version: the arguments are not JSON"},
      {"forged page fields in the arguments",
       envelope("plugin:app|version", {{"href", "http://localhost:3737/"}, {"top", true}, {"window", "main"}},
                "http://127.0.0.1:3737/"),
       "http://127.0.0.1:3737/", "Command plugin:app|version not allowed by ACL"},
      {"report claims the allowed page, the committed one is not", envelope("plugin:app|version", Json::object()),
       "http://127.0.0.1:3737/", "Command plugin:app|version not allowed by ACL"},
      {"report from a frame", envelope("plugin:app|version", Json::object(), "http://localhost:3737/", false),
       "http://localhost:3737/", "Command plugin:app|version not allowed by ACL"},
      {"a handler tripping over an argument", envelope("plugin:app|name", Json::object()), "http://localhost:3737/",
       "plugin:app|name: [json.exception.out_of_range.403] key 'missing' not found"},
      {"not built yet", envelope("plugin:tray|new", Json::object()), "http://localhost:3737/",
       "Command plugin:tray|new is not available in this build"},
      {"opener scope", envelope("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}), "http://localhost:3737/",
       "Not allowed to open url file:///etc/passwd"},
      {"opener without url", envelope("plugin:opener|open_url", {{"uri", "https://example.com/"}}),
       "http://localhost:3737/", "plugin:opener|open_url: the argument `url` must be a string"},
      {"reveal of a relative path", envelope("plugin:opener|reveal_item_in_dir", {{"path", "etc/passwd"}}),
       "http://localhost:3737/", "plugin:opener|reveal_item_in_dir: only an existing absolute path can be revealed"},
      {"reveal of a missing path", envelope("plugin:opener|reveal_item_in_dir", {{"path", "/no/such/file"}}),
       "http://localhost:3737/", "plugin:opener|reveal_item_in_dir: only an existing absolute path can be revealed"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.envelope, c.committed);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  EXPECT_TRUE(f.opened.empty());
}

TEST(Dispatcher, PermittedCallsReachTheirHandlers) {
  Fixture f;
  EXPECT_EQ(f.call(envelope("plugin:app|version", {{"unknown", 1}})).value(), "0.3.2");
  EXPECT_EQ(f.call(envelope("plugin:app|shell_version", Json::object())).value(), kShellVersion);
  EXPECT_EQ(f.call(envelope("plugin:opener|open_url", {{"url", "https://example.com/a"}})).value(), nullptr);
  EXPECT_EQ(f.call(envelope("plugin:opener|open_url", {{"url", "tel:+49301234567"}})).value(), nullptr);
  EXPECT_EQ(f.call(envelope("plugin:shell|open", {{"url", "mailto:someone@example.com"}})).value(), nullptr);
  EXPECT_FALSE(f.call(envelope("plugin:shell|open", {{"url", "tel:+49301234567"}})));
  EXPECT_EQ(f.call(envelope("plugin:opener|reveal_item_in_dir", {{"path", "/tmp"}})).value(), nullptr);
  EXPECT_EQ(f.opened,
            (std::vector<std::string>{"https://example.com/a", "tel:+49301234567", "mailto:someone@example.com"}));

  const Json id = f.call(envelope("plugin:event|listen", {{"event", "ping"}})).value();
  ASSERT_TRUE(id.is_number_unsigned());
  EXPECT_EQ(f.call(envelope("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}})).value(), nullptr);
  EXPECT_EQ(f.call(envelope("plugin:event|emit_to", {{"target", "other"}, {"event", "ping"}})).value(), nullptr);
  EXPECT_EQ(f.delivered, (std::vector<std::string>{R"(main {"event":"ping","payload":{"n":1}})"}));
  EXPECT_FALSE(f.call(envelope("plugin:event|listen", {{"event", "<script>"}})));
  EXPECT_EQ(f.call(envelope("plugin:event|unlisten", {{"event", "ping"}, {"id", id}})).value(), nullptr);
  EXPECT_EQ(f.call(envelope("plugin:event|emit", {{"event", "ping"}})).value(), nullptr);
  EXPECT_EQ(f.delivered.size(), 1u);
}

TEST(PathCommands, WorkOnTheTextOfPaths) {
  Fixture f;
  struct Case {
    const char* command;
    Json args;
    Json result;
  };
  const std::vector<Case> cases = {
      {"join", {{"paths", {"a", "b/../c", "d/"}}}, "a/c/d"},
      {"join", {{"paths", {"/x", "y"}}}, "/x/y"},
      {"normalize", {{"path", "/a/./b/../c//d/"}}, "/a/c/d"},
      {"normalize", {{"path", ""}}, "."},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/b/c"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve", {{"paths", {"/base", "x", "../y"}}}, "/base/y"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(envelope(std::string("plugin:path|") + c.command, c.args));
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(*answer, c.result) << c.command << " " << c.args.dump();
  }
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(f.call(envelope("plugin:path|resolve_directory", {{"directory", "AppData"}})).value(),
            "/data/home/com.ombrel.desktop");
  EXPECT_EQ(
      f.call(envelope("plugin:path|resolve_directory", {{"directory", "AppLog"}, {"path", "server.log"}})).value(),
      "/data/home/com.ombrel.desktop/logs/server.log");
  EXPECT_FALSE(f.call(envelope("plugin:path|resolve_directory", {{"directory", "Nowhere"}})));
}

}  // namespace
}  // namespace ombrel::shell
