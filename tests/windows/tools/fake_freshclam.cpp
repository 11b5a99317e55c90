// A stand-in for the updater: "--version --config-file FILE" prints a version
// when FILE exists and a configuration error otherwise; a run prints the
// lines of a successful update and ends with status 0.
#include "fake_tool_common.h"

#include <filesystem>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    std::filesystem::path config;
    bool version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--version")
            version = true;
        else if (args[i] == L"--config-file" && i + 1 < args.size())
            config = args[++i];
    }
    std::error_code ec;
    if (!config.empty() && !std::filesystem::exists(config, ec)) {
        std::fprintf(stderr, "ERROR: Can't open/parse the config file %s\n", config.string().c_str());
        return 1;
    }
    if (version) {
        std::puts("ClamAV 1.4.1/27500/Tue Dec 16 09:00:00 2025");
        return 0;
    }
    fake_tool::note_pid();
    fake_tool::report_console();
    std::puts("ClamAV update process started at Tue Dec 16 09:00:00 2025");
    std::fflush(stdout);
    fake_tool::hang_if_asked();
    std::puts("daily database available for update (local version: 27499, remote version: 27500)");
    std::puts("Downloading daily-27500.cdiff [100%]");
    std::puts("daily.cld updated (version: 27500, sigs: 2070000, f-level: 90, builder: raynman)");
    std::puts("Database updated (8700000 signatures) from database.clamav.net");
    return 0;
}
