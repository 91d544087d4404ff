/*
 * Takes the coverage of one target from an already read OIFITS file, evaluates a model on that
 * coverage, and writes a copy of the file with the model's values in place of the observed ones.
 * likeStructure comes first: it filters tables by instrument, picks the target, checks its rows
 * and records their indices. modelVisibilities can then be called for a table's (u, v) points, and
 * writeLikeFile takes the same structure together with one Observables per kept table. The two are
 * matched by position, so the order of LikeStructure::tables must not change in between. The
 * structure points into the OiFits it was built from, which must outlive it.
 */
#include "app/like_structure.h"

#include "app/geometry.h"
#include "app/text.h"
#include "common/constants.h"
#include "read/targets.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace mirvo::app {
namespace {

namespace oi = mirvo::oifits;

// Null coordinates arrive as NaN and fail isfinite. The bound is strict and applies to the
// magnitude, so -1e8 is refused just as 1e8 is.
bool finiteBaseline(double u, double v) {
    return std::isfinite(u) && std::isfinite(v) && std::fabs(u) < 1e8 && std::fabs(v) < 1e8;
}

// Each row's coordinates and MJD must be numbers: the model is computed on
// them.
Status checkRow(const oi::OiFits &file, const LikeTable &t, std::size_t r) {
    const std::string at = tableLocation(file, *t.table) + ": row " + std::to_string(r + 1);
    bool sound = true;
    // The static_casts below are unchecked: kind must agree with the real type of the table, as it
    // does in the entries likeStructure builds.
    if (t.kind == ObservableKind::vis2) {
        const auto &x = static_cast<const oi::Vis2 &>(*t.table);
        sound = finiteBaseline(x.u[r], x.v[r]);
    } else if (t.kind == ObservableKind::vis) {
        const auto &x = static_cast<const oi::Vis &>(*t.table);
        sound = finiteBaseline(x.u[r], x.v[r]);
    } else {
        // A triangle row stores two of its baselines; the third follows from them, so checking
        // these two is enough.
        const auto &x = static_cast<const oi::T3 &>(*t.table);
        sound = finiteBaseline(x.u1[r], x.v1[r]) && finiteBaseline(x.u2[r], x.v2[r]);
    }
    if (!sound) return Error{at + ": a baseline coordinate is null or not a baseline"};
    const double mjd = t.table->mjd[r];
    if (!isObservingMjd(mjd))
        return Error{at + ": MJD " + formatNumber(mjd) +
                     " is null or outside the years 1900 to 2200 (15020 to 124957)"};
    // The noise model integrates over INT_TIME as over an observation
    // file's integration time; 0 or null is warned about instead.
    const double intTime = t.table->intTime[r];
    // NaN and 0 pass through here and are counted later in zeroIntTimeRows; a negative value still
    // goes to checkIntegrationTime.
    if (std::isfinite(intTime) && intTime != 0) {
        const Status time = checkIntegrationTime(intTime);
        if (!time) return Error{at + ": INT_TIME " + time.message()};
    }
    return success();
}

// Names station k (0-based) of row r. A row that could not be tied to an array or to one of its
// stations, marked by a negative index, is named by its STA_INDEX number instead, so coverage can
// be counted without OI_ARRAY.
std::string stationName(const oi::OiFits &file, const oi::DataTable &t, std::size_t r, int k) {
    // Stations of all rows lie in one flat vector: with three stations per row, row 2 and k 1 give
    // element 7.
    const std::size_t i = r * static_cast<std::size_t>(t.stationsPerRow) + k;
    if (t.array >= 0 && t.station[i] >= 0) return file.arrays[t.array].stations[t.station[i]].name;
    return "STA_INDEX " + std::to_string(t.staIndex[i]);
}

} // namespace

