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

// One session with `lines` on standard input; the answers by id, as compact JSON lines. Sessions
// that run at the same time on one folder each take a `session` name of their own for their
// input, output and error files.
inline std::map<int, std::string> run_cli(const std::string& cli, const TempDir& home,
                                          const std::vector<std::string>& lines, const std::string& session = "") {
  const auto in = home / ("in" + session + ".jsonl");
  const auto out_file = home / ("out" + session + ".jsonl");
  const auto err = home / ("err" + session + ".txt");
  write_file(in, [&] {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }());
  // No session bus: the token's key goes to the key file under the temporary data folder.
  const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" +
                              home.path().string() + "' HOME='" + home.path().string() + "' '" + cli + "' < '" +
                              in.string() + "' > '" + out_file.string() + "' 2> '" + err.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << file_text(err);
  std::map<int, std::string> answers;
  std::istringstream out(file_text(out_file));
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
