// A whole conversion from arbitrary bytes. The bytes choose the entry, the
// row length, the rows (float values with NaN, infinities, huge station
// numbers, duplicated baselines, every shape of time group), the Array
// Description File, the noise model's set-up and whether a file already
// stands at the output path. Every run checks what a host relies on:
//   - the result is mirvoSUCCESS or mirvoFAILURE;
//   - refused arguments and empty tables fail;
//   - on success the path holds a FITS file, on failure whatever was there
//     before (or nothing) and no temporary file is left behind;
//   - a table that cannot fail (no noise, no closures, station numbers that
//     fit their column) is written;
//   - the exported triplet functions write no closure past the table they
//     are given and never write fewer closures than they counted.

#include "fuzz_support.h"

#include "conversion/uv_rows.h"

#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "mirvo/records.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using mirvo::fuzz::require;

constexpr int maxRows = 64;
constexpr int maxChannels = 9;
const char previousContents[] = "previous contents of the output path\n";
const char fourStations[] = "S1  0.0 0.0 0.0\nS2  40.0 0.0 0.0\nS3  0.0 60.0 0.0\n"
                            "S4  -30.0 -20.0 5.0\n";

struct Workspace {
    std::string dir;
    std::string out;
    mirvo::fuzz::MemoryFile fixedAdf;
    mirvo::fuzz::MemoryFile fuzzedAdf;
    mirvo::fuzz::MemoryFile emptyAdf;
};

Workspace &workspace() {
    static Workspace *w = [] {
        auto *ws = new Workspace;
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/mirvo-fuzz-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        ws->dir = pattern;
        ws->out = ws->dir + "/out.fits";
        ws->fixedAdf.write(reinterpret_cast<const std::uint8_t *>(fourStations),
                           sizeof fourStations - 1);
        std::atexit([] {
            ::unlink(workspace().out.c_str());
            ::rmdir(workspace().dir.c_str());
        });
        return ws;
    }();
    return *w;
}

float special(std::uint8_t k) {
    const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           2147483648.0f,
                           -2147483904.0f,
                           3.0e9f,
                           32767.0f,
                           32768.0f,
                           -32769.0f,
                           65536.0f,
                           1.0e30f,
                           55000.0f,
                           86400.0f,
                           -1.0e9f,
                           1.0e9f,
                           0.5f,
                           2.9999998f};
    return table[k % (sizeof table / sizeof table[0])];
}

// Mostly small values, sometimes the awkward ones, sometimes raw bits.
float value(FuzzedDataProvider &in) {
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector < 128) return static_cast<float>(static_cast<int>(selector) - 64) / 8.0f;
    if (selector < 224) return special(selector);
    const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float station(FuzzedDataProvider &in) {
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector < 224) return static_cast<float>(1 + selector % 6);
    return value(in);
}

int rowLengthFrom(FuzzedDataProvider &in) {
    const std::uint8_t b = in.ConsumeIntegral<std::uint8_t>();
    if (b < 248) return 10 + 3 * (b % maxChannels) + (b / maxChannels) % 3;
    const int awkward[] = {INT_MIN, -13, -1, 0, 7, 9, INT_MAX, INT_MAX - 2};
    return awkward[b - 248];
}

bool readFile(const std::string &path, std::string &contents) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    contents = s.str();
    return true;
}

// Names in the output folder other than the output itself.
int strayEntries(const std::string &dir) {
    int n = 0;
    DIR *d = ::opendir(dir.c_str());
    require(d != nullptr, "opendir");
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "out.fits") ++n;
    }
    ::closedir(d);
    return n;
}

// The noise parameters a run may change, restored before the next one.
struct NoiseDefaults {
    float lambda = __noise_common_MOD_lambda;
    float seeing = __noise_common_MOD_seeing;
    float objectmag = __noise_common_MOD_objectmag;
    float dit = __noise_common_MOD_dit;
    float spectralresolution = __noise_common_MOD_spectralresolution;
    int randomizeoutput = __noise_common_MOD_randomizeoutput;
    void restore() const {
        __noise_common_MOD_lambda = lambda;
        __noise_common_MOD_seeing = seeing;
        __noise_common_MOD_objectmag = objectmag;
        __noise_common_MOD_dit = dit;
        __noise_common_MOD_spectralresolution = spectralresolution;
        __noise_common_MOD_randomizeoutput = randomizeoutput;
    }
};

