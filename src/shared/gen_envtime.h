#pragma once
// Sleeping, process ids and liveness, environment variables, system version
// tests and the time of day.
#include <cstdint>

int gen_sleep(int seconds);
void gen_sleep_ms(int milliseconds);
int gen_yield();
int gen_getpid();
int gen_process_alive(int pid);

const char* gen_getenv(const char* name, const char* default_value);
const char* gen_getenv_opt(const char* name);
int gen_setenv(const char* name, const char* value);

int gen_os_is_win98_or_me();
int gen_os_is_xp_or_later();
int gen_os_is_vista_or_later();
int gen_os_is_win8_or_later();

int64_t gen_time(int64_t* out);
int64_t gen_time_default(int64_t* out);
