// The noise model's parameter record, member by member: the one list that
// the library's definitions, the program's and the Python package's names
// and the documentation come from. The public header, the Fortran module,
// the list of exported names and the README's table are checked against it
// by noise_parameters_test.
//
// MIRVO_NOISE_PARAMETERS(X) calls X(name, type, default, group, unit,
// meaning) once per member, in the record's order. Members added later come
// last, whatever their group, so that every earlier one keeps its place:
//   name     the member; its data symbol is __noise_common_MOD_<name>
//   type     INTEGER, REAL (32-bit float) or LOGICAL (32-bit int, 0 false)
//   default  the value the record starts with, as a C literal
//   group    the setter that copies it in (telescopes, magnitudes, detector,
//            recombination, spectral), direct (a host writes the member) or
//            derived (init_parameters_ works it out)
//   unit     the unit of its values, "" for plain numbers
//   meaning  one line for the documentation
#ifndef MIRVO_NOISE_PARAMETERS_H
#define MIRVO_NOISE_PARAMETERS_H

#include <cstddef>
#include <iterator>

// clang-format off
#define MIRVO_NOISE_PARAMETERS(X)                                                                  \
    X(nbtel, INTEGER, 1, telescopes, "",                                                           \
      "telescopes observed together; the conversion sets it from the table (`mirvo`: the station count)") \
    X(teldiam, REAL, 1.0f, telescopes, "m", "telescope diameter")                                  \
    X(instrumentalvisibility, REAL, 1.0f, telescopes, "", "visibility factor of the instrument")   \
    X(fringetrackerpresent, LOGICAL, 0, telescopes, "", "a fringe tracker is used")                \
    X(fringetrackerlimit, REAL, 12.0f, telescopes, "", "faintest magnitude the fringe tracker works at") \
    X(fringetrackerinstrumentalvisibility, REAL, 1.0f, telescopes, "",                             \
      "visibility factor of the fringe tracker")                                                   \
    X(fringetrackermaxinttime, REAL, 30.0f, telescopes, "s", "longest fringe-tracked integration") \
    X(objectmag, REAL, 0.0f, magnitudes, "", "magnitude of the science object")                    \
    X(adaptiveopticsmag, REAL, 0.0f, magnitudes, "", "magnitude seen by the adaptive optics")      \
    X(fringetrackermag, REAL, 0.0f, magnitudes, "", "magnitude seen by the fringe tracker")        \
    X(ron, REAL, 12.0f, detector, "", "read-out noise per pixel and read")                         \
    X(detectorsaturation, REAL, 100000.0f, detector, "", "photons per pixel at saturation")        \
    X(dit, REAL, 0.01f, detector, "s",                                                             \
      "detector integration time (shortened below saturation, lengthened with a fringe tracker)")  \
    X(totalobstime, REAL, 300.0f, detector, "s", "total observing time")                           \
    X(nbpixinterf, INTEGER, 600, recombination, "", "pixels of the interferometric signal")        \
    X(nbpixphoto, INTEGER, 4, recombination, "", "pixels of one photometric channel")              \
    X(fracfluxininterferometry, REAL, 0.9f, recombination, "",                                     \
      "flux fraction sent to the interferometric channel")                                         \
    X(lambda, REAL, 2.2f, spectral, "µm",                                                          \
      "observing wavelength, which picks the photometric band (`mirvo`: the centre of the spectral set-up)") \
    X(transmission, REAL, 1.0f, spectral, "", "overall transmission")                              \
    X(spectralresolution, REAL, 0.0f, spectral, "", "resolving power; 1 or less means the whole band") \
    X(seeing, REAL, 1.0f, direct, "", "seeing at 0.55 µm (1 gives a Fried parameter of 0.138 m)")  \
    X(nbofactuators, INTEGER, 1, direct, "", "actuators of the adaptive optics")                   \
    X(randomizeoutput, LOGICAL, 0, direct, "",                                                     \
      "perturb every value by a Gaussian draw whose standard deviation is its error (`rangau_`: the library's generator, or the host's own)") \
    X(instrumentalphasebias, REAL, 0.0f, direct, "degrees", "floor of phase errors")               \
    X(instrumentalvisibilitybias, REAL, 0.0f, direct, "percent", "floor of squared-visibility errors") \
    X(vinst, REAL, 0.0f, derived, "", "effective visibility factor of instrument and fringe tracker") \
    X(framerate, REAL, 0.0f, derived, "Hz", "frames per second, 1 / dit")                         \
    X(nbphotperpixelini, REAL, 0.0f, derived, "",                                                  \
      "photons per frame in the interferometric channel, all telescopes")                          \
    X(nbphotperpixelinp, REAL, 0.0f, derived, "", "photons per frame in one photometric channel") \
    X(v2_floor, REAL, 0.0f, direct, "",                                                            \
      "squared-visibility error of the instrument, added in quadrature to the model's (absolute, before the percent floor)")
// clang-format on

// The C type of a member of each type.
#define MIRVO_NOISE_CTYPE_INTEGER int
#define MIRVO_NOISE_CTYPE_REAL float
#define MIRVO_NOISE_CTYPE_LOGICAL int
#define MIRVO_NOISE_CTYPE(type) MIRVO_NOISE_CTYPE_##type

namespace mirvo::noise {

enum class ValueType { INTEGER, REAL, LOGICAL };
enum class Group { telescopes, magnitudes, detector, recombination, spectral, direct, derived };

struct GroupInfo {
    Group group;
    const char *title;
    const char *routine; // the setter, or the set-up for derived members; nullptr: none
};

// In the record's order.
inline constexpr GroupInfo groups[] = {
    {Group::telescopes, "telescopes", "noise_give_telescope_info_"},
    {Group::magnitudes, "magnitudes", "noise_give_mags_"},
    {Group::detector, "detector", "noise_give_detector_info_"},
    {Group::recombination, "beam combination", "noise_give_recombination_info_"},
    {Group::spectral, "spectral set-up", "noise_give_spectral_info_"},
    {Group::direct, "written directly", nullptr},
    {Group::derived, "derived", "init_parameters_"},
};

struct Parameter {
    const char *name;
    ValueType type;
    const char *defaultText; // the literal as written in the list
    double defaultValue;
    Group group;
    const char *unit;
    const char *meaning;
};

#define MIRVO_NOISE_PARAMETER_ENTRY(name, type, value, group, unit, meaning)                       \
    {#name, ValueType::type, #value, static_cast<double>(value), Group::group, unit, meaning},
inline constexpr Parameter parameters[] = {MIRVO_NOISE_PARAMETERS(MIRVO_NOISE_PARAMETER_ENTRY)};
#undef MIRVO_NOISE_PARAMETER_ENTRY

inline constexpr std::size_t parameterCount = std::size(parameters);

// Whether a host sets the member (through a setter or directly); the
// derived members are the set-up's results.
constexpr bool settable(const Parameter &p) {
    return p.group != Group::derived;
}

} // namespace mirvo::noise

#endif
