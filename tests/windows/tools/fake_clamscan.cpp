// A stand-in for the scanner: "--version" prints a version; otherwise the
// last argument is a file or folder, and every file in it that holds the
// marker TALVIK-TEST-MARKER is reported as ClamAV reports a detection,
// followed by the summary block. Exit status 1 when something was found.
#include "fake_tool_common.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so the marker is found anywhere in it, even after null bytes.
// A file that cannot be opened reads as empty and counts as not holding it.
bool holds_marker(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("TALVIK-TEST-MARKER") != std::string::npos;
}

// Gives the path as UTF-8 whatever the code page; the copy only turns char8_t into char.
std::string shown(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == L"--version") {
        const std::string hex = fake_tool::env("TALVIK_FAKE_VERSION_HEX");
        // The temporary from from_hex lives until fputs returns, so its c_str() is valid here.
        std::fputs(hex.empty() ? "ClamAV 1.4.1/27500/Tue Dec 16 09:00:00 2025" : fake_tool::from_hex(hex).c_str(),
                   stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    // The process id and console line go out before a possible hang, since hang_if_asked never
    // returns once asked.
    fake_tool::note_pid();
    fake_tool::report_console();
    fake_tool::hang_if_asked();

    fs::path target;
    // The last argument without a leading "--" wins: "--database D --x T" gives T. Skipping D
    // keeps it from becoming the target when none follows.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--database")
            ++i; // its folder
        else if (args[i].rfind(L"--", 0) != 0)
            target = args[i];
    }
    std::error_code ec;
    if (target.empty() || !fs::exists(target, ec)) {
        std::fprintf(stderr, "ERROR: Can't access file %s\n", shown(target).c_str());
        return 2;
    }
    long files = 0, dirs = 0, found = 0;
    const auto check = [&](const fs::path& file) {
        ++files;
        if (holds_marker(file)) {
            ++found;
            std::printf("%s: Talvik.Test.Marker FOUND\n", shown(file).c_str());
            // Sends each detection on at once, even when stdout is a buffered pipe.
            std::fflush(stdout);
        }
    };
    if (fs::is_directory(target, ec)) {
        // The target itself counts, so a folder with one subfolder reports 2 directories.
        ++dirs;
        for (const auto& entry : fs::recursive_directory_iterator(target, ec)) {
            if (entry.is_directory(ec))
                ++dirs;
            else if (entry.is_regular_file(ec))
                check(entry.path());
        }
    } else {
        check(target);
    }
    std::printf("\n----------- SCAN SUMMARY -----------\n"
                "Known viruses: 1\n"
                "Engine version: 1.4.1\n"
                "Scanned directories: %ld\n"
                "Scanned files: %ld\n"
                "Infected files: %ld\n"
                "Data scanned: 0.01 MB\n"
                "Time: 0.010 sec (0 m 0 s)\n",
                dirs, files, found);
    return found ? 1 : 0;
}
