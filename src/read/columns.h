// The reader's column layouts: each OIFITS table as a list of the schema's
// columns, each with where its values go in the reader's structs.
#ifndef MIRVO_READ_COLUMNS_H
#define MIRVO_READ_COLUMNS_H

#include "oifits/schema.h"
#include "read/oifits_read.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::oifits::reading {

// Column layouts. Each OIFITS table is a list of the schema's columns, each
// with where its values go; what a cell holds, how many values a row has and
// whether the table must have the column come from the schema.

enum class Kind { Int, Double, Flag, Text };
enum class Count { One, Three, Channels, ChannelMatrix, Stations };

// The standard makes these columns of a target mandatory, but files from
// other writers lack them often enough that a file without them is read,
// their values NaN.
enum class Lenient { no, yes };

// A column that version 2 adds is read when present, as version 1 files
// lack it.
constexpr bool requiredColumn(const schema::Column &spec, Lenient lenient) {
    return spec.need == schema::Need::mandatory && inVersion(spec.versions, 1) &&
           lenient == Lenient::no;
}

// Per channel ("?D"), per station of a baseline or triangle (an integer
// array, STA_INDEX), or a fixed count ("3D").
constexpr Count countOf(const schema::Column &spec) {
    if (spec.channelMatrix()) return Count::ChannelMatrix;
    if (spec.perChannel()) return Count::Channels;
    if (spec.repeat() == 1) return Count::One;
    return spec.type() == 'I' ? Count::Stations : Count::Three;
}

template <class T> struct Column {
    const char *name;
    Kind kind;
    Count count;
    bool required;
    std::vector<double> T::*doubles = nullptr;
    std::vector<int> T::*ints = nullptr;
    std::vector<std::uint8_t> T::*flags = nullptr;
};

template <class T>
constexpr Column<T> doubles(const schema::Column &spec, std::vector<double> T::*member,
                            Lenient lenient = Lenient::no) {
    return {spec.name, Kind::Double, countOf(spec), requiredColumn(spec, lenient),
            member,    nullptr,      nullptr};
}
template <class T>
constexpr Column<T> ints(const schema::Column &spec, std::vector<int> T::*member) {
    return {spec.name, Kind::Int, countOf(spec), requiredColumn(spec, Lenient::no),
            nullptr,   member,    nullptr};
}
template <class T>
constexpr Column<T> flags(const schema::Column &spec, std::vector<std::uint8_t> T::*member) {
    return {spec.name, Kind::Flag, countOf(spec), requiredColumn(spec, Lenient::no),
            nullptr,   nullptr,    member};
}

// A column the table must have, though version 1 does not know it (the
// columns of the version 2 tables).
template <class T> constexpr Column<T> required(Column<T> column) {
    column.required = true;
    return column;
}

// The columns every data table starts with.
#define MIRVO_DATA_TABLE_HEAD(T)                                                                   \
    ints<T>(schema::data::targetId, &T::targetId), doubles<T>(schema::data::time, &T::time),       \
        doubles<T>(schema::data::mjd, &T::mjd), doubles<T>(schema::data::intTime, &T::intTime)
#define MIRVO_DATA_TABLE_TAIL(T, stations)                                                         \
    ints<T>(stations, &T::staIndex), flags<T>(schema::data::flag, &T::flag)

constexpr Column<Vis> visColumns[] = {
    MIRVO_DATA_TABLE_HEAD(Vis),
    doubles<Vis>(schema::vis::visAmp, &Vis::visAmp),
    doubles<Vis>(schema::vis::visAmpErr, &Vis::visAmpErr),
    doubles<Vis>(schema::vis::visPhi, &Vis::visPhi),
    doubles<Vis>(schema::vis::visPhiErr, &Vis::visPhiErr),
    doubles<Vis>(schema::vis::rVis, &Vis::rVis),
    doubles<Vis>(schema::vis::rVisErr, &Vis::rVisErr),
    doubles<Vis>(schema::vis::iVis, &Vis::iVis),
    doubles<Vis>(schema::vis::iVisErr, &Vis::iVisErr),
    flags<Vis>(schema::vis::visRefMap, &Vis::visRefMap),
    ints<Vis>(schema::corrindx::visAmp, &Vis::corrVisAmp),
    ints<Vis>(schema::corrindx::visPhi, &Vis::corrVisPhi),
    ints<Vis>(schema::corrindx::rVis, &Vis::corrRVis),
    ints<Vis>(schema::corrindx::iVis, &Vis::corrIVis),
    doubles<Vis>(schema::data::u, &Vis::u),
    doubles<Vis>(schema::data::v, &Vis::v),
    MIRVO_DATA_TABLE_TAIL(Vis, schema::data::staIndex),
};
constexpr Column<Vis2> vis2Columns[] = {
    MIRVO_DATA_TABLE_HEAD(Vis2),
    doubles<Vis2>(schema::vis2::vis2Data, &Vis2::vis2Data),
    doubles<Vis2>(schema::vis2::vis2Err, &Vis2::vis2Err),
    ints<Vis2>(schema::corrindx::vis2Data, &Vis2::corrVis2Data),
    doubles<Vis2>(schema::data::u, &Vis2::u),
    doubles<Vis2>(schema::data::v, &Vis2::v),
    MIRVO_DATA_TABLE_TAIL(Vis2, schema::data::staIndex),
};
constexpr Column<T3> t3Columns[] = {
    MIRVO_DATA_TABLE_HEAD(T3),
    doubles<T3>(schema::t3::t3Amp, &T3::t3Amp),
    doubles<T3>(schema::t3::t3AmpErr, &T3::t3AmpErr),
    doubles<T3>(schema::t3::t3Phi, &T3::t3Phi),
    doubles<T3>(schema::t3::t3PhiErr, &T3::t3PhiErr),
    doubles<T3>(schema::t3::u1, &T3::u1),
    doubles<T3>(schema::t3::v1, &T3::v1),
    doubles<T3>(schema::t3::u2, &T3::u2),
    doubles<T3>(schema::t3::v2, &T3::v2),
    ints<T3>(schema::corrindx::t3Amp, &T3::corrT3Amp),
    ints<T3>(schema::corrindx::t3Phi, &T3::corrT3Phi),
    MIRVO_DATA_TABLE_TAIL(T3, schema::t3::staIndex),
};
// OI_FLUX has no TIME; its flux column is FLUXDATA or FLUX (readFlux
// takes whichever the table has).
constexpr Column<Flux> fluxColumns[] = {
    ints<Flux>(schema::data::targetId, &Flux::targetId),
    doubles<Flux>(schema::data::mjd, &Flux::mjd),
    doubles<Flux>(schema::data::intTime, &Flux::intTime),
    required(doubles<Flux>(schema::flux::fluxErr, &Flux::fluxErr)),
    ints<Flux>(schema::corrindx::fluxData, &Flux::corrFluxData),
    ints<Flux>(schema::flux::staIndex, &Flux::staIndex),
    flags<Flux>(schema::data::flag, &Flux::flag),
};
constexpr Column<Flux> fluxDataColumn[] = {doubles<Flux>(schema::flux::fluxData, &Flux::fluxData)};
constexpr Column<Flux> fluxOtherColumn[] = {
    doubles<Flux>(schema::flux::fluxOther, &Flux::fluxData)};

