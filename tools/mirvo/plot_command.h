// `mirvo plot FILE.fits -o OUT.png|.svg|.pdf [--model MODEL.toml]`: the
// drawing is the Python package's; the program hands the command over to
// its interpreter.
#ifndef MIRVO_CLI_PLOT_COMMAND_H
#define MIRVO_CLI_PLOT_COMMAND_H

#include <string>
#include <vector>

namespace mirvo::cli {

// The arguments after "plot", as typed. Returns only when the interpreter
// cannot be started; otherwise the process becomes `python -m mirvo plot`.
int runPlot(const std::vector<std::string> &arguments);

} // namespace mirvo::cli

#endif
