#include "gui/run_app.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const int status = talvik_program(argc, argv);
    // Workers that still run end with the process; their children are gone.
    std::_Exit(status);
}
