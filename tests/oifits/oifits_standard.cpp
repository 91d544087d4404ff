/*
 * Holds the OIFITS 2 rules as static data and compares a FITS file with them through CFITSIO,
 * collecting one line of text per departure. After the primary header, check passes over the
 * extensions twice: the first pass records the header and row count of each OI table, the second
 * applies the keyword and column rules, which can then refer to tables stored anywhere in the
 * file. Column lookups and reads act on CFITSIO's current HDU, so the code must move to a table
 * before touching its columns. The main status carries over from call to call, while the small
 * readers keep their own.
 */
#include "oifits/oifits_standard.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace oifits2 {

namespace {

// Shared by the tables of revision 2. OI_FLUX and OI_CORR spell out their own rule with "1" and
// repeat that in TableRule::revision, so the two places must change together.
const KeywordRule revision{"OI_REVN", 'I', "2", true};

// Puts the five rules common to OI_VIS, OI_VIS2 and OI_T3 first and a table's own rules after
// them. CORRNAME is the one common keyword that may be absent. OI_FLUX does not use this list,
// because there ARRNAME is optional as well.
std::vector<KeywordRule> dataKeywords(std::vector<KeywordRule> extra = {}) {
    std::vector<KeywordRule> rules{revision,
                                   {"DATE-OBS", 'C', nullptr, true},
                                   {"ARRNAME", 'C', nullptr, true},
                                   {"INSNAME", 'C', nullptr, true},
                                   {"CORRNAME", 'C', nullptr, false}};
    rules.insert(rules.end(), extra.begin(), extra.end());
    return rules;
}

constexpr Presence optional = Presence::optional;

// The index of a column's first element in OI_CORR.
ColumnRule correlationIndex(const char *name) {
    // One 32-bit integer per row, whatever the number of channels; being optional, its absence is
    // not reported.
    return {name, 'J', "1", "", nullptr, optional};
}

// Frames the table's own columns between the common ones at both ends. `stations` is the repeat
// count of STA_INDEX as text: "2" for the two telescopes of a baseline, "3" for a closure
// triangle. OI_FLUX lists its columns itself, since it has no TIME and its STA_INDEX is optional.
std::vector<ColumnRule> dataColumns(std::vector<ColumnRule> middle, const char *stations) {
    // TIME stays for old readers, 0 throughout: MJD holds the time.
    std::vector<ColumnRule> rules{{"TARGET_ID", 'I', "1", "", nullptr},
                                  {"TIME", 'D', "1", "s", nullptr, Presence::mandatory, true},
                                  {"MJD", 'D', "1", "day", nullptr},
                                  {"INT_TIME", 'D', "1", "s", nullptr}};
    rules.insert(rules.end(), middle.begin(), middle.end());
    rules.push_back({"STA_INDEX", 'I', stations, "", nullptr});
    rules.push_back({"FLAG", 'L', "NWAVE", "", nullptr});
    return rules;
}

} // namespace

const std::vector<KeywordRule> &primaryHeader() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Values are compared as text: NAXIS must read exactly "0", SIMPLE exactly "T".
    static const std::vector<KeywordRule> rules{
        {"SIMPLE", 'L', "T", true},        {"BITPIX", 'I', nullptr, true},
        {"NAXIS", 'I', "0", true},         {"EXTEND", 'L', "T", true},
        {"ORIGIN", 'C', nullptr, true},    {"DATE", 'C', nullptr, true},
        {"DATE-OBS", 'C', nullptr, true},  {"CONTENT", 'C', "OIFITS2", true},
        {"TELESCOP", 'C', nullptr, true},  {"INSTRUME", 'C', nullptr, true},
        {"OBSERVER", 'C', nullptr, true},  {"OBJECT", 'C', nullptr, true},
        {"INSMODE", 'C', nullptr, true},   {"AUTHOR", 'C', nullptr, false},
        {"REFERENC", 'C', nullptr, false}, {"PROG_ID", 'C', nullptr, false},
        {"PROCSOFT", 'C', nullptr, false}, {"OBSTECH", 'C', nullptr, false},
    };
    return rules;
}

