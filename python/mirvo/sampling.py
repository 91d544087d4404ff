"""Posterior sampling: an affine-invariant ensemble sampler (emcee) on the
compiled chi2 of ``mirvo fit``, started from the best fit."""

import logging
import math
import os
import warnings

import numpy as np

from . import _mirvo
from ._errors import Error
from .fitting import _model_text, fit
from .model import Model
from .oifits import OiData

# Chains shorter than this many autocorrelation times give unreliable
# errors (emcee's own advice).
MIN_AUTOCORRELATION_TIMES = 50


class SampleResult:
    """The outcome of :func:`mirvo.sample`.

    Attributes
    ----------
    names : tuple of str
        The free parameters, as the fit names them.
    chain : numpy.ndarray
        (steps, walkers, parameters): every position of every walker.
    samples : numpy.ndarray
        (n, parameters): the chain after ``burn`` steps, walkers merged.
    mean, std, percentiles : numpy.ndarray
        Of ``samples``; percentiles (3, parameters) at 16, 50, 84.
    acceptance_fraction : float
        Mean over walkers.
    autocorrelation_time : numpy.ndarray
        Integrated autocorrelation time of each parameter, steps.
    derived : list of dict
        Per offset component of the fit: ``component``, and mean and std of
        ``separation``, ``pa``, ``flux_ratio`` over ``samples``.
    fit : FitResult
        The fit the chains started from.
    """

    def __init__(self, fitted, chain, burn, acceptance, tau):
        self.fit = fitted
        self.names = fitted.names
        self.chain = chain
        self.burn = burn
        self.samples = chain[burn:].reshape(-1, chain.shape[2])
        self.mean = self.samples.mean(axis=0)
        self.std = self.samples.std(axis=0, ddof=1)
        self.percentiles = np.percentile(self.samples, [16, 50, 84], axis=0)
        self.acceptance_fraction = float(np.mean(acceptance))
        self.autocorrelation_time = tau
        self.derived = [self._derived(d) for d in fitted.derived]

    def _column(self, name):
        if name in self.names:
            return self.samples[:, self.names.index(name)]
        value = next(p["value"] for p in self.fit.parameters if p["name"] == name)
        return np.full(len(self.samples), value)

    def _derived(self, entry):
        c = entry["component"]
        dx = self._column(f"source[{c}].x") - self._column("source[1].x")
        dy = self._column(f"source[{c}].y") - self._column("source[1].y")
        pa = np.degrees(np.arctan2(dx, dy))
        # Spread around the best angle, the short way round.
        pa = entry["pa"] + (pa - entry["pa"] + 180.0) % 360.0 - 180.0
        ratio = self._column(f"source[{c}].flux") / self._column("source[1].flux")
        out = {"component": c}
        for key, values in (("separation", np.hypot(dx, dy)), ("pa", pa), ("flux_ratio", ratio)):
            out[key] = float(values.mean())
            out[key + "_std"] = float(values.std(ddof=1))
        return out

    def report(self):
        """The chains and their statistics as ``mirvo fit --mcmc`` writes them
        under ``"mcmc"`` in its JSON."""
        return {"names": list(self.names), "walkers": int(self.chain.shape[1]),
                "steps": int(self.chain.shape[0]), "burn": int(self.burn),
                "acceptance_fraction": self.acceptance_fraction,
                "autocorrelation_time": self.autocorrelation_time.tolist(),
                "mean": self.mean.tolist(), "std": self.std.tolist(),
                "p16": self.percentiles[0].tolist(), "p50": self.percentiles[1].tolist(),
                "p84": self.percentiles[2].tolist(), "derived": self.derived,
                "chain": self.chain.tolist()}


