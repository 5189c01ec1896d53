// The worked examples of docs/ntpmodel.md: every "$ ntpmodel ..." line of
// its console blocks is run, in the directory of the built model library,
// and what it prints (standard output, then standard error) must be the
// lines under it.
#include <gtest/gtest.h>

#include <sstream>

#include "Tool.h"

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

TEST(Doc, WorkedExamples) {
  std::string const library = NTP_LIBRARY;
  std::string const dir = library.substr(0, library.rfind('/'));
  std::vector<Example> all = examples(tool::slurp(std::string(NTP_SOURCE_DIR) + "/docs/ntpmodel.md"));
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
