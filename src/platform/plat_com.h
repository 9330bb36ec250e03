#pragma once
// Start-up of the desktop's component runtime (COM), which does not exist
// here: its initialisation is a no-op that the tests can count.
#include <cstdint>

// Initialises the component runtime for the calling thread with the given
// flags; 0 (success).
int32_t plat_com_initialize(uint32_t flags);
// How often plat_com_initialize ran in this process, and the flags of the
// last call.
int plat_com_initialize_calls();
uint32_t plat_com_initialize_flags();
