#pragma once

#include <cstdio>
#include <string_view>

// What a command-line program prints, so that every name reads right.
namespace platform {

// Writes UTF-8 text to the stream (stdout or stderr): to a Windows console as
// UTF-16 (WriteConsoleW), so Chinese names show whatever the console's code
// page; to a file or pipe as the UTF-8 bytes themselves.
void WriteText(FILE* stream, std::string_view text);

// Whether the stream is an interactive terminal that redraws a line with
// "\r" and "\033[K"; on Windows a console, whose virtual-terminal mode this
// turns on (false when the console cannot).
bool IsRedrawingTerminal(FILE* stream);

// The width in columns of the terminal (console window) the stream shows
// on; 0 when it is not one or the width is unknown.
int TerminalColumns(FILE* stream);

// For a program without a console of its own (a Windows GUI program started
// from cmd): joins the console of the program that started it, and stdout
// and stderr that lead nowhere then write to it; streams the parent
// redirected to a file or pipe stay there. Nothing to do on other systems.
void AttachParentConsole();

}  // namespace platform
