#pragma once
// Host objects the pages hold by number: images, menus and their items, tray
// icons. Each belongs to the page that made it (a window and one committed
// document in it) and is released by that page, by its next navigation, or
// with its window. A page sees only its own numbers; everything else is
// answered as unknown, so a page learns nothing about another's handles.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::shell {

using ResourceId = std::uint32_t;

// One document in one window: a navigation makes a new page.
struct PageRef {
  std::string window_label;
  std::uint64_t page = 0;
  bool operator==(const PageRef&) const = default;
};

class Resource {
 public:
  virtual ~Resource() = default;
  // "image", "menu", "tray", …: names the kind in errors.
  virtual std::string_view kind() const = 0;
};

class ResourceTable {
 public:
  // A page may hold at most this many resources at once, so a flood of
  // creations ends in errors rather than in an exhausted host.
  static constexpr std::size_t kMaxPerPage = 4096;

  // Ids start at 1 and are never reused while the table lives.
  std::expected<ResourceId, std::string> add(const PageRef& owner, std::shared_ptr<Resource> resource);

  // The resource `id` of `owner`, of type T; any other id is unknown.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> get(const PageRef& owner, ResourceId id) const {
    auto found = find(owner, id);
    if (!found) return std::unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) return std::unexpected("resource " + std::to_string(id) + " is a " + std::string((*found)->kind()));
    return typed;
  }
  std::expected<std::shared_ptr<Resource>, std::string> find(const PageRef& owner, ResourceId id) const;
  // The id under which `owner` holds `resource`; 0 when it holds none.
  ResourceId id_of(const PageRef& owner, const Resource* resource) const;
  // Every resource of type T that `owner` holds, in the order made.
  template <class T>
  std::vector<std::pair<ResourceId, std::shared_ptr<T>>> all(const PageRef& owner) const {
    std::vector<std::pair<ResourceId, std::shared_ptr<T>>> out;
    for (const auto& [id, entry] : entries_) {
      if (entry.owner != owner) continue;
      if (auto typed = std::dynamic_pointer_cast<T>(entry.resource)) out.emplace_back(id, std::move(typed));
    }
    return out;
  }

  std::expected<void, std::string> close(const PageRef& owner, ResourceId id);
  // The page is gone: everything it held is released.
  void release_page(const PageRef& page);
  // Every page of the window is gone.
  void release_window(const std::string& window_label);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PageRef owner;
    std::shared_ptr<Resource> resource;
  };
  // Erases the entries matching `gone`, then lets go of them outside the
  // map: a resource's destructor may call back into the table.
  template <class Pred>
  void release_if(Pred gone);

  std::map<ResourceId, Entry> entries_;
  ResourceId next_id_ = 1;
};

}  // namespace ombrel::shell
