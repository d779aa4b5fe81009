#pragma once
// A server call of no budget of its own, for the tests of the convention itself: the largest
// reply any call reads, and 100,000 values, a few times what a small reply holds.
#include "net/server_call.hpp"

namespace orvalin::testing {

inline const ServerCallDecl kPlainCall("plain call", {kMaxJsonReply, 100'000, {}, std::nullopt});

}  // namespace orvalin::testing
