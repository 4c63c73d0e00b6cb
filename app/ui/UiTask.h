#pragma once

#include <functional>

namespace qorvex::app {

// Work handed to the UI thread. Worker threads never touch a window: they
// post a task and go on, never waiting for it.

// Creates the message-only window that runs posted tasks. Called once on the
// UI thread before any worker starts.
void StartUiTasks();

// Destroys it; tasks posted afterwards are dropped.
void StopUiTasks();

// Queues the task for the UI thread, from any thread; tasks run in the order
// they were posted. False (and the task dropped) when there is no UI thread
// to run it.
bool PostUiTask(std::function<void()> task);

// Runs every task already queued (for callers on the UI thread that need
// queued work done before they go on, and for tests).
void RunPendingUiTasks();

}  // namespace qorvex::app