const std::vector<TableRule> &tables() {
    // findTable hands out pointers into this vector, which works because it is static and const
    // and so never reallocates. Rules that give no revision take the default "2" from TableRule.
    // Within a table, the order of the rules is the order in which problems are listed.
    static const std::vector<TableRule> rules{
        {"OI_TARGET",
         {revision},
         {{"TARGET_ID", 'I', "1", "", nullptr},
          {"TARGET", 'A', "32", "", nullptr},
          {"RAEP0", 'D', "1", "deg", nullptr},
          {"DECEP0", 'D', "1", "deg", nullptr},
          {"EQUINOX", 'E', "1", "yr", nullptr},
          {"RA_ERR", 'D', "1", "deg", nullptr},
          {"DEC_ERR", 'D', "1", "deg", nullptr},
          {"SYSVEL", 'D', "1", "m/s", nullptr},
          {"VELTYP", 'A', "n", "", "LSR|HELIOCEN|BARYCENT|GEOCENTR|TOPOCENT|UNKNOWN"},
          {"VELDEF", 'A', "n", "", "RADIO|OPTICAL"},
          {"PMRA", 'D', "1", "deg/yr", nullptr},
          {"PMDEC", 'D', "1", "deg/yr", nullptr},
          {"PMRA_ERR", 'D', "1", "deg/yr", nullptr},
          {"PMDEC_ERR", 'D', "1", "deg/yr", nullptr},
          {"PARALLAX", 'E', "1", "deg", nullptr},
          {"PARA_ERR", 'E', "1", "deg", nullptr},
          {"SPECTYP", 'A', "32", "", nullptr},
          {"CATEGORY", 'A', "3", "", "CAL|SCI", optional}}},
        {"OI_ARRAY",
         {revision,
          {"ARRNAME", 'C', nullptr, true},
          {"FRAME", 'C', "GEOCENTRIC|SKY", true},
          {"ARRAYX", 'F', nullptr, true},
          {"ARRAYY", 'F', nullptr, true},
          {"ARRAYZ", 'F', nullptr, true}},
         {{"TEL_NAME", 'A', "n", "", nullptr},
          {"STA_NAME", 'A', "n", "", nullptr},
          {"STA_INDEX", 'I', "1", "", nullptr},
          {"DIAMETER", 'E', "1", "m", nullptr},
          {"STAXYZ", 'D', "3", "m", nullptr},
          {"FOV", 'D', "1", "arcsec", nullptr},
          {"FOVTYPE", 'A', "6", "", "FWHM|RADIUS"}}},
        {"OI_WAVELENGTH",
         {revision, {"INSNAME", 'C', nullptr, true}},
         {{"EFF_WAVE", 'E', "1", "m", nullptr}, {"EFF_BAND", 'E', "1", "m", nullptr}}},
        {"OI_VIS",
         dataKeywords({{"AMPTYP", 'C', "absolute|differential|correlated flux", false},
                       {"PHITYP", 'C', "absolute|differential", false},
                       {"AMPORDER", 'I', nullptr, false},
                       {"PHIORDER", 'I', nullptr, false}}),
         dataColumns({{"VISAMP", 'D', "NWAVE", "", nullptr},
                      {"VISAMPERR", 'D', "NWAVE", "", nullptr},
                      correlationIndex("CORRINDX_VISAMP"),
                      {"VISPHI", 'D', "NWAVE", "deg", nullptr},
                      {"VISPHIERR", 'D', "NWAVE", "deg", nullptr},
                      correlationIndex("CORRINDX_VISPHI"),
                      {"VISREFMAP", 'L', "NWAVE2", "", nullptr, Presence::differential},
                      {"RVIS", 'D', "NWAVE", nullptr, nullptr, optional},
                      {"RVISERR", 'D', "NWAVE", nullptr, nullptr, optional},
                      correlationIndex("CORRINDX_RVIS"),
                      {"IVIS", 'D', "NWAVE", nullptr, nullptr, optional},
                      {"IVISERR", 'D', "NWAVE", nullptr, nullptr, optional},
                      correlationIndex("CORRINDX_IVIS"),
                      {"UCOORD", 'D', "1", "m", nullptr},
                      {"VCOORD", 'D', "1", "m", nullptr}},
                     "2")},
        {"OI_VIS2", dataKeywords(),
         dataColumns({{"VIS2DATA", 'D', "NWAVE", "", nullptr},
                      {"VIS2ERR", 'D', "NWAVE", "", nullptr},
                      correlationIndex("CORRINDX_VIS2DATA"),
                      {"UCOORD", 'D', "1", "m", nullptr},
                      {"VCOORD", 'D', "1", "m", nullptr}},
                     "2")},
        {"OI_T3", dataKeywords(),
         dataColumns({{"T3AMP", 'D', "NWAVE", "", nullptr},
                      {"T3AMPERR", 'D', "NWAVE", "", nullptr},
                      correlationIndex("CORRINDX_T3AMP"),
                      {"T3PHI", 'D', "NWAVE", "deg", nullptr},
                      {"T3PHIERR", 'D', "NWAVE", "deg", nullptr},
                      correlationIndex("CORRINDX_T3PHI"),
                      {"U1COORD", 'D', "1", "m", nullptr},
                      {"V1COORD", 'D', "1", "m", nullptr},
                      {"U2COORD", 'D', "1", "m", nullptr},
                      {"V2COORD", 'D', "1", "m", nullptr}},
                     "3")},
        // The spectrum: a unit of the file's choice; STA_INDEX only for
        // uncalibrated spectra of one telescope, FOV and FOVTYPE for
        // calibrated ones.
        {"OI_FLUX",
         {{"OI_REVN", 'I', "1", true},
          {"DATE-OBS", 'C', nullptr, true},
          {"INSNAME", 'C', nullptr, true},
          {"ARRNAME", 'C', nullptr, false},
          {"CORRNAME", 'C', nullptr, false},
          {"FOV", 'F', nullptr, false},
          {"FOVTYPE", 'C', "FWHM|RADIUS", false},
          {"CALSTAT", 'C', "C|U", true}},
         {{"TARGET_ID", 'I', "1", "", nullptr},
          {"MJD", 'D', "1", "day", nullptr},
          {"INT_TIME", 'D', "1", "s", nullptr},
          {"FLUXDATA", 'D', "NWAVE", nullptr, nullptr},
          {"FLUXERR", 'D', "NWAVE", nullptr, nullptr},
          correlationIndex("CORRINDX_FLUXDATA"),
          {"STA_INDEX", 'I', "1", "", nullptr, optional},
          {"FLAG", 'L', "NWAVE", "", nullptr}},
         "1"},
        {"OI_CORR",
         {{"OI_REVN", 'I', "1", true},
          {"CORRNAME", 'C', nullptr, true},
          {"NDATA", 'I', nullptr, true}},
         {{"IINDX", 'J', "1", "", nullptr},
          {"JINDX", 'J', "1", "", nullptr},
          {"CORR", 'D', "1", "", nullptr}},
         "1"},
    };
    return rules;
}

