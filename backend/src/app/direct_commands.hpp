#pragma once
#include "core/dispatch/command_table.hpp"

namespace orvalin {

// The commands whose whole work is the dispatcher's own: the eight player sends, the snapshot,
// the level meter's reading and get_music_folder.
void bind_direct_commands(CommandTable& table);

}  // namespace orvalin
