/*
 * Turns an OIFITS file into a text summary in two steps: readOifitsSummary collects the figures,
 * and formatOifitsSummary lays them out without touching the file. Reading streams blocks of rows
 * into one RowSums, which feeds the spreads, the baseline coverage, the time range and two
 * medians. After each pass both medians are asked whether they are settled, and the file is
 * streamed again for those that are not. The table descriptions from the first pass then supply
 * the HDU list, instruments, targets and row counts. Zeros and empty lists in the summary mean
 * "nothing found", and the formatter chooses its wording by them.
 */
#include "oifits_info.h"

#include "exact_median.h"

#include "app/text.h"
#include "common/constants.h"
#include "read/oifits_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mirvo::cli {

// The program is a face of the application core and uses its names as
// they are.
using namespace mirvo::app;
namespace {

namespace oi = mirvo::oifits;

// Degrees per radian, times 3600 arcseconds and 1000 milliarcseconds: about 2.0626e8.
constexpr double radianToMas = 180.0 / pi * 3600e3;
constexpr double degreeToRadian = pi / 180.0;

// Running sums of one spread.
struct Accumulator {
    int tables = 0;
    long count = 0, nulls = 0, flagged = 0;
    // The infinities let the first counted value replace both limits. With no value they stay, so
    // spread() must not pass them on.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0, sumSquares = 0;

    // A flagged value is one the observer rejected, often a wild one: it
    // stays out of the statistics as a null does.
    void add(double x, bool flag) {
        // Null is tested before the flag, so a flagged NaN counts as null and each value lands in
        // exactly one of the three counts. A NaN let through would also spoil both sums for good.
        if (std::isnan(x)) {
            ++nulls;
            return;
        }
        if (flag) {
            ++flagged;
            return;
        }
        ++count;
        min = std::min(min, x);
        max = std::max(max, x);
        sum += x;
        sumSquares += x * x;
    }
    Spread spread() const {
        Spread s;
        s.tables = tables;
        s.count = count;
        s.nulls = nulls;
        s.flagged = flagged;
        // With nothing counted the mean would divide by zero and the limits are still infinite, so
        // the Spread keeps its zeros.
        if (count > 0) {
            s.min = min;
            s.max = max;
            s.mean = sum / count;
            // Mean of the squares less the square of the mean: for 1 and 3 the sums are 4 and 10,
            // so 10 / 2 - 2 * 2 = 1 and the rms is 1. For nearly equal values rounding can push
            // the difference just below zero, and the clamp keeps the root from becoming NaN.
            s.rms = std::sqrt(std::max(0.0, sumSquares / count - s.mean * s.mean));
        }
        return s;
    }
};

// Baseline lengths and spatial frequencies over every row.
struct Coverage {
    long baselines = 0;
    double bMin = std::numeric_limits<double>::infinity(), bMax = 0;
    double fMin = std::numeric_limits<double>::infinity(), fMax = 0;

