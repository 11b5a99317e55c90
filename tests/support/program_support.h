#pragma once
// A test executable that is also the program: started with --as-program as
// its first argument, it runs the whole program on the arguments after it.
#include "gui/run_app.h"

#include <functional>
#include <vector>

inline int run_as_program(int argc, char** argv, ClamAVScannerApp::Options options,
                          const std::function<void(ClamAVScannerApp&)>& started)
{
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return talvik_program(count, args.data(), std::move(options), started);
}
