#pragma once
// The in-app sign-in by device code: the identity server hands out a code and a page where the
// user confirms it; the page polls until the code is approved, and the approval stores the token
// and the profile source as the password sign-in does. Each function takes the identity server's
// base address, so tests point it at a loopback fake.
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/records/sign_in.hpp"

namespace orvalin {

inline constexpr const char* kMissingToken = "token mancante nella risposta";
// The longest account name kept, in characters.
inline constexpr std::size_t kMaxAccountName = 256;

// A new code and its confirmation page. Where its sign-in began (the stored server address, a
// blank one read as `default_server`, and the sign-ins and sign-outs kept so far) is remembered
// with the code.
AppResult<SsoStart> sso_start(const DataDirs& dirs, std::string_view identity, std::string_view default_server);

// One poll of `code`. Anything but "approved" (byte for byte) is handed back with no name and
// stores nothing. On approval the account's name is asked with the new token ("" when that
// fails; a name of more than kMaxAccountName characters is an invalid reply), and the token, the
// name and the profile source are stored; a blank server address becomes `default_server`. When
// the user signed in otherwise or signed out since the code was handed out (in this process or
// another), or the stored address changed (blank and `default_server` count as one), nothing is
// stored and the answer's status is "cancelled".
AppResult<SsoPollResult> sso_poll(const DataDirs& dirs, std::string_view identity, std::string_view default_server,
                                  const std::string& code);

// Binds sso_start and sso_poll, on the built identity server and the user's data folders.
void bind_device_sign_in_commands(CommandTable& table);

}  // namespace orvalin