const TableRule *findTable(const std::string &extname) {
    // The name must match exactly, case included. A null result means that no rules exist for the
    // table, and check then leaves its contents alone.
    for (const TableRule &table : tables())
        if (extname == table.extname) return &table;
    return nullptr;
}

namespace {

// Null admits anything; otherwise the value must equal one whole choice, case included. With
// "CAL|SCI", "SCI" passes while "sci" and "CAL|SCI" itself fail.
bool allowed(const char *values, const std::string &value) {
    if (values == nullptr) return true;
    std::stringstream list(values);
    std::string choice;
    while (std::getline(list, choice, '|'))
        if (choice == value) return true;
    return false;
}

// Trailing blanks are not significant in FITS strings, so "CAL   " has to compare equal to "CAL".
// Leading blanks are significant and stay.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

struct Closer {
    // Lets unique_ptr close the file on every return path of check. It starts from a fresh status,
    // so an earlier read error does not carry into the close, and the result of closing is
    // dropped.
    void operator()(fitsfile *f) const {
        int status = 0;
        fits_close_file(f, &status);
    }
};

// One header's keywords as CFITSIO reads them: the value's kind ('C', 'I',
// 'F', 'L') and its text (strings without quotes).
struct HeaderValue {
    char kind;
    std::string text;
};

// Reads the current HDU only. On a read error the loop ends and the keywords gathered so far are
// returned; the error does not reach the caller's status.
std::map<std::string, HeaderValue> readHeader(fitsfile *f) {
    std::map<std::string, HeaderValue> header;
    int count = 0, status = 0;
    fits_get_hdrspace(f, &count, nullptr, &status);
    // CFITSIO counts header records from 1, hence the inclusive upper bound.
    for (int k = 1; k <= count && status == 0; ++k) {
        char name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
        fits_read_keyn(f, k, name, value, comment, &status);
        // Records without a value, such as COMMENT and HISTORY, have nothing to check and do not
        // enter the map.
        if (status != 0 || value[0] == '\0') continue;
        char kind = 0;
        // Kept apart from `status`, so that a value which cannot be classified does not end the
        // loop over the remaining keywords.
        int typeStatus = 0;
        fits_get_keytype(value, &kind, &typeStatus);
        std::string text = value;
        if (kind == 'C') {
            char unquoted[FLEN_VALUE] = {};
            // fits_read_keyn returns a string value still in its quotes. Reading it again as
            // TSTRING removes them, so 'OIFITS2 ' becomes OIFITS2 once trimmed and can be compared
            // with the rules.
            fits_read_key(f, TSTRING, name, unquoted, nullptr, &typeStatus);
            text = trimmed(unquoted);
        }
        header[name] = {kind, text};
    }
    return header;
}

// Reports at most one problem per rule: missing, else wrong type, else wrong value. Keywords of
// the header that no rule names are ignored, so a file may carry extra ones.
void checkKeywords(const std::vector<KeywordRule> &rules,
                   const std::map<std::string, HeaderValue> &header, const std::string &where,
                   std::vector<std::string> &problems) {
    for (const KeywordRule &rule : rules) {
        const auto found = header.find(rule.name);
        if (found == header.end()) {
            if (rule.mandatory) problems.push_back(where + ": keyword " + rule.name + " missing");
            continue;
        }
        const HeaderValue &v = found->second;
        // A whole number written without a decimal point is read as kind 'I', so ARRAYX = 0 must
        // pass for a rule of type 'F'. The reverse does not hold: 2.0 fails where 'I' is expected.
        const bool typeOk = v.kind == rule.type || (rule.type == 'F' && v.kind == 'I');
        if (!typeOk)
            problems.push_back(where + ": keyword " + rule.name + " of type " + v.kind +
                               ", expected " + rule.type);
        else if (!allowed(rule.values, v.text))
            problems.push_back(where + ": keyword " + rule.name + " = '" + v.text + "', expected " +
                               rule.values);
    }
}

// An absent keyword and one with an empty text look the same to the caller. Where absence itself
// matters, checkKeywords looks in the map directly.
std::string headerText(const std::map<std::string, HeaderValue> &header, const std::string &key) {
    const auto found = header.find(key);
    return found == header.end() ? std::string() : found->second.text;
}

// TFORM as repeat count and type letter; a missing count is 1.
struct Form {
    long repeat = 1;
    char type = 0;
};

// Examples: "16A" gives repeat 16 and type 'A', "D" gives 1 and 'D'. An empty text leaves type 0,
// which matches no rule and so appears as a type problem. Anything after the type letter is
// ignored.
Form parseForm(const std::string &tform) {
    Form form;
    std::size_t k = 0;
    while (k < tform.size() && std::isdigit(static_cast<unsigned char>(tform[k])))
        ++k;
    if (k > 0) form.repeat = std::stol(tform.substr(0, k));
    if (k < tform.size()) form.type = tform[k];
    return form;
}

// What the first pass of check keeps of an OI table. With the header copied here, the second pass
// can compare tables with each other without reading headers again; `hdu` is CFITSIO's number,
// where the primary HDU is 1.
struct TableFound {
    std::string extname;
    int hdu;
    std::map<std::string, HeaderValue> header;
    long rows;
};

// Returns the cells row after row: 2 rows of repeat 3 give 6 values, the first three from row 1.
// CFITSIO converts the stored integers to long. If the read fails the result is empty, so a
// caller's loop over it does not run.
std::vector<long> intColumn(fitsfile *f, int column, long rows, long repeat) {
    std::vector<long> values(static_cast<std::size_t>(rows * repeat));
    int status = 0;
    if (rows > 0)
        fits_read_col(f, TLONG, column, 1, 1, rows * repeat, nullptr, values.data(), nullptr,
                      &status);
    return status == 0 ? values : std::vector<long>{};
}

// Takes one element per row, so it suits only columns of repeat 1. A failed read gives an empty
// vector, as in intColumn.
std::vector<double> doubleColumn(fitsfile *f, int column, long rows) {
    std::vector<double> values(static_cast<std::size_t>(rows));
    int status = 0;
    if (rows > 0)
        fits_read_col(f, TDOUBLE, column, 1, 1, rows, nullptr, values.data(), nullptr, &status);
    return status == 0 ? values : std::vector<double>{};
}

// Here `width` is the TFORM repeat, which for an 'A' column is the number of characters in a cell
// and not a number of elements. The result has one entry per row, in row order.
std::vector<std::string> textColumn(fitsfile *f, int column, long rows, long width) {
    std::vector<std::string> values;
    // One more than the width, for the terminating null that CFITSIO writes. The buffer is reused
    // for each row, so the text is copied out before the next read.
    std::vector<char> storage(static_cast<std::size_t>(width + 1));
    for (long r = 1; r <= rows; ++r) {
        char *cell = storage.data();
        // Reset for each row: a cell that cannot be read becomes an empty string and the rows
        // after it are still read, which keeps entries and rows aligned.
        int status = 0;
        fits_read_col(f, TSTRING, column, r, 1, 1, nullptr, &cell, nullptr, &status);
        values.push_back(status == 0 ? trimmed(cell) : std::string());
    }
    return values;
}

} // namespace

