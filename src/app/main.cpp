/*
 * Passes the arguments to app_main and returns its result as exit code.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return tavrin::app_main(argc, argv); }
