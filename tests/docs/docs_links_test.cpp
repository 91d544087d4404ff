// The README and the pages under docs/ link to one another by relative
// paths and heading anchors; a page renamed or a heading reworded breaks
// those links silently, so every one is followed here: the file must exist
// and, for a page, hold a heading whose anchor is the link's.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Pages by their path from the source tree's root, with '/' separators.
using Pages = std::map<std::string, std::string>;

// The anchor a heading gets on the project's forge: lower case, spaces made
// hyphens, punctuation dropped (letters beyond ASCII kept), a repeated
// heading numbered from -1.
std::string anchorOf(const std::string &heading) {
    std::string anchor;
    for (const char ch : heading) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

bool isFence(const std::string &line) {
    return line.compare(0, 3, "```") == 0 || line.compare(0, 3, "~~~") == 0;
}

// The text outside code: fenced and indented blocks become blank lines.
std::vector<std::string> proseLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (isFence(line)) {
            fenced = !fenced;
            line.clear();
        } else if (fenced || line.compare(0, 4, "    ") == 0 || line.compare(0, 1, "\t") == 0) {
            line.clear();
        }
        lines.push_back(line);
    }
    return lines;
}

std::set<std::string> anchorsOf(const std::string &text) {
    static const std::regex heading(R"(^#{1,6} +(.*?) *#* *$)");
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const std::string &line : proseLines(text)) {
        std::smatch m;
        if (!std::regex_match(line, m, heading)) continue;
        const std::string anchor = anchorOf(m[1]);
        const int n = seen[anchor]++;
        anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    return anchors;
}

// Every fault as "page: link: what is wrong". Links to other sites are not
// followed; exists() answers for files that are not pages.
std::vector<std::string> brokenLinks(const Pages &pages,
                                     const std::function<bool(const std::string &)> &exists) {
    static const std::regex code("`[^`]*`");
    static const std::regex link(R"(\[[^\]]*\]\(([^)\s]*)\))");
    std::map<std::string, std::set<std::string>> anchors;
    for (const auto &[path, text] : pages)
        anchors[path] = anchorsOf(text);
    std::vector<std::string> faults;
    for (const auto &[path, text] : pages) {
        std::string prose;
        for (const std::string &line : proseLines(text))
            prose += line + "\n";
        prose = std::regex_replace(prose, code, "``");
        for (std::sregex_iterator m(prose.begin(), prose.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0)
                continue;
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
            const std::string resolved =
                file.empty()
                    ? path
                    : (fs::path(path).parent_path() / file).lexically_normal().generic_string();
            const std::string where = path + ": " + target + ": ";
            if (target.empty()) {
                faults.push_back(where + "empty link");
            } else if (pages.count(resolved) != 0) {
                if (!anchor.empty() && anchors[resolved].count(anchor) == 0)
                    faults.push_back(where + "no heading with this anchor in " + resolved);
            } else if (!exists(resolved)) {
                faults.push_back(where + "no file " + resolved);
            } else if (!anchor.empty()) {
                faults.push_back(where + "an anchor into a file that is not a page");
            }
        }
    }
    return faults;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

TEST(DocsLinks, AnchorsFollowTheHeadings) {
    const struct {
        const char *heading;
        const char *anchor;
    } cases[] = {
        {"The `mirvo` program", "the-mirvo-program"},
        {"Simulating on real coverage: `--like`", "simulating-on-real-coverage---like"},
        {"Reading OIFITS files from C++", "reading-oifits-files-from-c"},
        {"OIFITS version 2", "oifits-version-2"},
        {"Set-up on a fresh Debian machine", "set-up-on-a-fresh-debian-machine"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(anchorOf(c.heading), c.anchor) << c.heading;
}

// A small set of pages with one link of each kind, good and bad, so that a
// checker which finds nothing cannot pass for one that finds everything.
TEST(DocsLinks, FindsMissingFilesAndHeadings) {
    const Pages pages = {
        {"README.md", "# Top\n\n[a](docs/a.md) [b](docs/b.md) [c](docs/a.md#two)\n"
                      "[d](docs/a.md#three) [e](examples/x.toml) [f](examples/y.toml)\n"
                      "[g](#top) [h](https://example.org/none) `[i](docs/none.md)`\n"
                      "\n    [j](docs/none.md)\n\n```\n[k](docs/none.md)\n```\n"},
        {"docs/a.md", "# One\n\n## Two\n\n```\n## Three\n```\n[up](../README.md#top)\n"
                      "[split\nlines](b.md)\n"},
    };
    const std::set<std::string> files = {"examples/x.toml"};
    const std::vector<std::string> faults =
        brokenLinks(pages, [&](const std::string &f) { return files.count(f) != 0; });
    const std::vector<std::string> expected = {
        "README.md: docs/b.md: no file docs/b.md",
        "README.md: docs/a.md#three: no heading with this anchor in docs/a.md",
        "README.md: examples/y.toml: no file examples/y.toml",
        "docs/a.md: b.md: no file docs/b.md",
    };
    EXPECT_EQ(joined(faults), joined(expected));
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DocsLinks, EveryRelativeLinkOfTheDocumentationHolds) {
    const fs::path root = MIRVO_SOURCE_DIR;
    Pages pages = {{"README.md", readFile(root / "README.md")}};
    for (const fs::directory_entry &e : fs::directory_iterator(root / "docs"))
        if (e.path().extension() == ".md")
            pages["docs/" + e.path().filename().string()] = readFile(e.path());
    ASSERT_GT(pages.size(), 1u) << "no page under docs/";
    const std::vector<std::string> faults =
        brokenLinks(pages, [&](const std::string &f) { return fs::exists(root / f); });
    EXPECT_TRUE(faults.empty()) << joined(faults);

    // Every page is named on the front page, so that a reader can find it.
    for (const auto &[path, text] : pages)
        if (path != "README.md") {
            EXPECT_NE(pages.at("README.md").find(path), std::string::npos)
                << path << " is not named in README.md";
        }
}

} // namespace
