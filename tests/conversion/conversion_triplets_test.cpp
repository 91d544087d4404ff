// Closure triplets: the triangles of a time group, the independent ones and
// the closure products, checked against hand-worked cases and against a
// plain walk over all row triples.

#include "support/conversion_support.h"

#include "mirvo/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

using convtest::UvRow;
using convtest::UvTable;
using cd = std::complex<double>;

// Station numbers become ints by truncation; NaN gives 0 and values beyond
// the int range saturate (the library's documented conversion).
int toStation(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return INT_MAX;
    if (x < -2147483648.0f) return INT_MIN;
    return static_cast<int>(x);
}

// ---- The plain triple walk, written straight from the rules ----

struct RefRow {
    int a, b;     // truncated station numbers
    float fa, fb; // as stored
};

std::vector<RefRow> refRows(UvTable &t, int first, int last) {
    std::vector<RefRow> rows;
    for (int r = first; r <= last; ++r) {
        const float *row = t.row(r);
        rows.push_back({toStation(row[5]), toStation(row[6]), row[5], row[6]});
    }
    return rows;
}

// 0 when rows i and j share no station, else the number of the first test
// that holds, with the two left-over stations.
int refPairCase(const RefRow &i, const RefRow &j, int &l1, int &l2) {
    if (i.a == j.a) {
        l1 = i.b;
        l2 = j.b;
        return 1;
    }
    if (i.a == j.b) {
        l1 = i.b;
        l2 = j.a;
        return 2;
    }
    if (i.b == j.a) {
        l1 = i.a;
        l2 = j.b;
        return 3;
    }
    if (i.b == j.b) {
        l1 = i.a;
        l2 = j.a;
        return 4;
    }
    return 0;
}

bool refCloses(const RefRow &k, int l1, int l2) {
    const float x = static_cast<float>(l1), y = static_cast<float>(l2);
    return (k.fa == x && k.fb == y) || (k.fa == y && k.fb == x);
}

long long refCountTriangles(const std::vector<RefRow> &rows, int *reference) {
    long long count = 0;
    const int n = static_cast<int>(rows.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k) {
                int l1, l2;
                if (refPairCase(rows[i], rows[j], l1, l2) && refCloses(rows[k], l1, l2)) {
                    if (count == 0) *reference = rows[i].a;
                    ++count;
                }
            }
    return count;
}

struct RefClosure {
    int i, j, k; // rows, relative to the group
    int pairCase;
    std::array<int, 3> stations;
};

// Qualifying pairs in order, and every closing row of each.
std::vector<RefClosure> refClosures(const std::vector<RefRow> &rows, int *independent) {
    std::vector<RefClosure> closures;
    *independent = 0;
    int reference = 0;
    if (refCountTriangles(rows, &reference) == 0) return closures;
    const int n = static_cast<int>(rows.size());
    for (int i = 0; i < n; ++i) {
        if (rows[i].a != reference && rows[i].b != reference) continue;
        for (int j = i + 1; j < n; ++j) {
            int l1, l2;
            const int pairCase = refPairCase(rows[i], rows[j], l1, l2);
            if (!pairCase) continue;
            bool closed = false;
            for (int k = j + 1; k < n; ++k) {
                if (!refCloses(rows[k], l1, l2)) continue;
                closed = true;
                closures.push_back({i, j, k, pairCase, {rows[i].a, rows[i].b, l2}});
            }
            if (closed) ++*independent;
        }
    }
    return closures;
}

// Expected closure of rows (i, j, k): baseline 2 is row j in pair cases 3
// and 4, else row k; a row is reversed when its first station is the end of
// its baseline.
struct Expected {
    std::array<int, 3> stations;
    double u1, v1, u2, v2;
    std::vector<double> amp, phi, ampErr, phiErr;
    std::vector<int> flag;
};

