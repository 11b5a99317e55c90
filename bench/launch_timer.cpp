// Start-up time of a program that prints "first-paint <ns>" (CLOCK_MONOTONIC)
// when its main window is painted the first time: from just before the
// process is spawned to that moment, over several runs.
//
//   bench_launch RUNS program [arguments...]
#include "bench_support.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

// The program must stamp its lines with the same clock as start, or the differences mean nothing.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS program [arguments...]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<double> to_shown, to_paint;
    for (int run = 0; run < runs; ++run) {
        int fds[2];
        if (pipe(fds) != 0)
            return 2;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = 0;
        const long long start = bench::now_ns();
        // argv + 2 needs no copy: argv ends in a null pointer, as the spawn call requires. The p
        // variant looks the program up in PATH.
        if (posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[2]);
            return 2;
        }
        // Without this the read loop would never see the end of the output, as this process would
        // still hold the writing end.
        close(fds[1]);
        std::string output;
        char buffer[4096];
        // Reads to the end of the output before parsing, so the program has to exit or close its
        // output by itself after painting.
        for (;;) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        long long shown = 0;
        long long painted = 0;
        for (std::size_t at = 0; at < output.size();) {
            // A last line without a newline is taken up to the end of the text.
            const std::size_t end = output.find('\n', at);
            const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // rfind with position 0 tests only the start of the line, and 6 is the length of
            // "shown " with its space.
            if (line.rfind("shown ", 0) == 0)
                shown = std::atoll(line.c_str() + 6);
            else if (line.rfind("first-paint ", 0) == 0)
                painted = std::atoll(line.c_str() + 12);
            at = end == std::string::npos ? output.size() : end + 1;
        }
        // Zero marks a run that printed no paint time; it is left out of the figures rather than
        // counted as 0 ms.
        if (!painted) {
            std::fprintf(stderr, "run %d: no first paint (status %d)\n", run + 1, status);
            continue;
        }
        to_shown.push_back(bench::ms(shown - start));
        to_paint.push_back(bench::ms(painted - start));
        std::printf("run %d: shown %.1f ms, first paint %.1f ms\n", run + 1, to_shown.back(), to_paint.back());
    }
    bench::report("startup_to_shown_median", bench::median(to_shown), "ms");
    bench::report("startup_to_first_paint_median", bench::median(to_paint), "ms (target <= 400)");
    bench::report("startup_to_first_paint_max", bench::maximum(to_paint), "ms");
    return 0;
}
