// Conversion of a host's UV table into an OIFITS file: the entries, the
// checks of their arguments, and the whole-records conversion.

#include "mirvo/conversion.h"
#include "common/constants.h"
#include "common/instrument.h"
#include "conversion/adf_reader.h"
#include "conversion/driver.h"
#include "conversion/messages.h"
#include "conversion/text_fields.h"
#include "conversion/triplets.h"
#include "conversion/uv_rows.h"
#include "mirvo/diffvis.h"
#include "mirvo/noise.h"
#include "mirvo/writer.h"
#include "noise/noise_internal.h"
#include "oifits/flux_setting.h"
#include "oifits/save.h"
#include "print/printing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// Zero at load; set by a conversion that names an instrument, cleared only by
// the host.
extern "C" {
MIRVO_API int do_noise = 0;
}

namespace mirvo {
namespace {

constexpr double secondsPerDay = 86400.0;
// Speed of light in nanometres per second: hertz to nanometres.
constexpr double lightSpeedNm = 2.99792458e17;
constexpr double frgContrastSnr = 1000.0;

void refuse(const char *entry, const char *reason) {
    std::fprintf(stderr, refusedMessage, entry, reason);
}

// Channel i (from 0) lies at x = ((i + 1) - refChannel) x increment +
// refValue: hertz on a frequency axis, micrometres on a wavelength axis.
// The record holds nanometres.
void fillWavelengths(Wavelength &wave, bool axisIsFrequency, double refChannel, double refValue,
                     double increment) {
    for (int i = 0; i < wave.nbWlen; ++i) {
        const double x = ((i + 1) - refChannel) * increment + refValue;
        if (axisIsFrequency) {
            wave.wlen[i] = static_cast<float>(x == 0 ? 0.0 : lightSpeedNm / x);
            // dlambda = -c dnu / nu^2, taken at the reference channel for
            // every channel.
            wave.bandwidth[i] = static_cast<float>(
                refValue == 0 ? 0.0 : -lightSpeedNm * increment / (refValue * refValue));
        } else {
            wave.wlen[i] = static_cast<float>(x * 1000);
            wave.bandwidth[i] = static_cast<float>(1000 * increment);
        }
    }
}

// N telescopes give N (N - 1) / 2 simultaneous baselines; the count is
// solved from the largest group. 8B + 1 is rounded to single precision
// before the root, so that counts of very large groups stay those of files
// already written; Conversion.TelescopeCountFollowsTheLargestTimeGroup pins
// the counts.
int telescopeCount(const std::vector<TimeGroup> &groups) {
    int largest = 0;
    for (const TimeGroup &group : groups)
        largest = std::max(largest, group.size());
    if (largest <= 0) return 1;
    const float discriminant = static_cast<float>(8 * static_cast<std::int64_t>(largest) + 1);
    return static_cast<int>((std::sqrt(static_cast<double>(discriminant)) + 1) * 0.5);
}

// An error of 0 or below means "unknown" to the host and is taken as 1;
// a NaN is kept.
double weightAsError(float weight) {
    return weight <= 0 ? 1.0 : static_cast<double>(weight);
}

DriverRecords &driverRecords() {
    static DriverRecords records{};
    return records;
}

// Releases every record, in the order the library has always used, on every
// way out of a conversion (an unallocated record is left as it is).
class ReleaseAll {
  public:
    explicit ReleaseAll(DriverRecords &records) : records_(records) {}
    ReleaseAll(const ReleaseAll &) = delete;
    ReleaseAll &operator=(const ReleaseAll &) = delete;
    ~ReleaseAll() {
        mirvoReleaseVis(&records_.vis);
        mirvoReleaseVis2(&records_.vis2);
        mirvoReleaseVis3(&records_.vis3);
        mirvoReleaseOiArray(&records_.array);
        mirvoReleaseWavelength(&records_.wave);
        mirvoReleasePiston(&records_.pst);
        mirvoReleasePhotometry(&records_.phot);
        mirvoReleaseOiTarget(&records_.target);
    }