void triplets(const std::vector<float> &table, int rowLength, int nbRows) {
    if (nbRows < 3) return;
    const int nbWlen = mirvo::channelCount(rowLength);
    const int last = nbRows - 1;
    // Two sentinels: any int may be a reference station.
    int low = INT_MIN, high = INT_MAX;
    const int triangles = uvtFindTriplets(table.data(), rowLength, 0, last, &low);
    require(uvtFindTriplets(table.data(), rowLength, 0, last, &high) == triangles, "same count");
    const int independent = uvtFindIndependentTriplets(table.data(), rowLength, 0, last);
    require(triangles >= 0 && independent >= 0 && independent <= triangles, "triangle counts");
    if (triangles > 0)
        require(low == high, "reference station written");
    else
        require(low == INT_MIN && high == INT_MAX, "no reference without a triangle");
    if (independent == 0) return;
    Vis3 vis3{};
    require(mirvoAllocateVis3(&vis3, 1, independent, nbWlen) == mirvoSUCCESS, "vis3");
    int written = 0;
    uvtFillIndependentTriplets(table.data(), rowLength, 0, last, &vis3, &written);
    require(written >= independent, "fewer closures written than counted");
    mirvoReleaseVis3(&vis3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const NoiseDefaults defaults;
    Workspace &ws = workspace();
    FuzzedDataProvider in(data, size);

    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    const bool noise = flags & 1;
    const bool frequencyAxis = flags & 2;
    const bool existing = flags & 4;
    const bool hostEntry = flags & 8;
    const int adfChoice = (flags >> 4) & 3;
    const bool tripletCalls = flags & 64;

    const int rowLength = rowLengthFrom(in);
    const bool usableLength = rowLength >= 10;
    // Huge row lengths come without rows: the table would not fit.
    const bool buildRows = usableLength && rowLength <= 9 + 3 * maxChannels;
    const int nbWlen = usableLength ? (rowLength - 7) / 3 : 0;

    defaults.restore();
    do_noise = 0;
    if (noise) {
        const std::uint8_t n = in.ConsumeIntegral<std::uint8_t>();
        const float lambdas[] = {2.2f, 1.65f, 0.55f, 1000.0f, 10.0f};
        __noise_common_MOD_lambda = lambdas[n % 5];
        __noise_common_MOD_randomizeoutput = (n >> 3) & 1;
        if (n & 0x10) __noise_common_MOD_seeing = value(in);
        if (n & 0x20) __noise_common_MOD_objectmag = value(in);
        if (n & 0x40) __noise_common_MOD_dit = value(in);
        if (n & 0x80) __noise_common_MOD_spectralresolution = value(in);
    }

    std::string adfPath;
    switch (adfChoice) {
    case 0:
        adfPath = ws.fixedAdf.path();
        break;
    case 1:
        adfPath = ws.dir + "/no-such-array.txt";
        break;
    case 2: {
        const std::string text = in.ConsumeRandomLengthString(600);
        ws.fuzzedAdf.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        adfPath = ws.fuzzedAdf.path();
        break;
    }
    default:
        adfPath = ws.emptyAdf.path();
        break;
    }

    // Rows: a flag byte per row continues the current time group or starts
    // a new one, then the values.
    std::vector<float> table;
    int nbRows = 0;
    bool stationsFit = true;
    float date = 55000.0f, time = 100.0f;
    if (buildRows) {
        while (nbRows < maxRows && in.remaining_bytes() > 0) {
            const std::uint8_t shape = in.ConsumeIntegral<std::uint8_t>();
            if (nbRows == 0 || (shape & 3) == 0) {
                // A new group: usually the next second, sometimes any date.
                if (shape & 4) date = value(in);
                time = (shape & 8) ? value(in) : time + 1.0f;
            }
            const std::size_t start = table.size();
            table.resize(start + static_cast<std::size_t>(rowLength), 0.0f);
            float *row = table.data() + start;
            row[0] = value(in);
            row[1] = value(in);
            row[2] = (shape & 16) ? value(in) : 0.0f;
            row[3] = date;
            row[4] = time;
            row[5] = station(in);
            row[6] = station(in);
            for (int k = 7; k < rowLength; ++k)
                row[k] = value(in);
            for (int k = 5; k <= 6; ++k) {
                const int s = mirvo::stationNumber(row[k]);
                if (s < -32768 || s > 32767) stationsFit = false;
            }
            ++nbRows;
        }
    }
    // Now and then a row count that the table does not back: only counts
    // that are refused before anything is read.
    const std::uint8_t countChoice = in.ConsumeIntegral<std::uint8_t>();
    int claimedRows = nbRows;
    if (countChoice == 255) claimedRows = INT_MIN;
    if (countChoice == 254) claimedRows = -1;
    if (countChoice == 253) claimedRows = 0;

    if (existing) {
        std::ofstream(ws.out, std::ios::binary) << previousContents;
    } else {
        ::unlink(ws.out.c_str());
    }

    const char *arrayName = "FUZZARRAY";
    const double centre[3] = {1942014.1, -5455311.9, -2688952.5};
    const double ra = 1.2, dec = -0.6;
    const float equinox = 2000.0f;
    const char *targetName = "FUZZTARGET";
    const char *insName = noise ? "FUZZINSTRUMENT" : "NONE";
    const int axis = frequencyAxis ? 1 : 0;
    const double refChannel = 1.0;
    const double refValue = frequencyAxis ? 1.36e14 : 2.2;
    const double increment = frequencyAxis ? -1.0e11 : 0.01;
    const float expTime = 1.5f;
    const float refWavelength = 2.2f, wavelengthStep = 0.01f;
    const float *uv = table.empty() ? nullptr : table.data();

    int status;
    if (hostEntry) {
        status = telvoruvtabletooifitsfile_(uv, &rowLength, &claimedRows, arrayName, centre, &ra,
                                            &dec, &equinox, targetName, nullptr, nullptr, nullptr,
                                            nullptr, &refWavelength, &wavelengthStep, &refChannel,
                                            adfPath.c_str(), ws.out.c_str());
    } else {
        status =
            do_conversion_uvt_oifits_(uv, &rowLength, &claimedRows, arrayName, centre, &ra, &dec,
                                      &equinox, targetName, insName, &axis, &refChannel, &refValue,
                                      &increment, &expTime, adfPath.c_str(), ws.out.c_str());
    }
    require(status == mirvoSUCCESS || status == mirvoFAILURE, "result code");
    if (!usableLength || claimedRows <= 0) require(status == mirvoFAILURE, "refusal reported");

    std::string contents;
    const bool present = readFile(ws.out, contents);
    if (status == mirvoSUCCESS) {
        require(present, "success without a file");
        require(contents.compare(0, 9, "SIMPLE  =") == 0, "file is not FITS");
        require(contents.size() % 2880 == 0, "FITS file of partial blocks");
    } else if (existing) {
        require(present && contents == previousContents, "failure touched the existing file");
    } else {
        require(!present, "failure left a file");
    }
    require(strayEntries(ws.dir) == 0, "temporary file left behind");

    // What cannot fail: no noise, station numbers that fit the 16-bit
    // column, and no time group of three rows or more (no closures).
    if (usableLength && claimedRows > 0 && stationsFit && (!noise || hostEntry) &&
        nbWlen <= maxChannels) {
        bool closures = false;
        for (int r = 0, first = 0; r <= nbRows; ++r) {
            const bool ends = r == nbRows ||
                              table[static_cast<std::size_t>(r) * rowLength + 3] !=
                                  table[static_cast<std::size_t>(first) * rowLength + 3] ||
                              table[static_cast<std::size_t>(r) * rowLength + 4] !=
                                  table[static_cast<std::size_t>(first) * rowLength + 4];
            if (!ends) continue;
            if (r - first >= 3) closures = true;
            first = r;
        }
        if (!closures) require(status == mirvoSUCCESS, "a table that cannot fail failed");
    }

    if (tripletCalls && buildRows) triplets(table, rowLength, nbRows);
    do_noise = 0;
    return 0;
}
