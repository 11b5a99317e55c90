#pragma once
// Shared by the fake scanner and updater: what the test asks of them through
// the environment they inherit.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fake_tool {

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// TALVIK_FAKE_PID_FILE: a tool at work (not a version probe) adds its
// process id to that file, one a line.
inline void note_pid()
{
    const std::string file = env("TALVIK_FAKE_PID_FILE");
    if (file.empty())
        return;
    // Opened without sharing, so two tools starting together take turns
    // instead of writing over each other's line.
    for (int tries = 0; tries < 500; ++tries) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            Sleep(10);
            continue;
        }
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%lu\n", GetCurrentProcessId());
        DWORD written = 0;
        SetFilePointer(h, 0, nullptr, FILE_END);
        WriteFile(h, line, static_cast<DWORD>(n), &written, nullptr);
        CloseHandle(h);
        return;
    }
}

// TALVIK_FAKE_REPORT_CONSOLE: the first line says whether the tool got a
// console window, as a console program started without care gets one.
inline void report_console()
{
    if (env("TALVIK_FAKE_REPORT_CONSOLE").empty())
        return;
    std::printf("console window: %s\n", GetConsoleWindow() ? "yes" : "no");
    std::fflush(stdout);
}

// TALVIK_FAKE_HANG: the tool waits until it is ended from outside.
inline void hang_if_asked()
{
    if (env("TALVIK_FAKE_HANG").empty())
        return;
    std::fflush(stdout);
    for (;;)
        Sleep(1000);
}

// The bytes of a hexadecimal text ("e4" is one byte 0xE4).
inline std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

}
