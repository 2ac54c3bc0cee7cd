// Quorvala: the window shell's entry point. There are no command-line options.
#include "shell/run.hpp"

int main() { quorvala::shell::run(); }
