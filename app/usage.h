// The usage text of `test`, written for --help and when the argument count is wrong.
#pragma once

// Writes the usage text to standard output.
void print_usage();
