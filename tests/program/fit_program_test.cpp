// `mirvo fit` run as a person runs it: data simulated with noise by mirvo
// itself, fitted back; files with flags, nulls and two instruments; and
// every refusal of a model file or an option.
#include "support/badinput_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fitsio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using badinput::readFile;
using badinput::runProgram;
using badinput::writeFile;

const std::string program = MIRVO_CLI_PROGRAM;
const std::string examples = MIRVO_EXAMPLES_DIR;

// The shared fit observation (support/fit_observation.toml) with `seed`
// and the [[source]] tables of `source`.
std::string observation(const std::string &source, unsigned seed) {
    // The checks here are non-fatal because the function returns a value. An unreadable template
    // leaves text empty, so both placeholders are reported as well and only `source` comes back.
    std::ifstream in(MIRVO_FIT_OBSERVATION);
    EXPECT_TRUE(in) << "cannot read " << MIRVO_FIT_OBSERVATION;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const auto &[key, value] :
         {std::pair<std::string, std::string>{"@EXAMPLES@", examples},
          std::pair<std::string, std::string>{"@SEED@", std::to_string(seed)}}) {
        // Only the first occurrence of a placeholder is replaced, so the template may hold each of
        // them once. The test for npos below keeps replace() from throwing when one is absent.
        const std::size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos) text.replace(at, key.size(), value);
    }
    // The source tables go last, where a [[source]] header ends whatever table the template had
    // open. Nothing is put between the two, so the template has to end in a newline.
    return text + source;
}

// Runs the program as a child process on files in a scratch directory. googletest builds a new
// fixture for each test, so the fixed names used here, model.toml and fit.json, clash only within
// one test, where each fit() replaces them.
class FitProgram : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Simulates `source` with noise into `name`.
    std::string simulate(const std::string &name, const std::string &source, unsigned seed) {
        // The observation is kept beside its data, "disk.fits.toml" for "disk.fits", so it does
        // not collide with the model.toml that fit() writes.
        writeFile(path(name + ".toml"), observation(source, seed));
        const badinput::ProgramOutcome r =
            runProgram({program, "simulate", path(name + ".toml"), "-o", path(name)});
        // ASSERT_* needs a function returning void, so a failed simulation is only recorded here.
        // The path is returned all the same, and the caller's fit then works on whatever is there.
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }

    // Fits `model` to `data`; the JSON results, or null when the program
    // wrote none.
    nlohmann::json fit(const std::string &data, const std::string &model,
                       std::vector<std::string> extra = {}, int expectedStatus = 0) {
        // Every call overwrites model.toml. A test that runs the program directly on that file has
        // to write it after its last fit().
        writeFile(path("model.toml"), model);
        std::vector<std::string> args = {program,  "fit",           data, "-m", path("model.toml"),
                                         "--json", path("fit.json")};
        // The default of two threads is added only when the caller gave no --threads of its own,
        // so the option never appears twice.
        if (std::find(extra.begin(), extra.end(), "--threads") == extra.end())
            extra.insert(extra.end(), {"--threads", "2"});
        args.insert(args.end(), extra.begin(), extra.end());
        ::unlink(path("fit.json").c_str());
        // The previous fit.json has just been removed, so the text read below can only come from
        // this run. Without that, a refused fit would hand back the results of the fit before it.
        last_ = runProgram(args);
        EXPECT_EQ(last_.status, expectedStatus) << last_.err;
        const std::string text = readFile(path("fit.json"));
        // Callers tell a run without results by is_null(). Text that is present but malformed
        // makes parse() throw, which fails the test.
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }

    // Finds a fitted parameter by its reported name. The reference points into `results`, which
    // must outlive it. For an unknown name the failure is recorded and a static null is returned;
    // indexing that const null with a key throws, so the test stops there rather than comparing a
    // made-up number.
    static const nlohmann::json &parameter(const nlohmann::json &results, const std::string &name) {
        for (const nlohmann::json &p : results["parameters"])
            if (p["name"] == name) return p;
        static const nlohmann::json none;
        ADD_FAILURE() << "no parameter " << name;
        return none;
    }

    // Declared before dir_ because members are initialised in order of declaration and dir_ takes
    // its path from this one.
    const mirvo_test::TempDir scratch_{"mirvo-fit-test"};
    const std::string dir_ = scratch_.path().string();
    // Outcome of the latest fit() call only; simulate() and direct runProgram() calls leave it as
    // it was.
    badinput::ProgramOutcome last_;
};