Expected expectedClosure(UvTable &t, int first, const RefClosure &c) {
    const float *ri = t.row(first + c.i);
    const float *rj = t.row(first + c.j);
    const float *rk = t.row(first + c.k);
    const bool jSecond = c.pairCase >= 3;
    const float *second = jSecond ? rj : rk;
    const float *third = jSecond ? rk : rj;
    const auto first1 = [&](const float *row, int station) {
        return row == rj ? toStation(row[5]) == station : row[5] == static_cast<float>(station);
    };
    const bool rev2 = first1(second, c.stations[2]);
    const bool rev3 = first1(third, c.stations[0]);
    Expected e;
    e.stations = c.stations;
    e.u1 = ri[0];
    e.v1 = ri[1];
    e.u2 = rev2 ? -double(second[0]) : double(second[0]);
    e.v2 = rev2 ? -double(second[1]) : double(second[1]);
    for (int ch = 0; ch < t.nbWlen; ++ch) {
        const auto visOf = [&](const float *row, bool rev) {
            const cd v(row[7 + 3 * ch], row[8 + 3 * ch]);
            return rev ? std::conj(v) : v;
        };
        const cd a = visOf(ri, false), b = visOf(second, rev2), d = visOf(third, rev3);
        const double w1 = ri[9 + 3 * ch], w2 = second[9 + 3 * ch], w3 = third[9 + 3 * ch];
        const cd triple = a * b * d;
        const double var = w1 * w1 * std::norm(b) * std::norm(d) +
                           w2 * w2 * std::norm(a) * std::norm(d) +
                           w3 * w3 * std::norm(a) * std::norm(b);
        e.amp.push_back(std::abs(triple));
        e.phi.push_back(std::arg(triple));
        e.ampErr.push_back(std::sqrt(var));
        // No phase is less known than one spread over the whole circle.
        e.phiErr.push_back(std::min(std::sqrt(var) / std::abs(triple), pi));
        e.flag.push_back(w1 < 0 || w2 < 0 || w3 < 0);
    }
    return e;
}

// Equal values, or NaN on both sides.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

void expectNear(double expected, double actual, const std::string &what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
        return;
    }
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

void expectClosure(const Expected &e, const Vis3TableEntry &entry, int nbWlen,
                   const std::string &what) {
    EXPECT_EQ(entry.stationIndex[0], e.stations[0]) << what;
    EXPECT_EQ(entry.stationIndex[1], e.stations[1]) << what;
    EXPECT_EQ(entry.stationIndex[2], e.stations[2]) << what;
    EXPECT_PRED2(same, entry.u1Coord, e.u1) << what;
    EXPECT_PRED2(same, entry.v1Coord, e.v1) << what;
    EXPECT_PRED2(same, entry.u2Coord, e.u2) << what;
    EXPECT_PRED2(same, entry.v2Coord, e.v2) << what;
    for (int c = 0; c < nbWlen; ++c) {
        const std::string at = what + " channel " + std::to_string(c);
        expectNear(e.amp[c], entry.vis3Amplitude[c], at + " amplitude");
        expectNear(e.phi[c], entry.vis3Phi[c], at + " phase");
        expectNear(e.ampErr[c], entry.vis3AmplitudeError[c], at + " amplitude error");
        expectNear(e.phiErr[c], entry.vis3PhiError[c], at + " phase error");
        EXPECT_EQ(entry.flag[c], e.flag[c]) << at;
    }
}

// A record released at the end of the test.
struct Vis3Holder {
    Vis3 vis3{};
    explicit Vis3Holder(int nbClosures, int nbWlen) {
        EXPECT_EQ(mirvoAllocateVis3(&vis3, 1, nbClosures, nbWlen), mirvoSUCCESS);
    }
    ~Vis3Holder() { mirvoReleaseVis3(&vis3); }
};

// Rows at one time with distinct, asymmetric visibilities per row and
// channel, so that any mix-up of rows, reversals or channels shows.
UvTable groupOf(const std::vector<std::pair<float, float>> &baselines, int nbWlen = 2) {
    UvTable t(nbWlen);
    int r = 0;
    for (const auto &[a, b] : baselines) {
        UvRow row;
        row.u = 10.0f * a - 3.0f * b + 0.25f * r;
        row.v = -2.0f * a + 7.0f * b + 0.5f;
        row.date = 55000;
        row.time = 3600;
        row.station1 = a;
        row.station2 = b;
        for (int c = 0; c < nbWlen; ++c) {
            const float phase = 0.3f * a - 0.7f * b + 0.11f * c + 0.05f * r;
            const float amp = 0.9f - 0.05f * r - 0.01f * c;
            row.vis.push_back(std::polar(amp, phase));
            row.weight.push_back(0.01f + 0.003f * r + 0.001f * c);
        }
        t.add(row);
        ++r;
    }
    return t;
}

