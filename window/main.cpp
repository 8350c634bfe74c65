/*
 * Hands the command line to RunConsole and returns its exit code.
 */
#include "window/startup.h"

int main(int argc, char** argv) {
  return RunConsole(argc, argv);
}