// One value the fit has to recover, under the name the results use. Components are numbered from
// 1, so source[1] is the first [[source]] table.
struct Truth {
    const char *name;
    double value;
    bool angle; // compared modulo 360 degrees
};
// `source` holds the tables that are simulated and `model` the ones fitted to the result. `what`
// also becomes the test's name, so it must still be unique once spaces and punctuation have turned
// into underscores.
struct RecoveryCase {
    const char *what;
    std::string source, model;
    std::vector<Truth> truth;
};
// A case's index also sets its noise seed, 101 for the first and 105 for the fifth. Inserting a
// case anywhere but at the end therefore gives the cases after it different data.
const RecoveryCase recoveryCases[] = {
    {"uniform disk",
     "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n",
     "[[source]]\nkind = \"disk\"\ndiameter = { value = 1.0, free = true }\n",
     {{"source[1].diameter", 2.5, false}}},
    {"limb-darkened disk, coefficients fixed",
     "[[source]]\nkind = \"limb_darkened_disk\"\ndiameter = 2.2\nlinear = 0.3\n"
     "quadratic = 0.2\n",
     "[[source]]\nkind = \"limb_darkened_disk\"\ndiameter = { value = 1.5, free = true }\n"
     "linear = 0.3\nquadratic = 0.2\n",
     {{"source[1].diameter", 2.2, false}}},
    // The diameter and the coefficient are correlated at 0.99; from a poor
    // start the closure phases, which jump by 180 degrees where V passes
    // through 0, can hold the solver in a false minimum.
    {"limb-darkened disk, linear coefficient free",
     "[[source]]\nkind = \"limb_darkened_disk\"\ndiameter = 3.0\nlinear = 0.5\n"
     "quadratic = 0.0\n",
     "[[source]]\nkind = \"limb_darkened_disk\"\ndiameter = { value = 2.8, free = true }\n"
     "linear = { value = 0.3, free = true, min = -1.0, max = 1.0 }\nquadratic = 0.0\n",
     {{"source[1].diameter", 3.0, false}, {"source[1].linear", 0.5, false}}},
    {"elliptical gaussian",
     "[[source]]\nkind = \"elliptical_gaussian\"\nmajor_fwhm = 2.0\nminor_fwhm = 1.2\n"
     "pa = 35.0\n",
     "[[source]]\nkind = \"elliptical_gaussian\"\n"
     "major_fwhm = { value = 1.5, free = true }\nminor_fwhm = { value = 1.0, free = true }\n"
     "pa = { value = 10.0, free = true, min = -90.0, max = 90.0 }\n",
     {{"source[1].major_fwhm", 2.0, false},
      {"source[1].minor_fwhm", 1.2, false},
      {"source[1].pa", 35.0, false}}},
    // The grid's first start (1 mas, 0 degrees) is far off; a start at
    // the mirror image (pa + 180) fits the V^2 as well, so recovering 70
    // and not 250 degrees needs the closure phases with the right signs.
    {"binary found from a grid of starts",
     "[[source]]\nkind = \"binary\"\nratio = 0.4\nseparation = 6.5\npa = 70.0\n",
     "[[source]]\nkind = \"binary\"\nratio = { value = 0.6, free = true, max = 1.0 }\n"
     "separation = { grid = [1.0, 15.0, 8] }\npa = { grid = [0.0, 330.0, 12] }\n",
     {{"source[1].ratio", 0.4, false},
      {"source[1].separation", 6.5, false},
      {"source[1].pa", 70.0, true}}},
};

// The parameter is an index into recoveryCases, not the case itself, because the test needs the
// number for the seed too.
class FitRecovery : public FitProgram, public ::testing::WithParamInterface<int> {};