Result<LikeStructure> likeStructure(const oi::OiFits &file, const LikeOptions &options) {
    LikeStructure s;
    s.file = &file;
    std::vector<LikeTable> all;
    for (const oi::Vis &t : file.vis)
        all.push_back({ObservableKind::vis, &t, {}});
    for (const oi::Vis2 &t : file.vis2)
        all.push_back({ObservableKind::vis2, &t, {}});
    for (const oi::T3 &t : file.t3)
        all.push_back({ObservableKind::t3, &t, {}});
    // The tables were gathered type by type; sorting by HDU restores file order, on which the
    // order of instruments, stations and tables below depends.
    std::sort(all.begin(), all.end(),
              [](const LikeTable &a, const LikeTable &b) { return a.table->hdu < b.table->hdu; });
    if (all.empty())
        return Error{file.path + ": no OI_VIS2, OI_VIS or OI_T3 table to take the coverage from"};

    // The instruments: those asked for, else every one.
    std::vector<std::string> present;
    // A linear search instead of a set keeps the names in order of first appearance.
    for (const LikeTable &t : all)
        if (std::find(present.begin(), present.end(), t.table->insname) == present.end())
            present.push_back(t.table->insname);
    for (const std::string &name : options.insnames)
        if (std::find(present.begin(), present.end(), name) == present.end())
            return Error{file.path + ": no data table has INSNAME " + quoteText(name) +
                         " (it has " + quotedList(present) + ")"};
    // Looping over the names present, not those asked for, keeps file order and drops duplicates
    // in the request.
    for (const std::string &name : present)
        if (options.insnames.empty() || std::find(options.insnames.begin(), options.insnames.end(),
                                                  name) != options.insnames.end())
            s.insnames.push_back(name);
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const LikeTable &t) {
                                 return std::find(s.insnames.begin(), s.insnames.end(),
                                                  t.table->insname) == s.insnames.end();
                             }),
              all.end());

    // The target, by name or TARGET_ID.
    std::set<int> ids;
    // Only tables of the kept instruments are left by now, so a target observed solely with
    // another instrument cannot be chosen.
    for (const LikeTable &t : all)
        ids.insert(t.table->targetId.begin(), t.table->targetId.end());
    // A TARGET_ID takes precedence over a name and selects that single id, even if other ids share
    // its name.
    if (options.targetId) {
        if (!ids.count(*options.targetId))
            return Error{file.path + ": no data row has TARGET_ID " +
                         std::to_string(*options.targetId)};
        s.targetIds = {*options.targetId};
    } else {
        const oi::TargetChoice choice = oi::chooseTarget(file, ids, options.target, "--target");
        if (!choice.error.empty()) return Error{choice.error};
        if (choice.ids.empty()) return Error{file.path + ": the data tables have no rows"};
        s.targetIds = choice.ids;
    }
    s.target = file.target(*s.targetIds.begin());
    if (!s.target)
        return Error{file.path + ": TARGET_ID " + std::to_string(*s.targetIds.begin()) +
                     " has no row in OI_TARGET"};
    if (!std::isfinite(s.target->ra) || !std::isfinite(s.target->dec))
        return Error{file.path + ": HDU " + std::to_string(s.target->hdu) +
                     " (OI_TARGET): RAEP0 or DECEP0 of target " + quoteText(s.target->name) +
                     " is null"};

    // Every row of the target, checked; the shape of the coverage.
    std::set<std::pair<std::string, std::string>> baselines;
    // Keyed by the exact MJD: rows count as simultaneous only when their values are equal to the
    // last bit. checkRow runs before a row's MJD is used as a key, because a NaN would break the
    // map's ordering.
    std::map<double, std::set<std::string>> atTime;
    for (LikeTable &t : all) {
        for (std::size_t r = 0; r < t.table->rows; ++r) {
            // Rows of other targets are skipped before the check, so a bad row there does not
            // refuse the file.
            if (!s.targetIds.count(t.table->targetId[r])) continue;
            const Status row = checkRow(file, t, r);
            if (!row) return row.error();
            // Indices are added in ascending order, which keepRows relies on.
            t.rows.push_back(r);
            std::vector<std::string> names;
            for (int k = 0; k < t.table->stationsPerRow; ++k)
                names.push_back(stationName(file, *t.table, r, k));
            for (const std::string &n : names) {
                if (std::find(s.stations.begin(), s.stations.end(), n) == s.stations.end())
                    s.stations.push_back(n);
                atTime[t.table->mjd[r]].insert(n);
            }
            // minmax orders the two names, so A-B and B-A count as one baseline. Triangles add
            // stations and times but no baselines.
            if (t.kind != ObservableKind::t3) baselines.insert(std::minmax(names[0], names[1]));
            const double intTime = t.table->intTime[r];
            // Written as a negation so that NaN is counted along with 0; a plain `<= 0` would let
            // it through.
            if (!(intTime > 0))
                ++s.zeroIntTimeRows;
            else if (s.integrationTime == 0)
                s.integrationTime = intTime;
        }
        // A table without rows of the target is dropped before its channels are looked at, so its
        // wavelengths cannot cause a refusal.
        if (t.rows.empty()) continue;
        for (std::size_t c = 0; c < t.table->effWave.size(); ++c) {
            const double w = t.table->effWave[c];
            if (!(w > 0) || !std::isfinite(w))
                return Error{file.path + ": HDU " +
                             std::to_string(file.wavelengths[t.table->wavelength].hdu) +
                             " (OI_WAVELENGTH " + quoteText(t.table->insname) + "): channel " +
                             std::to_string(c + 1) + ": EFF_WAVE is not a positive number"};
        }
        // The entry is moved from here, so `all` must not be read after this loop.
        s.tables.push_back(std::move(t));
    }
    if (s.tables.empty()) return Error{file.path + ": the data tables have no rows of the target"};
    s.baselines = static_cast<int>(baselines.size());
    s.timeStamps = static_cast<int>(atTime.size());
    for (const auto &[mjd, names] : atTime)
        s.simultaneous = std::max(s.simultaneous, static_cast<int>(names.size()));

    // Tables of one instrument share its channels, so each INSNAME counts once: a VIS2 and a T3
    // table with the same 8 channels give 8, not 16.
    std::set<std::string> counted;
    for (const LikeTable &t : s.tables) {
        if (!counted.insert(t.table->insname).second) continue;
        s.channels += static_cast<int>(t.table->effWave.size());
        for (double w : t.table->effWave) {
            // Rounded through float because modelVisibilities hands the model single precision
            // wavelengths; the reported range then matches what is computed.
            const double um = static_cast<double>(static_cast<float>(w)) * 1e6;
            // Zero means not set yet. Without that test the minimum would stay at its initial 0.
            s.shortest = s.shortest == 0 ? um : std::min(s.shortest, um);
            s.longest = std::max(s.longest, um);
        }
    }

    // Tables that are either simulated or carried over as support. Any other OI_ table is listed
    // for the caller, since writeLikeFile does not copy it.
    const std::set<std::string> simulated = {"OI_TARGET", "OI_ARRAY", "OI_WAVELENGTH",
                                             "OI_VIS",    "OI_VIS2",  "OI_T3"};
    for (const oi::Hdu &h : file.hdus)
        if (h.table && h.extname.rfind("OI_", 0) == 0 && !simulated.count(h.extname))
            s.notSimulated.push_back(h.extname + " (HDU " + std::to_string(h.number) + ")");
    return s;
}

