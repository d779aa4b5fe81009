#pragma once
// What one server call may cost: the bytes and values of its reply, the longest text it hands on
// and its time. Each call declares its own where the call is made; the declaration lists itself,
// so every call the program makes can be walked from one list.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/json/reader.hpp"
#include "net/http_client.hpp"

namespace orvalin {

struct CallBudget {
  // The reply's body, refused as it arrives past this; a streamed one stops there, whatever its
  // framing.
  std::size_t max_bytes;
  // The values of its JSON (elements and members): a parsed value costs tens of bytes.
  std::size_t max_values;
  // The longest text of the reply handed on, in characters; names and titles are cut on a whole
  // character, an address, a code or a token (`refuse_longer`) refuses the reply.
  json::TextLimit text;
  // On the whole exchange: a call whose reply is small has no reason to take long.
  std::optional<std::chrono::milliseconds> whole = std::nullopt;
  // The wait for the reply head once the request is out, in place of the client's head limit:
  // a server that works on the request before it answers (a rescan, an upload stored).
  std::optional<std::chrono::milliseconds> head_wait = std::nullopt;
  // Bytes the reply must bring in each window of the speed floor.
  std::uint64_t floor_bytes = kSpeedFloorBytes;
};

// One server call of the program and its budget. Declared once, at namespace scope, where the
// call is made; it lists itself in server_calls().
class ServerCallDecl {
 public:
  ServerCallDecl(std::string_view name, CallBudget budget);
  ServerCallDecl(const ServerCallDecl&) = delete;
  ServerCallDecl& operator=(const ServerCallDecl&) = delete;

  std::string_view name() const { return name_; }
  const CallBudget& budget() const { return budget_; }

 private:
  std::string_view name_;
  CallBudget budget_;
};

// Every call declared in the program, in no particular order.
std::span<const ServerCallDecl* const> server_calls();

// The budgets' times (whole, head wait) are multiplied by this from the next call on; tests
// shorten them as they shorten the client's own limits.
void set_budget_time_scale(double scale);
std::chrono::milliseconds budget_time(std::chrono::milliseconds time);

// The cuts shared by the budgets: a name or title, a message shown on one line.
inline constexpr json::TextLimit kNameText{500};
inline constexpr std::size_t kShownServerText = 1000;
inline constexpr json::TextLimit kShownText{kShownServerText};

// A change whose reply is not read: only its head counts.
inline constexpr CallBudget kStatusOnlyBudget{std::size_t{64} << 10, 1'000, kNameText, std::chrono::seconds{30}};

}  // namespace orvalin
