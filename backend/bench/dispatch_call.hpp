#pragma once
// One command through the program's dispatcher, waited for: the benchmarks call what the page
// calls, the way the bridge does.
#include <future>
#include <memory>
#include <string>

#include "app/application.hpp"

namespace orvalin::bench {

// The arguments are moved in, as the bridge hands over what it parsed.
inline Answer dispatch_and_wait(Application& app, const std::string& name, json::Value args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  app.dispatch(AppHandle(nullptr), name, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); });
  return answer.get();
}

}  // namespace orvalin::bench
