#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::test {

// Runs the calling thread's message loop until the condition holds or the
// time is up; returns the condition's last value.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Polls the condition every 20 ms without running the message loop, until it
// holds or the time is up; returns its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs the message loop for a while.
void PumpFor(std::chrono::milliseconds duration);

// A top-level window of this process or another with exactly this caption.
HWND FindTopLevel(const std::string& caption, DWORD processId = 0);

// The client-area rectangle of a control relative to its parent.
RECT RectInParent(HWND control);

// A control (any depth) of a window by its control id.
HWND ControlById(HWND top, int id);

// The messages of an activity log's text, in order, without their time
// stamps ("[h:m:s]  " before each).
std::vector<std::string> LogMessages(std::string_view logText);

// A PNG file of one colour.
std::string SolidPng(int width, int height, unsigned char r, unsigned char g, unsigned char b);

}  // namespace qorvex::test
