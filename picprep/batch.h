// Preparing pictures: one picture to the output named on the command line, or many,
// each to a file of its own in the output directory, on every core.
#pragma once

#include <cstddef>
#include <string>

#include "picprep/options.h"

// One picture: where it is read and where its output and preview (if any) go.
struct Job {
    std::string picture;
    std::string output;
    OutputKind kind = OutputKind::bitmap;
    std::string preview;
};

// How many of `pictures` to prepare at once: one a core, as many as the memory for
// their decodes takes. prepare_picture shares the memory out among that many.
size_t pictures_at_once_for(size_t pictures);

// Prepares one picture; returns "" or the message line for its failure.
std::string prepare_picture(const Job& job, const Options& options);

// The single picture of the command line; returns the exit status.
int prepare_one(const Options& options);

// Every picture into options.out_dir; returns the exit status.
int prepare_batch(const Options& options);
