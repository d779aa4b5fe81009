#pragma once
// Runs marnovik-cli once on a temporary data folder, as the tests of the bound commands do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "temp_dir.hpp"

namespace orvalin::testing {

// One session with `lines` on standard input; the answers by id, as compact JSON lines.
inline std::map<int, std::string> run_cli(const std::string& cli, const TempDir& home,
                                          const std::vector<std::string>& lines) {
  write_file(home / "in.jsonl", [&] {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }());
  // No session bus: the token's key goes to the key file under the temporary data folder.
  const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" +
                              home.path().string() + "' HOME='" + home.path().string() + "' '" + cli + "' < '" +
                              (home / "in.jsonl").string() + "' > '" + (home / "out.jsonl").string() + "' 2> '" +
                              (home / "err.txt").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << file_text(home / "err.txt");
  std::map<int, std::string> answers;
  std::istringstream out(file_text(home / "out.jsonl"));
  for (std::string line; std::getline(out, line);) {
    auto v = json::parse_text(line);
    if (!v || !v->is_object()) continue;  // a log line
    const json::Value* id = v->find("id");
    if (!id || !id->is_number()) continue;
    answers[static_cast<int>(id->as_number())] = line;
  }
  return answers;
}

}  // namespace orvalin::testing
