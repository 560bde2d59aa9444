#pragma once
// Whether anybody can see the windows, and what to do when nobody can.

namespace brisko {

// Before the application object exists: with no display server and no platform
// chosen, Qt's offscreen platform is used instead of failing to start.
void prepare_display_environment();
// After it exists: true when no person can see the windows.
bool running_headless();

}  // namespace brisko