// Problems are gathered so that one run shows them all. Only a file that does not open or an HDU
// that cannot be reached ends the work early, and then the result is that single line.
std::vector<std::string> check(const std::string &path) {
    std::vector<std::string> problems;
    fitsfile *raw = nullptr;
    int status = 0;
    // The diskfile variant takes the path literally, where fits_open_file would read brackets in a
    // name as CFITSIO's extended syntax.
    fits_open_diskfile(&raw, path.c_str(), READONLY, &status);
    if (status != 0) return {path + ": cannot be opened"};
    std::unique_ptr<fitsfile, Closer> file(raw);
    fitsfile *f = file.get();

    checkKeywords(primaryHeader(), readHeader(f), "primary header", problems);

    int hdus = 0;
    fits_get_num_hdus(f, &hdus, &status);
    std::vector<TableFound> found;
    // HDU 1 is the primary one, checked above, so extensions start at 2. This pass must finish
    // before the next begins, because a data table may come before the OI_WAVELENGTH or OI_ARRAY
    // it names.
    for (int h = 2; h <= hdus; ++h) {
        int type = 0;
        fits_movabs_hdu(f, h, &type, &status);
        if (status != 0) return {path + ": HDU " + std::to_string(h) + " unreadable"};
        const auto header = readHeader(f);
        const std::string extname = headerText(header, "EXTNAME");
        // Extensions of other kinds are allowed and passed over. An OI_ table without rules is
        // still kept in `found`, but neither pass checks its keywords or columns.
        if (extname.compare(0, 3, "OI_") != 0) continue;
        long rows = 0;
        fits_get_num_rows(f, &rows, &status);
        found.push_back({extname, h, header, rows});
        if (type != BINARY_TBL) problems.push_back(extname + ": not a binary table");
        const TableRule *rule = findTable(extname);
        if (rule == nullptr) continue;
        // Compared as text; an absent OI_REVN reads as empty and is reported here too.
        if (headerText(header, "OI_REVN") != rule->revision)
            problems.push_back(extname + ": OI_REVN " + headerText(header, "OI_REVN") +
                               ", expected " + rule->revision);
    }

    // Gives the first table in file order whose keyword has this value. The pointer refers into
    // `found`, so nothing may be added to that vector once the lookups have started.
    auto findFound = [&](const std::string &extname, const std::string &key,
                         const std::string &value) -> const TableFound * {
        for (const TableFound &t : found)
            if (t.extname == extname && headerText(t.header, key) == value) return &t;
        return nullptr;
    };
    // Returns 0 for a column that is absent, which is free because CFITSIO numbers columns from 1.
    // The separate status keeps a missing optional column from blocking the CFITSIO calls that
    // follow. The name is looked up in the current HDU.
    auto columnIndex = [&](const std::string &name) {
        int column = 0, s = 0;
        fits_get_colnum(f, CASESEN, const_cast<char *>(name.c_str()), &column, &s);
        return s == 0 ? column : 0;
    };

    // Union of the TARGET_ID values of the OI_TARGET tables. It stays empty when there is no such
    // table, and then each data row's TARGET_ID is reported as well.
    std::set<long> targets;
    if (found.end() != std::find_if(found.begin(), found.end(),
                                    [](const TableFound &t) { return t.extname == "OI_TARGET"; })) {
        for (const TableFound &t : found) {
            if (t.extname != "OI_TARGET") continue;
            fits_movabs_hdu(f, t.hdu, nullptr, &status);
            const int column = columnIndex("TARGET_ID");
            if (column > 0)
                for (long id : intColumn(f, column, t.rows, 1))
                    targets.insert(id);
        }
    } else {
        problems.push_back("OI_TARGET missing");
    }

    for (const TableFound &t : found) {
        const TableRule *rule = findTable(t.extname);
        if (rule == nullptr) continue;
        fits_movabs_hdu(f, t.hdu, nullptr, &status);
        checkKeywords(rule->keywords, t.header, t.extname, problems);

        const bool isData = t.extname == "OI_VIS" || t.extname == "OI_VIS2" ||
                            t.extname == "OI_T3" || t.extname == "OI_FLUX";
        // Makes VISREFMAP, the one column with Presence::differential, mandatory. One of the two
        // keywords is enough.
        const bool differential = headerText(t.header, "AMPTYP") == "differential" ||
                                  headerText(t.header, "PHITYP") == "differential";
        // Stays -1 when no OI_WAVELENGTH matches. The repeat of an "NWAVE" column is then not
        // compared, so a missing wavelength table does not add a problem for each of them.
        long nwave = -1;
        std::set<long> stations;
        bool haveStations = false;
        if (isData) {
            const std::string insName = headerText(t.header, "INSNAME");
            if (const TableFound *w = findFound("OI_WAVELENGTH", "INSNAME", insName))
                nwave = w->rows;
            else
                problems.push_back(t.extname + ": no OI_WAVELENGTH of INSNAME '" + insName + "'");
            const std::string arrName = headerText(t.header, "ARRNAME");
            if (const TableFound *a = findFound("OI_ARRAY", "ARRNAME", arrName)) {
                fits_movabs_hdu(f, a->hdu, nullptr, &status);
                const int column = columnIndex("STA_INDEX");
                if (column > 0)
                    for (long s : intColumn(f, column, a->rows, 1))
                        stations.insert(s);
                // Set once the OI_ARRAY is found, even if that table yields no stations. While it
                // is false the station test below is skipped, as the missing array has been
                // reported already.
                haveStations = true;
                // Goes back to the data table after reading the array's stations. Without this the
                // column loop below would look up its names in OI_ARRAY.
                fits_movabs_hdu(f, t.hdu, nullptr, &status);
            } else if (!(t.extname == "OI_FLUX" && arrName.empty())) {
                // A spectrum names an array only for its STA_INDEX.
                problems.push_back(t.extname + ": no OI_ARRAY of ARRNAME '" + arrName + "'");
            }
        }

        // Walks the rules and not the file's columns, so columns that no rule names are accepted
        // without a message. One column can give several problems, since type, repeat, unit and
        // values are tested independently.
        for (const ColumnRule &c : rule->columns) {
            const std::string where = t.extname + ": column " + c.name;
            const int column = columnIndex(c.name);
            const bool needed = c.presence == Presence::mandatory ||
                                (c.presence == Presence::differential && differential);
            if (column == 0) {
                if (needed) problems.push_back(where + " missing");
                continue;
            }
            // Column keywords carry the column number: for column 7 the form is in TFORM7, the
            // unit in TUNIT7 and the shape in TDIM7.
            const std::string index = std::to_string(column);
            const Form form = parseForm(headerText(t.header, "TFORM" + index));
            const std::string unit = headerText(t.header, "TUNIT" + index);
            if (form.type != c.type)
                problems.push_back(where + ": type " + std::string(1, form.type) + ", expected " +
                                   c.type);
            const std::string repeat = c.repeat;
            // A negative value means that there is no fixed count to compare, as for width "n".
            // With 4 rows in OI_WAVELENGTH, "NWAVE" gives 4 and "NWAVE2" gives 16; other counts,
            // such as the "3" of STAXYZ, are converted from their text.
            long expected = -1;
            if (repeat == "1")
                expected = 1;
            else if (repeat == "NWAVE")
                expected = nwave;
            else if (repeat == "NWAVE2")
                expected = nwave * nwave;
            else if (repeat != "n")
                expected = std::stol(repeat);
            if (expected >= 0 && form.repeat != expected)
                problems.push_back(where + ": repeat " + std::to_string(form.repeat) +
                                   ", expected " + std::to_string(expected));
            if (repeat == "n" && form.repeat < 1) problems.push_back(where + ": no width");
            if (c.unit != nullptr && unit != c.unit)
                problems.push_back(where + ": unit '" + unit + "', expected '" + c.unit + "'");
            // A repeat of 16 alone does not say how the elements are arranged, so for 4 channels
            // TDIM must also read exactly "(4,4)".
            if (repeat == "NWAVE2" && nwave > 0) {
                const std::string shape =
                    "(" + std::to_string(nwave) + "," + std::to_string(nwave) + ")";
                const std::string tdim = headerText(t.header, "TDIM" + index);
                if (tdim != shape)
                    problems.push_back(where + ": TDIM '" + tdim + "', expected '" + shape + "'");
            }
            // Stops at the first nonzero value, so a filled TIME column gives one line instead of
            // one per row.
            if (c.zero)
                for (double value : doubleColumn(f, column, t.rows))
                    if (value != 0.0) {
                        problems.push_back(where + ": value " + std::to_string(value) +
                                           ", expected 0");
                        break;
                    }

            // Only for a real text column is form.repeat a width in characters, hence the test of
            // the type found in the file.
            if (c.values != nullptr && form.type == 'A')
                for (const std::string &value : textColumn(f, column, t.rows, form.repeat))
                    if (!allowed(c.values, value))
                        problems.push_back(where + ": value '" + value + "', expected " + c.values);
            // Gives one line per offending row, so an unknown target used in 10 rows is listed 10
            // times.
            if (isData && std::string(c.name) == "TARGET_ID")
                for (long id : intColumn(f, column, t.rows, 1))
                    if (targets.count(id) == 0)
                        problems.push_back(where + ": TARGET_ID " + std::to_string(id) +
                                           " not in OI_TARGET");
            // Reads form.repeat stations per row, so an OI_T3 table of 2 rows yields 6 numbers to
            // look up. The type test limits this to the 16-bit integers the rule asks for; another
            // type has been reported above.
            if (isData && haveStations && std::string(c.name) == "STA_INDEX" && form.type == 'I')
                for (long s : intColumn(f, column, t.rows, form.repeat))
                    if (stations.count(s) == 0)
                        problems.push_back(where + ": station " + std::to_string(s) +
                                           " not in OI_ARRAY");
        }
    }
    // CFITSIO calls return at once when status is already nonzero, so the first failure of the
    // second pass is still here at the end. Errors inside the column readers are not included, as
    // these use their own status.
    if (status != 0) problems.push_back(path + ": CFITSIO status " + std::to_string(status));
    return problems;
}

} // namespace oifits2