class LogLikelihood:
    """-chi2 / 2 of an OIFITS file's data as a function of a model's free
    parameters, for samplers: the chi2 :func:`fit` minimises, from the same
    points, for many parameter sets in one call on worker threads kept
    between calls (the likelihood :func:`sample` runs on).

    Parameters
    ----------
    data, model, free, bounds, use, insname, target_id, wavelength
        As for :func:`fit` (no grid).
    threads : int, optional
        Threads the walkers of a call are shared among; by default one per
        core, at most 8. The values do not depend on it.

    Attributes
    ----------
    names : tuple of str
        The free parameters, in the order of the last axis of a theta.
    start : numpy.ndarray
        Their values in the model.

    Raises
    ------
    mirvo.Error
        As :func:`fit` does for the data and the model.

    Examples
    --------
    >>> like = mirvo.LogLikelihood("binary4.fits", model, free=["source[1].ratio"])  # doctest: +SKIP
    >>> sampler = emcee.EnsembleSampler(32, len(like.names), like, vectorize=True)  # doctest: +SKIP
    """

    def __init__(self, data, model, *, free=(), bounds=None, use=None, insname=None,
                 target_id=None, wavelength=None, threads=None):
        if isinstance(model, Model) and not list(free):
            raise Error("nothing free: name the free parameters with free=[...] "
                        f"(the model has {', '.join(model.parameters)})")
        if threads is not None and (isinstance(threads, bool) or int(threads) != threads
                                    or threads < 1):
            raise Error(f"threads must be a whole number of at least 1, not {threads!r}")
        if isinstance(data, OiData):
            data = data.path
        self._compile(os.fspath(data), model, free, bounds, use, insname, target_id,
                      wavelength, threads)

    def _compile(self, data, model, free, bounds, use, insname, target_id, wavelength,
                 threads):
        if isinstance(model, Model):
            text, label = _model_text(model, set(free), dict(bounds or {}), {}), "model"
        else:
            label = os.fspath(model)
            text = _mirvo.read_text(label)
        low, high = (0.0, math.inf) if wavelength is None else map(float, wavelength)
        self._compiled = _mirvo.Likelihood(data, text, label, list(use or ()), insname or "",
                                           -1 if target_id is None else int(target_id), low,
                                           high, 0 if threads is None else int(threads))
        self.names = tuple(self._compiled.names)
        self.start = np.array(self._compiled.start)

    def __call__(self, theta):
        """-chi2 / 2 at `theta`: shape ``(..., len(names))`` (one walker, or
        a batch of them); returns shape ``theta.shape[:-1]``, -inf where a
        parameter is outside its bounds or the model gives no finite
        value."""
        theta = np.asarray(theta, dtype=float)
        if theta.ndim == 0 or theta.shape[-1] != len(self.names):
            raise Error(f"theta must hold {len(self.names)} values per walker "
                        f"({', '.join(self.names)})")
        values = -0.5 * self._compiled.chi2(theta.reshape(-1, len(self.names)))
        return values.reshape(theta.shape[:-1])[()]


def sample(data, model, *, walkers=None, steps=2000, burn=None, seed=1, free=(), bounds=None,
           use=None, insname=None, target_id=None, wavelength=None, threads=None, fitted=None):
    """Samples the posterior of a model's free parameters.

    The log-likelihood is -chi2/2 with the chi2 of :func:`mirvo.fit` (the
    same data, residuals and errors), computed in C++ for all walkers at
    once; the prior is flat within the bounds. The walkers start in a small
    ball around the best fit.

    Parameters
    ----------
    data, model, free, bounds, use, insname, target_id, wavelength, threads
        As for :func:`mirvo.fit`.
    walkers : int, optional
        Default: 4 per free parameter, at least 16 (an even number).
    steps : int
        Steps of every walker.
    burn : int, optional
        Steps left out of ``samples``; default a quarter of ``steps``.
    seed : int
        The sampler's random seed.
    fitted : FitResult, optional
        The best fit, when it is already at hand.

    Returns
    -------
    SampleResult

    Warns
    -----
    UserWarning
        When the chains are shorter than 50 autocorrelation times.

    Examples
    --------
    >>> chains = mirvo.sample("binary.fits", "binary_fit.toml", steps=3000)  # doctest: +SKIP
    >>> chains.std, chains.fit.errors                                         # doctest: +SKIP
    """
    import emcee

    if isinstance(data, OiData):
        data = data.path
    data = os.fspath(data)
    if fitted is None:
        fitted = fit(data, model, free=free, bounds=bounds, use=use, insname=insname,
                     target_id=target_id, wavelength=wavelength, threads=threads)
    log_probability = LogLikelihood.__new__(LogLikelihood)
    log_probability._compile(data, model, free, bounds, use, insname, target_id, wavelength,
                             threads)
    ndim = len(log_probability.names)
    if ndim != len(fitted.names):
        raise Error("the model's free parameters differ from the fit's")
    walkers = int(walkers or max(16, 4 * ndim))
    walkers += walkers % 2
    steps = int(steps)
    burn = steps // 4 if burn is None else int(burn)
    if steps < 2 or not 0 <= burn < steps:
        raise Error(f"sample needs steps >= 2 and 0 <= burn < steps (steps {steps}, burn {burn})")

    rng = np.random.default_rng(seed)
    scale = np.where(np.isfinite(fitted.errors) & (fitted.errors > 0), fitted.errors,
                     1e-3 * np.maximum(np.abs(fitted.values), 1e-3))
    start = fitted.values + 0.1 * scale * rng.standard_normal((walkers, ndim))
    # Walkers that start outside the bounds go back to the best point.
    outside = ~np.isfinite(log_probability(start))
    start[outside] = fitted.values
    sampler = emcee.EnsembleSampler(walkers, ndim, log_probability, vectorize=True)
    sampler.random_state = np.random.RandomState(seed).get_state()
    sampler.run_mcmc(start, steps, progress=False)
    chain = sampler.get_chain()
    # emcee logs its own warning for short chains; this one says it once.
    logging.disable(logging.WARNING)
    try:
        tau = np.asarray(emcee.autocorr.integrated_time(chain[burn:], quiet=True), dtype=float)
    finally:
        logging.disable(logging.NOTSET)
    if np.any(steps - burn < MIN_AUTOCORRELATION_TIMES * tau):
        warnings.warn(f"the chains ({steps - burn} steps after the burn) are shorter than "
                      f"{MIN_AUTOCORRELATION_TIMES} autocorrelation times (up to "
                      f"{np.max(tau):.0f} steps): run more steps", stacklevel=2)
    return SampleResult(fitted, chain, burn, sampler.acceptance_fraction, tau)


