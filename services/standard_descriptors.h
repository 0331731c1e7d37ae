// The three standard descriptors held open from the start, so that a file opened
// later never takes the number of one the program was started without.
#pragma once

// Opens /dev/null, for reading only, on each of descriptors 0, 1 and 2 that is not
// open: a later file or connection cannot get that number and be read as standard
// input or written as standard output or error, while a write meant for a closed
// output still fails and is reported as the write error it is.
void hold_closed_standard_descriptors();