  private:
    DriverRecords &records_;
};

// The channels as given in metres; the record holds nanometres, and the
// file gets the given values themselves.
void fillWavelengths(Wavelength &wave, const float *effWave, const float *effBand) {
    for (int i = 0; i < wave.nbWlen; ++i) {
        wave.wlen[i] = static_cast<float>(static_cast<double>(effWave[i]) * 1e9);
        wave.bandwidth[i] = static_cast<float>(static_cast<double>(effBand[i]) * 1e9);
    }
}

} // namespace

CompletionStatus outOfMemory(const char *what) {
    std::string reason = std::string("memory exhausted allocating ") + what;
    refuse(conversionEntry, reason.c_str());
    return mirvoFAILURE;
}

// The time of row r, formed as the squared visibilities have always formed
// it; the complex visibilities and the closures take the same values.
RowTime rowTime(const UvRows &uv, long long r, double firstDate) {
    const float *row = uv.row(r);
    const double date = row[dateColumn];
    const double timeOfDay = row[timeColumn];
    return {timeOfDay + (date - firstDate) * secondsPerDay, timeOfDay / secondsPerDay + date};
}

namespace {

// Fills what every row's entry of both visibility tables takes from the row
// itself, entries[0 .. count - 1] from rows first .. first + count - 1, then
// hands the entry, its row and k to fillChannels.
template <class Entry, class FillChannels>
void fillRows(const ConversionArguments &args, const UvRows &uv, double firstDate, int first,
              int count, Entry *entries, const FillChannels &fillChannels) {
    for (int k = 0; k < count; ++k) {
        const int r = first + k;
        const float *row = uv.row(r);
        Entry &entry = entries[k];
        const RowTime t = rowTime(uv, r, firstDate);
        entry.targetId = 1;
        entry.dateObsMJD = t.mjd;
        entry.time = t.time;
        entry.expTime = args.expTime;
        entry.uCoord = row[uColumn];
        entry.vCoord = row[vColumn];
        entry.stationIndex[0] = stationNumber(row[firstStationColumn]);
        entry.stationIndex[1] = stationNumber(row[secondStationColumn]);
        fillChannels(entry, row, k);
    }
}

} // namespace

// Fills entries[0 .. count - 1] from rows first .. first + count - 1,
// drawing the noise of each channel in row order, or taking its deviate
// from z (one per channel, row after row) when given.
void fillVis2(const ConversionArguments &args, const UvRows &uv, double firstDate, int nbWlen,
              int first, int count, Vis2TableEntry *entries, const double *z) {
    fillRows(args, uv, firstDate, first, count, entries,
             [&](Vis2TableEntry &entry, const float *row, int k) {
                 const noise::SquaredVisibilityTerms terms = do_noise != 0
                                                                 ? noise::squaredVisibilityTerms()
                                                                 : noise::SquaredVisibilityTerms{};
                 for (int c = 0; c < nbWlen; ++c) {
                     const float *channel = row + firstChannelColumn + valuesPerChannel * c;
                     const double re = channel[0];
                     const double im = channel[1];
                     entry.vis2[c] = re * re + im * im;
                     entry.vis2Error[c] = weightAsError(channel[2]);
                     if (do_noise != 0) {
                         float value = static_cast<float>(entry.vis2[c]);
                         float error = static_cast<float>(entry.vis2Error[c]);
                         if (z != nullptr)
                             noise::squaredVisibilityNoise(
                                 value, error, terms, z + static_cast<std::size_t>(k) * nbWlen + c);
                         else
                             noise::squaredVisibilityNoise(value, error, terms);
                         entry.vis2[c] = value;
                         entry.vis2Error[c] = error;
                     }
                 }
             });
}

// Like fillVis2 for the complex visibilities, which come from the UV table
// itself, not from the (possibly noisy) squared visibilities; z holds three
// deviates per channel.
void fillVis(const ConversionArguments &args, const UvRows &uv, double firstDate, int nbWlen,
             int first, int count, VisTableEntry *entries, const double *z) {
    fillRows(
        args, uv, firstDate, first, count, entries,
        [&](VisTableEntry &entry, const float *row, int k) {
            entry.frgContrastSnr = frgContrastSnr;
            const noise::SquaredVisibilityTerms terms =
                do_noise != 0 ? noise::squaredVisibilityTerms() : noise::SquaredVisibilityTerms{};
            for (int c = 0; c < nbWlen; ++c) {
                const float *channel = row + firstChannelColumn + valuesPerChannel * c;
                entry.vis[c] = {channel[0], channel[1]};
                entry.flag[c] = 0;
                const double error = weightAsError(channel[2]);
                entry.sigma2Vis[c] = {error, error};
                entry.visCovRI[c] = 0;
                if (do_noise != 0) {
                    float re = channel[0];
                    float im = channel[1];
                    float noiseError = static_cast<float>(error);
                    if (z != nullptr)
                        noise::visibilityNoise(re, im, noiseError, terms,
                                               z + (static_cast<std::size_t>(k) * nbWlen + c) * 3);
                    else
                        noise::visibilityNoise(re, im, noiseError, terms);
                    entry.vis[c] = {re, im};
                    entry.sigma2Vis[c] = {noiseError, noiseError};
                }
            }
        });
}

namespace {

ClosureCount countClosures(const UvRows &uv, const std::vector<TimeGroup> &groups) {
    ClosureCount count;
    count.perGroup.assign(groups.size(), 0);
    count.noTriangle.assign(groups.size(), 0);
    TripletIndex index;
    std::int64_t produced = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() < 3) continue;
        index.build(uv, groups[g].first, groups[g].last);
        int reference = 0;
        if (!index.findReference(reference)) {
            count.noTriangle[g] = 1;
            continue;
        }
        count.perGroup[g] = clampToInt(index.countIndependent(reference));
        count.total += count.perGroup[g];
        produced += index.countIndependentClosures(reference);
    }
    count.produced = clampToInt(produced);
    return count;
}

} // namespace

