// The byte strings the tests, benchmarks and fuzz targets pass around: whole files,
// plane images and screens of colour numbers.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
