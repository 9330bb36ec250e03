#pragma once
// Trace-logging client: typed events and scopes written to the host's
// per-thread buffers, or handed to the host's emit function.
#include <cstdarg>
#include <cstdint>

#include "plat_export.h"

struct VarloEventBuffer;

struct VarloScope {
  const char* category;
  uint32_t depth;
};

// The process-wide "Stack" scope shared by the message code and library loading.
extern VarloScope varlo_stack_scope;

PLAT_EXPORT void VARLO_SharedLibraryRegistrationCallbackV2(const void* record);
PLAT_EXPORT int VARLO_GetSharedLibraryLoggingVersion();

void varlo_log_text(const char* category, const char* text);
void varlo_log_string(const char* category, const char* text);
void varlo_log_textf(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_log_vtextf(const char* category, const char* format, va_list args);

void varlo_scope_begin(VarloScope* scope, const char* text);
void varlo_scope_beginf(VarloScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
void varlo_scope_end(VarloScope* scope);
void varlo_scope_end_text(VarloScope* scope, const char* text);

VarloEventBuffer* varlo_thread_buffer();
VarloEventBuffer* varlo_get_thread_buffer();