struct CorrColumns {
    std::vector<int> iIndx, jIndx;
    std::vector<double> corr;
};
constexpr Column<CorrColumns> corrColumns[] = {
    required(ints<CorrColumns>(schema::corr::iIndx, &CorrColumns::iIndx)),
    required(ints<CorrColumns>(schema::corr::jIndx, &CorrColumns::jIndx)),
    required(doubles<CorrColumns>(schema::corr::corr, &CorrColumns::corr)),
};
#undef MIRVO_DATA_TABLE_HEAD
#undef MIRVO_DATA_TABLE_TAIL

// The small tables are read column by column into these working forms and
// then turned into their structs. A column the two versions give different
// units is read once, by name.
struct TargetColumns {
    std::vector<int> id;
    std::vector<double> ra, dec, equinox, raErr, decErr, sysVel, pmRa, pmDec, pmRaErr, pmDecErr,
        parallax, parallaxErr;
};
constexpr Lenient lenient = Lenient::yes;
constexpr Column<TargetColumns> targetColumns[] = {
    ints<TargetColumns>(schema::target::targetId, &TargetColumns::id),
    doubles<TargetColumns>(schema::target::raEp0, &TargetColumns::ra),
    doubles<TargetColumns>(schema::target::decEp0, &TargetColumns::dec),
    doubles<TargetColumns>(schema::target::equinox1, &TargetColumns::equinox),
    doubles<TargetColumns>(schema::target::raErr, &TargetColumns::raErr, lenient),
    doubles<TargetColumns>(schema::target::decErr, &TargetColumns::decErr, lenient),
    doubles<TargetColumns>(schema::target::sysVel, &TargetColumns::sysVel, lenient),
    doubles<TargetColumns>(schema::target::pmRa1, &TargetColumns::pmRa, lenient),
    doubles<TargetColumns>(schema::target::pmDec1, &TargetColumns::pmDec, lenient),
    doubles<TargetColumns>(schema::target::pmRaErr1, &TargetColumns::pmRaErr, lenient),
    doubles<TargetColumns>(schema::target::pmDecErr1, &TargetColumns::pmDecErr, lenient),
    doubles<TargetColumns>(schema::target::parallax, &TargetColumns::parallax, lenient),
    doubles<TargetColumns>(schema::target::paraErr, &TargetColumns::parallaxErr, lenient),
};
template <class Record> struct Texts {
    const char *column;
    std::string Record::*member;
    bool required;
};
template <class Record>
constexpr Texts<Record> texts(const schema::Column &spec, std::string Record::*member,
                              Lenient lenient = Lenient::no) {
    return {spec.name, member, requiredColumn(spec, lenient)};
}
constexpr Texts<Target> targetTexts[] = {
    texts(schema::target::name, &Target::name),
    texts(schema::target::velTyp, &Target::velType, lenient),
    texts(schema::target::velDef, &Target::velDef, lenient),
    texts(schema::target::specTyp, &Target::spectralType, lenient),
    texts(schema::target::category, &Target::category),
};

struct ArrayColumns {
    std::vector<int> index;
    std::vector<double> diameter, xyz, fov;
};
constexpr Column<ArrayColumns> arrayColumns[] = {
    ints<ArrayColumns>(schema::array::staIndex, &ArrayColumns::index),
    doubles<ArrayColumns>(schema::array::diameter, &ArrayColumns::diameter),
    doubles<ArrayColumns>(schema::array::staXyz, &ArrayColumns::xyz),
    doubles<ArrayColumns>(schema::array::fov, &ArrayColumns::fov),
};
constexpr Texts<Station> stationTexts[] = {
    texts(schema::array::telName, &Station::telescope),
    texts(schema::array::staName, &Station::name),
    texts(schema::array::fovType, &Station::fovType),
};

struct WavelengthColumns {
    std::vector<double> effWave, effBand;
};
constexpr Column<WavelengthColumns> wavelengthColumns[] = {
    doubles<WavelengthColumns>(schema::wavelength::effWave, &WavelengthColumns::effWave),
    doubles<WavelengthColumns>(schema::wavelength::effBand, &WavelengthColumns::effBand),
};

} // namespace mirvo::oifits::reading

#endif