// Data simulated with noise, fitted back: every true value within three
// sigma of the fitted one.
TEST_P(FitRecovery, TrueValuesWithinThreeSigma) {
    const RecoveryCase &c = recoveryCases[GetParam()];
    SCOPED_TRACE(c.what);
    const std::string data = simulate("data.fits", c.source, 101 + GetParam());
    // A grid's starts share the threads.
    const nlohmann::json r = fit(data, c.model, {"--threads", "4"});
    // Fatal, because the checks below index into the results, which a null value does not allow.
    ASSERT_FALSE(r.is_null()) << last_.err;
    EXPECT_TRUE(r["converged"].get<bool>()) << r["solver_reason"];
    // The shared observation yields 840 squared visibilities and 560 closure phases, so these
    // limits sit a little below the full counts and catch a fit that dropped a large part of the
    // data.
    EXPECT_GT(r["points"]["v2"].get<int>(), 800);
    EXPECT_GT(r["points"]["t3phi"].get<int>(), 500);
    EXPECT_LT(r["reduced_chi2"].get<double>(), 2.0);
    for (const Truth &t : c.truth) {
        const nlohmann::json &p = parameter(r, t.name);
        const double value = p["value"].get<double>(), error = p["error"].get<double>();
        double difference = value - t.value;
        // Brings the difference into -180 to 180 degrees: a fitted -289.9 against 70 gives -359.9,
        // which becomes 0.1, while the mirror image at 250 stays 180 off and fails. The gaussian's
        // pa does without this, since its bounds of -90 to 90 leave only one way to write 35.
        if (t.angle) difference = std::remainder(difference, 360.0);
        EXPECT_LT(std::fabs(difference), 3 * error)
            << t.name << " = " << value << " +- " << error << ", true " << t.value;
        // A parameter that was held fixed or got no error estimate must not count as recovered.
        EXPECT_GT(error, 0);
    }
    // Matches the text of `what` exactly; these checks run only while the two strings agree. The
    // 96 starts are the 8 separations times the 12 angles of the grid.
    if (std::string(c.what) == "binary found from a grid of starts") {
        EXPECT_EQ(r["starts"].get<int>(), 96);
        EXPECT_GE(r["starts_at_best"].get<int>(), 1);
        EXPECT_NE(last_.out.find("96 from the grid"), std::string::npos) << last_.out;
    }
}