// Builds an artificial coverage with one row per (u, v) point and has likeTable evaluate the model
// on it. The result is flat with channels running fastest: point r in channel c is element r *
// channels + c.
Result<std::vector<std::complex<double>>>
modelVisibilities(const Observation &obs, const oi::DataTable &table,
                  const std::vector<std::array<double, 2>> &uv, ModelRoutine model) {
    // A copy, so that the caller's observation keeps its own channels while everything else in it
    // still applies to the model.
    Observation channels = obs;
    channels.channelWave.clear();
    channels.channelBand.clear();
    for (std::size_t c = 0; c < table.effWave.size(); ++c) {
        channels.channelWave.push_back(static_cast<float>(table.effWave[c]));
        // A channel with no bandwidth entry gets 0, which keeps channelBand as long as
        // channelWave.
        channels.channelBand.push_back(
            c < table.effBand.size() ? static_cast<float>(table.effBand[c]) : 0.0f);
    }
    channels.channels = static_cast<int>(table.effWave.size());
    Coverage points;
    points.path = obs.path;
    points.channels = static_cast<int>(table.effWave.size());
    for (const auto &[u, v] : uv) {
        CoverageRow row;
        row.u = u;
        row.v = v;
        // Every row gets the same station pair; the rows differ only in u and v.
        row.station1 = 1;
        row.station2 = 2;
        points.rows.push_back(row);
    }
    Result<UvTable> values = likeTable(channels, points, model);
    if (!values) return values.error();
    std::vector<std::complex<double>> out;
    out.reserve(uv.size() * table.effWave.size());
    for (int r = 0; r < values->rowCount(); ++r) {
        // A row holds uvLeadingColumns values, then uvColumnsPerChannel for each channel, of which
        // the first two are the real and imaginary parts.
        const float *row = values->row(r);
        for (int c = 0; c < points.channels; ++c)
            out.emplace_back(row[uvLeadingColumns + uvColumnsPerChannel * c],
                             row[uvLeadingColumns + uvColumnsPerChannel * c + 1]);
    }
    return out;
}

