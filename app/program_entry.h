// Start-up and end of the program: the executable's directory as working
// directory, the SIGINT handler, and the restart after an input format change.
#pragma once

#include <QString>

// Exit statuses of the process besides the event loop's own value.
const int EXIT_ABNORMAL = -1;       // executable's directory not found or not entered; SIGINT
const int EXIT_NO_RESOURCE = -2;    // global settings, encoder parameters or a placeholder picture unavailable
const int EXIT_RESTART_FAILED = -3; // the new copy of the program could not be started
const int EXIT_ALREADY_RUNNING = -4; // another copy runs in the run directory or on the card
// Event loop value that asks for a fresh copy of the program.
const int RESTART_REQUEST = 773;

// Makes the directory of the running executable the working directory.
// False when the path cannot be read, is longer than 255 bytes, or the
// directory cannot be entered.
bool EnterExecutableDirectory();

// SIGINT: optional line, card interrupts off, 20 ms pause, exit status -1.
// Everything it does is safe in signal context.
void ExitHandle(int sig);
bool InstallExitHandle();

// The process's exit status for the event loop's value nResult. For the
// restart value a detached copy of strProgram is started first (0 on
// success, EXIT_RESTART_FAILED, reported on the error stream, otherwise).
int FinishMain(int nResult, const QString &strProgram);
