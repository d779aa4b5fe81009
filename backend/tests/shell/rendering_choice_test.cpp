/*
 * Checks how choose_rendering settles on software or hardware rendering from up to three inputs.
 * An override it understands wins outright; otherwise a device list that is empty or holds only
 * software devices means software, and in the remaining cases the name of the GL renderer decides.
 * While that name is still unread the answer is empty, and renderer_needed must say so from the
 * first two inputs alone.
 */
#include "shell/rendering_choice.hpp"

#include <gtest/gtest.h>

namespace orvalin {
namespace {

// Both strings name the render node extension, so only EGL_MESA_device_software tells the software
// device from the GPU.
const std::string soft_device = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
const std::string gpu_device = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

struct Case {
  const char* what;
  // Empty when no override is set; a blank or unknown value must lead to the same choice as none.
  std::optional<std::string_view> override_value;
  // No list and an empty list differ: without a list the renderer has to decide, while a list with
  // no devices already means software.
  EglDeviceList devices;
  // Empty means not read yet, which can leave the choice open. A default RendererReading means the
  // reading was tried and no context could be made, which gives software.
  std::optional<RendererReading> renderer;
  std::optional<Rendering> expected;  // nothing: the renderer is still needed
};

TEST(RenderingChoice, FromTheOverrideTheDevicesAndTheRenderer) {
  const Case cases[] = {
      {"only the software device", std::nullopt, std::vector{soft_device}, std::nullopt, Rendering::software},
      {"no device at all", std::nullopt, std::vector<std::string>{}, std::nullopt, Rendering::software},
      {"two software devices", std::nullopt, std::vector{soft_device, soft_device}, std::nullopt, Rendering::software},
      {"a GPU, renderer not read yet", std::nullopt, std::vector{gpu_device}, std::nullopt, std::nullopt},
      {"a GPU beside the software device, not read yet", std::nullopt, std::vector{soft_device, gpu_device},
       std::nullopt, std::nullopt},
      {"a GPU rendering in hardware", std::nullopt, std::vector{gpu_device, soft_device},
       RendererReading{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"}, Rendering::hardware},
      {"a GPU node rendering on llvmpipe", std::nullopt, std::vector{gpu_device},
       RendererReading{"llvmpipe (LLVM 15.0.6, 256 bits)"}, Rendering::software},
      {"softpipe", std::nullopt, std::vector{gpu_device}, RendererReading{"softpipe"}, Rendering::software},
      {"swrast", std::nullopt, std::vector{gpu_device}, RendererReading{"Software Rasterizer (swrast)"},
       Rendering::software},
      {"SwiftShader", std::nullopt, std::vector{gpu_device},
       RendererReading{"Google SwiftShader"}, Rendering::software},
      {"virgl renders on the host's GPU", std::nullopt, std::vector{gpu_device},
       RendererReading{"virgl (AMD Radeon RX 6600)"}, Rendering::hardware},
      {"no context could be made", std::nullopt, std::vector{gpu_device}, RendererReading{}, Rendering::software},
      {"no device listing: the renderer decides", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no device listing, hardware renderer", std::nullopt, std::nullopt, RendererReading{"Mesa Intel(R) UHD 620"},
       Rendering::hardware},
      {"override software on a GPU", "software", std::vector{gpu_device},
       RendererReading{"Mesa Intel(R) UHD 620"}, Rendering::software},
      {"override hardware on llvmpipe", "hardware", std::vector{soft_device}, std::nullopt, Rendering::hardware},
      {"override in other case and blanks", " Hardware\n", std::vector{soft_device}, std::nullopt,
       Rendering::hardware},
      {"an override not understood is no override", "auto", std::vector{soft_device}, std::nullopt,
       Rendering::software},
      {"an empty override is no override", "", std::vector{gpu_device}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto choice = choose_rendering(c.override_value, c.devices, c.renderer);
    // Stops the test on a mismatch, so that *c.expected below is read only when it holds a value.
    ASSERT_EQ(choice.has_value(), c.expected.has_value());
    if (choice) {
      EXPECT_EQ(choice->rendering, *c.expected);
      EXPECT_FALSE(choice->why.empty());
    }
    // The renderer is asked for exactly when the answer would wait for it.
    if (!c.renderer) {
      // Rows with a reading are skipped because renderer_needed takes none. For a lone GPU there
      // is no choice yet, so it must answer true; for a lone software device it must answer false.
      EXPECT_EQ(renderer_needed(c.override_value, c.devices), !choice.has_value());
    }
  }
}

TEST(RenderingChoice, SoftwareDeviceIsAWholeExtensionName) {
  EXPECT_TRUE(device_is_software("EGL_MESA_device_software"));
  // Doubled and trailing blanks between the names must not hide a match.
  EXPECT_TRUE(device_is_software("EGL_EXT_device_drm  EGL_MESA_device_software "));
  // A plain substring search would wrongly accept this longer name.
  EXPECT_FALSE(device_is_software("EGL_MESA_device_software_not"));
  EXPECT_FALSE(device_is_software(""));
}

TEST(RenderingChoice, WhyNamesTheOverrideAndTheRenderer) {
  EXPECT_EQ(choose_rendering("software", std::vector{gpu_device}, std::nullopt)->why, "ORVALIN_RENDERING=software");
  EXPECT_EQ(choose_rendering(std::nullopt, std::vector{gpu_device}, RendererReading{"llvmpipe (LLVM 15)"})->why,
            "the GL renderer is llvmpipe (LLVM 15)");
}

}  // namespace
}  // namespace orvalin
