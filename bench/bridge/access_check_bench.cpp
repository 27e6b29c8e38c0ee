// The access check's cost per call: every granted key from the server's page,
// and refused calls (numeric loopback, unknown key), against a reference in
// the same run: one lookup of the key in the grant's map, which any check has
// to make.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/capability_grant.h"
#include "shell/access.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f once for each index from 0 to calls - 1 and divides the elapsed nanoseconds by calls. For
// example, 2,000,000 calls in 0.6 s give 300 ns per call. Each call's result is added to sink, so
// the work inside f stays observable.
template <class F>
double ns_per_call(std::size_t calls, F&& f) {
  const auto start = Clock::now();
  std::size_t sink = 0;
  for (std::size_t i = 0; i < calls; ++i) sink += f(i);
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (sink == 42) std::puts("");  // keeps the loop
  return elapsed / static_cast<double>(calls);
}

}  // namespace

int main() {
  using namespace ombrel;
  const auto grant = config::capability_grant();
  const auto catalogue = config::permission_catalogue();
  // The policy holds pointers to grant and catalogue, so both locals must outlive it; they are
  // declared above it for that reason.
  const shell::AccessPolicy policy{&grant, &catalogue, "ombrel"};
  std::vector<std::string> keys;
  // Every timed loop picks keys[i % keys.size()], so it cycles through each granted key in turn;
  // the loops need at least one key here.
  for (const auto& [key, allowances] : grant.allowed_commands) keys.push_back(key);
  // The caller whose granted keys the check should allow: localhost on port 3737, with a path and
  // a query string.
  const shell::Caller server{"main", "main", "http://localhost:3737/holdings?x=1", "http://localhost:3737/holdings",
                             true};
  const shell::Caller numeric{"main", "main", "http://127.0.0.1:3737/", "http://127.0.0.1:3737/", true};
  constexpr std::size_t kCalls = 2'000'000;

  // The reference: one find in the same map, turned into 0 or 1 so its result feeds the sum in
  // ns_per_call.
  const double lookup = ns_per_call(kCalls, [&](std::size_t i) {
    return static_cast<std::size_t>(grant.allowed_commands.find(keys[i % keys.size()]) != grant.allowed_commands.end());
  });
  const double allowed = ns_per_call(kCalls, [&](std::size_t i) {
    return static_cast<std::size_t>(shell::check_access(policy, keys[i % keys.size()], server).has_value());
  });
  const double refused = ns_per_call(kCalls, [&](std::size_t i) {
    return static_cast<std::size_t>(shell::check_access(policy, keys[i % keys.size()], numeric).has_value());
  });
  // The index is ignored; every call asks for the same key, which is absent from the grant.
  const double unknown = ns_per_call(kCalls, [&](std::size_t) {
    return static_cast<std::size_t>(shell::check_access(policy, "plugin:nothing|here", server).has_value());
  });
  std::printf("grant lookup (reference)   %8.1f ns/call\n", lookup);
  // Each ratio divides by the reference. For example, a 300 ns check against a 30 ns lookup prints
  // 10.0 x.
  std::printf("check, allowed             %8.1f ns/call  (%.1f x the lookup)\n", allowed, allowed / lookup);
  std::printf("check, refused (127.0.0.1) %8.1f ns/call  (%.1f x the lookup)\n", refused, refused / lookup);
  std::printf("check, unknown key         %8.1f ns/call  (%.1f x the lookup)\n", unknown, unknown / lookup);
  // The goal counts only the allowed and the refused timings; the unknown-key timing is printed
  // but not judged.
  std::printf("goal: under 5000 ns per call: %s\n", allowed < 5000 && refused < 5000 ? "met" : "missed");
  return 0;
}
