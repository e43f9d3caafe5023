#pragma once
// The EFB window process's entry, for a program started with the EFB option.

namespace acars::panel {

// Reads the hand-over from standard input and shows the address in an embedded browser
// window until the pilot closes it: 0 then, kEfbRefused (2) at once for an address that may
// not be shown, another code when the browser cannot start. `argc` and `argv` go to Qt.
int efb_main(int argc, char** argv);

}  // namespace acars::panel
