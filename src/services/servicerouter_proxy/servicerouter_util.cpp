/*
 * Supplies the trace hook as a stub; both arguments go unread.
 */
#include "servicerouter_util.h"

int writeTraceDump(const char*, const char*) { return 0; }
