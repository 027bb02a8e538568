#include "app/StartUp.h"

// The window's program, which `kolvex` without arguments becomes (WindowProgram).
int main(int argc, char **argv)
{
    return StartUp::runWindow(argc, argv);
}
