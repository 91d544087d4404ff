/*
 * Turns one source table of a TOML file into a Component: its kind, flux, offsets and shape
 * values, with the laws that let some of them vary with wavelength. readComponent settles the kind
 * first, because the kind decides which keys are allowed and needed, then passes each value to
 * readLawful. Numbers go through the caller's readNumber together with a position that identifies
 * the parameter, while the reference wavelength is read directly. Failures are reported through
 * the Reader, and the code after a failed check relies on that call not returning.
 */
#include "app/text.h"
#include "app/toml_reader.h"
#include "app/units.h"

#include <limits>

namespace mirvo::app {
namespace {

// The keys of a value's table that give its law in wavelength.
constexpr const char *indexKey = "index";
constexpr const char *temperatureKey = "temperature";
constexpr const char *lineKey = "line";
constexpr const char *referenceKey = "ref_wavelength";

// readLawful erases these same four keys before it reads the value itself; a new law key has to be
// added in both places, or it would reach readNumber as part of the value.
bool isLawKey(std::string_view key) {
    return key == indexKey || key == temperatureKey || key == lineKey || key == referenceKey;
}

// A flux and a binary's ratio may follow any law, a size a power law; other
// values do not change with wavelength.
bool takesSpectrum(std::string_view name) {
    return name == "flux" || name == "ratio";
}
// The wider of the two tests: readLawful applies it to any law, then narrows to takesSpectrum for
// a temperature or a line.
bool takesIndex(std::string_view name) {
    return takesSpectrum(name) || name == "diameter" || name == "fwhm" || name == "size" ||
           name == "major_fwhm" || name == "minor_fwhm" || name == "outer_diameter" ||
           name == "inner_diameter" || name == "major_diameter" || name == "minor_diameter";
}

// The bound is the caller's and is itself refused: with a bound of 0, a temperature of 0 fails.
// Written as a negated comparison so that a NaN fails too.
double positiveNumber(const Reader &r, const toml::node &node, const std::string &key,
                      const ComponentNumberReader &readNumber, int position, double above) {
    const double value = readNumber(node, key, position);
    if (!(value > above))
        r.failKey(node, key,
                  "must be above " + formatNumber(above) + ", not " + formatNumber(value));
    return value;
}

// Reads the value of `key` at `position`; when its table also gives a law
// (index, temperature, line, ref_wavelength), the law and its terms into
// `c`, each term read by `readNumber` at its own position.
double readLawful(const Reader &r, const toml::node &node, const std::string &key,
                  const std::string &name, int position, const ComponentNumberReader &readNumber,
                  Component &c) {
    const toml::table *t = node.as_table();
    bool hasLaw = false;
    if (t)
        for (const auto &[k, v] : *t)
            hasLaw = hasLaw || isLawKey(k.str());
    // Only a table can set hasLaw, so t is not null from here on.
    if (!hasLaw) return readNumber(node, key, position);
    if (!takesIndex(name))
        r.failKey(node, key,
                  "does not change with wavelength; index, temperature and line are keys of a "
                  "flux, a ratio or a size");
    // Flux is position 2 and has laws[0]; the first shape value is position 3 and has laws[1].
    // Positions 0 and 1, x and y, would give a negative index, and the takesIndex check above is
    // what keeps them out.
    model::Law &law = c.laws[position - 2];
    // Slots of law terms are numbered after the maxParameters plain parameters, hence the
    // subtraction when storing. A bound of minus infinity means the term is read without a range
    // check.
    const auto term = [&](const toml::node &n, const std::string &label, int which, double above) {
        const int slot = model::lawSlot(position, which);
        const double value = above == -std::numeric_limits<double>::infinity()
                                 ? readNumber(n, label, slot)
                                 : positiveNumber(r, n, label, readNumber, slot, above);
        c.lawTerms[slot - model::maxParameters] = value;
    };
    // A string is parsed as a wavelength with its unit, anything else as a plain number; both then
    // pass the same range check.
    if (const toml::node *n = t->get(referenceKey)) {
        const std::string label = key + "." + referenceKey;
        if (n->is_string()) {
            const Result<double> value =
                parseQuantity(n->as_string()->get(), Dimension::wavelength);
            if (!value) r.failKey(*n, label, "is wrong: " + value.message());
            law.refWavelength = *value;
        } else {
            law.refWavelength = r.number(*n, label);
        }
        const Status ok = checkWavelength(law.refWavelength);
        if (!ok) r.failKey(*n, key + "." + referenceKey, ok.message());
    }
    if (const toml::node *n = t->get(indexKey)) {
        law.power = true;
        term(*n, key + "." + indexKey, model::lawIndex, -std::numeric_limits<double>::infinity());
    }
    const bool spectral = t->get(temperatureKey) || t->get(lineKey);
    if (spectral && !takesSpectrum(name))
        r.failKey(node, key,
                  "is a size: it takes an index (a power law), not a temperature or line");
    // The laws do not exclude one another: a flux may set power, blackbody and line together.
    if (const toml::node *n = t->get(temperatureKey)) {
        law.blackbody = true;
        term(*n, key + "." + temperatureKey, model::lawTemperature, 0.0);
    }
    if (const toml::node *n = t->get(lineKey)) {
        const std::string prefix = key + "." + lineKey;
        const toml::table &line = r.table(*n, prefix);
        r.onlyKeys(line, prefix, {"wavelength", "fwhm", "amplitude"});
        law.line = true;
        const char *keys[] = {"wavelength", "fwhm", "amplitude"};
        const int terms[] = {model::lawLineWavelength, model::lawLineFwhm, model::lawLineAmplitude};
        for (int k = 0; k < 3; ++k) {
            const toml::node *v = line.get(keys[k]);
            if (!v)
                r.failKey(*n, prefix,
                          std::string("needs ") + keys[k] +
                              " (wavelength and fwhm in micrometres, amplitude "
                              "relative to the continuum)");
            // The line may dim the continuum to nothing, not below.
            term(*v, prefix + "." + keys[k], terms[k], k == 2 ? -1.0 : 0.0);
        }
    }
    // The law keys are taken out of a copy, so readNumber sees only the keys that describe the
    // value and the parsed document stays as it was.
    toml::table rest = *t;
    for (const char *k : {indexKey, temperatureKey, lineKey, referenceKey})
        rest.erase(k);
    return readNumber(rest, key, position);
}

} // namespace

Component readComponent(const Reader &r, const toml::node &node, std::size_t number,
                        const ComponentNumberReader &readNumber,
                        const std::vector<const char *> &otherKinds) {
    const std::string prefix = "source[" + std::to_string(number) + "]";
    const toml::table &t = r.table(node, prefix);
    Component c;
    c.line = static_cast<int>(node.source().begin.line);
    const toml::node *kindNode = t.get("kind");
    if (!kindNode) r.fail(node, "missing key '" + prefix + ".kind'");
    const std::string kindName = r.string(*kindNode, prefix + ".kind");
    c.kind = findComponentKind(kindName);
    if (!c.kind) {
        std::string known;
        for (const ComponentKind &k : componentKinds())
            known += std::string(known.empty() ? "" : ", ") + k.name;
        // These kinds are only listed in the message; a source naming one of them still fails
        // here.
        for (const char *name : otherKinds)
            known += std::string(", ") + name;
        r.failKey(*kindNode, prefix + ".kind",
                  "names no component kind: " + quoteText(kindName) + " (known: " + known + ")");
    }
    std::vector<std::string_view> allowed = {"kind", "flux", "x", "y"};
    for (int k = 0; k < c.kind->shapeCount; ++k)
        allowed.push_back(c.kind->shapeKeys[k]);
    r.onlyKeys(t, prefix, allowed);
    // Flux, x and y may be left out, and the component then keeps its defaults. A flux of zero
    // passes.
    if (const toml::node *n = t.get("flux")) {
        c.flux = readLawful(r, *n, prefix + ".flux", "flux", 2, readNumber, c);
        if (c.flux < 0) r.failKey(*n, prefix + ".flux", "must not be negative");
    }
    if (const toml::node *n = t.get("x"))
        c.x = readLawful(r, *n, prefix + ".x", "x", 0, readNumber, c);
    if (const toml::node *n = t.get("y"))
        c.y = readLawful(r, *n, prefix + ".y", "y", 1, readNumber, c);
    // Shape values take positions from 3 on in the order of the kind's shapeKeys, so reordering
    // those keys would move both the values and their laws.
    for (int k = 0; k < c.kind->shapeCount; ++k) {
        const std::string key = c.kind->shapeKeys[k];
        const toml::node *n = t.get(key);
        if (!n)
            r.fail(node,
                   "missing key '" + prefix + "." + key + "' (a " + c.kind->name + " needs it)");
        c.shape[k] = readLawful(r, *n, prefix + "." + key, key, 3 + k, readNumber, c);
        if (!mayBeNegative(key) && c.shape[k] < 0)
            r.failKey(*n, prefix + "." + key, "must not be negative");
    }
    // Relies on the annulus listing its outer diameter first and its inner one second. Equal
    // diameters are refused, and the values are compared as read, without their laws.
    if (c.kind->code == MIRVO_MODEL_ANNULUS && !(c.shape[0] > c.shape[1]))
        r.fail(node, "key '" + prefix + ".outer_diameter' must be above inner_diameter");
    return c;
}

} // namespace mirvo::app