std::vector<Expected> expectedOf(UvTable &t, int first, int last, int *independent) {
    std::vector<Expected> out;
    for (const RefClosure &c : refClosures(refRows(t, first, last), independent))
        out.push_back(expectedClosure(t, first, c));
    return out;
}

// ---- Hand-worked groups ----

TEST(Triplets, HandWorkedGroups) {
    struct Case {
        const char *name;
        std::vector<std::pair<float, float>> baselines;
        int triangles;
        int reference;
        std::vector<std::array<int, 3>> closures;
    };
    const Case cases[] = {
        {"one triangle", {{1, 2}, {1, 3}, {2, 3}}, 1, 1, {{1, 2, 3}}},
        {"four stations in order",
         {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
         4,
         1,
         {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}}},
        {"four stations, (2,3) second",
         {{1, 2}, {2, 3}, {1, 3}, {1, 4}, {2, 4}, {3, 4}},
         4,
         1,
         {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}}},
        {"(3,4) before (1,3) and (1,4)",
         {{1, 2}, {3, 4}, {1, 3}, {1, 4}, {2, 3}},
         2,
         1,
         {{1, 2, 3}}},
        {"no triangle", {{1, 2}, {1, 3}, {1, 4}}, 0, -7, {}},
        {"reference from a reversed first row", {{2, 1}, {1, 3}, {2, 3}}, 1, 2, {{2, 1, 3}}},
    };
    for (const Case &c : cases) {
        UvTable t = groupOf(c.baselines);
        const int last = t.nbRows() - 1;
        int reference = -7;
        EXPECT_EQ(uvtFindTriplets(t.data.data(), t.rowLength(), 0, last, &reference), c.triangles)
            << c.name;
        EXPECT_EQ(reference, c.reference) << c.name;
        const int n = uvtFindIndependentTriplets(t.data.data(), t.rowLength(), 0, last);
        ASSERT_EQ(n, static_cast<int>(c.closures.size())) << c.name;
        if (n == 0) continue;
        Vis3Holder h(n, t.nbWlen);
        int written = 0;
        uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, last, &h.vis3, &written);
        ASSERT_EQ(written, n) << c.name;
        for (int e = 0; e < n; ++e)
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(h.vis3.table[e].stationIndex[s], c.closures[e][s]) << c.name << e;
    }
}

TEST(Triplets, NoTriangleLeavesRecordAndCountAndSaysSo) {
    UvTable t = groupOf({{1, 2}, {1, 3}, {1, 4}});
    Vis3Holder h(1, t.nbWlen);
    int written = 5;
    testing::internal::CaptureStderr();
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, 2, &h.vis3, &written);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "uvtFillIndependentTriplets - No triplets to fill!\n");
    EXPECT_EQ(written, 5);
    EXPECT_EQ(h.vis3.table[0].stationIndex[0], 0);
}

