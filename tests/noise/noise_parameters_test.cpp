// The noise parameter record is listed once (src/noise/parameters.h); the
// copies that cannot be generated from that list at build time, the public
// header, the Fortran module, the list of exported names and the table of
// docs/noise.md, must agree with it member by member.

#include "noise/parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirvo::noise::Parameter;
using mirvo::noise::ValueType;

// Paths are relative to MIRVO_SOURCE_DIR, so the tests read the source tree whatever directory
// they run in. A file that can't be opened records a failure with its name but does not stop the
// test: the function returns empty text, and the caller goes on to compare that with the list.
std::string readSource(const std::string &relative) {
    std::ifstream in(std::string(MIRVO_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Member {
    std::string name;
    std::string type; // as the list spells it: INTEGER, REAL, LOGICAL
    double value = 0; // default, where the copy states it
};

std::string typeName(ValueType t) {
    return t == ValueType::INTEGER ? "INTEGER" : t == ValueType::REAL ? "REAL" : "LOGICAL";
}

std::vector<Member> listed() {
    std::vector<Member> members;
    for (const Parameter &p : mirvo::noise::parameters)
        members.push_back({p.name, typeName(p.type), p.defaultValue});
    return members;
}

// Compares names and types in order, and defaults when `withValues`.
void expectSameMembers(const std::vector<Member> &copy, const char *where, bool withValues) {
    const std::vector<Member> expected = listed();
    // The loop below indexes both vectors with one counter, so it needs equal sizes. In a helper,
    // a fatal assertion leaves only this function; the calling test carries on after it.
    ASSERT_EQ(copy.size(), expected.size()) << where << ": member count";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(copy[i].name, expected[i].name) << where << ": member " << i + 1;
        EXPECT_EQ(copy[i].type, expected[i].type) << where << ": " << expected[i].name;
        if (withValues) {
            EXPECT_EQ(copy[i].value, expected[i].value) << where << ": " << expected[i].name;
        }
    }
}

TEST(NoiseParameters, PublicHeaderDeclaresEveryMemberInOrder) {
    const std::string header = readSource("include/mirvo/noise.h");
    // The pattern is tied to the header's exact layout: single spaces, plain int or float, and the
    // closing semicolon. A declaration written otherwise, say with two spaces after extern, is not
    // matched and shows up as a wrong member count. Group 1 is the type and group 2 the name, the
    // reverse of the order in Member.
    const std::regex declaration(R"(MIRVO_API extern (int|float) __noise_common_MOD_(\w+);)");
    std::vector<Member> members;
    for (std::sregex_iterator m(header.begin(), header.end(), declaration), end; m != end; ++m)
        members.push_back({(*m)[2], (*m)[1]});
    // In C a logical is an int.
    std::vector<Member> expected;
    for (const Parameter &p : mirvo::noise::parameters)
        expected.push_back({p.name, p.type == ValueType::REAL ? "float" : "int"});
    ASSERT_EQ(members.size(), expected.size()) << "include/mirvo/noise.h: member count";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(members[i].name, expected[i].name) << "include/mirvo/noise.h: member " << i + 1;
        EXPECT_EQ(members[i].type, expected[i].type)
            << "include/mirvo/noise.h: " << expected[i].name;
    }
}

TEST(NoiseParameters, FortranModuleDeclaresEveryMemberWithItsDefault) {
    const std::string module = readSource("fortran/noise_common.f90");
    // A declaration must be the first thing on its line, so one commented out with a leading
    // exclamation mark is passed over. The value stops at white space or at a trailing comment.
    // The match ends before the newline, which is left for the next declaration to begin with.
    const std::regex declaration(R"((?:^|\n)\s*(integer|real|logical) :: (\w+) = ([^\s!]+))");
    std::vector<Member> members;
    for (std::sregex_iterator m(module.begin(), module.end(), declaration), end; m != end; ++m) {
        const std::string type = (*m)[1], value = (*m)[3];
        // Logicals become 1 and 0 so that they compare with the list's numeric defaults; other
        // text is read as a decimal number.
        double v = value == ".true."    ? 1.0
                   : value == ".false." ? 0.0
                                        : std::strtod(value.c_str(), nullptr);
        // A Fortran default real holds the float nearest the decimal text.
        if (type == "real") v = static_cast<float>(v);
        members.push_back({(*m)[2],
                           type == "integer" ? "INTEGER"
                           : type == "real"  ? "REAL"
                                             : "LOGICAL",
                           v});
    }
    expectSameMembers(members, "fortran/noise_common.f90", true);
}

TEST(NoiseParameters, ExportedNamesListEveryMemberInOrder) {
    std::istringstream list(readSource("tests/abi/noise.txt"));
    std::vector<std::string> names;
    // Symbols without this prefix are skipped, and the prefix is cut from the rest. The vectors
    // are compared whole, so order counts as well as content.
    const std::string prefix = "__noise_common_MOD_";
    for (std::string line; std::getline(list, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            names.push_back(line.substr(prefix.size()));
    std::vector<std::string> expected;
    for (const Parameter &p : mirvo::noise::parameters)
        expected.push_back(p.name);
    EXPECT_EQ(names, expected) << "tests/abi/noise.txt";
}

// The table of docs/noise.md as the list gives it.
std::string documentedTable() {
    // The heading row repeats the text that DocumentedTableIsTheList searches the page for; change
    // both together.
    std::string table = "| member | default | unit | meaning |\n|---|---|---|---|\n";
    for (const mirvo::noise::GroupInfo &g : mirvo::noise::groups) {
        table += std::string("| **") + g.title + "**";
        if (g.routine) table += std::string(" (`") + g.routine + "`)";
        table += " | | | |\n";
        for (const Parameter &p : mirvo::noise::parameters) {
            // Rows follow the order of the groups first and the list's own order within a group. A
            // member whose group is not in the groups table would get no row.
            if (p.group != g.group) continue;
            // The default is shown as written in the list, less the C suffix: 12.0f becomes 12.0.
            // Logicals are spelt out instead.
            std::string value = p.defaultText;
            if (p.type == ValueType::LOGICAL)
                value = p.defaultValue != 0 ? "true" : "false";
            else if (!value.empty() && value.back() == 'f')
                value.pop_back();
            // Without a unit the cell is a single space, giving "| |", because the comparison with
            // the page is character by character.
            const std::string unit = *p.unit ? std::string(" ") + p.unit + " |" : " |";
            table += std::string("| `") + p.name + "` | " + value + " |" + unit + " " + p.meaning +
                     " |\n";
        }
    }
    return table;
}

TEST(NoiseParameters, DocumentedTableIsTheList) {
    const std::string page = readSource("docs/noise.md");
    const std::size_t start = page.find("| member | default | unit | meaning |");
    ASSERT_NE(start, std::string::npos) << "docs/noise.md: no noise parameter table";
    // The table runs to the first blank line, and the newline of its last row belongs to it. With
    // start 100 and the blank line found at 400, the cut takes 301 characters, 100 to 400. If the
    // page ends with the table, the length asked for is one too many and substr stops at the end.
    std::size_t end = page.find("\n\n", start);
    if (end == std::string::npos) end = page.size();
    const std::string table = page.substr(start, end + 1 - start);
    EXPECT_EQ(table, documentedTable()) << "docs/noise.md's noise parameter table should read:\n"
                                        << documentedTable();
}

} // namespace
