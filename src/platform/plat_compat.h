#pragma once
// Facilities of the system this stands in for that have no meaning here:
// socket start-up and clean-up, the default file translation mode, and
// system functions looked up by name. Each is a counted no-op, or a lookup
// that answers null so that callers take their fallback.

// Socket start-up for a version: 0 (success), counted; clean-up, counted.
int plat_sockets_startup(int major, int minor);
void plat_sockets_cleanup();
int plat_sockets_startups();
int plat_sockets_cleanups();

// The default translation mode of files opened without one: there is only
// binary here. Setting it is counted.
void plat_set_default_binary_mode();
int plat_default_binary_mode_sets();

// A function of a system library by name: always null here, counted.
void* plat_system_function(const char* library, const char* name);
int plat_system_function_lookups();
