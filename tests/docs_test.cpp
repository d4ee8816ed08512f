// The documentation against the tool: every relative link in README.md and docs/ resolves
// (to a file, and to a heading of it when it names one), and the man page and the command-line
// reference give every long option and every exit status with the words --help prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> markdownPages() {
  const fs::path root = QVR_SOURCE_DIR;
  std::vector<fs::path> pages = {root / "README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  return pages;
}

// A heading's anchor as the Markdown renderers make it: lower case, blanks to hyphens, every
// other character but letters, digits, hyphens and underscores dropped.
std::string anchorOf(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

std::set<std::string> anchorsOf(const std::string& markdown) {
  std::set<std::string> anchors;
  std::istringstream lines(markdown);
  bool fence = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) fence = !fence;
    if (fence || line.empty() || line[0] != '#') continue;
    const auto text = line.find_first_not_of('#');
    if (text != std::string::npos && line[text] == ' ') anchors.insert(anchorOf(line.substr(text + 1)));
  }
  return anchors;
}

// Text as a reader sees it: roff's escapes, fonts and requests and Markdown's code marks
// gone, lines joined, blanks (and table bars) collapsed.
std::string flattened(const std::string& text) {
  std::string out;
  const auto blank = [&out] {
    if (!out.empty() && out.back() != ' ') out += ' ';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 2 < text.size() && text[i + 1] == 'f') {  // \fB \fI \fR \fP
      i += 2;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
      out += '-';
      ++i;
    } else if (c == '`') {
    } else if (c == '\n' && i + 1 < text.size() && text[i + 1] == '.') {  // a roff request: .B, .TP ...
      std::size_t j = i + 2;
      while (j < text.size() && std::isupper(static_cast<unsigned char>(text[j]))) ++j;
      blank();
      i = j < text.size() && text[j] == ' ' ? j : j - 1;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '|') {
      blank();
    } else {
      out += c;
    }
  }
  return out;
}

// Every "--word" in text (lower-case words and hyphens), without the dashes.
std::vector<std::string> longOptionsNamed(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    if (end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2]))) words.push_back(text.substr(at + 2, end - at - 2));
  }
  return words;
}

TEST(Docs, EveryRelativeLinkResolves) {
  int links = 0;
  for (const fs::path& page : markdownPages()) {
    const std::string text = readFile(page);
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const std::size_t end = text.find_first_of(") \n", at + 2);
      if (end == std::string::npos || text[end] != ')') continue;
      const std::string target = text.substr(at + 2, end - at - 2);
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      ++links;
      const auto hash = target.find('#');
      const std::string file = target.substr(0, hash), anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
      const fs::path to = file.empty() ? page : page.parent_path() / file;
      if (!fs::exists(to)) {
        ADD_FAILURE() << page.filename() << ": " << target << " does not exist";
        continue;
      }
      if (!anchor.empty() && to.extension() == ".md") {
        EXPECT_TRUE(anchorsOf(readFile(to)).count(anchor)) << page.filename() << ": no heading #" << anchor << " in " << file;
      }
    }
  }
  EXPECT_GT(links, 20) << "README.md and docs/ link to one another";
}

TEST(Docs, OptionsAndExitStatusesAgreeWithTheTool) {
  const auto help = qvrtest::runTool({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string man = flattened(readFile(fs::path(QVR_SOURCE_DIR) / "man" / "QVRNetConfigurationTool.1"));
  const std::string reference = flattened(readFile(fs::path(QVR_SOURCE_DIR) / "docs" / "command-line.md"));
  // The exit statuses: each line after "Exit status:" is a status and its meaning.
  const auto from = help.out.find("\nExit status:\n");
  ASSERT_NE(from, std::string::npos) << help.out;
  std::istringstream statuses(help.out.substr(from + 14));
  int count = 0;
  for (std::string line; std::getline(statuses, line) && !line.empty();) {
    const std::string meaning = flattened(line.substr(15));
    ++count;
    EXPECT_NE(man.find(meaning), std::string::npos) << "the man page lacks: " << meaning;
    EXPECT_NE(reference.find(meaning), std::string::npos) << "docs/command-line.md lacks: " << meaning;
  }
  EXPECT_EQ(count, 5);
  // The long options --help names, with and without blanks, are in both; and every long
  // option either of them names is one the tool takes (a unique prefix will do).
  // Their names: "--name with blanks" where the help quotes them, and the words of the lines
  // that begin with one ("--json : ...").
  std::set<std::string> options;
  for (std::size_t at = help.out.find("\"--"); at != std::string::npos; at = help.out.find("\"--", at + 1)) {
    const std::size_t end = help.out.find('"', at + 3);
    if (end != std::string::npos) options.insert(help.out.substr(at + 3, end - at - 3));
  }
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("--", 0) == 0) options.insert(longOptionsNamed(line.substr(0, line.find(' '))).front());
  }
  EXPECT_GT(options.size(), 30u) << help.out;
  for (const std::string& o : options) {
    EXPECT_NE(man.find("--" + o), std::string::npos) << "the man page lacks --" << o;
    EXPECT_NE(reference.find("--" + o), std::string::npos) << "docs/command-line.md lacks --" << o;
  }
  for (const auto& [what, text] : {std::pair{"the man page", &man}, std::pair{"docs/command-line.md", &reference}}) {
    for (const std::string& word : longOptionsNamed(*text)) {
      const bool known = std::any_of(options.begin(), options.end(), [&](const std::string& o) { return o.rfind(word, 0) == 0; });
      EXPECT_TRUE(known) << what << " names --" << word << ", which the tool does not take";
    }
  }
}

}  // namespace
