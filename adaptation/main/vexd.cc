/*
 * Hands the process straight to zor_main and returns its exit status.
 */
#include "zor_main.h"

int main(int argc, char **argv) { return zor_main(argc, argv); }
