/*
 * Hands the process arguments, program name included, to `program_main`.
 */
#include "app/program_main.h"

int main(int argc, char** argv) { zentil::app::program_main(std::vector<std::string>(argv, argv + argc)); }
