// From a fitted picture to the screen an output shows: the colours reduced, the
// screen refined against the eye, and what the output cannot hold taken out. The
// command line and the web page both prepare their screens here.
#pragma once

#include "picprep/fitting.h"
#include "picprep/options.h"
#include "picprep/outputs.h"

// The screen `kind` shows of `picture`, with the options' dither and search passes.
Screen prepare_screen(const FittedPicture& picture, OutputKind kind, const Options& options);
