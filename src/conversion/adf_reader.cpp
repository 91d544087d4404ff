// The Array Description File reader: the station list of a conversion.

#include "conversion/adf_reader.h"
#include "conversion/adf_format.h"
#include "conversion/messages.h"
#include "conversion/text_fields.h"
#include "mirvo/records.h"
#include "print/printing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mirvo {
namespace {

constexpr const char *geocentricFrame = "GEOCENTRIC";

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class Outcome { ok, outOfMemory };

void warnUnreadableAdf(const char *adfPath, int error) {
    std::fprintf(stderr, adfWarningMessage, adfPath);
    std::fprintf(stderr, "%s: %s\n", adfErrorPrefix, std::strerror(error));
}

// One station per piece of the file (adf_format.h). A missing or unreadable
// file is warned about and leaves the array not allocated.
Outcome readArrayDescription(const char *adfPath, const char *arrayName, const double *centre,
                             OiArray &array) {
    File file(std::fopen(adfPath, "r"));
    if (!file) {
        warnUnreadableAdf(adfPath, errno);
        return Outcome::ok;
    }
    if (mirvo::informationalPrinting()) std::fprintf(stderr, openingAdfMessage, adfPath);
    adf::PieceReader<adf::FileSource> reader(adf::FileSource{file.get()});
    std::int64_t nbPieces = 0;
    while (reader.next() > 0)
        if (++nbPieces > INT_MAX) return Outcome::outOfMemory;
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        warnUnreadableAdf(adfPath, errno);
        return Outcome::ok;
    }
    const int nbStations = static_cast<int>(nbPieces);
    if (mirvoAllocateOiArray(&array, nbStations) != mirvoSUCCESS) return Outcome::outOfMemory;
    copyText(array.arrayName, arrayName, 16);
    copyText(array.coordinateFrame, geocentricFrame, sizeof array.coordinateFrame);
    std::copy(centre, centre + 3, array.arrayCenterCoordinates);
    // Should the file shrink between the passes, the stations not read stay
    // zero; should it grow, the extra pieces are ignored.
    for (int s = 0; s < nbStations; ++s) {
        OiArrayElement &station = array.element[s];
        station.stationIndex = s + 1;
        const std::size_t n = reader.next();
        if (n == 0) continue;
        const adf::StationFields fields = adf::stationFields(reader.data(), n);
        std::memcpy(station.stationName, fields.name.data(), fields.name.size());
        std::copy(fields.xyz.begin(), fields.xyz.end(), station.staXYZ);
    }
    return Outcome::ok;
}

} // namespace

bool readArrayDescriptionFile(const char *adfPath, const char *arrayName, const double *centre,
                              OiArray &array) {
    return readArrayDescription(adfPath, arrayName, centre, array) == Outcome::ok;
}

} // namespace mirvo
