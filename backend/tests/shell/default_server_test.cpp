// The page is built with the same default music server as the back end.
#include <gtest/gtest.h>

#include <filesystem>

#include "default_server.hpp"
#include "shell/asset_collection.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

TEST(PageAssets, AppJsCarriesTheBuildsDefaultServer) {
  const std::string served = serve_page_asset(page_assets(), "/app.js").bytes;
  EXPECT_NE(served.find(testing::default_server_line()), std::string::npos);
  const std::string source = testing::file_text(std::filesystem::path(ORV_PAGE_DIR) / "app.js");
  EXPECT_EQ(served, testing::with_default_server(source));
}

}  // namespace
}  // namespace orvalin