CompletionStatus saveFailed(const ConversionArguments &args) {
    std::fprintf(stderr, writeFailedMessage, args.oifitsPath);
    return mirvoFAILURE;
}

namespace {

// The whole table in records, saved by mirvoSaveOiFile: the reference the
// sliced conversion is compared with.
CompletionStatus convertWholeRecords(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                     const std::vector<TimeGroup> &groups,
                                     const ClosureCount &closures, const char *dateObs,
                                     DriverRecords &records) {
    Vis2 &vis2 = records.vis2;
    if (mirvoAllocateVis2(&vis2, args.nbRows, 1, nbWlen) != mirvoSUCCESS)
        return outOfMemory("the squared visibilities");
    copyText(vis2.dateObs, dateObs, 32);
    const double firstDate = uv.row(0)[dateColumn];
    fillVis2(args, uv, firstDate, nbWlen, 0, args.nbRows, vis2.table);

    Vis *vis = nullptr;
    if (nbWlen > 1) {
        vis = &records.vis;
        if (mirvoAllocateVis(vis, args.nbRows, 1, nbWlen) != mirvoSUCCESS)
            return outOfMemory("the complex visibilities");
        copyText(vis->dateObs, vis2.dateObs, 32);
        fillVis(args, uv, firstDate, nbWlen, 0, args.nbRows, vis->table);
        if (mirvoFakeZircaDiffVis(vis, &records.wave, records.errMsg) != mirvoSUCCESS)
            std::fputs(diffVisMessage, stderr);
    }

    if (closures.total > INT_MAX) return outOfMemory("the closures");
    const int nbClosures = static_cast<int>(closures.total);
    if (mirvo::informationalPrinting()) std::fprintf(stderr, tripletTotalMessage, nbClosures);

    Vis3 *vis3 = nullptr;
    if (nbClosures > 0) {
        vis3 = &records.vis3;
        if (mirvoAllocateVis3(vis3, 1, nbClosures, nbWlen) != mirvoSUCCESS)
            return outOfMemory("the closures");
        copyText(vis3->dateObs, vis2.dateObs, 32);
        TripletIndex index;
        int written = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].size() < 3) continue;
            const RowTime t = rowTime(uv, groups[g].first, firstDate);
            // A group with a duplicated baseline may have pushed the count
            // of closures written beyond the table.
            const std::int64_t end = std::min<std::int64_t>(
                static_cast<std::int64_t>(written) + closures.perGroup[g], nbClosures);
            for (std::int64_t w = std::max(written, 0); w < end; ++w) {
                Vis3TableEntry &entry = vis3->table[w];
                entry.targetId = 1;
                entry.dateObsMJD = t.mjd;
                entry.time = t.time;
                entry.expTime = args.expTime;
            }
            index.build(uv, groups[g].first, groups[g].last);
            int reference = 0;
            if (!index.findReference(reference)) {
                std::fputs(noTripletsMessage, stderr);
                continue;
            }
            fillIndependentTriplets(index, uv, nbWlen, reference, vis3, written);
        }
        if (written != nbClosures) {
            std::fprintf(stderr, closureMismatchMessage, written, nbClosures);
            return mirvoFAILURE;
        }
    }

    if (saveOiFile(args.oifitsPath, &records.array, &records.target, nullptr, vis, &vis2, vis3,
                   &records.wave, nullptr, ChannelMetres{args.effWave, args.effBand},
                   records.errMsg) != mirvoSUCCESS)
        return saveFailed(args);
    return mirvoSUCCESS;
}