// Which rows give baselines 2 and 3 and which are reversed, for every pair
// case; the closure phase is the argument of the product written out by
// hand for each order.
TEST(Triplets, ClosureProductsForEveryRowOrder) {
    struct Leg {
        int row;
        bool reversed;
    };
    struct Case {
        const char *name;
        std::vector<std::pair<float, float>> baselines;
        std::array<int, 3> stations;
        Leg b1, b2, b3;
    };
    const Case cases[] = {
        // V12 V23 conj(V13)
        {"shared first stations",
         {{1, 2}, {1, 3}, {2, 3}},
         {1, 2, 3},
         {0, false},
         {2, false},
         {1, true}},
        // V12 V23 conj(V13), row j is baseline 2
        {"shared B_i = A_j",
         {{1, 2}, {2, 3}, {1, 3}},
         {1, 2, 3},
         {0, false},
         {1, false},
         {2, true}},
        // V12 conj(V32) V31
        {"shared A_i = B_j",
         {{1, 2}, {3, 1}, {3, 2}},
         {1, 2, 3},
         {0, false},
         {2, true},
         {1, false}},
        // V12 conj(V32) conj(V13)
        {"shared B_i = B_j", {{1, 2}, {3, 2}, {1, 3}}, {1, 2, 3}, {0, false}, {1, true}, {2, true}},
        // V21 V13 conj(V23)
        {"reversed first row",
         {{2, 1}, {1, 3}, {2, 3}},
         {2, 1, 3},
         {0, false},
         {1, false},
         {2, true}},
    };
    for (const Case &c : cases) {
        UvTable t = groupOf(c.baselines, 3);
        Vis3Holder h(1, t.nbWlen);
        int written = 0;
        uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, 2, &h.vis3, &written);
        ASSERT_EQ(written, 1) << c.name;
        const Vis3TableEntry &e = h.vis3.table[0];
        EXPECT_EQ(e.stationIndex[0], c.stations[0]) << c.name;
        EXPECT_EQ(e.stationIndex[1], c.stations[1]) << c.name;
        EXPECT_EQ(e.stationIndex[2], c.stations[2]) << c.name;
        const float *r1 = t.row(c.b1.row);
        const float *r2 = t.row(c.b2.row);
        EXPECT_EQ(e.u1Coord, double(r1[0])) << c.name;
        EXPECT_EQ(e.v1Coord, double(r1[1])) << c.name;
        EXPECT_EQ(e.u2Coord, c.b2.reversed ? -double(r2[0]) : double(r2[0])) << c.name;
        EXPECT_EQ(e.v2Coord, c.b2.reversed ? -double(r2[1]) : double(r2[1])) << c.name;
        for (int ch = 0; ch < t.nbWlen; ++ch) {
            cd product = 1;
            for (const Leg &leg : {c.b1, c.b2, c.b3}) {
                const float *row = t.row(leg.row);
                const cd v(row[7 + 3 * ch], row[8 + 3 * ch]);
                product *= leg.reversed ? std::conj(v) : v;
            }
            EXPECT_NEAR(e.vis3Phi[ch], std::arg(product), 1e-12) << c.name << ch;
            EXPECT_NEAR(e.vis3Amplitude[ch], std::abs(product), 1e-12) << c.name << ch;
        }
    }
}

// Per channel, with V the first-order variance of each part of the triple
// product: the amplitude error is sqrt(V), the phase error sqrt(V) / |T|; a
// negative weight flags its channel, a zero weight adds nothing to V, and a
// zero visibility gives amplitude 0, phase 0, the amplitude error of the
// other two baselines' terms and a phase error of pi, the most a phase can
// have: both finite.
TEST(Triplets, ErrorsFlagsAndZeroVisibility) {
    UvTable t(4);
    const std::complex<float> v12(0.8f, 0.1f), v13(0.5f, -0.4f), v23(-0.3f, 0.6f);
    t.add({3, 4, 55000, 10, 1, 2, {v12, v12, v12, {0, 0}}, {0.02f, 0.02f, 0.02f, 0.02f}});
    t.add({5, 1, 55000, 10, 1, 3, {v13, v13, v13, v13}, {0.03f, 0.0f, 0.03f, 0.03f}});
    t.add({2, -3, 55000, 10, 2, 3, {v23, v23, v23, v23}, {0.04f, 0.04f, -0.04f, 0.04f}});
    Vis3Holder h(1, 4);
    int written = 0;
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, 2, &h.vis3, &written);
    ASSERT_EQ(written, 1);
    const Vis3TableEntry &e = h.vis3.table[0];
    const cd a(v12), b(v23), d = std::conj(cd(v13));
    const cd triple = a * b * d;
    const double w1 = 0.02f, w2 = 0.04f, w3 = 0.03f;
    const double n1 = std::norm(a), n2 = std::norm(b), n3 = std::norm(d);
    struct Channel {
        double var;
        int flag;
    };
    const Channel expected[3] = {
        {w1 * w1 * n2 * n3 + w2 * w2 * n1 * n3 + w3 * w3 * n1 * n2, 0},
        {w1 * w1 * n2 * n3 + w2 * w2 * n1 * n3, 0},                     // zero weight on (1,3)
        {w1 * w1 * n2 * n3 + w2 * w2 * n1 * n3 + w3 * w3 * n1 * n2, 1}, // negative on (2,3)
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(e.vis3Amplitude[c], std::abs(triple), 1e-14) << c;
        EXPECT_NEAR(e.vis3Phi[c], std::arg(triple), 1e-14) << c;
        EXPECT_NEAR(e.vis3AmplitudeError[c], std::sqrt(expected[c].var),
                    1e-14 * std::sqrt(expected[c].var))
            << c;
        EXPECT_NEAR(e.vis3PhiError[c], std::sqrt(expected[c].var) / std::abs(triple), 1e-12) << c;
        EXPECT_EQ(e.flag[c], expected[c].flag) << c;
    }
    EXPECT_EQ(e.vis3Amplitude[3], 0.0);
    EXPECT_EQ(e.vis3Phi[3], 0.0);
    // Only the term of the zero baseline (1,2) remains: w1^2 |V23|^2 |V13|^2.
    EXPECT_NEAR(e.vis3AmplitudeError[3], w1 * std::sqrt(n2 * n3), 1e-14);
    EXPECT_EQ(e.vis3PhiError[3], pi);
    EXPECT_EQ(e.flag[3], 0);
}