namespace {

// A CFITSIO handle closed on every way out.
class Fits {
  public:
    // Must be spelled out, since declaring the deleted copy constructor suppresses the implicit
    // default one. Copying is barred because two owners would close the same handle.
    Fits() = default;
    Fits(const Fits &) = delete;
    Fits &operator=(const Fits &) = delete;
    ~Fits() { close(); }
    // For the CFITSIO calls that open or create a file and store the handle here. Use it only
    // while no file is held, or the earlier handle is lost.
    fitsfile **address() { return &file_; }
    fitsfile *get() const { return file_; }
    // Returns the CFITSIO status of closing, which the destructor has to discard. The handle is
    // set to null so that a later close, including the destructor's, does nothing.
    int close() {
        int status = 0;
        if (file_ != nullptr) fits_close_file(file_, &status);
        file_ = nullptr;
        return status;
    }

  private:
    fitsfile *file_ = nullptr;
};

std::string fitsMessage(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    // CFITSIO keeps a global stack of messages; emptying it stops this failure's text from turning
    // up with a later one.
    fits_clear_errmsg();
    return text;
}

// Deletes the rows (1-based in the HDU) not in `keep`.
int keepRows(fitsfile *out, long rows, const std::vector<std::size_t> &keep, int &status) {
    // `keep` is 0-based and ascending, so one pass with a single cursor is enough. With 5 rows and
    // keep {1, 3}, the list to drop is {1, 3, 5}; it comes out ascending, as fits_delete_rowlist
    // requires.
    std::vector<long> drop;
    std::size_t k = 0;
    for (long r = 0; r < rows; ++r) {
        if (k < keep.size() && keep[k] == static_cast<std::size_t>(r)) {
            ++k;
            continue;
        }
        drop.push_back(r + 1);
    }
    if (!drop.empty())
        fits_delete_rowlist(out, drop.data(), static_cast<long>(drop.size()), &status);
    return status;
}

// Writes a column's values, rows x repeat, when the table has the column.
void writeColumn(fitsfile *out, const char *name, const std::vector<double> &values, int &status,
                 bool required = true) {
    if (status != 0) return;
    int column = 0;
    fits_get_colnum(out, CASEINSEN, const_cast<char *>(name), &column, &status);
    // Only a missing optional column is forgiven. The status must be reset, because CFITSIO calls
    // do nothing once it is nonzero and the rest of the table would go unwritten.
    if (status == COL_NOT_FOUND && !required) {
        status = 0;
        fits_clear_errmsg();
        return;
    }
    if (status != 0 || values.empty()) return;
    // Writing starts at row 1, element 1 and runs on through the following rows, so the values
    // must be in row order and the table already cut to the kept rows. CFITSIO converts the
    // doubles to the column's own type.
    fits_write_col(out, TDOUBLE, column, 1, 1, static_cast<LONGLONG>(values.size()),
                   const_cast<double *>(values.data()), &status);
}

void writeObservables(fitsfile *out, const LikeTable &t, const Observables &o, int &status) {
    switch (t.kind) {
    case ObservableKind::vis2:
        writeColumn(out, "VIS2DATA", o.value, status);
        writeColumn(out, "VIS2ERR", o.error, status);
        break;
    case ObservableKind::vis: {
        writeColumn(out, "VISAMP", o.value, status);
        writeColumn(out, "VISAMPERR", o.error, status);
        writeColumn(out, "VISPHI", o.phase, status);
        writeColumn(out, "VISPHIERR", o.phaseError, status);
        // The complex form, where the table has it, from the same values.
        std::vector<double> re(o.value.size()), im(o.value.size());
        // Phases are in degrees: amplitude 0.5 at phase 90 gives RVIS 0 and IVIS 0.5. The phase
        // vector must be as long as the amplitude vector.
        for (std::size_t i = 0; i < o.value.size(); ++i) {
            re[i] = o.value[i] * std::cos(o.phase[i] * pi / 180);
            im[i] = o.value[i] * std::sin(o.phase[i] * pi / 180);
        }
        writeColumn(out, "RVIS", re, status, false);
        writeColumn(out, "IVIS", im, status, false);
        // Both parts take the amplitude error as it is.
        writeColumn(out, "RVISERR", o.error, status, false);
        writeColumn(out, "IVISERR", o.error, status, false);
        break;
    }
    case ObservableKind::t3:
        writeColumn(out, "T3AMP", o.value, status);
        writeColumn(out, "T3AMPERR", o.error, status);
        writeColumn(out, "T3PHI", o.phase, status);
        writeColumn(out, "T3PHIERR", o.phaseError, status);
        break;
    }
}

// A version 2 data table as the program writes its own: TIME 0 in every
// row (MJD holds the time), and an OI_VIS of differential quantities with a
// VISREFMAP that says what they were taken against: the file's own, which
// the model's values follow, or else every channel of the row. Its CORRNAME
// and CORRINDX columns go: the simulated values are drawn independently,
// and the file's OI_CORR, which described its own errors, is not copied.
void writeVersion2(fitsfile *out, const LikeTable &t, int &status) {
    if (status != 0 || t.table->revision < 2) return;
    const std::size_t rows = t.rows.size(), n = t.table->channels;
    writeColumn(out, "TIME", std::vector<double>(rows, 0.0), status, false);
    int columns = 0;
    fits_get_num_cols(out, &columns, &status);
    // Runs from the last column to the first, because deleting a column shifts down only those
    // after it, which have already been visited.
    for (int c = columns; c >= 1 && status == 0; --c) {
        char name[FLEN_VALUE] = {}, key[FLEN_KEYWORD] = {};
        fits_make_keyn("TTYPE", c, key, &status);
        fits_read_key(out, TSTRING, key, name, nullptr, &status);
        if (status == 0 && std::string(name).rfind("CORRINDX_", 0) == 0)
            fits_delete_col(out, c, &status);
    }
    // Must come before the CORRNAME step: a TTYPE keyword missing in the loop also gives
    // KEY_NO_EXIST, and would be cleared below as if it were harmless.
    if (status != 0) return;
    fits_delete_key(out, "CORRNAME", &status);
    if (status == KEY_NO_EXIST) {
        status = 0;
        fits_clear_errmsg();
    }
    if (t.kind != ObservableKind::vis || n == 0) return;
    const auto &vis = static_cast<const oifits::Vis &>(*t.table);
    if (vis.phiType != "differential" && vis.ampType != "differential") return;
    // Compared with the table's full row count, not the kept one, since the map was read from the
    // whole table.
    if (vis.visRefMap.size() == vis.rows * n * n) return; // copied with the rows
    // Counted again, as CORRINDX columns may have been deleted since the first count.
    fits_get_num_cols(out, &columns, &status);
    // One logical per pair of channels: 4 channels give "16L", which TDIM then shapes as 4 by 4.
    const std::string form = std::to_string(n * n) + "L";
    fits_insert_col(out, columns + 1, const_cast<char *>("VISREFMAP"),
                    const_cast<char *>(form.c_str()), &status);
    long axes[2] = {static_cast<long>(n), static_cast<long>(n)};
    fits_write_tdim(out, columns + 1, 2, axes, &status);
    if (status != 0 || rows == 0) return;
    // CFITSIO takes TLOGICAL data as char, with 1 for true; vector<bool> has no such array to
    // pass.
    std::vector<char> map(rows * n * n, 1);
    fits_write_col(out, TLOGICAL, columns + 1, 1, 1, static_cast<LONGLONG>(map.size()), map.data(),
                   &status);
}

} // namespace

