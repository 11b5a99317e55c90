// A stand-in for the scanner with exact timing, steered by environment:
//   BENCH_FAKE_MODE      "detections" (default) or "silent"
//   BENCH_FAKE_COUNT     detections: how many lines (default 50)
//   BENCH_FAKE_MIN_MS    detections: shortest gap before a line (default 150)
//   BENCH_FAKE_MAX_MS    detections: longest gap before a line (default 450)
//   BENCH_FAKE_SEED      detections: seed of the gaps (default 1)
//   BENCH_FAKE_PID_FILE  silent: writes its process id here, then waits forever
// A detection line names a file "t_<ns>.bin", <ns> being CLOCK_MONOTONIC at
// the moment the line is written, so a reader can tell how late it saw it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

long env_long(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

void write_all(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(2);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void sleep_ms(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        write_all(1, "ClamAV 1.4.6/bench\n");
        return 0;
    }
    const char* folder = argc > 1 ? argv[argc - 1] : ".";
    const char* mode = std::getenv("BENCH_FAKE_MODE");

    if (mode && std::strcmp(mode, "silent") == 0) {
        if (const char* pid_file = std::getenv("BENCH_FAKE_PID_FILE")) {
            const std::string tmp = std::string(pid_file) + ".tmp";
            if (FILE* f = std::fopen(tmp.c_str(), "w")) {
                std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
                std::fclose(f);
                std::rename(tmp.c_str(), pid_file);
            }
        }
        for (;;)
            pause();
    }

    const long count = env_long("BENCH_FAKE_COUNT", 50);
    const long min_ms = env_long("BENCH_FAKE_MIN_MS", 150);
    const long max_ms = env_long("BENCH_FAKE_MAX_MS", 450);
    std::mt19937 random(static_cast<unsigned>(env_long("BENCH_FAKE_SEED", 1)));
    std::uniform_int_distribution<long> gap(min_ms, max_ms);
    for (long i = 0; i < count; ++i) {
        sleep_ms(gap(random));
        // The file named exists, as a real scanner's detections do.
        const std::string path = std::string(folder) + "/t_" + std::to_string(now_ns()) + ".bin";
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        write_all(1, path + ": Bench.Sig FOUND\n");
    }
    write_all(1, "\n----------- SCAN SUMMARY -----------\nInfected files: " + std::to_string(count) + "\n");
    return 1;
}
