/*
 * Keeps every resource in a map keyed by id, each entry tagged with its owning page. Every lookup
 * and close compares the owner, so another page's id yields the same text as an id that was never
 * made. Page and window releases erase the entries first and destroy the objects only after the
 * map is consistent.
 */
#include "shell/resources.h"

#include <algorithm>

namespace ombrel::shell {
namespace {

std::string unknown(ResourceId id) { return "no resource with id " + std::to_string(id); }

}  // namespace

std::expected<ResourceId, std::string> ResourceTable::add(const PageRef& owner, std::shared_ptr<Resource> resource) {
  if (!resource) return std::unexpected(std::string("no resource to hold"));
  // The per-page count scans the whole table, so each add costs time linear in all entries.
  const auto held =
      std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.owner == owner; });
  if (static_cast<std::size_t>(held) >= kMaxPerPage) {
    return std::unexpected("the page already holds " + std::to_string(kMaxPerPage) +
                           " resources; close some before making more");
  }
  // next_id_ becomes 0 only once the 32-bit counter wraps. From then on every add fails, so no id
  // is handed out twice.
  if (next_id_ == 0) return std::unexpected(std::string("no resource ids are left"));
  const ResourceId id = next_id_++;
  entries_.emplace(id, Entry{owner, std::move(resource)});
  return id;
}

std::expected<std::shared_ptr<Resource>, std::string> ResourceTable::find(const PageRef& owner, ResourceId id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return std::unexpected(unknown(id));
  return it->second.resource;
}

// A linear scan by pointer identity; 0 never names an entry because ids start at 1.
ResourceId ResourceTable::id_of(const PageRef& owner, const Resource* resource) const {
  for (const auto& [id, entry] : entries_) {
    if (entry.owner == owner && entry.resource.get() == resource) return id;
  }
  return 0;
}

std::expected<void, std::string> ResourceTable::close(const PageRef& owner, ResourceId id) {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return std::unexpected(unknown(id));
  // Moving the pointer out before erasing means a last-reference destructor runs after the entry
  // is already gone from the map.
  auto resource = std::move(it->second.resource);
  entries_.erase(it);
  resource.reset();
  return {};
}

template <class Pred>
void ResourceTable::release_if(Pred gone) {
  std::vector<std::shared_ptr<Resource>> released;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (gone(it->second.owner)) {
      released.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // Newest first: a menu goes before the images its items show.
  while (!released.empty()) released.pop_back();
}

void ResourceTable::release_page(const PageRef& page) {
  release_if([&](const PageRef& owner) { return owner == page; });
}

void ResourceTable::release_window(const std::string& window_label) {
  release_if([&](const PageRef& owner) { return owner.window_label == window_label; });
}

}  // namespace ombrel::shell