// Walks the input HDU by HDU, appends those to keep to the new file and edits each copy in place.
// `values` needs an entry for every element of s.tables, sized to that table's kept rows.
Status writeLikeFile(const LikeStructure &s, const std::vector<Observables> &values,
                     const std::string &path, const std::string &history) {
    const oi::OiFits &file = *s.file;
    Fits in, out;
    int status = 0;
    // Captures status by reference, so the message describes the code at the moment of failure.
    const auto failed = [&](const std::string &what) {
        return Error{path + ": " + what + ": " + fitsMessage(status)};
    };
    // The diskfile variants take the path literally, so brackets in a file name are not parsed as
    // CFITSIO's extended syntax.
    if (fits_open_diskfile(in.address(), file.path.c_str(), READONLY, &status) != 0)
        return Error{file.path + ": cannot open it again: " + fitsMessage(status)};
    if (fits_create_diskfile(out.address(), path.c_str(), &status) != 0)
        return failed("cannot create the file");

    std::set<std::string> arrays;
    for (const LikeTable &t : s.tables)
        arrays.insert(t.table->arrname);
    for (const oi::Hdu &h : file.hdus) {
        int type = 0;
        if (fits_movabs_hdu(in.get(), h.number, &type, &status) != 0)
            return failed("HDU " + std::to_string(h.number));
        const LikeTable *data = nullptr;
        std::size_t index = 0;
        // The position found here also selects the entry of `values`.
        for (std::size_t k = 0; k < s.tables.size(); ++k)
            if (s.tables[k].table->hdu == h.number) {
                data = &s.tables[k];
                index = k;
            }
        bool keep = h.number == 1 || data != nullptr || h.extname == "OI_TARGET";
        if (h.extname == "OI_WAVELENGTH")
            for (const oi::Wavelength &w : file.wavelengths)
                keep |= w.hdu == h.number && std::find(s.insnames.begin(), s.insnames.end(),
                                                       w.insname) != s.insnames.end();
        if (h.extname == "OI_ARRAY")
            for (const oi::Array &a : file.arrays)
                keep |= a.hdu == h.number && arrays.count(a.name);
        if (!keep) continue;
        // The copy is appended and becomes the current HDU of `out`, so the calls below act on it.
        // The input is open read only and stays unchanged.
        if (fits_copy_hdu(in.get(), out.get(), 0, &status) != 0)
            return failed("copying HDU " + std::to_string(h.number));
        if (h.number == 1) {
            fits_write_history(out.get(), history.c_str(), &status);
        } else if (h.extname == "OI_TARGET") {
            long rows = 0;
            int column = 0;
            fits_get_num_rows(out.get(), &rows, &status);
            fits_get_colnum(out.get(), CASEINSEN, const_cast<char *>("TARGET_ID"), &column,
                            &status);
            std::vector<int> ids(static_cast<std::size_t>(std::max(rows, 0L)));
            int anyNull = 0;
            if (rows > 0)
                fits_read_col(out.get(), TINT, column, 1, 1, rows, nullptr, ids.data(), &anyNull,
                              &status);
            // Compared with all chosen ids, since one target name may have several rows in
            // OI_TARGET.
            std::vector<std::size_t> kept;
            for (std::size_t r = 0; r < ids.size(); ++r)
                if (s.targetIds.count(ids[r])) kept.push_back(r);
            keepRows(out.get(), rows, kept, status);
        } else if (data != nullptr) {
            // The order matters: the rows are cut first, because the values cover only the kept
            // rows and are written from row 1. The count passed is that of the uncut table.
            keepRows(out.get(), static_cast<long>(data->table->rows), data->rows, status);
            writeObservables(out.get(), *data, values[index], status);
            writeVersion2(out.get(), *data, status);
        }
        // One check covers the whole chain of edits, since after a failure the later CFITSIO calls
        // leave the status as it is.
        if (status != 0) return failed("HDU " + std::to_string(h.number) + " (" + h.extname + ")");
    }
    // Closed explicitly because buffered data may only reach the disk now, and an error at this
    // point would be lost in the destructor.
    status = out.close();
    if (status != 0) return failed("closing the file");
    return success();
}

} // namespace mirvo::app
