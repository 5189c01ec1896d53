// The worked examples of docs/ntpmodel.md: every "$ ntpmodel ..." line of
// its console blocks is run, in a directory that holds the built model
// library (libNtp.so.0) and the files that the document defines, and what it
// prints (standard output, then standard error) must be the lines under it.
// A file is defined by a line "<!-- file NAME -->" and the fenced block
// after it: a ```hex block gives the bytes written in hexadecimal before
// each line's '|', any other block its text.
#include <gtest/gtest.h>

#include <sstream>

#include "Tool.h"
#include "tools/ntpmodel/Command.h"

namespace {

// The words of a command line as a shell splits them: blanks separate,
// single quotes keep everything, double quotes keep everything but \" and
// \\ (enough for the examples).
std::vector<std::string> shellWords(std::string const& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i];
      }
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Example {
  std::string command;
  std::string expected;
};

std::vector<Example> examples(std::string const& doc) {
  std::vector<Example> found;
  std::istringstream in(doc);
  std::string line;
  bool inConsole = false;
  while (std::getline(in, line)) {
    if (!inConsole) {
      inConsole = line == "```console";
      continue;
    }
    if (line == "```") {
      inConsole = false;
    } else if (line.starts_with("$ ")) {
      found.push_back({line.substr(2), ""});
    } else if (!found.empty()) {
      found.back().expected += line + "\n";
    }
  }
  return found;
}

// Writes the files that doc defines into scratch.
void writeFiles(std::string const& doc, tool::Scratch const& scratch) {
  std::istringstream in(doc);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("<!-- file ") || !line.ends_with(" -->")) continue;
    std::string name = line.substr(10, line.size() - 14);
    std::string fence;
    std::getline(in, fence);
    std::string bytes;
    while (std::getline(in, line) && line != "```") {
      if (fence != "```hex") {
        bytes += line + "\n";
        continue;
      }
      std::istringstream hex(line.substr(0, line.find('|')));
      for (std::string pair; hex >> pair;) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    scratch.file(name, bytes);
  }
}

TEST(Doc, WorkedExamples) {
  std::string const doc = tool::slurp(std::string(NTP_SOURCE_DIR) + "/docs/ntpmodel.md");
  tool::Scratch scratch;
  std::string const dir = scratch.path("");
  ASSERT_EQ(::symlink(NTP_LIBRARY, scratch.path("libNtp.so.0").c_str()), 0);
  writeFiles(doc, scratch);
  std::vector<Example> all = examples(doc);
  ASSERT_FALSE(all.empty());
  for (Example const& e : all) {
    SCOPED_TRACE(e.command);
    std::vector<std::string> words = shellWords(e.command);
    ASSERT_EQ(words.front(), "ntpmodel");
    words.erase(words.begin());
    tool::Result r = tool::run(words, "", dir);
    EXPECT_EQ(r.out + r.err, e.expected);
    EXPECT_EQ(r.status, r.err.empty() ? 0 : 1);
  }
}

}  // namespace

namespace {

// The command table at the head of the document lists every command.
TEST(Doc, TableListsEveryCommand) {
  std::string const doc = tool::slurp(std::string(NTP_SOURCE_DIR) + "/docs/ntpmodel.md");
  std::string const table = doc.substr(0, doc.find("\n## "));
  for (ntpmodel::Command const* c : ntpmodel::allCommands())
    EXPECT_NE(table.find("\n| `" + std::string(c->name)), std::string::npos) << c->name;
}

}  // namespace
