#include "gui/run_app.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    const int status = talvik_program(argc, argv);
    // Workers that still run end with the process; their children are gone.
    platform::exit_process(status);
}
