#pragma once
// The account's settings and the sign-in by password. Each command reads settings.json anew;
// a change goes through update_settings, which keeps every other key as it is.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/json/value.hpp"

namespace orvalin {

inline constexpr const char* kNoServer = "nessun server configurato";
inline constexpr const char* kLoginRefused = "credenziali non valide o server non raggiungibile";

AppResult<std::string> get_server_url(const DataDirs& dirs);
// Stored as it is: not trimmed, not checked, the empty text included.
AppResult<void> set_server_url(const DataDirs& dirs, const std::string& url);
// "device" in place of an empty value; any other value as stored.
AppResult<std::string> get_active_source(const DataDirs& dirs);
AppResult<std::optional<std::string>> get_profile_username(const DataDirs& dirs);
// Back to the device source, token and name cleared; the rest stays.
AppResult<void> profile_logout(const DataDirs& dirs);
// Signs in at the stored server; on success keeps the token, the name as typed and the profile
// source, and answers null. The settings are not locked while the request is out: when another
// sign-in or a sign-out was kept meanwhile, or the stored address changed, nothing is kept and
// the answer is {"cancelled":true}.
AppResult<json::Value> profile_login(const DataDirs& dirs, const std::string& username, const std::string& password);

// What a sign-in overtaken by another sign-in or a sign-out answers.
json::Value cancelled_sign_in();

// Binds the commands above and the account data commands into the table, on the user's data
// folders.
void bind_profile_commands(CommandTable& table);

// A sign-in reply's token before anything keeps or sends it: one that breaks is_usable_token
// fails as an invalid reply, in the words of `invalid_prefix` ("risposta non valida: ").
AppResult<void> accept_reply_token(std::string_view token, std::string_view invalid_prefix);

}  // namespace orvalin
