// A crash inside a pack's own code (an initialiser, the factory, a module, a finaliser) ends the
// command with one line that names the pack and what the host was doing with it, and exit code 1,
// instead of a bare signal. Installed by every subcommand that loads a pack in this process (validate
// runs modules in child processes of its own and reports their crashes itself).
#pragma once

namespace semhost::cli
{

// Installs handlers for the signals of a crash, on a stack of their own (so that a module that
// overflows its stack is reported too). A crash inside an activity the host library marks names it;
// one outside every activity names the pack whose image holds the address it crashed at (a
// finaliser a damaged pack left behind for the program's exit, after it was unloaded), and keeps the
// default action (a core file) when no pack's does.
void installCrashReport();

// Says that the command is done and the program is ending: a crash from here on, in what the system
// runs at exit, is reported as the program's end.
void markProgramEnding();

// Standard output through a buffer of the program's own until releaseStandardOutput(): the crash
// line's handler, and an interrupt's, write out what it holds before their own line, so that every
// line a command printed before a pack crashed reaches its reader, for no more system calls than a
// fully buffered stream.
void holdStandardOutput();
// Writes out what is held and gives standard output its own buffer back.
void releaseStandardOutput();

// For removeOutputsOnInterrupt(): writes out the held standard output and one line that says which
// signal interrupted the command, and in which pack, while doing what, when it came during a call
// into one (a pack that hangs while it loads is named so). Async-signal-safe.
void announceInterrupt(int signal) noexcept;

} // namespace semhost::cli
