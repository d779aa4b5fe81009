#pragma once
// The one switch of the test hooks. Only test builds compile code that asks it (the sources of
// the targets that link orv_test_hooks see ORVALIN_TEST_HOOKS), and even there the hooks act only
// when the run sets ORVALIN_TEST_HOOKS=1.

namespace orvalin {

bool test_hooks_enabled();

}  // namespace orvalin
