#include "app/text.h"
#include "app/toml_reader.h"

namespace mirvo::app {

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
        for (const char *name : otherKinds)
            known += std::string(", ") + name;
        r.failKey(*kindNode, prefix + ".kind",
                  "names no component kind: " + quoteText(kindName) + " (known: " + known + ")");
    }
    std::vector<std::string_view> allowed = {"kind", "flux", "x", "y"};
    for (int k = 0; k < c.kind->shapeCount; ++k)
        allowed.push_back(c.kind->shapeKeys[k]);
    r.onlyKeys(t, prefix, allowed);
    if (const toml::node *n = t.get("flux")) {
        c.flux = readNumber(*n, prefix + ".flux", 2);
        if (c.flux < 0) r.failKey(*n, prefix + ".flux", "must not be negative");
    }
    if (const toml::node *n = t.get("x")) c.x = readNumber(*n, prefix + ".x", 0);
    if (const toml::node *n = t.get("y")) c.y = readNumber(*n, prefix + ".y", 1);
    for (int k = 0; k < c.kind->shapeCount; ++k) {
        const std::string key = c.kind->shapeKeys[k];
        const toml::node *n = t.get(key);
        if (!n)
            r.fail(node,
                   "missing key '" + prefix + "." + key + "' (a " + c.kind->name + " needs it)");
        c.shape[k] = readNumber(*n, prefix + "." + key, 3 + k);
        if (!mayBeNegative(key) && c.shape[k] < 0)
            r.failKey(*n, prefix + "." + key, "must not be negative");
    }
    if (c.kind->code == MIRVO_MODEL_ANNULUS && !(c.shape[0] > c.shape[1]))
        r.fail(node, "key '" + prefix + ".outer_diameter' must be above inner_diameter");
    return c;
}

} // namespace mirvo::app