CompletionStatus convert(const ConversionArguments &args) {
    DriverRecords &records = driverRecords();
    const ReleaseAll releaseAtEnd(records);
    // A source's leading values stand for its rows wherever only they are
    // read (the groups, the closures' stations, the times).
    const UvRows uv = args.source != nullptr
                          ? UvRows{args.source->leading, static_cast<std::size_t>(leadingValues)}
                          : UvRows{args.uvData, static_cast<std::size_t>(args.rowLength)};
    const int nbWlen = channelCount(args.rowLength);

    if (!readArrayDescriptionFile(args.adfPath, args.arrayName, args.arrayCenterCoordinates,
                                  records.array))
        return outOfMemory("the station list");

    char dateObs[33] = {};
    if (args.nbRows > 0) copyText(dateObs, mirvoMJD2ISODate(uv.row(0)[dateColumn]), 32);

    // Counted before any per-channel record is allocated: an empty table
    // may come with any row length, up to INT_MAX (some 700 million
    // channels), and must not cost gigabytes to refuse. Nothing between
    // here and the wavelengths prints, so the messages keep their order.
    const std::vector<TimeGroup> groups = timeGroups(uv, args.nbRows);
    const int nbTelescopes = telescopeCount(groups);
    if (nbTelescopes < 2) {
        // The line still says "exiting", but the conversion only fails: the
        // host goes on and learns of the failure from the result
        // (Conversion.EmptyTableFailsAndTheHostGoesOn).
        std::fprintf(stderr, tooFewTelescopesMessage, nbTelescopes);
        return mirvoFAILURE;
    }
    if (mirvo::informationalPrinting()) std::fprintf(stderr, telescopesMessage, nbTelescopes);

    Wavelength &wave = records.wave;
    if (mirvoAllocateWavelength(&wave, nbWlen) != mirvoSUCCESS)
        return outOfMemory("the wavelengths");
    copyText(wave.insName, args.insName, 32);
    if (args.effWave != nullptr)
        fillWavelengths(wave, args.effWave, args.effBand);
    else
        fillWavelengths(wave, args.axisIsFrequency, args.refChannel, args.refValue,
                        args.channelIncrement);

    OiTarget &target = records.target;
    if (mirvoAllocateOiTarget(&target, 1) != mirvoSUCCESS) return outOfMemory("the target");
    target.element[0].targetId = 1;
    target.element[0].raEp0 = 180 * args.raRadians / pi;
    target.element[0].decEp0 = 180 * args.decRadians / pi;
    target.element[0].equinox = args.equinox;
    copyText(target.element[0].targetName, args.targetName, 16);

    if (!isNoiseFree(args.insName)) {
        if (!initParameters(nbTelescopes)) {
            refuse(conversionEntry, "noise set-up refused");
            return mirvoFAILURE;
        }
        do_noise = 1;
    }

    // The spectrum's error, where the host gave none: the photometric
    // channels', one per telescope, each with the relative error e per
    // frame, averaged over the frames and the telescopes.
    double fluxError = 0;
    if (do_noise != 0) {
        const noise::SquaredVisibilityTerms terms = noise::squaredVisibilityTerms();
        if (!terms.photometric && terms.sqrtFrames > 0)
            fluxError = std::sqrt(0.5 * terms.twoE2) / terms.sqrtFrames / std::sqrt(terms.nTel);
    }
    const FluxNoise spectrumError(fluxError);

    // Independent closures per group of three rows or more.
    const ClosureCount closures = countClosures(uv, groups);
    if (sliceRowsSetting() == 0 && args.source == nullptr)
        return convertWholeRecords(args, uv, nbWlen, groups, closures, dateObs, records);
    return convertInSlices(args, uv, nbWlen, groups, closures, dateObs, records);
}

} // namespace
} // namespace mirvo

