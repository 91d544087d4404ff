// The compiled half of the Python package: thin entries over the library,
// the program's runs and its observation reader. The Python modules around
// it give the public names, the broadcasting and the docstrings.
#include "bindings.h"
#include "call_guard.h"

#include "app/geometry.h"
#include "app/library_call.h"
#include "app/like.h"
#include "app/observation.h"
#include "app/output.h"
#include "app/run.h"
#include "app/threads.h"
#include "app/uvtable.h"
#include "model/composite.h"
#include "model/kinds.h"
#include "model/values.h"
#include "noise/parameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <mirvo/conversion.h>
#include <mirvo/model.h>
#include <mirvo/noise.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <random>

namespace py = pybind11;
using mirvo::app::Observation;
using mirvo::app::Result;

namespace mirvo::python {
namespace {

template <class T> T orFail(Result<T> &&result) {
    if (!result) throw Failure(result.message());
    return std::move(*result);
}

void orFail(app::Status &&status) {
    if (!status) throw Failure(status.message());
}

// ---- Source models ------------------------------------------------------

py::list componentKinds() {
    py::list kinds;
    for (const ComponentKind &k : componentKindTable) {
        py::list keys;
        for (int j = 0; j < k.shapeCount; ++j)
            keys.append(k.shapeKeys[j]);
        kinds.append(py::make_tuple(k.name, k.code, keys));
    }
    return kinds;
}

// The [[source]] sections of an observation or model file, checked as the
// program checks them, one dict per component with the file's keys, in the
// file's order (images, kept apart by the reader, by their lines).
// A value as the file gave it: a number, or with its law in wavelength a
// dict of the value, the law's terms and its reference wavelength.
py::object lawful(const app::Component &c, int position, double value) {
    const model::Law &law = c.laws[position - 2];
    if (position < 2 || !law.any()) return py::float_(value);
    const auto term = [&](int t) {
        return c.lawTerms[model::lawSlot(position, t) - model::maxParameters];
    };
    py::dict d;
    d["value"] = value;
    if (law.power) d["index"] = term(model::lawIndex);
    if (law.blackbody) d["temperature"] = term(model::lawTemperature);
    if (law.line) {
        py::dict line;
        line["wavelength"] = term(model::lawLineWavelength);
        line["fwhm"] = term(model::lawLineFwhm);
        line["amplitude"] = term(model::lawLineAmplitude);
        d["line"] = line;
    }
    if (law.power || law.blackbody) d["ref_wavelength"] = law.refWavelength;
    return std::move(d);
}

py::list parseSource(const std::string &text, const std::string &label) {
    const Observation obs = orFail(app::parseObservation(text, label));
    std::vector<std::pair<int, py::dict>> found;
    for (const app::Component &c : obs.source) {
        py::dict d;
        d["kind"] = c.kind->name;
        d["x"] = c.x;
        d["y"] = c.y;
        d["flux"] = lawful(c, 2, c.flux);
        for (int j = 0; j < c.kind->shapeCount; ++j)
            d[c.kind->shapeKeys[j]] = lawful(c, 3 + j, c.shape[j]);
        found.emplace_back(c.line, d);
    }
    for (const app::ImageComponent &c : obs.images) {
        py::dict d;
        d["kind"] = "image";
        d["file"] = c.file;
        d["x"] = c.x;
        d["y"] = c.y;
        d["flux"] = c.flux;
        d["pixel_scale"] = c.pixelScale ? py::cast(*c.pixelScale) : py::none();
        d["transform"] = c.transform;
        found.emplace_back(c.line, d);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    py::list components;
    for (const auto &entry : found)
        components.append(entry.second);
    return components;
}

constexpr int maxParameters = model::allParameters;
// Per law: power, blackbody, line (0 or 1) and the reference wavelength.
constexpr int lawColumns = 4;

// Visibility of the sum of the components, normalised by their total flux,
// at n points; with `derivatives`, also its derivative with respect to
// every component's six parameter slots (zero beyond a kind's own).
// u, v and wavelength are in metres; offsets and sizes in milliarcseconds.
py::tuple evaluate(py::array_t<int, py::array::c_style | py::array::forcecast> codes,
                   py::array_t<double, py::array::c_style | py::array::forcecast> params,
                   py::array_t<double, py::array::c_style | py::array::forcecast> laws,
                   py::array_t<double, py::array::c_style | py::array::forcecast> u,
                   py::array_t<double, py::array::c_style | py::array::forcecast> v,
                   py::array_t<double, py::array::c_style | py::array::forcecast> wavelength,
                   bool derivatives, int threads, double shortest, double longest) {
    const py::ssize_t components = codes.size();
    if (params.ndim() != 2 || params.shape(0) != components || params.shape(1) != maxParameters)
        throw Failure("model parameters must be an array of shape (components, " +
                      std::to_string(maxParameters) + ")");
    if (laws.ndim() != 3 || laws.shape(0) != components || laws.shape(1) != model::lawPositions ||
        laws.shape(2) != lawColumns)
        throw Failure("model laws must be an array of shape (components, 4, 4)");
    const py::ssize_t n = u.size();
    if (v.size() != n || wavelength.size() != n)
        throw Failure("u, v and wavelength must hold as many values");
    py::array_t<std::complex<double>> value(n);
    py::array_t<std::complex<double>> slope(
        derivatives ? std::vector<py::ssize_t>{n, components, maxParameters}
                    : std::vector<py::ssize_t>{0, components, maxParameters});

    const int *kind = codes.data();
    std::vector<model::Parameters> par(components);
    // Every parameter slot of every component, in the order of `params`.
    std::vector<model::Slots> slots(components);
    double totalFlux = 0;
    std::vector<model::Laws> lawsOf(components);
    for (py::ssize_t k = 0; k < components; ++k) {
        for (int j = 0; j < model::lawPositions; ++j) {
            const double *l = laws.data() + (k * model::lawPositions + j) * lawColumns;
            model::Law &law = lawsOf[k][j];
            law.power = l[0] != 0;
            law.blackbody = l[1] != 0;
            law.line = l[2] != 0;
            law.refWavelength = l[3];
        }
        if (!findComponentKind(kind[k]))
            throw Failure("unknown component kind " + std::to_string(kind[k]));
        std::copy_n(params.data() + k * maxParameters, maxParameters, par[k].begin());
        for (int j = 0; j < maxParameters; ++j)
            slots[k][j] = static_cast<int>(k * maxParameters + j);
        totalFlux += par[k][2];
    }
    const double *pu = u.data(), *pv = v.data(), *pw = wavelength.data();
    // Every wavelength of [first, last) within the bounds (NaN is not).
    const auto inside = [&](std::size_t first, std::size_t last) {
        return model::allWithin(pw + first, last - first, shortest, longest);
    };
    // A wavelength outside the bounds gives no values (None): the caller
    // names it. It comes before the flux, as the caller checked it first.
    const py::tuple refused = py::make_tuple(py::none(), py::none());
    if (!(totalFlux != 0) || !std::isfinite(totalFlux)) {
        if (!inside(0, static_cast<std::size_t>(n))) return refused;
        throw Failure("the model's total flux is " + std::to_string(totalFlux) +
                      "; the visibility is normalised by it");
    }

    const model::Composite source(std::vector<int>(kind, kind + components), &model_, lawsOf);
    std::complex<double> *out = value.mutable_data();
    if (!derivatives && !source.chromatic()) {
        // Values only and nothing changes with wavelength: model_'s values
        // without its derivative pairs and without library state, so no
        // library lock; the points are shared out among threads.
        const model::Values values(std::vector<int>(kind, kind + components), par);
        std::atomic<bool> outside{false};
        {
            py::gil_scoped_release unlocked;
            constexpr std::size_t pointsPerPart = 16384;
            model::forEachPart(
                static_cast<std::size_t>(n), threads > 0 ? threads : app::defaultThreads(),
                pointsPerPart, [&](std::size_t first, std::size_t last) {
                    if (!inside(first, last)) {
                        outside = true;
                        return;
                    }
                    // Spatial frequencies in cycles per
                    // milliarcsecond, the unit of the
                    // offsets and sizes.
                    values.visibilities(pu + first, pv + first, pw + first, app::milliarcsecond,
                                        last - first, out + first);
                });
        }
        if (outside) return refused;
        return py::make_tuple(value, slope);
    }
    if (!inside(0, static_cast<std::size_t>(n))) return refused;
    std::complex<double> *dout = slope.mutable_data();
    const int perPoint = static_cast<int>(components * maxParameters);
    {
        LibraryCall call;
        for (py::ssize_t i = 0; i < n; ++i) {
            // Spatial frequency in cycles per milliarcsecond, the unit of
            // the offsets and sizes.
            const double uc = pu[i] / pw[i] * app::milliarcsecond;
            const double vc = pv[i] / pw[i] * app::milliarcsecond;
            out[i] = derivatives ? source.visibility(par, uc, vc, pw[i], slots.data(),
                                                     dout + i * perPoint, perPoint)
                                 : source.visibility(par, uc, vc, pw[i]);
        }
    }
    return py::make_tuple(value, slope);
}

// ---- The noise parameter record ---------------------------------------------

// A member of the record: its entry in the parameter list and the
// library's data symbol.
struct Member {
    const noise::Parameter *parameter;
    void *address;
};

const std::vector<Member> &members() {
    static const std::vector<Member> list = [] {
        std::vector<void *> addresses = {
#define MIRVO_MEMBER_ADDRESS(name, type, value, group, unit, meaning)                              \
    static_cast<void *>(&__noise_common_MOD_##name),
            MIRVO_NOISE_PARAMETERS(MIRVO_MEMBER_ADDRESS)
#undef MIRVO_MEMBER_ADDRESS
        };
        std::vector<Member> found;
        for (std::size_t k = 0; k < noise::parameterCount; ++k)
            found.push_back({&noise::parameters[k], addresses[k]});
        return found;
    }();
    return list;
}

const Member &member(const std::string &name) {
    for (const Member &m : members())
        if (name == m.parameter->name) return m;
    throw Failure("no noise parameter named '" + name + "'");
}

double readMember(const Member &m) {
    if (m.parameter->type == noise::ValueType::REAL) return *static_cast<float *>(m.address);
    return *static_cast<int *>(m.address);
}

void writeMember(const Member &m, double value) {
    if (m.parameter->type == noise::ValueType::REAL)
        *static_cast<float *>(m.address) = static_cast<float>(value);
    else
        *static_cast<int *>(m.address) = static_cast<int>(value);
}

// Defaults everywhere, derived members included, and the conversion's
// noise switch back to its state at load, so that an earlier noisy
// conversion does not make a later one noisy.
void resetRecord() {
    for (const Member &m : members())
        writeMember(m, m.parameter->defaultValue);
    do_noise = 0;
}

py::list noiseParameters() {
    py::list list;
    for (const Member &m : members()) {
        const noise::Parameter &p = *m.parameter;
        const char *type = p.type == noise::ValueType::REAL      ? "real"
                           : p.type == noise::ValueType::INTEGER ? "integer"
                                                                 : "logical";
        list.append(
            py::make_tuple(p.name, type, p.defaultValue, p.unit, p.meaning, noise::settable(p)));
    }
    return list;
}

double noiseGet(const std::string &name) {
    const Member &m = member(name);
    LibraryCall call;
    return readMember(m);
}

void noiseSet(const std::string &name, double value) {
    const Member &m = member(name);
    if (!noise::settable(*m.parameter))
        throw Failure(std::string("noise parameter ") + m.parameter->name +
                      " is worked out by the noise set-up; it is only read");
    LibraryCall call;
    writeMember(m, value);
}

void noiseReset() {
    LibraryCall call;
    resetRecord();
}

void seed(unsigned int value) {
    LibraryCall call;
    mirvoSetRandomSeed(value);
}

// ---- Runs ---------------------------------------------------------------------

py::dict reportDict(const app::RunReport &r, const std::vector<std::string> &warnings) {
    py::dict d;
    d["stations"] =
        r.stations.empty() ? py::object(py::int_(r.stationCount)) : py::object(texts(r.stations));
    d["station_count"] = r.stationCount;
    d["baselines"] = r.baselines;
    d["time_groups"] = r.timeGroups;
    d["channels"] = r.channels;
    d["wavelength_range"] = py::make_tuple(r.firstWavelength * 1e-6, r.lastWavelength * 1e-6);
    d["rows"] = r.rows;
    d["closures"] = r.closures;
    d["noise"] = r.noise ? py::object(text(r.instrument)) : py::object(py::none());
    d["perturbed"] = r.perturbed;
    d["instrument"] = text(r.instrument);
    d["integration_time"] = r.integrationTime;
    d["noise_time"] = r.noiseTime;
    d["altitudes"] = r.altitudes
                         ? py::object(py::make_tuple(r.altitudes->first, r.altitudes->second))
                         : py::object(py::none());
    d["coverage"] = r.coverage.empty() ? py::object(py::none()) : py::object(text(r.coverage));
    d["output"] = pathText(r.output);
    d["oifits"] = r.oifitsVersion;
    // The run's own warnings, then the library's lines on standard error.
    std::vector<std::string> all = r.warnings;
    all.insert(all.end(), warnings.begin(), warnings.end());
    d["warnings"] = texts(all);
    return d;
}

// The library's account of a failed conversion is the last line it
// printed; the run's own message says what became of the file.
[[noreturn]] void runFailed(const app::RunResult &run, const std::vector<std::string> &lines) {
    if (run.failure == app::RunFailure::conversion && !lines.empty())
        throw Failure(lines.back() + " (" + run.report.message() + ")");
    throw Failure(run.report.message());
}

// `oifits` 0 keeps the version the observation gives, `flux` -1 its
// [output] flux (0 off, 1 on).
Observation readObservation(const std::string &text, const std::string &label, int oifits,
                            int flux = -1) {
    Observation obs = orFail(app::parseObservation(text, label));
    if (flux >= 0) obs.flux = flux != 0;
    if (oifits != 0) {
        const app::Status ok = app::checkOifitsVersion(oifits);
        if (!ok) throw Failure("oifits " + ok.message());
        obs.oifitsVersion = oifits;
    }
    return obs;
}

py::dict simulate(const std::string &text, const std::string &label, const std::string &output,
                  int oifits, int flux, bool verbose) {
    Observation obs = readObservation(text, label, oifits, flux);
    orFail(app::requireForSimulate(obs));
    app::RunResult run{app::Error{}};
    std::vector<std::string> lines;
    std::atomic<bool> stop{false};
    const app::RunControl control{&stop};
    bool interrupted = false;
    {
        LibraryCall call;
        PrintingCall printing(verbose);
        resetRecord();
        // Without a seed of its own the run starts the generator where a
        // fresh process starts it, as the program would.
        mirvoSetRandomSeed(std::mt19937::default_seed);
        interrupted =
            runInterruptibly(stop, [&] { run = app::simulateToFile(obs, output, control); });
        lines = printing.finish();
    }
    if (interrupted) throw py::error_already_set();
    if (!run.report) runFailed(run, lines);
    return reportDict(*run.report, lines);
}

// The observation's source, instrument and noise on the coverage of a real
// file, as `mirvo simulate --like` runs it.
py::dict simulateLike(const std::string &text, const std::string &label, const std::string &output,
                      const std::string &likePath, bool fromVis, std::optional<int> targetId,
                      std::optional<std::string> target, std::vector<std::string> insnames,
                      std::optional<std::string> adfPath, const std::string &errors,
                      double errorScale, int oifits, int flux, bool verbose) {
    Observation obs = readObservation(text, label, oifits, flux);
    orFail(app::requireForLike(obs, likePath));
    app::LikeOptions choice;
    choice.fromVis = fromVis;
    choice.targetId = targetId;
    choice.target = target;
    choice.insnames = insnames;
    const bool throughConversion = fromVis || adfPath;
    if (throughConversion && insnames.size() > 1)
        throw Failure("insname: with from_vis or adf the rows come from one instrument; give one");
    if (throughConversion && errors == "like")
        throw Failure("errors='like' takes the file's own tables; leave out from_vis and adf");
    if (errors != "like" && errors != "model")
        throw Failure("errors is 'model' or 'like', not '" + errors + "'");
    if (!insnames.empty()) choice.insname = insnames.front();
    std::vector<app::Station> adf;
    if (adfPath) {
        adf = orFail(app::readStations(*adfPath));
        choice.adfPath = adfPath;
        choice.adf = &adf;
    }
    app::RunResult run{app::Error{}};
    std::vector<std::string> lines;
    std::atomic<bool> stop{false};
    const app::RunControl control{&stop};
    bool interrupted = false;
    {
        LibraryCall call;
        const oifits::OiFits file = readOifitsFile(likePath);
        if (throughConversion) {
            app::Coverage coverage = orFail(app::coverageOf(file, choice));
            PrintingCall printing(verbose);
            resetRecord();
            mirvoSetRandomSeed(std::mt19937::default_seed);
            interrupted = runInterruptibly(stop, [&] {
                run = app::simulateLikeToFile(std::move(obs), coverage, output, control);
            });
            lines = printing.finish();
        } else {
            const app::LikeStructure structure = orFail(app::likeStructure(file, choice));
            app::LikeErrors fromFile;
            fromFile.fromFile = errors == "like";
            fromFile.scale = errorScale;
            PrintingCall printing(verbose);
            resetRecord();
            mirvoSetRandomSeed(std::mt19937::default_seed);
            interrupted = runInterruptibly(stop, [&] {
                run =
                    app::simulateOnStructure(std::move(obs), structure, fromFile, output, control);
            });
            lines = printing.finish();
        }
    }
    if (interrupted) throw py::error_already_set();
    if (!run.report) runFailed(run, lines);
    return reportDict(*run.report, lines);
}

py::dict convert(py::array_t<float, py::array::c_style | py::array::forcecast> table,
                 const std::string &text, const std::string &label, const std::string &output,
                 bool noiseGiven, int oifits, bool verbose) {
    if (table.ndim() != 2) throw Failure("the table must have two dimensions, rows x columns");
    Observation obs = readObservation(text, label, oifits);
    if (!obs.instrument) obs.instrument = app::noiseFreeInstrument;
    orFail(app::requireForConvert(obs));
    app::UvTable uv;
    uv.rowLength = static_cast<int>(table.shape(1));
    if (!app::isWholeRowLength(table.shape(1)))
        throw Failure("the table has " + std::to_string(table.shape(1)) +
                      " columns; a row holds 7 + 3 per channel, at least 10");
    if (table.shape(0) > 2147483647 / table.shape(1))
        throw Failure("the table holds too many values for the conversion");
    uv.values.assign(table.data(), table.data() + table.size());

    app::RunResult run{app::Error{}};
    std::vector<std::string> lines;
    std::atomic<bool> stop{false};
    const app::RunControl control{&stop};
    bool interrupted = false;
    {
        LibraryCall call;
        PrintingCall printing(verbose);
        if (noiseGiven) {
            resetRecord();
            mirvoSetRandomSeed(std::mt19937::default_seed);
        } else {
            // Every member as it stands counts as given, so that the run
            // fills none of them in.
            obs.noise.clear();
            for (const Member &m : members())
                if (noise::settable(*m.parameter))
                    obs.noise.push_back({m.parameter->name, readMember(m)});
        }
        interrupted = runInterruptibly(
            stop, [&] { run = app::convertToFile(obs, uv, "table", output, control); });
        lines = printing.finish();
    }
    if (interrupted) throw py::error_already_set();
    if (!run.report) runFailed(run, lines);
    return reportDict(*run.report, lines);
}

std::string readText(const std::string &path) {
    return orFail(app::readWholeFile(path));
}

void checkOutputApart(const std::string &output, const std::vector<std::string> &inputs) {
    const app::Status apart = app::checkOutputApart(output, inputs);
    if (!apart) throw Failure(apart.message());
}

} // namespace
} // namespace mirvo::python

PYBIND11_MODULE(_mirvo, m) {
    using namespace mirvo::python;
    m.doc() = "Compiled entries of the mirvo package; use the mirvo module instead.";
    m.attr("__version__") = MIRVO_VERSION;
    // A ValueError too: every refusal of an argument's value is one, and
    // callers catching ValueError see mirvo's refusals as well.
    static py::exception<Failure> error(
        m, "Error", py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(PyExc_ValueError)));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Failure &e) {
            // Set as an object: a message holding a byte that is not UTF-8
            // would otherwise become an empty one.
            PyErr_SetObject(error.ptr(), text(e.what()).ptr());
        }
    });

    m.def("component_kinds", &componentKinds);
    m.def("parse_source", &parseSource);
    m.def("evaluate", &evaluate, py::arg("codes"), py::arg("params"), py::arg("laws"), py::arg("u"),
          py::arg("v"), py::arg("wavelength"), py::arg("derivatives"), py::arg("threads") = 0,
          py::arg("shortest") = 0.0, py::arg("longest") = std::numeric_limits<double>::infinity());
    m.def("noise_parameters", &noiseParameters);
    m.def("noise_get", &noiseGet);
    m.def("noise_set", &noiseSet);
    m.def("noise_reset", &noiseReset);
    m.def("seed", &seed);
    m.def("simulate", &simulate);
    m.def("simulate_like", &simulateLike);
    m.def("convert", &convert);
    m.def("read_text", &readText);
    m.def("default_threads", &mirvo::app::defaultThreads);
    // micrometres
    m.attr("wavelength_limits") =
        py::make_tuple(mirvo::app::shortestWavelength, mirvo::app::longestWavelength);
    m.def("check_output_apart", &checkOutputApart);
    defineRead(m);
    defineFit(m);
    defineSearch(m);
    defineLikelihood(m);
    defineImage(m);
    defineSky(m);
}
