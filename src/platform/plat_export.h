#pragma once
// Marks the few entry points that a loaded module exports to its host. All
// other symbols are hidden; the module's version script has the last word.
#define PLAT_EXPORT extern "C" __attribute__((visibility("default")))