// ---- The indexed search against the plain triple walk ----

// Compares counts, reference and every closure filled for rows first..last
// of the table; the record holds every closure the fill produces, so that
// duplicated baselines are compared too.
void compareWithWalk(UvTable &t, int first, int last, const std::string &what) {
    const std::vector<RefRow> rows = refRows(t, first, last);
    int refReference = -99;
    const long long triangles = refCountTriangles(rows, &refReference);
    int reference = -99;
    ASSERT_EQ(uvtFindTriplets(t.data.data(), t.rowLength(), first, last, &reference), triangles)
        << what;
    ASSERT_EQ(reference, refReference) << what;
    int independent = 0;
    const std::vector<Expected> expected = expectedOf(t, first, last, &independent);
    ASSERT_EQ(uvtFindIndependentTriplets(t.data.data(), t.rowLength(), first, last), independent)
        << what;
    if (expected.empty()) return;
    Vis3Holder h(static_cast<int>(expected.size()), t.nbWlen);
    int written = 0;
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), first, last, &h.vis3, &written);
    ASSERT_EQ(written, static_cast<int>(expected.size())) << what;
    for (std::size_t e = 0; e < expected.size(); ++e)
        expectClosure(expected[e], h.vis3.table[e], t.nbWlen,
                      what + " closure " + std::to_string(e));
}

TEST(Triplets, IndexedSearchMatchesTheTripleWalkOnRandomGroups) {
    std::mt19937 rng(20240611);
    const float odd[] = {2.5f,
                         -0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -3e9f,
                         3e9f,
                         2147483648.0f};
    for (int trial = 0; trial < 300; ++trial) {
        const int nbStations = 3 + static_cast<int>(rng() % 7);
        const int nbRows = 3 + static_cast<int>(rng() % 28);
        std::vector<std::pair<float, float>> baselines;
        if (trial % 3 == 0) {
            // Every baseline once, in a random order and orientation.
            for (int a = 1; a <= nbStations; ++a)
                for (int b = a + 1; b <= nbStations; ++b)
                    baselines.push_back(rng() % 2 ? std::make_pair(float(a), float(b))
                                                  : std::make_pair(float(b), float(a)));
            std::shuffle(baselines.begin(), baselines.end(), rng);
        } else {
            // Random baselines: duplicates, self-baselines now and then and
            // the odd station value that is no integer.
            for (int r = 0; r < nbRows; ++r) {
                float a = 1.0f + static_cast<float>(rng() % nbStations);
                float b = 1.0f + static_cast<float>(rng() % nbStations);
                if (a == b && rng() % 4 != 0) b = 1.0f + std::fmod(b, float(nbStations));
                if (rng() % 40 == 0) a = odd[rng() % std::size(odd)];
                if (rng() % 40 == 0) b = odd[rng() % std::size(odd)];
                baselines.emplace_back(a, b);
            }
        }
        UvTable group = groupOf(baselines, 1 + trial % 3);
        // Embed the group between unrelated rows so that first > 0.
        UvTable t(group.nbWlen);
        t.add({1, 1, 54000, 0, 1, 2, {}, {}});
        t.add({1, 1, 54000, 0, 1, 3, {}, {}});
        const int first = t.nbRows();
        t.data.insert(t.data.end(), group.data.begin(), group.data.end());
        const int last = t.nbRows() - 1;
        t.add({1, 1, 54001, 0, 2, 3, {}, {}});
        compareWithWalk(t, first, last, "trial " + std::to_string(trial));
    }
}

