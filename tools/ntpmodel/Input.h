// Reading what a command works on: a file named on the command line, or
// standard input for "-".
#pragma once

#include <cstdint>
#include <string>

namespace ntpmodel {

// The whole of the file at path ("-" is standard input). Raises
// std::runtime_error "cannot read PATH: REASON" when it cannot be read, and
// "PATH: larger than N bytes" past limit, before reading more than limit
// bytes.
std::string readInput(std::string const& path, std::uint64_t limit);

// The name under which errors refer to path: "<stdin>" for "-".
std::string inputName(std::string const& path);

}  // namespace ntpmodel
