/*
 * Turns a companion search result into two outputs: a JSON report and a FITS file of its maps. The
 * report cuts each flat map into rows whose length is that of the position axis, while the FITS
 * writer hands the same flat maps over whole, as square images. Neither changes the result, so
 * they can be called in either order or alone.
 */
#include "app/search_report.h"

#include <fitsio.h>

#include <cmath>
#include <memory>

namespace mirvo::app {
namespace {

using nlohmann::json;

// Needs at least size * size values, stored row after row: with size 3, row 1 copies elements 3 to
// 5. Size 0 gives an empty array.
json rowsOf(const std::vector<double> &map, std::size_t size) {
    json rows = json::array();
    for (std::size_t iy = 0; iy < size; ++iy)
        rows.push_back(std::vector<double>(map.begin() + static_cast<long>(iy * size),
                                           map.begin() + static_cast<long>((iy + 1) * size)));
    return rows;
}

json companionEntry(const fit::SearchResult &r) {
    // The position is found by counting from the end of the parameter list, which must hold at
    // least three entries: the unsigned subtraction would wrap on a shorter one.
    const fit::ParameterResult &x = r.best.parameters[r.best.parameters.size() - 3];
    const fit::ParameterResult &y = r.best.parameters[r.best.parameters.size() - 2];
    json entry = {{"x", x.value},
                  {"x_error", x.error},
                  {"y", y.value},
                  {"y_error", y.error},
                  {"chi2", r.best.chi2},
                  {"reduced_chi2", r.best.reducedChi2},
                  {"converged", r.best.converged}};
    for (int q = 0; q < fit::derivedCount; ++q) {
        entry[fit::derivedNames[q]] = r.companion.value[q];
        entry[std::string(fit::derivedNames[q]) + "_error"] = r.companion.error[q];
    }
    // A value of 0.01 gives 5 magnitudes. Zero gives infinity and a negative value NaN, both
    // written as null in the JSON text.
    entry["delta_mag"] = -2.5 * std::log10(r.companion.value[2]);
    return entry;
}

// Closes the file when an exception leaves writeSearchMaps early; the status of that close is
// dropped, as a deleter has no way to return it.
struct CloseFits {
    void operator()(fitsfile *file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};

} // namespace

json searchReport(const fit::SearchResult &r, const std::vector<std::string> &data,
                  const std::string &primaryModel) {
    const std::size_t size = r.axis.size();
    json report;
    report["data"] = data;
    report["primary_model"] = primaryModel;
    report["field"] = {{"extent", r.extent},
                       {"step", r.step},
                       {"default_extent", r.scale.extent},
                       {"default_step", r.scale.step},
                       {"finest_fringe", r.scale.finestFringe},
                       {"widest_fringe", r.scale.widestFringe},
                       {"spectral_resolution", r.scale.spectralResolution},
                       {"smearing_radius", r.scale.smearingRadius}};
    report["positions"] = r.positions;
    report["candidates"] = r.candidates;
    report["primary"] = {{"chi2", r.primary.chi2},
                         {"reduced_chi2", r.primary.reducedChi2},
                         {"points", r.primary.points},
                         {"converged", r.primary.converged}};
    // Set to an array first, so that an empty list is reported as [] and not as null.
    report["primary"]["parameters"] = json::array();
    for (const fit::ParameterResult &p : r.primary.parameters)
        report["primary"]["parameters"].push_back(
            {{"name", p.name}, {"free", p.free}, {"value", p.value}, {"error", p.error}});
    report["companion"] = companionEntry(r);
    report["chi2_scale"] = r.chi2Scale;
    report["delta_chi2"] = r.deltaChi2;
    report["local_significance"] = r.localSignificance;
    report["significance"] = r.significance;
    report["axis"] = r.axis;
    report["chi2_map"] = rowsOf(r.chi2, size);
    report["ratio_map"] = rowsOf(r.ratio, size);
    report["ratio_error_map"] = rowsOf(r.ratioError, size);
    report["limits"] = json::array();
    // The radii are repeated in every limit, so that each curve can be read with its own abscissa.
    for (const fit::DetectionLimit &limit : r.limits)
        report["limits"].push_back({{"sigma", limit.sigma},
                                    {"map", rowsOf(limit.map, size)},
                                    {"radius", r.radius},
                                    {"curve", limit.curve}});
    return report;
}

Status writeSearchMaps(const fit::SearchResult &r, const std::string &path) {
    // One status runs through all the calls: once it is set, the CFITSIO writing calls return
    // without acting, so a single check after the close covers them all.
    int status = 0;
    fitsfile *raw = nullptr;
    fits_create_diskfile(&raw, path.c_str(), &status);
    if (status) return Error{path + ": cannot be created as a FITS file"};
    std::unique_ptr<fitsfile, CloseFits> file(raw);
    long axes[2] = {static_cast<long>(r.axis.size()), static_cast<long>(r.axis.size())};
    struct Image {
        const char *name;
        const std::vector<double> *values;
        const char *content;
    };
    // The entries point into r and copy no map. The order matters: the first image created becomes
    // the primary one, the rest extensions.
    std::vector<Image> images = {{"CHI2", &r.chi2, "chi2 with a companion at each position"},
                                 {"RATIO", &r.ratio, "companion flux ratio at each position"},
                                 {"RATIO_ERR", &r.ratioError, "1-sigma error of RATIO"}};
    for (const fit::DetectionLimit &limit : r.limits)
        images.push_back({limit.sigma == 3 ? "LIMIT3" : "LIMIT5", &limit.map,
                          limit.sigma == 3 ? "flux ratio detected at 3 sigma"
                                           : "flux ratio detected at 5 sigma"});
    for (const Image &image : images) {
        fits_create_img(file.get(), DOUBLE_IMG, 2, axes, &status);
        fits_write_key_str(file.get(), "EXTNAME", image.name, nullptr, &status);
        fits_write_key_str(file.get(), "CONTENT", image.content, nullptr, &status);
        // Axis 1 runs east (x, along u), axis 2 north (y, along v), both in
        // milliarcseconds from the primary.
        const double centre = static_cast<double>(r.axis.size() / 2 + 1);
        // The map is square, so both axes share the reference pixel and step. FITS counts pixels
        // from 1: for 5 positions the centre is 5 / 2 + 1 = 3, the middle one, which CRVAL sets to
        // offset 0.
        for (const char *axis : {"1", "2"}) {
            const std::string n = axis;
            fits_write_key_str(file.get(), ("CTYPE" + n).c_str(),
                               n == "1" ? "OFFSET_E" : "OFFSET_N", nullptr, &status);
            fits_write_key_str(file.get(), ("CUNIT" + n).c_str(), "mas", nullptr, &status);
            fits_write_key_dbl(file.get(), ("CRPIX" + n).c_str(), centre, 10, nullptr, &status);
            fits_write_key_dbl(file.get(), ("CRVAL" + n).c_str(), 0.0, 10, nullptr, &status);
            fits_write_key_dbl(file.get(), ("CDELT" + n).c_str(), r.step, 12, nullptr, &status);
        }
        // NaN is the null of a floating-point image.
        std::vector<double> values = *image.values;
        // Axis 1 varies fastest in FITS, as x does in the flat map, so no reordering is needed.
        fits_write_img(file.get(), TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(),
                       &status);
    }
    // Ownership is given up before the explicit close, or the deleter would close the file a
    // second time. Closing with the shared status also catches errors that appear only when
    // buffered data is flushed.
    fitsfile *closing = file.release();
    fits_close_file(closing, &status);
    if (status) {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status, text);
        return Error{path + ": cannot be written (" + std::string(text) + ")"};
    }
    return Done{};
}

} // namespace mirvo::app