    // Takes one baseline in metres and divides its length by each wavelength of the table, so one
    // row widens the frequency range by all of its channels. Flags are not looked at: a row with
    // rejected values still counts as coverage.
    void add(double u, double v, const oi::DataTable &t) {
        const double b = std::hypot(u, v);
        // A row without usable coordinates is not counted; an infinite length would otherwise
        // become the maximum.
        if (!std::isfinite(b)) return;
        ++baselines;
        bMin = std::min(bMin, b);
        bMax = std::max(bMax, b);
        for (double lambda : t.effWave) {
            // Written as a negation so that a NaN wavelength is skipped too, which `lambda <= 0`
            // would let through. Zero would give an infinite frequency.
            if (!(lambda > 0)) continue;
            fMin = std::min(fMin, b / lambda);
            fMax = std::max(fMax, b / lambda);
        }
    }
};

// "1 value", "2 values".
std::string counted(long n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Tells apart a missing table (tables is 0) from a table whose values are all flagged or null
// (count is 0), since the statistics are zeros in both cases.
void formatSpread(std::string &out, const char *label, const char *extname, const Spread &s) {
    char line[256];
    if (s.tables == 0) {
        std::snprintf(line, sizeof line, "  %-14s none (no %s table)\n", label, extname);
    } else if (s.count == 0) {
        std::snprintf(line, sizeof line, "  %-14s no unflagged values (%ld flagged, %ld null)\n",
                      label, s.flagged, s.nulls);
    } else {
        // The string made by counted() lives until the end of this full expression, so its c_str()
        // stays valid during the call.
        std::snprintf(line, sizeof line,
                      "  %-14s %s, min %.6g, max %.6g, mean %.6g, rms %.6g (unflagged; %ld "
                      "flagged and %ld null left out)\n",
                      label, counted(s.count, "value").c_str(), s.min, s.max, s.mean, s.rms,
                      s.flagged, s.nulls);
    }
    out += line;
}

void formatMedian(std::string &out, const char *label, const Spread &values, const Median &m,
                  const char *how) {
    // The spread line printed before this one has already said that the table is missing.
    if (values.tables == 0) return;
    char line[256];
    if (m.count == 0)
        std::snprintf(line, sizeof line,
                      "  %-14s none (no unflagged value with an error above 0)\n", label);
    else
        std::snprintf(line, sizeof line, "  %-14s median %.4g over %s%s\n", label, m.value,
                      counted(m.count, "value").c_str(), how);
    out += line;
}

// "YYYY-MM-DD HH:MM:SS" of a modified Julian date.
std::string calendar(double mjd) {
    const double days = std::floor(mjd);
    // Rounding can give a full 86400 seconds in the last half second of a day. The division below
    // then carries one day into z and the remainder sets the clock back to 00:00:00.
    long seconds = std::lround((mjd - days) * 86400.0);
    // 40587 is the MJD of 1970-01-01, and 719468 the days from 0000-03-01 to that date. MJD 51544
    // gives z = 730425.
    long z = static_cast<long>(days) - 40587 + 719468 + seconds / 86400; // days from 0000-03-01
    seconds %= 86400;
    // Integer division rounds toward zero, so a negative z is shifted first to round down: z = -1
    // gives era -1 and day 146096 of it. An era is the 400 years after which the Gregorian
    // calendar repeats.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For MJD 51544, era is 4 and doe 146037, so
    // yoe = (146037 - 100 + 3 - 0) / 365 = 399 and doy = 306.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years start in March here, which puts the leap day last and lets one formula give the month
    // starts: (153 * mp + 2) / 5 is 0 for March, 31 for April, 61 for May. With doy 306, mp is 10
    // and the day is 1.
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 399 + 1600 + 1 = 2000, making MJD 51544 the date 2000-01-01.
    const long year = yoe + era * 400 + (month <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", year, month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The optional tables and columns of version 2, in file order. Streamed
// tables hold no rows: what they hold is in their optionalColumns.
void addOptional(const oi::OiFits &file, OifitsSummary &s) {
    const auto where = [](const std::string &what, int hdu) {
        return what + " (HDU " + std::to_string(hdu) + ")";
    };
    const auto columns = [&](const oi::DataTable &t, std::initializer_list<const char *> names) {
        for (const char *name : names)
            if (t.holds(name)) s.optional.push_back(where(name, t.hdu));
    };
    // The reader lists tables by kind, so file order comes from walking the HDUs and picking the
    // table whose number matches. OI_INSPOL is recognised by its extension name alone.
    for (const oi::Hdu &h : file.hdus) {
        if (h.extname == "OI_INSPOL") s.optional.push_back(where(h.extname, h.number));
        for (const oi::Flux &t : file.flux)
            if (t.hdu == h.number) {
                // Any calStat other than "U", an empty one included, is shown as calibrated.
                s.optional.push_back(where("OI_FLUX", t.hdu) + ", " + printable(t.insname) + ", " +
                                     (t.calStat == "U" ? "uncalibrated" : "calibrated") + ", " +
                                     t.fluxColumn);
                columns(t, {"CORRINDX_FLUXDATA"});
            }
        for (const oi::Corr &c : file.corr)
            if (c.hdu == h.number)
                s.optional.push_back(where("OI_CORR", c.hdu) + " '" + printable(c.name) +
                                     "', NDATA " + std::to_string(c.ndata) + ", " +
                                     counted(static_cast<long>(c.rows), "correlation"));
        for (const oi::Vis &t : file.vis)
            if (t.hdu == h.number)
                columns(t, {"VISREFMAP", "CORRINDX_VISAMP", "CORRINDX_VISPHI", "RVIS", "IVIS",
                            "CORRINDX_RVIS", "CORRINDX_IVIS"});
        for (const oi::Vis2 &t : file.vis2)
            if (t.hdu == h.number) columns(t, {"CORRINDX_VIS2DATA"});
        for (const oi::T3 &t : file.t3)
            if (t.hdu == h.number) columns(t, {"CORRINDX_T3AMP", "CORRINDX_T3PHI"});
    }
}

// What one pass over the rows gathers.
struct RowSums {
    Accumulator vis2, visPhi, t3Phi;
    ExactMedian vis2Snr, closureSnr;
    Coverage coverage;
    // mjdMax is initialised from mjdMin, so their order of declaration matters. The range starts
    // reversed, and min <= max later tells that a finite time was seen.
    double mjdMin = std::numeric_limits<double>::infinity(), mjdMax = -mjdMin;

    explicit RowSums(std::size_t medianBudget) : vis2Snr(medianBudget), closureSnr(medianBudget) {}

    void times(const oi::DataTable &t) {
        for (double mjd : t.mjd)
            if (std::isfinite(mjd)) {
                mjdMin = std::min(mjdMin, mjd);
                mjdMax = std::max(mjdMax, mjd);
            }
    }
    void add(const oi::Vis2 &t) {
        times(t);
        for (std::size_t r = 0; r < t.rows; ++r) {
            coverage.add(t.u[r], t.v[r], t);
            for (std::size_t c = 0; c < t.channels; ++c) {
                const std::size_t k = t.at(r, c);
                vis2.add(t.vis2Data[k], t.flag[k]);
            }
        }
        // The medians are fed by a method of their own, so that a later pass can repeat it alone.
        // Calling add() again would count the rows twice in the sums and the coverage.
        addVis2Snr(t);
    }
    void add(const oi::Vis &t) {
        times(t);
        for (std::size_t r = 0; r < t.rows; ++r) {
            coverage.add(t.u[r], t.v[r], t);
            for (std::size_t c = 0; c < t.channels; ++c)
                visPhi.add(t.visPhi[t.at(r, c)], t.flag[t.at(r, c)]);
        }
    }
    void add(const oi::T3 &t) {
        times(t);
        for (std::size_t r = 0; r < t.rows; ++r) {
            coverage.add(t.u1[r], t.v1[r], t);
            coverage.add(t.u2[r], t.v2[r], t);
            // The third side of the triangle is the sum of the other two; its sign does not matter
            // to a length. Sides (30, 0) and (0, 40) give lengths 30, 40 and 50, so one row adds
            // three baselines.
            coverage.add(t.u1[r] + t.u2[r], t.v1[r] + t.v2[r], t);
            for (std::size_t c = 0; c < t.channels; ++c) {
                const std::size_t k = t.at(r, c);
                t3Phi.add(t.t3Phi[k], t.flag[k]);
            }
        }
        addClosureSnr(t);
    }
    // The medians' values, also read again on the passes a median may need.
    void addVis2Snr(const oi::Vis2 &t) {
        // A NaN error fails `> 0` and is left out like an error of zero, which would divide by
        // zero. The ratio keeps the sign of the value, so a negative V2 enters the median as a
        // negative number.
        for (std::size_t k = 0; k < t.vis2Data.size(); ++k)
            if (!t.flag[k] && std::isfinite(t.vis2Data[k]) && t.vis2Err[k] > 0)
                vis2Snr.add(t.vis2Data[k] / t.vis2Err[k]);
    }
    void addClosureSnr(const oi::T3 &t) {
        // Errors are in degrees: an error of 1 degree gives 1 / 0.01745, about 57.3. The phase
        // itself does not enter the ratio but must be finite for its error to count.
        for (std::size_t k = 0; k < t.t3Phi.size(); ++k)
            if (!t.flag[k] && std::isfinite(t.t3Phi[k]) && t.t3PhiErr[k] > 0)
                closureSnr.add(1.0 / (t.t3PhiErr[k] * degreeToRadian));
    }
};

// The value is asked for only when there is one; otherwise count stays 0, which formatMedian
// reports as none.
Median medianOf(const ExactMedian &values) {
    Median m;
    m.count = values.count();
    if (m.count > 0) m.value = values.value();
    return m;
}

} // namespace

// The rows are read in blocks, never the whole file: the statistics are
// running sums, in the order of the tables and rows, and a median that
// outgrows its budget reads the tables it needs again.
Result<OifitsSummary> readOifitsSummary(const std::string &path, const SummaryReading &reading) {
    RowSums sums(reading.medianBudget);
    oi::Blocks blocks;
    blocks.rows = reading.blockRows;
    // The type of the table picks the RowSums::add overload, so each kind updates its own sums and
    // all three share the coverage and the time range.
    blocks.vis2 = [&](const oi::Vis2 &t) { sums.add(t); };
    blocks.vis = [&](const oi::Vis &t) { sums.add(t); };
    blocks.t3 = [&](const oi::T3 &t) { sums.add(t); };
    Result<oi::OiFits> read = oi::stream(path, blocks);
    if (!read) return read.error();
    const oi::OiFits &file = *read;
    if (file.vis.empty() && file.vis2.empty() && file.t3.empty())
        return Error{path + ": not an OIFITS file (no OI_VIS, OI_VIS2 or OI_T3 table)"};
    // One turn follows each complete pass. Both answers are taken before the test, so that neither
    // endPass is skipped by short-circuiting. A median already settled is asked again although its
    // tables were not reread, and must go on answering true for the loop to end.
    for (;;) {
        const bool vis2Known = sums.vis2Snr.endPass();
        const bool closureKnown = sums.closureSnr.endPass();
        if (vis2Known && closureKnown) break;
        oi::Blocks again;
        again.rows = reading.blockRows;
        // Just the unsettled medians get a callback, and it feeds nothing but the median, leaving
        // the other sums as the first pass made them.
        if (!vis2Known) again.vis2 = [&](const oi::Vis2 &t) { sums.addVis2Snr(t); };
        if (!closureKnown) again.t3 = [&](const oi::T3 &t) { sums.addClosureSnr(t); };
        Result<oi::OiFits> reread = oi::stream(path, again);
        if (!reread) return reread.error();
    }

    OifitsSummary s;
    s.version = file.version;
    for (const oi::Hdu &h : file.hdus) {
        HduSummary hdu;
        hdu.number = h.number;
        hdu.extname = printable(h.extname);
        hdu.rows = h.table ? h.rows : -1;
        s.hdus.push_back(hdu);
    }
    // HDU numbers start at 1 and s.hdus was filled in the order of file.hdus, so number n is at
    // index n - 1. The list must be complete before this is used, as growing it could invalidate
    // the references.
    const auto hdu = [&](int number) -> HduSummary & { return s.hdus[number - 1]; };
    for (const oi::Wavelength &w : file.wavelengths) {
        hdu(w.hdu).channels = static_cast<long>(w.effWave.size());
        hdu(w.hdu).insname = printable(w.insname);
        InstrumentSummary ins;
        ins.insname = printable(w.insname);
        ins.channels = static_cast<long>(w.effWave.size());
        // Both ends are searched for, so the channels may be in any order.
        ins.wavelengthMin = *std::min_element(w.effWave.begin(), w.effWave.end());
        ins.wavelengthMax = *std::max_element(w.effWave.begin(), w.effWave.end());
        s.instruments.push_back(ins);
    }
    for (const oi::Array &a : file.arrays)
        hdu(a.hdu).arrname = printable(a.name);
    // OI_FLUX tables are filled in here and not through `common`, so their date never stands in
    // for a missing DATE-OBS.
    for (const oi::Flux &t : file.flux) {
        hdu(t.hdu).channels = static_cast<long>(t.channels);
        hdu(t.hdu).insname = printable(t.insname);
        hdu(t.hdu).arrname = printable(t.arrname);
    }
    for (const oi::Target &t : file.targets)
        s.targets.push_back(printable(t.name) + " (TARGET_ID " + std::to_string(t.id) + ")");

    // Without a primary DATE-OBS, the first data table's: OI_VIS2 tables
    // are looked at first, then OI_VIS, then OI_T3.
    s.dateObs = printable(file.dateObs);
    const auto common = [&](const oi::DataTable &t) {
        HduSummary &h = hdu(t.hdu);
        h.channels = static_cast<long>(t.channels);
        h.insname = printable(t.insname);
        h.arrname = printable(t.arrname);
        if (s.dateObs.empty()) s.dateObs = printable(t.dateObs);
    };
    for (const oi::Vis2 &t : file.vis2)
        common(t);
    for (const oi::Vis &t : file.vis)
        common(t);
    for (const oi::T3 &t : file.t3)
        common(t);
    addOptional(file, s);
    s.vis2 = sums.vis2.spread();
    s.visPhi = sums.visPhi.spread();
    s.closurePhase = sums.t3Phi.spread();
    // The accumulators see blocks of rows and cannot tell tables apart, so the number of tables
    // comes from the reader's lists.
    s.vis2.tables = static_cast<int>(file.vis2.size());
    s.visPhi.tables = static_cast<int>(file.vis.size());
    s.closurePhase.tables = static_cast<int>(file.t3.size());
    s.vis2Snr = medianOf(sums.vis2Snr);
    s.closureSnr = medianOf(sums.closureSnr);
    // False when no finite time was seen; both dates then stay 0 and the formatter falls back on
    // dateObs.
    if (sums.mjdMin <= sums.mjdMax) {
        s.mjdMin = sums.mjdMin;
        s.mjdMax = sums.mjdMax;
    }
    const Coverage &coverage = sums.coverage;
    // This can exceed the sum of the row counts below, as a triangle adds up to three baselines.
    s.baselines = coverage.baselines;
    for (const oi::Vis2 &t : file.vis2)
        s.vis2Rows += static_cast<long>(t.rows);
    for (const oi::Vis &t : file.vis)
        s.visRows += static_cast<long>(t.rows);
    for (const oi::T3 &t : file.t3)
        s.t3Rows += static_cast<long>(t.rows);
    if (coverage.baselines > 0) {
        s.baselineMin = coverage.bMin;
        s.baselineMax = coverage.bMax;
    }
    // fMax stays 0 without a positive wavelength or when all baselines have zero length; the
    // resolution would then divide by zero.
    if (coverage.fMax > 0) {
        s.frequencyMin = coverage.fMin;
        s.frequencyMax = coverage.fMax;
        // A longest baseline of 100 m at 2e-6 m gives 5e7 cycles per radian, and 2.0626e8 / 1e8 is
        // about 2.06 mas.
        s.resolution = radianToMas / (2 * coverage.fMax);
    }
    return s;
}

std::string formatOifitsSummary(const OifitsSummary &summary, const std::string &path) {
    std::string out = printable(path) + ": OIFITS version " + std::to_string(summary.version) +
                      ", " + std::to_string(summary.hdus.size()) + " HDUs\n";
    char line[512];
    // The column widths must match those of the row format in the loop below, or the headings
    // drift from their columns.
    std::snprintf(line, sizeof line, "  %3s  %-14s %6s %9s  %-16s %s\n", "HDU", "EXTNAME", "ROWS",
                  "CHANNELS", "INSNAME", "ARRNAME");
    out += line;
    for (const HduSummary &h : summary.hdus) {
        const std::string rows = h.rows >= 0 ? std::to_string(h.rows) : "-";
        const std::string channels = h.channels >= 0 ? std::to_string(h.channels) : "-";
        // HDU 1 is labelled by its number, whatever name it carries; the name is looked at from
        // HDU 2 on.
        const std::string name = h.number == 1       ? "(primary)"
                                 : h.extname.empty() ? "(no EXTNAME)"
                                                     : h.extname;
        std::snprintf(line, sizeof line, "  %3d  %-14s %6s %9s  %-16s %s\n", h.number, name.c_str(),
                      rows.c_str(), channels.c_str(), h.insname.empty() ? "-" : h.insname.c_str(),
                      h.arrname.empty() ? "-" : h.arrname.c_str());
        out += line;
    }
    if (summary.targets.empty()) out += "  target         none (no OI_TARGET table)\n";
    // The label stands on the first line only, and the following ones are padded to the same
    // width. Wavelengths and optional entries are laid out the same way.
    for (std::size_t k = 0; k < summary.targets.size(); ++k) {
        std::snprintf(line, sizeof line, "  %-14s %s\n", k == 0 ? "target" : "",
                      summary.targets[k].c_str());
        out += line;
    }
    // 0 means that no row gave a time, so the header's date is shown instead, or "unknown".
    if (summary.mjdMax > 0) {
        std::snprintf(line, sizeof line, "  %-14s %s to %s UTC (MJD %.6f to %.6f)\n", "date",
                      calendar(summary.mjdMin).c_str(), calendar(summary.mjdMax).c_str(),
                      summary.mjdMin, summary.mjdMax);
        out += line;
    } else {
        std::snprintf(line, sizeof line, "  %-14s %s\n", "date",
                      summary.dateObs.empty() ? "unknown" : summary.dateObs.c_str());
        out += line;
    }
    if (summary.instruments.empty()) out += "  wavelengths    none (no OI_WAVELENGTH table)\n";
    for (std::size_t k = 0; k < summary.instruments.size(); ++k) {
        const InstrumentSummary &i = summary.instruments[k];
        // Wavelengths are held in metres and shown in micrometres.
        std::snprintf(line, sizeof line, "  %-14s %.6g to %.6g um (%s, %s)\n",
                      k == 0 ? "wavelengths" : "", i.wavelengthMin * 1e6, i.wavelengthMax * 1e6,
                      counted(i.channels, "channel").c_str(), i.insname.c_str());
        out += line;
    }
    if (summary.baselines > 0) {
        std::string rows;
        const std::pair<long, const char *> kinds[] = {
            {summary.vis2Rows, "OI_VIS2"}, {summary.visRows, "OI_VIS"}, {summary.t3Rows, "OI_T3"}};
        // Kinds without rows are left out: 120, 0 and 40 rows read "120 OI_VIS2, 40 OI_T3".
        for (const auto &[count, name] : kinds)
            if (count > 0) rows += (rows.empty() ? "" : ", ") + std::to_string(count) + " " + name;
        std::snprintf(line, sizeof line, "  %-14s %.4g to %.4g m (over %s rows)\n", "baselines",
                      summary.baselineMin, summary.baselineMax, rows.c_str());
        out += line;
    }
    if (summary.frequencyMax > 0) {
        std::snprintf(line, sizeof line, "  %-14s %.4g to %.4g cycles/rad (B/lambda)\n",
                      "spatial freq.", summary.frequencyMin, summary.frequencyMax);
        out += line;
        std::snprintf(line, sizeof line,
                      "  %-14s %.4g mas (lambda/2B, shortest wavelength on longest baseline)\n",
                      "resolution", summary.resolution);
        out += line;
    }
    // Version 2 says what it holds of the optional; version 1 has none.
    if (summary.version >= 2 || !summary.optional.empty()) {
        if (summary.optional.empty()) out += "  optional       none\n";
        for (std::size_t k = 0; k < summary.optional.size(); ++k) {
            std::snprintf(line, sizeof line, "  %-14s %s\n", k == 0 ? "optional" : "",
                          summary.optional[k].c_str());
            out += line;
        }
    }
    // Each spread goes before its median, because formatMedian prints nothing for a missing table
    // and relies on the spread line to say so.
    formatSpread(out, "V2", "OI_VIS2", summary.vis2);
    formatMedian(out, "V2 SNR", summary.vis2, summary.vis2Snr, " (V2/V2ERR, unflagged)");
    formatSpread(out, "VISPHI (deg)", "OI_VIS", summary.visPhi);
    formatSpread(out, "T3PHI (deg)", "OI_T3", summary.closurePhase);
    formatMedian(out, "T3PHI SNR", summary.closurePhase, summary.closureSnr,
                 " (1/T3PHIERR in radians, unflagged)");
    return out;
}

} // namespace mirvo::cli
