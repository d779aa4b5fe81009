#pragma once
// The sound system on a Linux desktop: a PulseAudio client on libpulse's threaded main loop
// (PipeWire answers it too). The stream pulls frames on the loop's own thread.
#include <memory>

#include "core/audio_host.hpp"

namespace orvalin {

// The thread that pulls the samples is called this.
inline constexpr const char* kOutputThreadName = "marnovik-output";

// Connects on first use; a server that goes away is connected again on the next call. Never
// starts a sound server of its own.
std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace orvalin
