/*
 * Turns messages and errors found in a text into output for standard error, as plain text or JSON
 * by one process-wide flag read at each call, and holds the helpers for other output. textSpot
 * supplies the line and caret that a PlacedError carries to printPlacedError. JsonWriter streams
 * its document piece by piece, with separate() settling the comma before each piece.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace ntpmodel {

namespace {
bool jsonErrors_ = false;
}  // namespace

void jsonErrorsIs(bool json) noexcept { jsonErrors_ = json; }
bool jsonErrors() noexcept { return jsonErrors_; }

namespace {
std::string prefix(Command const* command) {
  return std::string("ntpmodel") + (command ? std::string(" ") + command->name : std::string()) + ": ";
}
}  // namespace

std::string escapedControls(std::string_view text) {
  std::string out;
  // The unsigned type keeps UTF-8 bytes from 0x80 up out of the escape; as signed chars they would
  // be negative. A newline becomes \x0a, so the message stays on one line.
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  }
  return out;
}

std::string errorLine(Command const* command, std::string_view message) {
  if (jsonErrors_) return jsonText(Json::object().add("error", Json::string(std::string(message)))) + "\n";
  return prefix(command) + escapedControls(message) + "\n";
}

void printError(Command const* command, std::string_view message) { std::cerr << errorLine(command, message); }

void printUsageError(Command const* command, std::string_view message) {
  std::string help = std::string("ntpmodel ") + (command ? std::string(command->name) + " " : std::string()) + "--help";
  if (jsonErrors_) {
    Json j = Json::object();
    j.add("error", Json::string(std::string(message))).add("help", Json::string(help));
    std::cerr << jsonText(j) << "\n";
  } else {
    std::cerr << prefix(command) << escapedControls(message) << "\nTry '" << help << "'.\n";
  }
}

std::string placedErrorText(PlacedError const& e) {
  std::string out = e.source;
  if (e.line) out += ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
  out += ": " + e.message + (e.field.empty() ? "" : " (reading field '" + e.field + "')");
  // Escaping comes before the final newline is added, which would otherwise become \x0a. The echo
  // lines stay out of it, since a tab turned into \x09 would shift the text away from its caret.
  out = escapedControls(out) + "\n";
  if (e.echo) out += "  " + e.lineText + "\n  " + e.caret + "\n";
  return out;
}

std::string placedErrorsText(std::vector<PlacedError> const& errors) {
  std::string out;
  for (PlacedError const& e : errors) out += placedErrorText(e);
  return out;
}

void printPlacedError(Command const* command, PlacedError const& e) {
  if (!jsonErrors_) {
    std::cerr << prefix(command) << placedErrorText(e);
    return;
  }
  Json j = Json::object();
  j.add("error", Json::string(e.message)).add("source", Json::string(e.source));
  j.add("line", e.line ? Json::number(std::to_string(e.line)) : Json::null());
  j.add("column", e.line ? Json::number(std::to_string(e.column)) : Json::null());
  j.add("field", e.field.empty() ? Json::null() : Json::string(e.field));
  std::cerr << jsonText(j) << "\n";
}

// Runs before a key, a value or an opening bracket. For {"a":1,"b":2}, key a clears the object's
// first_ flag, its value meets afterKey_ and adds nothing, and key b then writes the comma.
void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ << ",";
  first_.back() = false;
}

JsonWriter& JsonWriter::beginObject() {
  // Must come before the push, so that the comma and the flag belong to the enclosing container.
  separate();
  out_ << "{";
  first_.push_back(true);
  return *this;
}
// Needs an open container, as pop_back on an empty vector is undefined. Closing the outermost one
// ends the document with a newline; a bare value at the top level gets none.
JsonWriter& JsonWriter::endObject() {
  out_ << "}";
  first_.pop_back();
  if (first_.empty()) out_ << "\n";
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ << "[";
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  out_ << "]";
  first_.pop_back();
  if (first_.empty()) out_ << "\n";
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  out_ << jsonString(k) << ":";
  afterKey_ = true;
  return *this;
}
JsonWriter& JsonWriter::value(std::string_view s) {
  separate();
  out_ << jsonString(s);
  return *this;
}
// An int argument is ambiguous between this overload and the bool one, so callers convert it to
// long long first.
JsonWriter& JsonWriter::value(long long n) {
  separate();
  out_ << n;
  return *this;
}
JsonWriter& JsonWriter::value(bool b) {
  separate();
  out_ << (b ? "true" : "false");
  return *this;
}
JsonWriter& JsonWriter::value(Json const& j) {
  separate();
  out_ << jsonText(j);
  return *this;
}
JsonWriter& JsonWriter::null() {
  separate();
  out_ << "null";
  return *this;
}

TextSpot textSpot(std::string_view text, std::size_t byteColumn) {
  if (byteColumn > text.size()) byteColumn = text.size();
  TextSpot spot;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < byteColumn; ++i)
    if (text[i] == '\n') {
      ++spot.line;
      lineStart = i + 1;
    }
  std::size_t lineEnd = text.find('\n', lineStart);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  for (std::size_t i = lineStart; i < lineEnd; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character: they are copied to the line but add
    // no column and no blank.
    bool continuation = (c & 0xc0) == 0x80;
    spot.lineText += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : static_cast<char>(c);
    if (i < byteColumn && !continuation) {
      spot.caret += c == '\t' ? '\t' : ' ';
      ++spot.column;
    }
  }
  spot.caret += '^';
  return spot;
}

}  // namespace ntpmodel

namespace ntpmodel {

std::string alignedRows(std::vector<std::vector<std::string>> const& rows, std::string_view indent) {
  std::vector<std::size_t> widths;
  for (auto const& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Rows may differ in length. c rises by one at a time, so one push is enough.
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string out;
  for (auto const& row : rows) {
    std::string line(indent);
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // With a column width of 4, the cell "a" gets 4 - 1 + 2 = 5 blanks. A row's own last cell
      // gets none, even where other rows go on.
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace ntpmodel
