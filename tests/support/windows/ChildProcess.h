// Windows tests' child processes: one command line started with CreateProcessW, sharing this
// process's console and standard handles, inheriting no other handle.
#pragma once

#include <string>

#include "ZelPlatform.h"

// Starts the command line; the process handle (the caller closes it) and its id, or NULL.
HANDLE StartChildProcess(const std::wstring& commandLine, DWORD* pdwProcessId = nullptr);
