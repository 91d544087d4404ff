/*
 * Turns a TOML model into the parameters a fit starts from, and a finished fit back into TOML. On
 * the way in, readComponent calls back for the numbers of a [[source]] table; readParameter reads
 * each one, and it is stored by position in the component. A Failure thrown on that path is caught
 * in the parser and returned as an Error. On the way out, the best components are written with
 * their laws and errors. Both directions share one layout: position 2 is the flux, the shape keys
 * follow it, and laws[k - 2] belongs to position k.
 */
#include "app/fit_model.h"

#include "app/image_source.h"
#include "app/text.h"
#include "app/toml_reader.h"
#include "model/kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mirvo::app {
namespace {

// The limit holds for one key: a model with two grids has each n checked alone.
constexpr long long maxGridPoints = 100000;

// A numeric key of a model component: a number, or a table saying whether
// it is free, its bounds and its grid of starts.
fit::Parameter readParameter(const Reader &r, const toml::node &node, const std::string &key,
                             bool nonNegative) {
    // Bounds that are not set below keep their defaults. A lower that is not finite is taken as no
    // lower bound, here and in parseModelFile.
    fit::Parameter p;
    // A bare number sets the value alone. nonNegative governs the bounds, so it plays no part
    // here.
    if (!node.is_table()) {
        p.value = r.number(node, key);
        return p;
    }
    const toml::table &t = *node.as_table();
    r.onlyKeys(t, key, {"value", "free", "min", "max", "grid"});
    const toml::node *value = t.get("value"), *free = t.get("free"), *min = t.get("min"),
                     *max = t.get("max"), *grid = t.get("grid");
    // The grid comes first because it supplies the value and both bounds by itself. free = true
    // beside it is accepted as redundant.
    if (grid) {
        if (value || min || max)
            r.failKey(node, key,
                      "gives a grid and value, min or max; a grid = [min, max, n] "
                      "sets the bounds and the starts");
        if (free && !r.boolean(*free, key + ".free"))
            r.failKey(*free, key + ".free", "is false, but a grid makes the key free");
        const toml::array *a = grid->as_array();
        if (!a || a->size() != 3) r.failKey(*grid, key + ".grid", "must be [min, max, n]");
        const double lo = r.number(*a->get(0), key + ".grid");
        const double hi = r.number(*a->get(1), key + ".grid");
        const long long n = r.integer(*a->get(2), key + ".grid");
        // Written as a negation so that NaN is refused along with equal or reversed ends. It holds
        // for n = 1 too, where the ends still serve as bounds.
        if (!(lo < hi)) r.failKey(*grid, key + ".grid", "must have min below max");
        if (nonNegative && lo < 0) r.failKey(*grid, key + ".grid", "must not reach below 0");
        if (n < 1 || n > maxGridPoints)
            r.failKey(*grid, key + ".grid",
                      "must have n between 1 and " + std::to_string(maxGridPoints));
        p.free = true;
        p.lower = lo;
        p.upper = hi;
        // Rounding may put lo + (hi - lo) k / (n - 1) a last bit outside
        // [lo, hi] (-5 + 10.8 > 5.8): every start is kept within the bounds.
        for (long long k = 0; k < n; ++k)
            p.grid.push_back(
                n == 1 ? 0.5 * (lo + hi)
                       : std::clamp(lo + (hi - lo) * static_cast<double>(k) / (n - 1), lo, hi));
        // n is at least 1, so there is a first start. [0, 10, 5] gives the starts 0, 2.5, 5, 7.5,
        // 10 and the value 0; [0, 10, 1] gives the single start 5.
        p.value = p.grid.front();
        return p;
    }
    // This relies on failKey not returning, since value is dereferenced on the next line.
    if (!value) r.failKey(node, key, "needs a value (or a grid = [min, max, n])");
    p.value = r.number(*value, key + ".value");
    // Without a free key the pointer is null, && stops there, and the parameter is fixed.
    p.free = free && r.boolean(*free, key + ".free");
    if (!p.free && (min || max))
        r.failKey(min ? *min : *max, key + (min ? ".min" : ".max"),
                  "bounds a fixed key; add free = true");
    if (min) p.lower = r.number(*min, key + ".min");
    // min is dereferenced in the message, so a finite negative lower must have come from a min key
    // and not from the default.
    if (nonNegative && std::isfinite(p.lower) && p.lower < 0)
        r.failKey(*min, key + ".min", "must not be negative");
    // Has to precede the test of the value against its bounds: { value = -1.0, free = true } is
    // refused there because lower is 0 by then.
    if (nonNegative && p.free && !min) p.lower = 0.0;
    if (max) p.upper = r.number(*max, key + ".max");
    // Only two given bounds are compared here. A max below the implied 0 is caught by the next
    // test: with lower 0 and max = -2 no value fits.
    if (min && max && !(p.lower < p.upper))
        r.failKey(*max, key + ".max", "must be above min (" + formatNumber(p.lower) + ")");
    // The bounds are inclusive, so a fit may start on one. The negated form refuses NaN as well.
    if (p.free && !(p.value >= p.lower && p.value <= p.upper))
        r.failKey(*value, key + ".value",
                  "is " + formatNumber(p.value) + ", outside its bounds [" + formatNumber(p.lower) +
                      ", " + formatNumber(p.upper) + "]");
    return p;
}

// Keeps ten significant digits and makes sure the text reads back as a float: 2 prints as "2" and
// becomes "2.0", while 1e20 prints as "1e+20" and stays. The n in the search leaves inf and nan
// without a point.
std::string formatParameterValue(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    std::string s = text;
    // TOML tells floats by their point or exponent.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

} // namespace

Result<fit::Model> parseModelFile(std::string_view text, const std::string &path) {
    fit::Model model;
    try {
        // Only the [[source]] sections of the file are read.
        Result<toml::table> parsed = parseFileSections(text, path);
        if (!parsed) return parsed.error();
        const toml::table &root = *parsed;
        const Reader r(path);
        const toml::node *sources = root.get("source");
        if (!sources) return Error{path + ": the model has no [[source]] component"};
        const toml::array *a = sources->as_array();
        if (!a) r.failKey(*sources, "source", "must be a list of components ([[source]] tables)");
        for (std::size_t k = 0; k < a->size(); ++k) {
            fit::Component component;
            // The returned number is all that readComponent gets; the free flag, bounds and grid
            // stay in component. For a grid that number is its first start.
            const ComponentNumberReader read = [&](const toml::node &node, const std::string &key,
                                                   int position) {
                // Takes the part after the last dot, so "line.amplitude" gives "amplitude".
                // Without a dot, npos + 1 wraps to 0 and the whole key is kept.
                const std::string name = key.substr(key.rfind('.') + 1);
                const bool signedTerm = name == "index" || name == "amplitude";
                fit::Parameter p = readParameter(r, node, key, !mayBeNegative(name) && !signedTerm);
                // An absorption line dims the continuum to nothing at most.
                if (name == "amplitude" && p.free && !std::isfinite(p.lower)) p.lower = -1.0;
                component.parameters[position] = p;
                return p.value;
            };
            // Must be set before readComponent runs: the callback overwrites position 2 when the
            // table gives a flux, and setting it afterwards would discard that.
            component.parameters[2].value = 1.0; // a flux not given is 1, fixed
            // Tested before readComponent so that an image gets this message and not a fault about
            // its keys.
            if (isImageTable(*a->get(k)))
                return Error{path + ": source[" + std::to_string(k + 1) + "] is an image; " +
                             imageNotFitted};
            // Only the kind's code and the laws are taken from the returned component; the numbers
            // were already stored by the callback.
            const Component read_ = readComponent(r, *a->get(k), k + 1, read);
            component.kind = read_.kind->code;
            component.laws = read_.laws;
            model.components.push_back(component);
        }
        // An empty list, source = [], passes both checks above and ends here.
        if (model.components.empty())
            return Error{path + ": the model has no [[source]] component"};
    } catch (const Failure &f) {
        return Error{f.message};
    }
    return model;
}

std::string formatBestModel(const fit::FitResult &result, const std::string &dataPath,
                            const std::string &modelPath) {
    std::string out = "# Best fit of " + modelPath + " to " + dataPath + " (mirvo fit): chi2 " +
                      formatNumber(result.chi2) + ", reduced chi2 " +
                      formatNumber(result.reducedChi2) +
                      ".\n# Fitted keys carry their 1-sigma error in a comment, scaled by "
                      "sqrt(reduced chi2).\n# Simulate it on the data's coverage with\n"
                      "#   mirvo simulate THIS.toml --like " +
                      dataPath +
                      " -o MODEL.fits\n# or put its [[source]] sections into an observation "
                      "file.\n\n[instrument]\nname = \"NONE\"  # no noise\n";
    // The model's channels as the fit formed them.
    if (result.smearing == fit::Smearing::band)
        out += "\n[spectrum]\nsmearing = \"band\"  # each channel averaged over its band\n";
    // The fit's visibility is normalised by the sum of the fluxes, a
    // simulation's is not: fluxes (and their errors) are written divided by
    // their sum, so that the file simulates what was fitted.
    double total = 0;
    for (const fit::Component &component : result.best.components)
        total += component.parameters[2].value;
    // Fluxes 1 and 0.25 sum to 1.25, so the scale is 0.8 and they are written as 0.8 and 0.2. A
    // sum that is not positive leaves them as they are.
    const double fluxScale = total > 0 ? 1.0 / total : 1.0;
    // Searches by component and position, so the order of result.parameters does not matter. The
    // list must not be empty, as front() is the fallback.
    const auto resultOf = [&](std::size_t c, int k) -> const fit::ParameterResult & {
        for (const fit::ParameterResult &p : result.parameters)
            if (p.component == static_cast<int>(c) && p.position == k) return p;
        return result.parameters.front();
    };
    // scale must be the factor applied to the value itself, or the error would be in other units
    // than the number it follows.
    const auto errorNote = [&](const fit::ParameterResult &p, double scale) {
        return std::isfinite(p.scaledError) ? formatNumber(p.scaledError * scale)
                                            : std::string("(not constrained)");
    };
    for (std::size_t c = 0; c < result.best.components.size(); ++c) {
        const fit::Component &component = result.best.components[c];
        const ComponentKind &kind = *findComponentKind(component.kind);
        out += std::string("\n[[source]]\nkind = \"") + kind.name + "\"\n";
        for (int k = 0; k < 3 + kind.shapeCount; ++k) {
            const fit::ParameterResult &p = resultOf(c, k);
            const double scale = k == 2 ? fluxScale : 1.0;
            const std::string value = formatParameterValue(component.parameters[k].value * scale);
            // Laws begin at the flux: laws[0] belongs to position 2 and laws[1] to the first shape
            // key. Positions 0 and 1 have none.
            const model::Law *law = k >= 2 ? &component.laws[k - 2] : nullptr;
            if (!law || !law->any()) {
                std::string line = std::string(parameterKey(kind, k)) + " = " + value;
                if (p.free) line += "  # fitted, +- " + errorNote(p, scale);
                out += line + "\n";
                continue;
            }
            // A value with its law: a table, each fitted number's error in
            // the comment after it.
            std::string notes;
            const auto note = [&](const fit::ParameterResult &r, const std::string &name,
                                  double s) {
                if (r.free) notes += (notes.empty() ? "" : ", ") + name + " +- " + errorNote(r, s);
            };
            note(p, "value", scale);
            std::string table = std::string(parameterKey(kind, k)) + " = { value = " + value;
            // Besides returning the number, this appends its error to notes, so each term is
            // called once and in the order it is written. Law terms are not fluxes and keep scale
            // 1.
            const auto term = [&](int t) -> std::string {
                const int slot = model::lawSlot(k, t);
                note(resultOf(c, slot), model::lawTermNames[t], 1.0);
                return formatParameterValue(component.parameters[slot].value);
            };
            if (law->power) table += ", index = " + term(model::lawIndex);
            if (law->blackbody) table += ", temperature = " + term(model::lawTemperature);
            if (law->line) {
                table += ", line = { wavelength = " + term(model::lawLineWavelength);
                table += ", fwhm = " + term(model::lawLineFwhm);
                table += ", amplitude = " + term(model::lawLineAmplitude) + " }";
            }
            // A line carries its own wavelength, so a law with a line alone needs no reference.
            if (law->power || law->blackbody)
                table += ", ref_wavelength = " + formatParameterValue(law->refWavelength);
            table += " }";
            if (!notes.empty()) table += "  # fitted: " + notes;
            out += table + "\n";
        }
    }
    return out;
}

} // namespace mirvo::app