namespace mirvo {
namespace {

// Every argument but the table is passed by reference and must be there;
// arguments count from 1, the table's.
bool argumentsPresent(const char *entry, std::initializer_list<const void *> byReference) {
    int position = 2;
    for (const void *argument : byReference) {
        if (argument == nullptr) {
            const std::string reason = "argument " + std::to_string(position) + " missing";
            refuse(entry, reason.c_str());
            return false;
        }
        ++position;
    }
    return true;
}

// Checked before anything is read or written: the table must hold the rows
// it claims, each with the seven leading values and one channel.
bool tableSound(const char *entry, const float *uvData, int rowLength, int nbRows) {
    std::string reason;
    if (nbRows < 0)
        reason = "negative row count " + std::to_string(nbRows);
    else if (rowLength < minimumRowLength)
        reason = "row length " + std::to_string(rowLength) +
                 " cannot hold the 7 leading values and one channel";
    else if (uvData == nullptr && nbRows > 0)
        reason = "no UV table for " + std::to_string(nbRows) + " rows";
    if (reason.empty()) return true;
    refuse(entry, reason.c_str());
    return false;
}

// Every channel's wavelength a positive number, its bandwidth a finite one
// (a frequency axis gives negative bandwidths).
bool channelsSound(const char *entry, const float *effWave, const float *effBand, int nbWlen) {
    for (int c = 0; c < nbWlen; ++c) {
        char reason[160] = {};
        if (!(std::isfinite(effWave[c]) && effWave[c] > 0))
            std::snprintf(reason, sizeof reason,
                          "channel %d: EFF_WAVE %g m is not a positive wavelength", c + 1,
                          static_cast<double>(effWave[c]));
        else if (!std::isfinite(effBand[c]))
            std::snprintf(reason, sizeof reason, "channel %d: EFF_BAND is not a number", c + 1);
        if (reason[0] != 0) {
            refuse(entry, reason);
            return false;
        }
    }
    return true;
}

int convertGuarded(const ConversionArguments &args) {
    try {
        return convert(args);
    } catch (const std::bad_alloc &) {
        // Every record has been released on the way out.
        return outOfMemory("working storage");
    }
}

} // namespace
} // namespace mirvo

