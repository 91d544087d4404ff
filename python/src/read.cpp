/*
 * Turns an OIFITS file into nested Python dicts and lists, with NumPy arrays for the numeric
 * columns. readFile loads the whole file into a C++ structure through readOifitsFile, then walks
 * it kind by kind; common fills the keys that the vis, vis2, t3 and flux tables share, and the
 * loops add the rest. Numeric columns are handed over by array(), which empties the C++ vector, so
 * a column can be converted once and its size must be read before that.
 */
#include "bindings.h"
#include "call_guard.h"

#include "read/oifits_read.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

// The values become the array's own, moved and not copied: a file's
// columns are held once, however large. The vector is emptied.
template <class T> py::array_t<T> array(std::vector<T> &values, std::vector<py::ssize_t> shape) {
    // The vector lives on the heap so that it can outlast this call; the capsule deletes it when
    // the last array that refers to it is gone.
    auto *owned = new std::vector<T>(std::move(values));
    values = {};
    const py::capsule release(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
    // With the capsule as base, NumPy refers to the data in place; without a base pybind11 would
    // copy it. The shape is not checked against the vector, so its product must equal the number
    // of values: {3, 4} needs 12, with [r, c] at r * 4 + c.
    return py::array_t<T>(shape, owned->data(), release);
}

// Per-row (rows) or per-channel (rows x channels) values; a column the
// table lacks stays None.
py::object perRow(std::vector<double> &values, std::size_t rows) {
    // With no rows an empty vector does not mean a missing column, so it becomes an array of
    // length 0 and not None.
    if (values.empty() && rows > 0) return py::none();
    return array(values, {static_cast<py::ssize_t>(rows)});
}

py::object perChannel(std::vector<double> &values, const oifits::DataTable &t) {
    if (values.empty() && t.rows > 0) return py::none();
    return array(values, {static_cast<py::ssize_t>(t.rows), static_cast<py::ssize_t>(t.channels)});
}

// Call it once per table, since it empties the vectors it converts. The row and channel counts
// stay valid for the perRow and perChannel calls that follow in readFile.
py::dict common(const oifits::OiFits &file, oifits::DataTable &t) {
    const auto rows = static_cast<py::ssize_t>(t.rows);
    const auto k = static_cast<py::ssize_t>(t.stationsPerRow);
    py::dict d;
    d["hdu"] = t.hdu;
    d["revision"] = t.revision;
    d["extname"] = text(t.extname);
    d["date_obs"] = text(t.dateObs);
    d["insname"] = text(t.insname);
    d["arrname"] = text(t.arrname);
    d["corrname"] = text(t.corrname);
    d["eff_wave"] = array(t.effWave, {static_cast<py::ssize_t>(t.effWave.size())});
    d["eff_band"] = array(t.effBand, {static_cast<py::ssize_t>(t.effBand.size())});
    d["target_id"] = array(t.targetId, {rows});
    d["time"] = perRow(t.time, t.rows);
    d["mjd"] = perRow(t.mjd, t.rows);
    d["int_time"] = perRow(t.intTime, t.rows);
    d["sta_index"] = array(t.staIndex, {rows, k});
    // Station names joined from the table's array; empty without one.
    py::list names;
    for (py::ssize_t r = 0; r < rows; ++r) {
        py::list row;
        for (py::ssize_t j = 0; j < k; ++j) {
            // With k = 2, row 3 and j = 1 this reads entry 7. The entry is used as a position in
            // the array's stations, apart from sta_index, whose vector is already empty here; a
            // negative entry gives an empty name.
            const int s = t.station.empty() ? -1 : t.station[r * k + j];
            row.append(text(t.array >= 0 && s >= 0 ? file.arrays[t.array].stations[s].name
                                                   : std::string()));
        }
        names.append(row);
    }
    d["sta_name"] = names;
    // Flags are copied, not handed over: std::vector<bool> packs its bits and has no bool buffer
    // to share. The copy runs for the length of t.flag, which must be rows * channels.
    std::vector<bool> flags(t.flag.begin(), t.flag.end());
    py::array_t<bool> flag({rows, static_cast<py::ssize_t>(t.channels)});
    std::copy(flags.begin(), flags.end(), flag.mutable_data());
    d["flag"] = flag;
    return d;
}

py::dict readFile(const std::string &path) {
    oifits::OiFits file;
    {
        // The guard covers the C++ read alone; its block closes before the first Python object is
        // built. The result is declared outside so that it outlives the block.
        LibraryCall call;
        file = readOifitsFile(path);
    }
    py::dict out;
    out["path"] = pathText(file.path);
    out["version"] = file.version;
    out["date_obs"] = text(file.dateObs);
    py::list targets;
    for (const oifits::Target &t : file.targets) {
        py::dict d;
        d["id"] = t.id;
        d["name"] = text(t.name);
        d["ra"] = t.ra;
        d["dec"] = t.dec;
        d["equinox"] = t.equinox;
        d["spectral_type"] = text(t.spectralType);
        targets.append(d);
    }
    out["targets"] = targets;
    py::list arrays;
    for (const oifits::Array &a : file.arrays) {
        py::dict d;
        d["hdu"] = a.hdu;
        d["name"] = text(a.name);
        d["frame"] = text(a.frame);
        d["centre"] = py::make_tuple(a.centre[0], a.centre[1], a.centre[2]);
        py::list stations;
        for (const oifits::Station &s : a.stations) {
            py::dict sd;
            sd["name"] = text(s.name);
            sd["telescope"] = text(s.telescope);
            sd["index"] = s.index;
            sd["diameter"] = s.diameter;
            sd["xyz"] = py::make_tuple(s.xyz[0], s.xyz[1], s.xyz[2]);
            stations.append(sd);
        }
        d["stations"] = stations;
        arrays.append(d);
    }
    out["arrays"] = arrays;
    py::list wavelengths;
    // Taken by non-const reference, as in the table loops below, because array() empties the
    // columns in place; a copy here would hold them twice.
    for (oifits::Wavelength &w : file.wavelengths) {
        py::dict d;
        d["hdu"] = w.hdu;
        d["insname"] = text(w.insname);
        d["eff_wave"] = array(w.effWave, {static_cast<py::ssize_t>(w.effWave.size())});
        d["eff_band"] = array(w.effBand, {static_cast<py::ssize_t>(w.effBand.size())});
        wavelengths.append(d);
    }
    out["wavelengths"] = wavelengths;

    py::list vis;
    for (oifits::Vis &t : file.vis) {
        py::dict d = common(file, t);
        d["visamp"] = perChannel(t.visAmp, t);
        d["visamperr"] = perChannel(t.visAmpErr, t);
        d["visphi"] = perChannel(t.visPhi, t);
        d["visphierr"] = perChannel(t.visPhiErr, t);
        d["amptyp"] = t.ampType;
        d["phityp"] = t.phiType;
        d["rvis"] = perChannel(t.rVis, t);
        d["rviserr"] = perChannel(t.rVisErr, t);
        d["ivis"] = perChannel(t.iVis, t);
        d["iviserr"] = perChannel(t.iVisErr, t);
        d["ucoord"] = perRow(t.u, t.rows);
        d["vcoord"] = perRow(t.v, t.rows);
        d["amptyp"] = t.ampType;
        d["phityp"] = t.phiType;
        vis.append(d);
    }
    out["vis"] = vis;
    py::list vis2;
    for (oifits::Vis2 &t : file.vis2) {
        py::dict d = common(file, t);
        d["vis2data"] = perChannel(t.vis2Data, t);
        d["vis2err"] = perChannel(t.vis2Err, t);
        d["ucoord"] = perRow(t.u, t.rows);
        d["vcoord"] = perRow(t.v, t.rows);
        vis2.append(d);
    }
    out["vis2"] = vis2;
    py::list t3;
    for (oifits::T3 &t : file.t3) {
        py::dict d = common(file, t);
        d["t3amp"] = perChannel(t.t3Amp, t);
        d["t3amperr"] = perChannel(t.t3AmpErr, t);
        d["t3phi"] = perChannel(t.t3Phi, t);
        d["t3phierr"] = perChannel(t.t3PhiErr, t);
        d["u1coord"] = perRow(t.u1, t.rows);
        d["v1coord"] = perRow(t.v1, t.rows);
        d["u2coord"] = perRow(t.u2, t.rows);
        d["v2coord"] = perRow(t.v2, t.rows);
        t3.append(d);
    }
    out["t3"] = t3;
    py::list flux;
    for (oifits::Flux &t : file.flux) {
        py::dict d = common(file, t);
        d["fluxdata"] = perChannel(t.fluxData, t);
        d["fluxerr"] = perChannel(t.fluxErr, t);
        d["flux_column"] = t.fluxColumn;
        d["unit"] = t.unit;
        d["calstat"] = t.calStat;
        d["fov"] = t.fov;
        d["fovtype"] = t.fovType;
        flux.append(d);
    }
    out["flux"] = flux;
    py::list corr;
    for (oifits::Corr &c : file.corr) {
        py::dict d;
        d["hdu"] = c.hdu;
        d["corrname"] = c.name;
        d["ndata"] = c.ndata;
        // Read before array() empties c.corr. It shapes all three columns, so both index lists
        // must be as long as the values.
        const auto rows = static_cast<py::ssize_t>(c.corr.size());
        d["iindx"] = array(c.iIndx, {rows});
        d["jindx"] = array(c.jIndx, {rows});
        d["corr"] = array(c.corr, {rows});
        corr.append(d);
    }
    out["corr"] = corr;
    return out;
}

} // namespace

// A failed read leaves as a Failure that carries the library's message, so callers get a complete
// structure or an exception.
oifits::OiFits readOifitsFile(const std::string &path) {
    Result<oifits::OiFits> read = oifits::read(path);
    if (!read) throw Failure(read.message());
    return std::move(*read);
}

void defineRead(py::module_ &m) {
    // No argument names are registered, so Python must pass the path by position.
    m.def("read", &readFile);
}

} // namespace mirvo::python
