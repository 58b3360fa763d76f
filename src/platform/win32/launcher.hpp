#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "errors/system_error.hpp"
#include "platform/win32/win32_util.hpp"

namespace hm::platform::win32 {

// The standard handles a child gets; null means "none". Only these handles
// are inherited, so concurrent starts never leak each other's pipe ends.
struct ChildHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

struct Started {
    UniqueHandle process;
    DWORD id = 0;
};

// The program's full path: a name with a folder is taken as it is; a bare
// name is looked up in the system folder, the Windows folder and PATH, with
// ".exe" added when it has no extension. The current folder is never
// searched, so a file dropped there cannot stand in for a system program.
std::expected<std::wstring, SystemError> find_program(const std::wstring& program);

// Starts the program with CREATE_NO_WINDOW (0x08000000) plus extra flags.
std::expected<Started, SystemError> start_process(const std::string& program, const std::vector<std::string>& args,
    const ChildHandles& handles, DWORD extra_flags = 0);

// An anonymous pipe whose child end is inheritable.
struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};
std::expected<Pipe, SystemError> make_pipe();

// The NUL device, opened for reading and inheritable: an empty input.
std::expected<UniqueHandle, SystemError> open_null_input();

std::expected<int, SystemError> wait_exit_code(HANDLE process);

}
