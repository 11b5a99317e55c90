// A stand-in for schtasks.exe: writes each call's arguments, as the program
// received them, to TALVIK_FAKE_SCHTASKS_LOG, one line per call with the
// arguments separated by '|'; the task definition that /XML names is copied
// beside it as <log>.<n>.xml (n counts the calls). Exits with
// TALVIK_FAKE_SCHTASKS_EXIT (default 0), telling so on standard error.
#include "fake_tool_common.h"

#include <shellapi.h>
#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string read_all(const wchar_t* path)
{
    std::string out;
    if (FILE* f = _wfopen(path, L"rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, got);
        std::fclose(f);
    }
    return out;
}

}

int wmain()
{
    const std::string log = fake_tool::env("TALVIK_FAKE_SCHTASKS_LOG");
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string line;
    const wchar_t* xml = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += '|';
        line += utf8(argv[i]);
        if (_wcsicmp(argv[i], L"/XML") == 0 && i + 1 < argc)
            xml = argv[i + 1];
    }
    if (!log.empty()) {
        int calls = 0;
        const std::string before = read_all(std::wstring(log.begin(), log.end()).c_str());
        for (char c : before)
            calls += c == '\n';
        if (FILE* f = std::fopen(log.c_str(), "ab")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
        if (xml) {
            const std::string copy = log + "." + std::to_string(calls + 1) + ".xml";
            const std::string bytes = read_all(xml);
            if (FILE* f = std::fopen(copy.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    const int code = std::atoi(fake_tool::env("TALVIK_FAKE_SCHTASKS_EXIT").c_str());
    if (code != 0)
        std::fprintf(stderr, "ERROR: Access is denied.\n");
    return code;
}
