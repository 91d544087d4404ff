// `mirvo plot FILE.fits -o OUT.png|.svg|.pdf [--model MODEL.toml]` and
// `mirvo serve [--port N] [--host H] [--open]`: the drawing and the web
// application are the Python package's; the program hands these commands
// over to its interpreter.
#ifndef MIRVO_CLI_PLOT_COMMAND_H
#define MIRVO_CLI_PLOT_COMMAND_H

#include <string>
#include <vector>

namespace mirvo::cli {

// The arguments after "plot", as typed. Returns only when the interpreter
// cannot be started; otherwise the process becomes `python -m mirvo plot`.
int runPlot(const std::vector<std::string> &arguments);

// The arguments after "serve", likewise: the process becomes `python -m
// mirvo serve`, which serves until it is interrupted.
int runServe(const std::vector<std::string> &arguments);

// The arguments after "fit" of a fit with --mcmc: posterior sampling is
// the Python package's (emcee), so the process becomes `python -m mirvo
// fit`, which fits, samples and reports.
int runFitSampling(const std::vector<std::string> &arguments);

} // namespace mirvo::cli

#endif
