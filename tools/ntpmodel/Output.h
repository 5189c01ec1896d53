// What ntpmodel writes: error messages on standard error, JSON documents on
// standard output, and the display of an error found in a text.
//
// Every error goes to standard error as "ntpmodel COMMAND: MESSAGE" (or
// "ntpmodel: MESSAGE" before a command is known). Output for programs
// (--format=json) is one JSON document followed by a newline, written with
// JsonWriter so that every command quotes and nests the same way (Json.h
// has the string rule). Under --format=json errors are JSON as well: each
// error is one JSON object on one line of standard error,
//   {"error": MESSAGE}                                   any error
//   {"error": MESSAGE, "help": "ntpmodel CMD --help"}    a command line the tool cannot use
//   {"error": MESSAGE, "source": SOURCE, "line": L, "column": C, "field": F}
//                                                        an error found in a text
// (line, column and field null when not known), so that a program reads
// standard error line by line whatever failed.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"
#include "Json.h"

namespace ntpmodel {

// Whether errors are written as JSON; set once, from the command line,
// before anything is printed.
void jsonErrorsIs(bool json) noexcept;
bool jsonErrors() noexcept;

// Text errors show each control byte of their message (input quoted in it:
// a type name, an attribute name, a path) as \xHH, as the text forms write
// them in values, so that no input can move the cursor or retitle a
// terminal; JSON escapes them in its own way.
void printError(Command const* command, std::string_view message);
// The line printError writes, with its newline.
std::string errorLine(Command const* command, std::string_view message);
std::string escapedControls(std::string_view text);
// A command line the tool cannot use: the message, then how to get help.
void printUsageError(Command const* command, std::string_view message);

// An error found in a text: where (line 0 when it has no place in the
// text, as "stopped after 20 errors"), the message, the field the parser
// was reading (or empty), and the line with its caret (Output.h's
// textSpot) unless the line is not shown.
struct PlacedError {
  std::string source;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;
  std::string field;
  bool echo = false;
  std::string lineText;
  std::string caret;
};
// Text: "SOURCE:LINE:COLUMN: MESSAGE (reading field 'FIELD')" and the two
// echo lines, each ending in a newline; JSON: the object above.
std::string placedErrorText(PlacedError const& e);
std::string placedErrorsText(std::vector<PlacedError> const& errors);
// On standard error: the text form after "ntpmodel COMMAND: ", or the JSON
// form.
void printPlacedError(Command const* command, PlacedError const& e);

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
  JsonWriter& value(Json const& j);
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
