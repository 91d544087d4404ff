/*
 * Reads [[source]] tables that name an image and adds the images' visibilities to a UV table
 * already filled with the analytic components. readImageComponent only checks and records what the
 * table says; the FITS file is first opened in addImageSources, so an unreadable image is reported
 * there. addImageSources evaluates each image at every row and channel, collects the results in
 * double precision, and only then scales the channels and rewrites the cells. An image that fails
 * to load or transform therefore leaves the cells as they were.
 */
#include "app/image_source.h"

#include "app/geometry.h"
#include "app/text.h"

#include "image/image.h"

#include <cmath>
#include <complex>
#include <filesystem>

namespace mirvo::app {

bool isImageTable(const toml::node &node) {
    const toml::table *t = node.as_table();
    const toml::node *kind = t ? t->get("kind") : nullptr;
    return kind && kind->is_string() && kind->as_string()->get() == imageKindName;
}

// The code uses each node right after its check, so it counts on r.fail and r.failKey not
// returning. Optional keys that are absent leave the component's defaults in place.
ImageComponent readImageComponent(const Reader &r, const toml::node &node, std::size_t number,
                                  const std::string &observationPath,
                                  const ComponentNumberReader &readNumber) {
    const std::string prefix = "source[" + std::to_string(number) + "]";
    const toml::table &t = r.table(node, prefix);
    r.onlyKeys(t, prefix, {"kind", "file", "flux", "x", "y", "pixel_scale", "transform"});
    ImageComponent c;
    // Kept so that addImageSources can name the file and line when the image itself turns out to
    // be unusable.
    c.line = static_cast<int>(node.source().begin.line);
    const toml::node *file = t.get("file");
    if (!file) r.fail(node, "missing key '" + prefix + ".file' (an image needs its FITS file)");
    const std::string name = r.string(*file, prefix + ".file");
    if (name.empty()) r.failKey(*file, prefix + ".file", "is empty");
    // A relative name is taken from the observation file's folder: "models/disc.fits" in
    // "/data/night.toml" becomes "/data/models/disc.fits". Without an observation path it stays
    // relative to the working directory.
    std::filesystem::path path(name);
    if (path.is_relative() && !observationPath.empty())
        path = std::filesystem::path(observationPath).parent_path() / path;
    c.file = path.lexically_normal().string();
    if (const toml::node *n = t.get("flux")) {
        c.flux = readNumber(*n, prefix + ".flux", 2);
        if (c.flux < 0) r.failKey(*n, prefix + ".flux", "must not be negative");
    }
    if (const toml::node *n = t.get("x")) c.x = readNumber(*n, prefix + ".x", 0);
    if (const toml::node *n = t.get("y")) c.y = readNumber(*n, prefix + ".y", 1);
    if (const toml::node *n = t.get("pixel_scale")) {
        c.pixelScale = readNumber(*n, prefix + ".pixel_scale", 3);
        // Written as a negated test so that NaN is refused as well as zero and negative scales.
        if (!(*c.pixelScale > 0))
            r.failKey(*n, prefix + ".pixel_scale", "must be above 0 (milliarcseconds per pixel)");
    }
    if (const toml::node *n = t.get("transform")) {
        const std::string method = r.string(*n, prefix + ".transform");
        // addImageSources dereferences methodNamed's result without testing it, so an unknown
        // method has to be stopped here.
        if (!image::methodNamed(method))
            r.failKey(*n, prefix + ".transform",
                      "must be \"auto\", \"direct\" or \"fft\", not " + quoteText(method));
        c.transform = method;
    }
    return c;
}

// To be called once per table: a second call would add the images again on top of the first.
// uvMetres needs an entry for each row.
Status addImageSources(const Observation &obs, const std::vector<std::array<double, 2>> &uvMetres,
                       UvTable &table) {
    const int channels = table.channelCount();
    double analyticFlux = 0;
    for (const Component &c : obs.source)
        analyticFlux += c.flux;
    // Set before the early return, so that an observation without images gets its flux per channel
    // too.
    table.spectrum.assign(static_cast<std::size_t>(channels), analyticFlux);
    if (obs.images.empty()) return success();
    const std::size_t rows = static_cast<std::size_t>(table.rowCount());
    std::vector<image::Point> points;
    points.reserve(rows * static_cast<std::size_t>(channels));
    for (std::size_t k = 0; k < rows; ++k)
        for (int c = 0; c < channels; ++c) {
            const double lambda = channelWavelength(obs, c) * 1.0e-6;
            // Cycles per milliarcsecond, as the analytic components take them.
            const double perMetre = milliarcsecond / lambda;
            // Points run channel by channel within a row, so row k, channel c is point k *
            // channels + c, the index used again when the cells are written. At 2 um a metre of
            // baseline is about 0.002424 cycles per milliarcsecond, so 100 m gives 0.2424.
            points.push_back({uvMetres[k][0] * perMetre, uvMetres[k][1] * perMetre, lambda});
        }

    // The source's flux in every channel: the analytic components' as
    // given, an image's times its plane total (relative to the mean) there.
    double givenFlux = 0;
    for (const Component &c : obs.source)
        givenFlux += c.flux;
    std::vector<double> channelFlux(static_cast<std::size_t>(channels), givenFlux);

    std::vector<std::complex<double>> sum(points.size(), 0.0);
    for (const ImageComponent &component : obs.images) {
        const std::string where = obs.path + ":" + std::to_string(component.line) + ": ";
        image::ReadOptions options;
        options.pixelScale = component.pixelScale;
        image::Result<image::Image> model = image::readImage(component.file, options);
        if (!model) return Error{where + model.message()};
        image::TransformOptions transform;
        transform.method = *image::methodNamed(component.transform);
        image::Result<std::vector<std::complex<double>>> vis =
            image::visibilities(*model, points, transform);
        if (!vis) return Error{where + vis.message()};
        givenFlux += component.flux;
        // At zero spacing every phase is 1, so the visibility is the plane's total and its real
        // part is all that is needed.
        std::vector<image::Point> zero;
        for (int c = 0; c < channels; ++c)
            zero.push_back({0.0, 0.0, channelWavelength(obs, c) * 1.0e-6});
        const auto planeFlux = image::visibilities(*model, zero, transform);
        if (!planeFlux) return Error{where + planeFlux.message()};
        for (int c = 0; c < channels; ++c)
            channelFlux[c] += component.flux * (*planeFlux)[c].real();
        for (std::size_t p = 0; p < points.size(); ++p) {
            // The offset's phase, with the sign of model_'s components.
            const double psi = 2.0 * pi * (points[p].u * component.x + points[p].v * component.y);
            // The offset turns the phase and leaves the modulus alone, so channelFlux needs no
            // correction for it. With u = 0.2424, x = 1 and y = 0, psi is about 1.52 radians.
            sum[p] += component.flux * (*vis)[p] * std::polar(1.0, -psi);
        }
    }

    // Every channel is scaled so that its zero-spacing visibility is the sum
    // of the fluxes as given (what it is without a cube): within a channel
    // the components keep the weights of their spectra.
    std::vector<double> scale(static_cast<std::size_t>(channels), 1.0);
    // Analytic flux 1 and an image of flux 1 whose plane total is 3 give a channel flux of 4
    // against 2 as given, so the scale is 0.5. A channel without positive flux keeps scale 1,
    // which avoids a division by zero.
    for (int c = 0; c < channels; ++c)
        if (channelFlux[c] > 0) scale[c] = givenFlux / channelFlux[c];
    // The spectrum keeps the fluxes before scaling, 4 in that example, since the scaled
    // visibilities no longer show the line.
    table.spectrum = channelFlux;
    for (std::size_t k = 0; k < rows; ++k)
        for (int c = 0; c < channels; ++c) {
            float *cell =
                &table.values[k * static_cast<std::size_t>(table.rowLength) + uvLeadingColumns +
                              static_cast<std::size_t>(uvColumnsPerChannel * c)];
            const std::complex<double> add = sum[k * static_cast<std::size_t>(channels) + c];
            const double re = (cell[0] + add.real()) * scale[c],
                         im = (cell[1] + add.imag()) * scale[c];
            // The negated test catches NaN as well as values too large to narrow to a float. Cells
            // before this one are already rewritten, so the table is not to be used after this
            // error.
            if (!(std::fabs(re) <= 3.0e38 && std::fabs(im) <= 3.0e38))
                return Error{obs.path +
                             ": the image sources give a visibility beyond the "
                             "range of a float in row " +
                             std::to_string(k + 1) + ", channel " + std::to_string(c + 1)};
            cell[0] = static_cast<float>(re);
            cell[1] = static_cast<float>(im);
        }
    return success();
}

} // namespace mirvo::app
