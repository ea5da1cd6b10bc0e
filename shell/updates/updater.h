#pragma once
// The installer/updater framework's entry points. The start-up hook handles the arguments the
// installer and updater call the program with; there is no installer on this platform yet, so
// it lets every start through.

namespace brisel::shell {

// Returns normally when the program should start; may end the process otherwise.
void updater_startup_hook(int argc, char** argv);

}  // namespace brisel::shell
