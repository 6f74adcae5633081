// The terminal the tool runs on, beyond the text it writes there: whether
// a stream or a path is one, whether the process may draw on it, a status
// line on standard error that is rewritten in place, and (Windows) the
// console window that a double-click opened. linux/console.cpp and
// windows/console.cpp implement it.
#pragma once

#include <string_view>

namespace parvelin::platform {

// Whether standard error is a terminal (on Windows, a console:
// GetConsoleMode succeeds on its handle).
bool StderrIsTerminal();

// Whether `path`, as a job names its input or output, is a terminal: a
// descriptor name (DescriptorName) whose descriptor is one, or a path to a
// character device that is one, which is opened to ask and closed again
// (nothing else is opened). On Windows: a descriptor name whose handle is a
// console, or a path whose last element is CON, CONIN$ or CONOUT$.
bool IsTerminal(std::string_view path);

// Whether the process is in the foreground process group of the terminal
// on standard error: a job in the background must not draw there. Always
// true on Windows, which has no such groups.
bool InForeground();

// Shows `line` (printable ASCII) as the status line on standard error, in
// place of the one shown before: a carriage return, the text, and an erase
// to the end of the line. On Windows, through WriteConsoleW, padded with
// blanks over a longer line before it; no escape sequence.
void ShowStatusLine(std::string_view line);

// Erases the status line, if one is shown and the process is in the
// foreground (a carriage return and an erase to the end of the line; on
// Windows blanks over it, then a carriage return), leaving the cursor at
// the start of that line. Safe to call from
// a signal handler, and from another thread than ShowStatusLine's once that
// one has stopped drawing.
void EraseStatusLine();

#if defined(_WIN32)
// Whether the process has a console of its own, which closes as it ends,
// with every standard handle on it: GetConsoleProcessList counts this
// process alone, and GetConsoleMode succeeds on standard input, output and
// error. That is a program started by a double-click in Explorer; started
// from a console, or with any standard handle redirected, it is not.
bool AloneOnConsole();

// Empties the console's input buffer, writes `prompt` on standard error
// and waits until Enter is pressed on the console (CONIN$).
void WaitForEnter(std::string_view prompt);
#endif

}  // namespace parvelin::platform
