// Preparing pictures: one picture to the output named on the command line, or many,
// each to a file of its own in the output directory, on every core.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "picprep/options.h"

// One picture: where it is read and where its output and preview (if any) go.
struct Job {
    std::string picture;
    std::string output;
    OutputKind kind = OutputKind::bitmap;
    std::string preview;
};

// Calls prepare(i) for each i below `pictures`, as many at once as there are cores
// and as the memory for their decodes takes; prepare_picture shares the memory out
// among that many. Returns when all are done.
void prepare_side_by_side(size_t pictures, const std::function<void(size_t)>& prepare);

// Prepares one picture; returns "" or the message line for its failure.
std::string prepare_picture(const Job& job, const Options& options);

// The single picture of the command line; returns the exit status.
int prepare_one(const Options& options);

// Every picture into options.out_dir; returns the exit status.
int prepare_batch(const Options& options);
