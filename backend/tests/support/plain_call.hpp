#pragma once
// A server call of no budget of its own, for the tests of the convention itself: the largest
// reply any call reads and the values a reply holds unless its budget says otherwise.
#include "net/server_call.hpp"

namespace orvalin::testing {

inline const ServerCallDecl kPlainCall("plain call", {kMaxJsonReply, kMaxReplyValues, {}, std::nullopt});

}  // namespace orvalin::testing
