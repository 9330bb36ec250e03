#pragma once
// Launchers for programs outside the system: the IDE as the debugger of a
// running process, commands through the command interpreter, the user's
// HTML browser and documents opened with the desktop's handler. Each starts
// its child without keeping it: the child runs on after the launcher
// returns.

class UTCommand;

// The debugger started on process pid: the executable (default: the IDE
// beside the install directory of type 4) with the options (default
// "-sr_private -nosplash -P") and the pid, each path one argument. For the
// own process the call holds the process back until the debugger attached.
bool ut_launch_debugger_on(int pid, const char* debugger, const char* options);
bool ut_launch_debugger(const char* debugger, const char* options);
// Does nothing: a place for the attached debugger to stop.
void ut_debugger_attach_spin();

// The command line that runs command through the command interpreter (new).
char* ut_wrap_for_cmd(const char* command);
// Writes the command into a new script file of its own (created
// exclusively, readable and writable by the owner only, then made
// executable); its name (new) and in *command_line the line that runs it:
// the interpreter with the script's name as its argument (after "/c" for
// the Windows interpreter), never inside command text. Null when no script
// could be written.
char* ut_write_cmd_script(const char* command, char** command_line);
// True for a text of 32000 characters or more.
bool ut_command_line_too_long(const char* text);

// The browser command (new): $BROWSER, else xdg-open when it is installed.
// Without one, *error gets a fixed text and the result is null.
char* ut_get_browser_command(const char** error);
// The browser command with the URL in place of its first "%1", else
// appended after a blank; the URL stays one argument whatever it holds (a
// last, unpaired backslash of it goes as "%5C").
char* ut_browser_command_for(const char* url, const char** error);
bool ut_open_in_browser(const char* url, const char** error);
// Opens the file with the desktop's handler for its type.
bool ut_shell_open(const char* file);

// How the launchers start their command (kill on delete already off); the
// default is UTCommand::start. Tests replace it to see the command without
// starting anything; null restores the default. Returns the one before.
using UTLaunchStartFn = bool (*)(UTCommand& command);
UTLaunchStartFn ut_set_launch_start(UTLaunchStartFn start);
