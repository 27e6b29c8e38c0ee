// The table of what pages hold: each page sees only its own handles, and a
// page's navigation or its window's end releases what it held.
#include "shell/resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ombrel::shell {
namespace {

// Two kinds of resource, so a lookup with the wrong type can be seen to fail.
struct Thing final : Resource {
  std::string_view kind() const override { return "thing"; }
};
struct Other final : Resource {
  std::string_view kind() const override { return "other"; }
};

const PageRef kMain1{"main", 1};
const PageRef kMain2{"main", 2};
const PageRef kSide1{"side", 1};

// A handle is bound to the window and page that made it. The window's next page and another window
// both get the unknown-id answer, and their close fails without touching the resource. Asking for
// the wrong type names the kind the handle really has.
TEST(ResourceTable, AHandleIsKnownOnlyToThePageThatMadeIt) {
  ResourceTable table;
  const auto id = table.add(kMain1, std::make_shared<Thing>()).value();
  EXPECT_TRUE(table.get<Thing>(kMain1, id).has_value());
  for (const PageRef& stranger : {kMain2, kSide1}) {
    const auto got = table.get<Thing>(stranger, id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "no resource with id " + std::to_string(id));
    EXPECT_FALSE(table.close(stranger, id).has_value()) << stranger.window_label << stranger.page;
  }
  EXPECT_TRUE(table.get<Thing>(kMain1, id).has_value()) << "a stranger's close left it alone";
  EXPECT_EQ(table.get<Other>(kMain1, id).error(), "resource " + std::to_string(id) + " is a thing");
  EXPECT_EQ(table.get<Thing>(kMain1, id + 1000).error(), "no resource with id " + std::to_string(id + 1000));
}

// After the move the table holds the only reference, so a successful close destroys the resource
// at once. A second close fails, and the next handle gets a fresh id.
TEST(ResourceTable, CloseReleasesOnceAndIdsAreNotReused) {
  ResourceTable table;
  auto thing = std::make_shared<Thing>();
  std::weak_ptr<Thing> watch = thing;
  const auto id = table.add(kMain1, std::move(thing)).value();
  ASSERT_TRUE(table.close(kMain1, id).has_value());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(table.close(kMain1, id).error(), "no resource with id " + std::to_string(id));
  const auto next = table.add(kMain1, std::make_shared<Thing>()).value();
  EXPECT_NE(next, id);
}

// release_page frees only that page's handles, while release_window frees those of every page of
// the named window.
TEST(ResourceTable, NavigationAndWindowCloseReleaseWhatThePageHeld) {
  ResourceTable table;
  std::vector<std::pair<PageRef, std::weak_ptr<Thing>>> held;
  for (const PageRef& page : {kMain1, kMain2, kSide1}) {
    auto thing = std::make_shared<Thing>();
    held.emplace_back(page, thing);
    ASSERT_TRUE(table.add(page, std::move(thing)).has_value());
  }
  table.release_page(kMain1);
  EXPECT_TRUE(held[0].second.expired());
  EXPECT_FALSE(held[1].second.expired()) << "the window's next page keeps its own";
  EXPECT_FALSE(held[2].second.expired()) << "another window keeps its own";
  table.release_window("side");
  EXPECT_TRUE(held[2].second.expired());
  EXPECT_FALSE(held[1].second.expired());
}

// A resource whose release closes another of the same page, as a menu bar
// going away may: the table stays consistent.
struct Closer final : Resource {
  ResourceTable* table = nullptr;
  ResourceId other = 0;
  // The result is discarded, so once the other resource is gone the close simply fails. table must
  // be set before the Closer is released.
  ~Closer() override { (void)table->close(kMain1, other); }
  std::string_view kind() const override { return "closer"; }
};

TEST(ResourceTable, AReleaseThatCallsBackIntoTheTableIsSafe) {
  ResourceTable table;
  auto thing = std::make_shared<Thing>();
  std::weak_ptr<Thing> watch = thing;
  const auto other = table.add(kMain1, std::move(thing)).value();
  auto closer = std::make_shared<Closer>();
  closer->table = &table;
  closer->other = other;
  ASSERT_TRUE(table.add(kMain1, std::move(closer)).has_value());
  // Releasing the page runs the Closer's destructor, which closes the Thing while the table is
  // still releasing; both must be gone afterwards.
  table.release_page(kMain1);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(table.find(kMain1, other).has_value());
}

// The limit counts per page. The 4097th add is refused, another page can still add, and closing
// one handle makes room for one more.
TEST(ResourceTable, AFloodFromOnePageEndsInAnErrorAndOtherPagesGoOn) {
  ResourceTable table;
  ResourceId last = 0;
  for (std::size_t i = 0; i < ResourceTable::kMaxPerPage; ++i)
    last = table.add(kMain1, std::make_shared<Thing>()).value();
  const auto refused = table.add(kMain1, std::make_shared<Thing>());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the page already holds 4096 resources; close some before making more");
  EXPECT_TRUE(table.add(kSide1, std::make_shared<Thing>()).has_value());
  ASSERT_TRUE(table.close(kMain1, last).has_value());
  EXPECT_TRUE(table.add(kMain1, std::make_shared<Thing>()).has_value());
}

}  // namespace
}  // namespace ombrel::shell
