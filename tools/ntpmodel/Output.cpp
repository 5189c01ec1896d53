#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace ntpmodel {

void printError(Command const* command, std::string_view message) {
  std::cerr << "ntpmodel" << (command ? std::string(" ") + command->name : std::string()) << ": " << message << "\n";
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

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
  separate();
  out_ << "{";
  first_.push_back(true);
  return *this;
}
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
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string out;
  for (auto const& row : rows) {
    std::string line(indent);
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace ntpmodel