// The end of the range is exclusive and comes from the size of the array, so a case added there is
// run without a change here.
INSTANTIATE_TEST_SUITE_P(Models, FitRecovery,
                         ::testing::Range(0, static_cast<int>(std::size(recoveryCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // googletest accepts only letters, digits and underscores in a
                             // parameter's name, so "uniform disk" becomes "uniform_disk". The
                             // cast matters because isalnum() is undefined for negative char
                             // values.
                             std::string name = recoveryCases[info.param].what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(FitProgram, PrintsTheReportAndWritesAModelSimulateCanUse) {
    const std::string data =
        simulate("disk.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 7);
    writeFile(path("model.toml"), "[[source]]\nkind = \"disk\"\n"
                                  "diameter = { value = 1.0, free = true, min = 0.1, max = 10 }\n");
    // Called directly rather than through fit(), so last_ is not set and the outcome is read from
    // r.
    const badinput::ProgramOutcome r =
        runProgram({program, "fit", data, "-m", path("model.toml"), "-o", path("best.toml"),
                    "--simulate", path("simulated.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *text :
         {"points       v2 840, t3phi 560", "solver       converged", "reduced chi2",
          "source[1].diameter", "fixed", "scaled error multiplies them by sqrt(reduced chi2)"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;

    // The written model simulates as it is on the data's coverage; so does
    // --simulate. Both files, fitted again, give the written diameter.
    const std::string best = readFile(path("best.toml"));
    EXPECT_NE(best.find("kind = \"disk\""), std::string::npos) << best;
    EXPECT_NE(best.find("# fitted, +- "), std::string::npos) << best;
    const std::size_t at = best.find("diameter = ");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "diameter = ". stod() stops at the first character that is not part of a
    // number, so a comment behind the value does no harm.
    const double written = std::stod(best.substr(at + 11));
    EXPECT_NEAR(written, 2.5, 0.01);
    const badinput::ProgramOutcome again = runProgram(
        {program, "simulate", path("best.toml"), "--like", data, "-o", path("again.fits")});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const std::string &file : {path("again.fits"), path("simulated.fits")}) {
        SCOPED_TRACE(file);
        const nlohmann::json refit =
            fit(file, "[[source]]\nkind = \"disk\"\ndiameter = { value = 1.0, free = true }\n");
        ASSERT_FALSE(refit.is_null());
        EXPECT_EQ(refit["points"]["v2"], 840);
        // About 2.5e-6 for a diameter of 2.5, against the 0.01 allowed for the noisy data above.
        // Agreement this close shows that both files hold the model's own values with no noise
        // added, and that best.toml is written with enough digits.
        EXPECT_NEAR(parameter(refit, "source[1].diameter")["value"].get<double>(), written,
                    1e-6 * written);
    }
}

TEST_F(FitProgram, FitsSeveralFilesTogetherAndCountsEachFilesPoints) {
    // Two nights of one star: the fit takes both files' points at once and
    // the report counts them file by file.
    const std::string first =
        simulate("night1.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 11);
    // Another seed gives the second night its own noise on the same coverage, so the point counts
    // must match while the measured values differ.
    const std::string second =
        simulate("night2.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 12);
    const std::string model =
        "[[source]]\nkind = \"disk\"\ndiameter = { value = 1.0, free = true }\n";
    const nlohmann::json one = fit(first, model);
    ASSERT_FALSE(one.is_null()) << last_.err;
    // The second file travels in the extra arguments and so lands behind -m and --json: data files
    // need not stand together on the command line.
    const nlohmann::json both = fit(first, model, {second});
    ASSERT_FALSE(both.is_null()) << last_.err;
    EXPECT_EQ(both["points"]["v2"], 2 * one["points"]["v2"].get<int>());
    EXPECT_EQ(both["points"]["t3phi"], 2 * one["points"]["t3phi"].get<int>());
    // Fatal, because the next lines index both entries, and indexing a const array past its end is
    // undefined.
    ASSERT_EQ(both["files"].size(), 2u);
    EXPECT_EQ(both["files"][0]["path"], first);
    EXPECT_EQ(both["files"][1]["path"], second);
    for (const nlohmann::json &f : both["files"])
        EXPECT_EQ(f["points"]["v2"], one["points"]["v2"]);
    EXPECT_NE(last_.out.find(first + ": v2 840, t3phi 560"), std::string::npos) << last_.out;
    EXPECT_NE(last_.out.find(second + ": v2 840, t3phi 560"), std::string::npos) << last_.out;
    // Twice the points: the error shrinks by about sqrt(2).
    const double e1 = parameter(one, "source[1].diameter")["error"].get<double>();
    const double e2 = parameter(both, "source[1].diameter")["error"].get<double>();
    // The expected ratio is 0.707, so 0.607 to 0.807 passes. A fit that ignored the second file
    // would give a ratio near 1.
    EXPECT_NEAR(e2 / e1, 1 / std::sqrt(2.0), 0.1);
    // --simulate takes one file's coverage.
    fit(first, model, {second, "--simulate", path("s.fits")}, 2);
    EXPECT_NE(last_.err.find("option --simulate takes the coverage of one data file"),
              std::string::npos)
        << last_.err;
}

// Reads the whole VIS2DATA column of the first OI_VIS2 table, row after row with the channels of a
// row side by side. CFITSIO calls return at once when handed a non-zero status, so one check at
// the end covers the chain, and a failure before the sizes are known leaves the result empty.
static std::vector<double> vis2Of(const std::string &path) {
    fitsfile *file = nullptr;
    int status = 0, column = 0, nulls = 0;
    long rows = 0;
    std::vector<double> values;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_movnam_hdu(file, BINARY_TBL, const_cast<char *>("OI_VIS2"), 0, &status);
    fits_get_colnum(file, CASEINSEN, const_cast<char *>("VIS2DATA"), &column, &status);
    fits_get_num_rows(file, &rows, &status);
    int type = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(file, column, &type, &repeat, &width, &status);
    // For the shared observation this is 105 rows of 8 channels, 840 values.
    values.resize(static_cast<std::size_t>(rows * repeat));
    if (!values.empty())
        fits_read_col(file, TDOUBLE, column, 1, 1, rows * repeat, nullptr, values.data(), &nulls,
                      &status);
    // Closing has a status of its own, so it cannot disturb the one that is checked afterwards.
    int ignored = 0;
    if (file) fits_close_file(file, &ignored);
    EXPECT_EQ(status, 0) << path;
    return values;
}

// Two components whose fitted fluxes do not add up to 1: the fit measures
// their ratio, and --simulate writes the visibilities of the data, not of
// the fluxes as they stand (a zero-spacing V2 of 1.25^2).
TEST_F(FitProgram, SimulatedBestModelIsNormalisedAsTheFitIs) {
    const std::string data = simulate("two.fits",
                                      "[[source]]\nkind = \"disk\"\nflux = 0.8\ndiameter = 2.0\n"
                                      "[[source]]\nkind = \"point\"\nflux = 0.2\nx = 3.0\n",
                                      13);
    // The disk keeps its full flux of 1 here, so the simulated ratio of 0.2 to 0.8 should bring
    // the point's flux to about 0.25 and the sum to 1.25. That sum is what makes a missing
    // normalisation visible.
    fit(data,
        "[[source]]\nkind = \"disk\"\ndiameter = { value = 1.5, free = true }\n"
        "[[source]]\nkind = \"point\"\nflux = { value = 0.1, free = true }\nx = 3.0\n",
        {"--simulate", path("best.fits"), "-o", path("best.toml")});
    // The best model written with -o simulates the same visibilities as it is.
    const badinput::ProgramOutcome again = runProgram(
        {program, "simulate", path("best.toml"), "--like", data, "-o", path("again.fits")});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<double> measured = vis2Of(data);
    for (const char *name : {"best.fits", "again.fits"}) {
        SCOPED_TRACE(name);
        const std::vector<double> simulated = vis2Of(path(name));
        // Both files have the same coverage, so element k is the same baseline and channel in
        // each. The sizes must agree before the two are walked together, and an empty pair would
        // pass without testing anything.
        ASSERT_EQ(measured.size(), simulated.size());
        ASSERT_FALSE(measured.empty());
        double worst = 0;
        for (std::size_t k = 0; k < measured.size(); ++k)
            worst = std::max(worst, std::abs(simulated[k] - measured[k]));
        EXPECT_LT(worst, 0.05); // the noise; unnormalised, the model lay up to 0.3 above
    }
    // And it is a model file itself: fitting it again (nothing free) is
    // refused for that reason only, not for its [instrument] section; with a
    // key freed it fits back to the same diameter.
    std::string best = readFile(path("best.toml"));
    fit(data, best, {}, 2);
    EXPECT_NE(last_.err.find("nothing is free"), std::string::npos) << last_.err;
    const std::size_t at = best.find("diameter = ");
    ASSERT_NE(at, std::string::npos);
    // The whole line up to the newline is replaced, including any comment behind the number, while
    // the newline itself stays and the next key keeps its own line.
    const std::size_t end = best.find('\n', at);
    const double diameter = std::stod(best.substr(at + 11, end - at - 11));
    best.replace(at, end - at, "diameter = { value = 1.5, free = true }");
    const nlohmann::json refit = fit(data, best);
    // Only the diameter is free now, with the point's flux held at its fitted value. The minimum
    // of the joint fit is also the minimum along the diameter alone, so the start at 1.5 has to
    // lead back to the written value.
    EXPECT_NEAR(parameter(refit, "source[1].diameter")["value"].get<double>(), diameter, 1e-3);
}

// Sets flags, nulls and a second instrument in a simulated file.
class FileEditor {
  public:
    // Opens the file for changes in place. Errors collect in status_, and once it is set the later
    // CFITSIO calls do nothing, so one ok() after the last edit covers them all.
    explicit FileEditor(const std::string &path) {
        fits_open_file(&file_, path.c_str(), READWRITE, &status_);
    }
    // Closing writes out what CFITSIO still buffers. The editor must therefore be destroyed before
    // the program reads the file, which is why the test keeps each one in a block of its own.
    ~FileEditor() {
        int status = 0;
        if (file_) fits_close_file(file_, &status);
    }
    bool ok() const { return status_ == 0; }
    // Goes to the first table of that name. The column and set methods act on whichever table is
    // current, so this comes before them.
    void move(const char *extname) {
        fits_movnam_hdu(file_, BINARY_TBL, const_cast<char *>(extname), 0, &status_);
    }
    int column(const char *name) {
        int number = 0;
        fits_get_colnum(file_, CASEINSEN, const_cast<char *>(name), &number, &status_);
        return number;
    }
    // Rows and elements count from 1, and the element is the channel within the row. A column that
    // is not found sets status_, which then stops the write.
    void setDouble(const char *name, long row, long element, double value) {
        fits_write_col(file_, TDOUBLE, column(name), row, element, 1, &value, &status_);
    }
    void setFlag(long row, long element) {
        char flag = 1;
        fits_write_col(file_, TLOGICAL, column("FLAG"), row, element, 1, &flag, &status_);
    }
    // Appends a copy of the current HDU under another INSNAME.
    void copyAs(const char *insname) {
        // A second handle on the same file, at the same HDU, reads while the
        // first appends.
        fitsfile *source = nullptr;
        int count = 0, current = 0;
        fits_get_num_hdus(file_, &count, &status_);
        // The current table's number is needed because the second handle has to be moved to the
        // same place before it can serve as the source.
        fits_get_hdu_num(file_, &current);
        fits_reopen_file(file_, &source, &status_);
        fits_movabs_hdu(source, current, nullptr, &status_);
        fits_copy_hdu(source, file_, 0, &status_);
        int status = 0;
        if (source) fits_close_file(source, &status);
        // `count` was taken before the copy was appended, so count + 1 is the copy. The editor
        // stays on it, and edits that follow change the copy and not the original.
        fits_movabs_hdu(file_, count + 1, nullptr, &status_);
        fits_update_key(file_, TSTRING, "INSNAME", const_cast<char *>(insname), nullptr, &status_);
    }

  private:
    fitsfile *file_ = nullptr;
    int status_ = 0;
};

TEST_F(FitProgram, LeavesOutFlagsAndNullsAndSelectsInstruments) {
    const std::string data =
        simulate("disk.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 11);
    const std::string model =
        "[[source]]\nkind = \"disk\"\ndiameter = { value = 1.0, free = true }\n";
    const nlohmann::json clean = fit(data, model);
    ASSERT_FALSE(clean.is_null());
    const double diameter = parameter(clean, "source[1].diameter")["value"].get<double>();

    // Absurd values under a flag, and nulls: left out, the fit unchanged.
    {
        FileEditor edit(data);
        edit.move("OI_VIS2");
        // Three flagged values, plus a null value and a null error below, make the 5 squared
        // visibilities left out. In OI_T3 one null and one flag make 2.
        for (long row : {1L, 5L, 9L}) {
            edit.setDouble("VIS2DATA", row, 3, 50.0);
            edit.setFlag(row, 3);
        }
        // A NaN is how FITS marks a null in a floating-point column.
        edit.setDouble("VIS2DATA", 2, 1, std::nan(""));
        edit.setDouble("VIS2ERR", 4, 2, std::nan(""));
        edit.move("OI_T3");
        edit.setDouble("T3PHI", 1, 1, std::nan(""));
        edit.setFlag(2, 2);
        edit.setDouble("T3PHI", 2, 2, 120.0);
        ASSERT_TRUE(edit.ok());
    }
    const nlohmann::json edited = fit(data, model);
    ASSERT_FALSE(edited.is_null());
    EXPECT_EQ(edited["points"]["v2"], clean["points"]["v2"].get<int>() - 5);
    EXPECT_EQ(edited["left_out"]["v2"], 5);
    EXPECT_EQ(edited["points"]["t3phi"], clean["points"]["t3phi"].get<int>() - 2);
    EXPECT_EQ(edited["left_out"]["t3phi"], 2);
    // Leaving out a few points may shift the result slightly, so the tolerance is one error of the
    // first fit. A single 50.0 let through would be a wild outlier, as the values belong between 0
    // and 1.
    EXPECT_NEAR(parameter(edited, "source[1].diameter")["value"].get<double>(), diameter,
                parameter(clean, "source[1].diameter")["error"].get<double>());
    EXPECT_NE(last_.out.find("left out, flagged, null or out of range: v2 5, t3phi 2"), std::string::npos)
        << last_.out;

    // A second instrument: the same tables under another INSNAME, whose
    // squared visibilities are those of a point source.
    {
        FileEditor edit(data);
        // OIFITS ties a data table to its wavelengths through INSNAME, so the wavelength table has
        // to be copied under the new name as well as the OI_VIS2 table.
        edit.move("OI_WAVELENGTH");
        edit.copyAs("SECOND");
        edit.move("OI_VIS2");
        edit.copyAs("SECOND");
        // Writes to the copy, on which copyAs() left the editor. The 105 rows of 8 channels
        // replace every value, the null included, but touch neither FLAG nor VIS2ERR. So 3 flags
        // and 1 null error remain, and the copy has 836 usable points.
        for (long row = 1; row <= 105; ++row)
            for (long c = 1; c <= 8; ++c)
                edit.setDouble("VIS2DATA", row, c, 1.0);
        ASSERT_TRUE(edit.ok());
    }
    const nlohmann::json both = fit(data, model);
    ASSERT_FALSE(both.is_null());
    EXPECT_EQ(both["instruments"], nlohmann::json::array({"DEMO", "SECOND"}));
    // The copy keeps the flags and the null error, not the null value.
    EXPECT_EQ(both["points"]["v2"], 2 * 840 - 5 - 4);
    const nlohmann::json first = fit(data, model, {"--insname", "DEMO"});
    EXPECT_EQ(first["points"]["v2"], 840 - 5);
    EXPECT_NEAR(parameter(first, "source[1].diameter")["value"].get<double>(), diameter,
                parameter(clean, "source[1].diameter")["error"].get<double>());
    const nlohmann::json second = fit(data, model, {"--insname", "SECOND", "--use", "v2"});
    EXPECT_EQ(second["points"]["v2"], 840 - 4);
    EXPECT_EQ(second["points"]["t3phi"], 0);
    EXPECT_EQ(second["instruments"], nlohmann::json::array({"SECOND"}));

    // A wavelength range keeps whole channels: 2.0 to 2.1 um holds three.
    const nlohmann::json range = fit(data, model, {"--insname", "DEMO", "--wavelength", "2.0,2.1"});
    // Flagged and null points inside the range count as left out, so the sum is what shows the
    // channels kept: 3 of 8, for each of the 105 rows. Both ends of the range belong to it.
    EXPECT_EQ(range["points"]["v2"].get<int>() + range["left_out"]["v2"].get<int>(), 3 * 105);
}

TEST_F(FitProgram, RefusesBadModelsAndOptionsInOneLine) {
    const std::string data =
        simulate("disk.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 3);
    const std::string disk = "[[source]]\nkind = \"disk\"\n";
    struct Case {
        const char *what;
        std::string model;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"unknown key",
         disk + "diameter = 2.0\ncolour = 3\n",
         {},
         "unknown key 'source[1].colour'"},
        {"unknown key in a table",
         disk + "diameter = { value = 2.0, fre = true }\n",
         {},
         "unknown key 'source[1].diameter.fre'"},
        {"value outside its bounds",
         disk + "diameter = { value = 25.0, free = true, max = 20 }\n",
         {},
         "model.toml:3: key 'source[1].diameter.value' is 25, outside its bounds [0, 20]"},
        {"bounds that hold nothing",
         disk + "diameter = { value = 2, free = true, min = 3, max = 1 }\n",
         {},
         "key 'source[1].diameter.max' must be above min (3)"},
        {"bounds on a fixed key",
         disk + "diameter = { value = 2, min = 1 }\n",
         {},
         "key 'source[1].diameter.min' bounds a fixed key; add free = true"},
        {"negative bound of a size",
         disk + "diameter = { value = 2, free = true, min = -1 }\n",
         {},
         "key 'source[1].diameter.min' must not be negative"},
        {"a grid without n",
         disk + "diameter = { grid = [1.0, 3.0] }\n",
         {},
         "key 'source[1].diameter.grid' must be [min, max, n]"},
        {"a grid and a value",
         disk + "diameter = { grid = [1.0, 3.0, 4], value = 2 }\n",
         {},
         "key 'source[1].diameter' gives a grid and value"},
        {"a missing shape key", disk, {}, "missing key 'source[1].diameter'"},
        {"nothing free", disk + "diameter = 2.0\n", {}, "nothing is free"},
        {"every flux free",
         disk + "diameter = 2.0\nflux = { value = 1, free = true }\n",
         {},
         "source[1].flux: only flux ratios are measured; keep at least one flux fixed above 0"},
        {"every x free",
         disk + "diameter = 2.0\nx = { value = 0, free = true }\n",
         {},
         "source[1].x: only relative positions are measured"},
        {"an unknown section",
         "[targets]\nname = \"A\"\n" + disk + "diameter = 2\n",
         {},
         "unknown key 'targets'"},
        {"no source", "", {}, "the model has no [[source]] component"},
        {"an image component",
         disk + "diameter = 2\n[[source]]\nkind = \"image\"\nfile = \"cube.fits\"\n",
         {},
         "source[2] is an image; image components cannot be fitted (a fit takes analytic "
         "components only)"},
        {"an unknown observable",
         disk + "diameter = { value = 2, free = true }\n",
         {"--use", "v2,phase"},
         "option --use: 'phase' is not an observable"},
        {"an absent instrument",
         disk + "diameter = { value = 2, free = true }\n",
         {"--insname", "NOPE"},
         "no data table has INSNAME 'NOPE' (the file holds 'DEMO')"},
        {"an absent target",
         disk + "diameter = { value = 2, free = true }\n",
         {"--target-id", "4"},
         "no target has TARGET_ID 4 (the file holds 1)"},
        {"an empty wavelength range",
         disk + "diameter = { value = 2, free = true }\n",
         {"--wavelength", "3.0,3.5"},
         "no channel lies within the wavelength range 3e-06 to 3.5e-06 m (3 to 3.5 um); the "
         "data's channels run from 2e-06 to 2.35e-06 m (2 to 2.35 um)"},
        // Metres where micrometres are meant.
        {"a range in metres",
         disk + "diameter = { value = 2, free = true }\n",
         {"--wavelength", "2e-6,2.2e-6"},
         "no channel lies within the wavelength range 2e-12 to 2.2e-12 m (2e-06 to 2.2e-06 um)"},
        {"an observable the file lacks",
         disk + "diameter = { value = 2, free = true }\n",
         {"--use", "t3amp"},
         "no usable data point for the chosen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fit(data, c.model, c.options, 2);
        EXPECT_NE(last_.err.find(c.message), std::string::npos) << last_.err;
        // Exactly one newline means a single message, with no second complaint or usage text
        // behind it.
        EXPECT_EQ(std::count(last_.err.begin(), last_.err.end(), '\n'), 1) << last_.err;
        EXPECT_EQ(last_.out, "");
        // fit() removed any earlier fit.json before the run, so a file found here would have been
        // written by the refused run itself.
        EXPECT_FALSE(badinput::exists(path("fit.json")));
    }

    // A data file that is not OIFITS.
    writeFile(path("model.toml"), disk + "diameter = { value = 2, free = true }\n");
    // The model just written is a valid one with a free diameter, which leaves the data file as
    // the only thing to refuse. The message has to name that file.
    writeFile(path("junk.fits"), "not a FITS file");
    const badinput::ProgramOutcome junk =
        runProgram({program, "fit", path("junk.fits"), "-m", path("model.toml")});
    EXPECT_EQ(junk.status, 2);
    EXPECT_NE(junk.err.find("junk.fits"), std::string::npos) << junk.err;
}

// Status 1 stands apart from the 2 of a refusal: the input was accepted and the report is still
// printed, so standard output is checked here where the refusals require it to be empty.
TEST_F(FitProgram, ExitsWithOneWhenTheFitDoesNotConverge) {
    const std::string data =
        simulate("disk.fits", "[[source]]\nkind = \"disk\"\ndiameter = 2.5\n", 5);
    // Starts at 0.5 against a true diameter of 2.5, far enough that the single iteration allowed
    // below cannot settle.
    writeFile(path("model.toml"), "[[source]]\nkind = \"disk\"\n"
                                  "diameter = { value = 0.5, free = true }\n");
    // From a poor start one iteration is not enough.
    const badinput::ProgramOutcome r =
        runProgram({program, "fit", data, "-m", path("model.toml"), "--max-iterations", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("mirvo: the fit did not converge: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("did not converge"), std::string::npos) << r.out;
}

} // namespace
