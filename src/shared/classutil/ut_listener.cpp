/*
 * Supplies default behaviour for the optional listener operations, so a listener with no special
 * needs can leave them out.
 */
#include "ut_listener.h"

SocketListener::~SocketListener() = default;
bool SocketListener::wantsException() { return false; }
bool SocketListener::restoreBlocking() { return false; }
void SocketListener::onException(int) {}

TimerListener::~TimerListener() = default;
bool TimerListener::firesInNestedLoops() { return true; }

AsyncListener::~AsyncListener() = default;
void AsyncListener::cancel() {}
