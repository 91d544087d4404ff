// The keywords and columns of OIFITS version 2, table by table, as the
// standard's tables give them (Duvert, Young & Hummel 2017, A&A 597, A8), and a checker that reads
// a file through CFITSIO and lists every way the file departs from them.
#ifndef MIRVO_TESTS_OIFITS_STANDARD_H
#define MIRVO_TESTS_OIFITS_STANDARD_H

#include <string>
#include <vector>

namespace oifits2 {

// A header keyword. `type`: 'C' text, 'I' integer, 'F' real (an integer
// also passes). `values`: the allowed values separated by '|', or null for
// any. Optional keywords are checked only when present.
struct KeywordRule {
    const char *name;
    char type;
    const char *values;
    bool mandatory;
};

// When a table must have a column: always, when present only (checked
// then), or when the table's AMPTYP or PHITYP is 'differential'.
enum class Presence { mandatory, optional, differential };

// A column. `repeat`: "1" one element, "n" any width (texts), "NWAVE" the
// channels of the table's OI_WAVELENGTH, "NWAVE2" their square (a matrix
// with TDIM '(NWAVE,NWAVE)'), or a fixed count. `unit`: the TUNIT it must
// carry, "" for none, null for any (a unit the file chooses). `values`:
// allowed texts for A columns. `zero`: every value must be 0.
struct ColumnRule {
    const char *name;
    char type; // TFORM letter
    const char *repeat;
    const char *unit;
    const char *values;
    Presence presence = Presence::mandatory;
    bool zero = false;
};

struct TableRule {
    const char *extname;
    std::vector<KeywordRule> keywords;
    std::vector<ColumnRule> columns;
    const char *revision = "2"; // OI_REVN
};

const std::vector<KeywordRule> &primaryHeader();
const std::vector<TableRule> &tables();
const TableRule *findTable(const std::string &extname);

// Every departure of the file at `path` from the rules, one line each
// ("OI_VIS2: column VIS2DATA: repeat 3, expected 4"); empty when none.
// Checked beyond the tables' own rules: every OI table's OI_REVN is its
// table's revision, the
// data tables' INSNAME names an OI_WAVELENGTH whose rows give NWAVE, their
// ARRNAME an OI_ARRAY holding their STA_INDEX values, and their TARGET_ID
// values are in OI_TARGET.
std::vector<std::string> check(const std::string &path);

} // namespace oifits2

#endif
