// Reading what a command works on: a file named on the command line, or
// standard input for "-".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ntpmodel {

// The whole of the file at path ("-" is standard input). Raises
// std::runtime_error "cannot read PATH: REASON" when it cannot be read, and
// "PATH: larger than N bytes" past limit, before reading more than limit
// bytes.
std::string readInput(std::string const& path, std::uint64_t limit);

// Reads the file at path ("-" is standard input) in pieces, handing each to
// take as it is read, until the end or until take returns false. Raises
// std::runtime_error "cannot read PATH: REASON".
void readPieces(std::string const& path, std::function<bool(std::string_view piece)> const& take);

// The name under which errors refer to path: "<stdin>" for "-".
std::string inputName(std::string const& path);

}  // namespace ntpmodel
