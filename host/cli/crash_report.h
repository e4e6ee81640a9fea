// A crash inside a pack's own code (an initialiser, the factory, a module) ends the command with one
// line that names the pack and what the host was doing with it, and exit code 1, instead of a bare
// signal. Installed by every subcommand that loads a pack in this process (validate runs modules in
// child processes of its own and reports their crashes itself).
#pragma once

namespace semhost::cli
{

// Installs handlers for the signals of a crash, on a stack of their own (so that a module that
// overflows its stack is reported too). A crash outside any pack activity keeps the default action.
void installCrashReport();

} // namespace semhost::cli
