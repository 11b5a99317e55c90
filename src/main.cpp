#include "gui/run_app.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    TalvikApplication app(argc, argv);
    const int status = talvik_main(app);
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers that still run end with the process; their children are gone.
    std::_Exit(status);
}
