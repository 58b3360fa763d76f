#pragma once

namespace hm {

// Starts the companion: the dialog facility, AppState, the command table,
// the window with the embedded page, then the event loop. Returns the exit
// code once the window has closed or the app was asked to end. The only
// argument understood is "--automation", and only by builds made for tests.
int run(int argc, char** argv);

}