extern "C" MIRVO_API int do_conversion_uvt_oifits_(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const char *insName, const int *axisIsFrequency,
    const double *refChannel, const double *refValue, const double *channelIncrement,
    const float *expTime, const char *adfPath, const char *oifitsPath) {
    using namespace mirvo;
    if (!argumentsPresent(conversionEntry,
                          {rowLength, nbRows, arrayName, arrayCenterCoordinates, raRadians,
                           decRadians, equinox, targetName, insName, axisIsFrequency, refChannel,
                           refValue, channelIncrement, expTime, adfPath, oifitsPath}) ||
        !tableSound(conversionEntry, uvData, *rowLength, *nbRows))
        return mirvoFAILURE;
    const ConversionArguments args{uvData,
                                   *rowLength,
                                   *nbRows,
                                   arrayName,
                                   arrayCenterCoordinates,
                                   *raRadians,
                                   *decRadians,
                                   *equinox,
                                   targetName,
                                   insName,
                                   *axisIsFrequency != 0,
                                   *refChannel,
                                   *refValue,
                                   *channelIncrement,
                                   *expTime,
                                   adfPath,
                                   oifitsPath};
    return convertGuarded(args);
}

extern "C" MIRVO_API int mirvoConvertUvTableChannels(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const char *insName, const float *effWave,
    const float *effBand, const float *expTime, const char *adfPath, const char *oifitsPath) {
    using namespace mirvo;
    constexpr const char *entry = "mirvoConvertUvTableChannels";
    if (!argumentsPresent(entry, {rowLength, nbRows, arrayName, arrayCenterCoordinates, raRadians,
                                  decRadians, equinox, targetName, insName, effWave, effBand,
                                  expTime, adfPath, oifitsPath}) ||
        !tableSound(entry, uvData, *rowLength, *nbRows) ||
        !channelsSound(entry, effWave, effBand, channelCount(*rowLength)))
        return mirvoFAILURE;
    ConversionArguments args{uvData,     *rowLength,  *nbRows,  arrayName,  arrayCenterCoordinates,
                             *raRadians, *decRadians, *equinox, targetName, insName,
                             false,      1.0,         0.0,      0.0,        *expTime,
                             adfPath,    oifitsPath};
    args.effWave = effWave;
    args.effBand = effBand;
    return convertGuarded(args);
}

extern "C" MIRVO_API int mirvoConvertRowSource(const mirvo::ConversionArguments *args) {
    using namespace mirvo;
    constexpr const char *entry = "mirvoConvertRowSource";
    if (args == nullptr || args->source == nullptr || args->source->fill == nullptr) {
        refuse(entry, "no row source");
        return mirvoFAILURE;
    }
    ConversionArguments given = *args;
    given.uvData = nullptr;
    if (!tableSound(entry, args->source->leading, given.rowLength, given.nbRows) ||
        (given.effWave != nullptr &&
         !channelsSound(entry, given.effWave, given.effBand, channelCount(given.rowLength))))
        return mirvoFAILURE;
    return convertGuarded(given);
}

extern "C" MIRVO_API int
telvoruvtabletooifitsfile_(const float *uvData, const int *rowLength, const int *nbRows,
                           const char *arrayName, const double *arrayCenterCoordinates,
                           const double *raRadians, const double *decRadians, const float *equinox,
                           const char *targetName, const void *, const void *, const void *,
                           const void *, const float *refWavelength, const float *wavelengthStep,
                           const double *refChannel, const char *adfPath, const char *oifitsPath) {
    if (refWavelength == nullptr || wavelengthStep == nullptr) {
        mirvo::refuse("telvoruvtabletooifitsfile_", "wavelength argument missing");
        return mirvoFAILURE;
    }
    const double refValue = *refWavelength;
    const double channelIncrement = *wavelengthStep;
    const int wavelengthAxis = 0;
    const float noExposure = 0.0f;
    return do_conversion_uvt_oifits_(
        uvData, rowLength, nbRows, arrayName, arrayCenterCoordinates, raRadians, decRadians,
        equinox, targetName, mirvo::noiseFreeInstrument, &wavelengthAxis, refChannel, &refValue,
        &channelIncrement, &noExposure, adfPath, oifitsPath);
}