// A baseline that appears twice closes its pair twice: the fill produces one
// closure more than the count reserved, writes none past the table and
// still counts it, so the caller can tell.
TEST(Triplets, DuplicatedBaselineNeverWritesPastTheTable) {
    UvTable t = groupOf({{1, 2}, {1, 3}, {2, 3}, {2, 3}});
    const int n = uvtFindIndependentTriplets(t.data.data(), t.rowLength(), 0, 3);
    ASSERT_EQ(n, 1);
    Vis3Holder h(n, t.nbWlen);
    int written = 0;
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, 3, &h.vis3, &written);
    EXPECT_EQ(written, 2);
    int independent = 0;
    const std::vector<Expected> expected = expectedOf(t, 0, 3, &independent);
    ASSERT_EQ(expected.size(), 2u);
    expectClosure(expected[0], h.vis3.table[0], t.nbWlen, "first closure");

    // Without a record the closures are only counted.
    written = 0;
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, 3, nullptr, &written);
    EXPECT_EQ(written, 2);
}

// 64 stations, all 2016 baselines at one time: (N-1)(N-2)/2 independent
// closures among C(N,3) triangles.
TEST(Triplets, FullGroupOfSixtyFourStations) {
    const int nbStations = 64;
    std::vector<std::pair<float, float>> baselines;
    for (int a = 1; a <= nbStations; ++a)
        for (int b = a + 1; b <= nbStations; ++b)
            baselines.emplace_back(float(a), float(b));
    UvTable t = groupOf(baselines, 1);
    const int last = t.nbRows() - 1;
    int reference = 0;
    EXPECT_EQ(uvtFindTriplets(t.data.data(), t.rowLength(), 0, last, &reference),
              nbStations * (nbStations - 1) * (nbStations - 2) / 6);
    EXPECT_EQ(reference, 1);
    const int n = uvtFindIndependentTriplets(t.data.data(), t.rowLength(), 0, last);
    ASSERT_EQ(n, (nbStations - 1) * (nbStations - 2) / 2);
    Vis3Holder h(n, 1);
    int written = 0;
    uvtFillIndependentTriplets(t.data.data(), t.rowLength(), 0, last, &h.vis3, &written);
    EXPECT_EQ(written, n);
    // Closures (1, a, b) for 2 <= a < b, in row order.
    int e = 0;
    for (int a = 2; a <= nbStations; ++a)
        for (int b = a + 1; b <= nbStations; ++b, ++e) {
            ASSERT_EQ(h.vis3.table[e].stationIndex[1], a) << e;
            ASSERT_EQ(h.vis3.table[e].stationIndex[2], b) << e;
        }
}

TEST(Triplets, RangesThatHoldNothing) {
    UvTable t = groupOf({{1, 2}, {1, 3}, {2, 3}});
    struct Case {
        const char *name;
        const float *data;
        int rowLength, first, last;
    };
    const Case cases[] = {
        {"no table", nullptr, t.rowLength(), 0, 2},
        {"last before first", t.data.data(), t.rowLength(), 2, 1},
        {"negative first", t.data.data(), t.rowLength(), -1, 2},
        {"rows without stations", t.data.data(), 6, 0, 2},
    };
    for (const Case &c : cases) {
        int reference = -7;
        EXPECT_EQ(uvtFindTriplets(c.data, c.rowLength, c.first, c.last, &reference), 0) << c.name;
        EXPECT_EQ(reference, -7) << c.name;
        EXPECT_EQ(uvtFindIndependentTriplets(c.data, c.rowLength, c.first, c.last), 0) << c.name;
        int written = 0;
        testing::internal::CaptureStderr();
        uvtFillIndependentTriplets(c.data, c.rowLength, c.first, c.last, nullptr, &written);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, 0) << c.name;
    }
}

} // namespace