def run_fit(argv):
    """``mirvo fit DATA -m MODEL --mcmc STEPS [...]``, handed over by the
    program: the fit, then the sampler from its best point; the report of
    both, and the chains under ``"mcmc"`` in --json."""
    import argparse
    import json
    import sys

    parser = argparse.ArgumentParser(prog="mirvo fit")
    parser.add_argument("data")
    parser.add_argument("-m", "--model", required=True)
    parser.add_argument("--mcmc", type=int, required=True)
    parser.add_argument("--walkers", type=int)
    parser.add_argument("--use", type=lambda t: t.split(","))
    parser.add_argument("--insname")
    parser.add_argument("--target-id", type=int)
    parser.add_argument("--threads", type=int)
    parser.add_argument("--max-iterations", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json")
    options, ignored = parser.parse_known_args(argv)
    try:
        fitted = fit(options.data, options.model, use=options.use, insname=options.insname,
                     target_id=options.target_id, threads=options.threads,
                     max_iterations=options.max_iterations)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            chains = sample(options.data, options.model, walkers=options.walkers,
                            steps=options.mcmc, seed=options.seed, use=options.use,
                            insname=options.insname, target_id=options.target_id,
                            threads=options.threads, fitted=fitted)
    except Error as e:
        print(f"mirvo: {e}", file=sys.stderr)
        return 2
    print(f"chi2         {fitted.chi2:.10g} (reduced {fitted.reduced_chi2:.6g}), "
          f"{'converged' if fitted.converged else 'did not converge'}")
    print(f"mcmc         {chains.chain.shape[1]} walkers, {chains.chain.shape[0]} steps "
          f"({chains.burn} burnt), acceptance {chains.acceptance_fraction:.2f}\n")
    width = max(9, *(len(n) for n in chains.names))
    print(f"{'parameter':{width}s}  {'best':>14s}  {'error':>10s}  {'mean':>14s}  {'std':>10s}"
          f"  {'16%':>14s}  {'84%':>14s}  {'tau':>6s}")
    for k, name in enumerate(chains.names):
        print(f"{name:{width}s}  {fitted.values[k]:14.10g}  {fitted.errors[k]:10.4g}  "
              f"{chains.mean[k]:14.10g}  {chains.std[k]:10.4g}  {chains.percentiles[0][k]:14.10g}"
              f"  {chains.percentiles[2][k]:14.10g}  {chains.autocorrelation_time[k]:6.1f}")
    for d in chains.derived:
        print(f"source[{d['component']}]    separation {d['separation']:.6g} +- "
              f"{d['separation_std']:.3g} mas, PA {d['pa']:.6g} +- {d['pa_std']:.3g} deg, "
              f"flux ratio {d['flux_ratio']:.4g} +- {d['flux_ratio_std']:.3g}")
    for w in fitted.warnings:
        print(f"warning: {w}", file=sys.stderr)
    for w in caught:
        print(f"warning: {w.message}", file=sys.stderr)
    if options.json:
        report = dict(fitted.report)
        report["mcmc"] = chains.report()

        def clean(value):
            if isinstance(value, float) and not math.isfinite(value):
                return None
            if isinstance(value, dict):
                return {k: clean(v) for k, v in value.items()}
            if isinstance(value, list):
                return [clean(v) for v in value]
            return value
        temporary = options.json + ".part"
        with open(temporary, "w") as out:
            json.dump(clean(report), out)
        os.replace(temporary, options.json)
        print(f"\nwritten      {options.json}")
    return 0 if fitted.converged else 1
