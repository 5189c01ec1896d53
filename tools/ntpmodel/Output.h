// What ntpmodel writes: error messages on standard error, JSON documents on
// standard output, and the display of an error found in a text.
//
// Every error goes to standard error as "ntpmodel COMMAND: MESSAGE" (or
// "ntpmodel: MESSAGE" before a command is known). Output for programs
// (--format=json) is one JSON document followed by a newline, written with
// JsonWriter so that every command quotes and nests the same way.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"

namespace ntpmodel {

void printError(Command const* command, std::string_view message);

// The JSON form of a string: quoted, with ", \ and control bytes escaped.
// Bytes from 0x80 up are written as \u00XX (their Latin-1 reading), so any
// byte string gives valid JSON; the texts the tool prints are ASCII.
std::string jsonString(std::string_view s);

// Writes one JSON value: objects and arrays with their commas placed from a
// stack of open containers. Inside an object, key() precedes each value.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& value(std::string_view s);
  JsonWriter& value(char const* s) { return value(std::string_view(s)); }
  JsonWriter& value(long long n);
  JsonWriter& value(bool b);
  JsonWriter& null();

 private:
  void separate();
  std::ostream& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// Where a byte column of a text lies: its 1-based line and column (the
// column counts characters, a UTF-8 sequence as one), the line itself with
// control bytes shown as '?', and the caret line under it (tabs kept, so
// the caret stands under the byte in a terminal).
struct TextSpot {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string lineText;
  std::string caret;
};
TextSpot textSpot(std::string_view text, std::size_t byteColumn);

}  // namespace ntpmodel

namespace ntpmodel {

// rows as lines with their columns aligned (two blanks between columns,
// none after the last), each line starting with indent.
std::string alignedRows(std::vector<std::vector<std::string>> const& rows, std::string_view indent);

}  // namespace ntpmodel
