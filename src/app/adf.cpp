/*
 * Cuts the bytes of an array description into pieces with the conversion's own reader and turns
 * each piece into a Station, numbered from 1 in reading order.
 */
#include "app/adf.h"

#include "app/text.h"
#include "conversion/adf_format.h"

namespace mirvo::app {

std::vector<Station> parseArrayDescription(std::string_view bytes) {
    std::vector<Station> stations;
    int line = 1;
    adf::PieceReader<adf::BytesSource> reader(adf::BytesSource{bytes});
    for (std::size_t n; (n = reader.next()) > 0;) {
        const adf::StationFields fields = adf::stationFields(reader.data(), n);
        Station station;
        station.index = static_cast<int>(stations.size()) + 1;
        station.line = line;
        // A NUL byte ends the name the file gets.
        const std::string_view name = fields.name.substr(0, fields.name.find('\0'));
        station.name = trim(name);
        station.xyz = fields.xyz;
        station.coordinatesRead = fields.coordinatesRead;
        stations.push_back(station);
        // Only a piece ending in a line feed closes a line, so the parts of an over-long line
        // share one line number while their indexes go on rising.
        if (reader.piece().back() == '\n') ++line;
    }
    return stations;
}

} // namespace mirvo::app
