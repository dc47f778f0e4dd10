// Tap-changer ("LTC-V") and phase-shifter ("PSHIFT-P") records, handled one by one on a small
// network built by hand, then a few whole files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/InputParser.h"
#include "reader_fixture.h"

namespace varnok {
namespace {

using reader_test::Fields;
using reader_test::rec;
using reader_test::refusal;

constexpr double kDeg = 57.2957795;  // degrees per radian of the input format
const std::string kEmDash = "\xE2\x80\x94";

// Writes the same series admittance on both ends from r and x: g = r / (r² + x²) and b = -x / (r²
// + x²). For L1, r = 0.01 and x = 0.1 give z2 = 0.0101, g ≈ 0.990 and b ≈ -9.90. With r and x both
// zero, z2 is zero and the divisions give NaN, so Z0 is built without this helper.
void set_series(Branch& branch, double r, double x) {
    const double z2 = r * r + x * x;
    branch.g_from = branch.g_to = r / z2;
    branch.b_from = branch.b_to = -x / z2;
}

// Fills only the name, the end bus indices, the rating and the series admittance. Ratio, shift,
// kind, status and is_transformer keep the Branch defaults unless the caller sets them.
Branch make_branch(const char* name, int from, int to, double r, double x, double rating) {
    Branch branch;
    branch.name = name;
    branch.from = from;
    branch.to = to;
    branch.rating = rating;
    set_series(branch, r, x);
    return branch;
}

// Indices into net.branches, matching the order in which control_network adds the branches. Every
// test reaches a branch through these names, so a change to that order must be made here as well.
enum BranchIndex { L1 = 0, T1 = 1, T2 = 2, PT = 3, Z0 = 4 };

// Buses A, B, C, D. L1 line A-B; T1 transformer B-C; T2 transformer C-D of rating 0 with a
// 10 degree shift; PT transformer A-D of ratio 1.05; Z0 a branch C-D without series admittance.
Network control_network() {
    // Buses get indices 0 to 3 in the order A, B, C, D, and the from/to numbers of the branches
    // below rely on that order.
    Network net;
    for (const char* name : {"A", "B", "C", "D"}) {
        Bus bus;
        bus.name = name;
        bus.vnom_kv = 400.0;
        net.add_bus(bus);
    }
    // L1 is left as a plain line, which lets the LTC-V cases check that a tap changer on a line
    // keeps is_transformer false.
    net.add_branch(make_branch("L1", 0, 1, 0.01, 0.1, 5.0));
    Branch t1 = make_branch("T1", 1, 2, 0.002, 0.05, 2.0);
    t1.is_transformer = true;
    t1.kind = BRANCH_TRANSFORMER;
    net.add_branch(t1);
    // A rating of 0 on T2 is what LongFormReactanceOnARatingOfZero depends on.
    Branch t2 = make_branch("T2", 2, 3, 0.002, 0.05, 0.0);
    t2.is_transformer = true;
    t2.kind = BRANCH_TRANSFORMER;
    // A shift of 10 degrees, stored in radians, fixes the start position of the short-form case on
    // T2 at 22.
    t2.shift = 10.0 / kDeg;
    net.add_branch(t2);
    Branch pt = make_branch("PT", 0, 3, 0.002, 0.05, 2.0);
    pt.is_transformer = true;
    pt.kind = BRANCH_TRANSFORMER;
    // PSHIFT-P short form copies this ratio into both table entries, so the phase-shifter cases
    // expect 1.05 throughout.
    pt.ratio = 1.05;
    net.add_branch(pt);
    // Z0 is never passed through set_series, so its admittance keeps the Branch defaults.
    // BranchWithoutSeriesAdmittanceKeepsIt expects those defaults to read as zero and to stay
    // zero.
    Branch z0;
    z0.name = "Z0";
    z0.from = 2;
    z0.to = 3;
    net.add_branch(z0);
    return net;
}

// ---------------------------------------------------------------- LTC-V

TEST(ControlRecordsLtcV, BuildsATapChanger) {
    // Fields holds branch, control bus, first %, last %, NBPOS, deadband and vdes, in that order.
    // bus and pos are the control bus index and the start index that the parser is expected to
    // produce.
    struct Case {
        const char* what;
        int branch;
        double ratio_before;
        Fields fields;
        int bus, positions, pos;
        bool increasing;
    };
    const std::vector<Case> cases = {
        {"to end of a transformer", T1, 1.0, {"T1", "C", "90", "110", "21", "0.01", "1.02"}, 2, 21,
         10, true},
        {"from end, ratio read 1.04", T1, 1.04, {"T1", "B", "90", "110", "21", "0.01", "1.02"}, 1,
         21, 14, true},
        {"falling table", T1, 1.0, {"T1", "B", "110", "90", "21", "0.01", "1.02"}, 1, 21, 10, false},
        {"positions written 2.9 read 2", T1, 1.04, {"T1", "B", "95", "105", "2.9", "0.01", "1.02"},
         1, 2, 1, true},
        {"a line", L1, 1.0, {"L1", "A", "90", "110", "21", "0.02", "0.98"}, 0, 21, 10, true},
    };
    // Each case starts from a fresh network, so no regulator carries over from one case to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network net = control_network();
        // The start position is the table entry closest to the ratio the branch already has. On
        // 90..110 % over 21 positions (1 % steps), 1.0 gives index 10 and 1.04 gives index 14.
        // With 95..105 over 2 positions, 1.04 picks index 1 (1.05).
        net.branches[c.branch].ratio = c.ratio_before;
        // Saved so the check below can show that a tap changer on a line changes the kind but not
        // is_transformer.
        const bool was_transformer = net.branches[c.branch].is_transformer;
        InputParser().translate_ltc_v(rec("LTC-V", c.fields), net);

        ASSERT_EQ(net.tap_regulators.size(), 1u);
        const TapRegulator& tap = net.tap_regulators[0];
        const Branch& br = net.branches[c.branch];
        EXPECT_EQ(tap.branch, c.branch);
        EXPECT_EQ(tap.bus, c.bus);
        // The deadband and vdes values are compared exactly with std::stod of the same fields, so
        // the parser must store them without scaling.
        EXPECT_EQ(tap.deadband, std::stod(c.fields[5]));
        EXPECT_EQ(tap.vdes, std::stod(c.fields[6]));
        ASSERT_EQ(tap.ratios.size(), static_cast<std::size_t>(c.positions));
        EXPECT_EQ(tap.pos_min, 0);
        EXPECT_EQ(tap.pos_max, c.positions - 1);
        EXPECT_EQ(tap.pos, c.pos);
        EXPECT_EQ(tap.pos_init, c.pos);
        EXPECT_EQ(tap.ratio_increasing, c.increasing);
        // The table runs from first% / 100 at index 0 to last% / 100 at index NBPOS - 1. The
        // falling case puts 1.10 first and sets ratio_increasing to false.
        EXPECT_EQ(tap.ratios.front(), std::stod(c.fields[2]) / 100.0);
        // The branch ratio is snapped to the chosen table entry, which can differ from the ratio
        // it was read with.
        EXPECT_EQ(br.ratio, tap.ratios[tap.pos]);
        EXPECT_EQ(br.kind, BRANCH_REGULATED_TRANSFORMER);
        EXPECT_EQ(br.is_transformer, was_transformer);
    }
}

TEST(ControlRecordsLtcV, RefusalTexts) {
    struct Case {
        Fields fields;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"T1", "C", "90", "110", "21", "0.01"}, "InputParser: LTC-V 'T1' expected 7 fields, got 6"},
        {{"T1", "C", "90", "110", "21", "0.01", "1.02", "x"},
         "InputParser: LTC-V 'T1' expected 7 fields, got 8"},
        {{}, "InputParser: LTC-V '' expected 7 fields, got 0"},
        {{"ZZ", "C", "90", "110", "21", "0.01", "1.02"},
         "InputParser: LTC-V 'ZZ' references unknown transformer"},
        {{"T1", "ZZ", "90", "110", "21", "0.01", "1.02"},
         "InputParser: LTC-V 'T1' references unknown bus 'ZZ'"},
        {{"T1", "A", "90", "110", "21", "0.01", "1.02"},
         "InputParser: LTC-V 'T1' control bus 'A' is not an ending bus of the transformer"},
        {{"T1", "C", "90", "110", "1", "0.01", "1.02"},
         "InputParser: LTC-V 'T1' NBPOS must be >= 2, got 1"},
        {{"T1", "C", "90", "110", "-5.5", "0.01", "1.02"},
         "InputParser: LTC-V 'T1' NBPOS must be >= 2, got -5"},
        {{"T1", "C", "90", "110", "10001", "0.01", "1.02"},
         "InputParser: LTC-V 'T1' NBPOS must be <= 10000, got 10001"},
    };
    // Every refusal must leave the network untouched, with no regulator added and T1 still a plain
    // transformer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Network net = control_network();
        // NBPOS is truncated to an integer before its range check, which is why "-5.5" is reported
        // as -5. The allowed range is 2 to 10000. An empty record is named '' and counts 0 fields.
        EXPECT_EQ(refusal([&] { InputParser().translate_ltc_v(rec("LTC-V", c.fields), net); }),
                  c.text);
        EXPECT_TRUE(net.tap_regulators.empty());
        EXPECT_EQ(net.branches[T1].kind, BRANCH_TRANSFORMER);
    }
}

TEST(ControlRecordsLtcV, SecondTapChangerOnABranchRefused) {
    const Fields fields = {"T1", "C", "90", "110", "21", "0.01", "1.02"};
    const std::string text =
        "InputParser: LTC-V 'T1' " + kEmDash + " duplicate tap changer on same transformer";
    {
        Network net = control_network();
        InputParser reader;
        // The same reader instance makes both calls, so the duplicate test covers a regulator that
        // this reader added itself.
        reader.translate_ltc_v(rec("LTC-V", fields), net);
        EXPECT_EQ(refusal([&] { reader.translate_ltc_v(rec("LTC-V", fields), net); }), text);
        // After the refusal the first regulator is still there and no second one has been added.
        EXPECT_EQ(net.tap_regulators.size(), 1u);
    }
    {
        // one that a transformer record with a control bus made counts as well
        Network net = control_network();
        // A regulator pushed directly, with only branch and bus set, is enough to block the
        // record. This shows the duplicate check scans net.tap_regulators and does not rely on
        // state inside the reader.
        TapRegulator from_trfo;
        from_trfo.branch = T1;
        from_trfo.bus = 2;
        net.tap_regulators.push_back(from_trfo);
        EXPECT_EQ(refusal([&] { InputParser().translate_ltc_v(rec("LTC-V", fields), net); }), text);
    }
}

TEST(ControlRecordsLtcV, NumbersConvertedBeforeThePositionTest) {
    Network net = control_network();
    InputParser reader;
    // NBPOS "1" alone would be refused, but the bad vdes throws std::invalid_argument first. All
    // numbers are therefore converted before the position count is checked.
    EXPECT_THROW(reader.translate_ltc_v(rec("LTC-V", {"T1", "C", "90", "110", "1", "0.01", "v"}), net),
                 std::invalid_argument);
    EXPECT_THROW(reader.translate_ltc_v(rec("LTC-V", {"T1", "C", "pct", "110", "21", "0.01", "1"}), net),
                 std::invalid_argument);
    // 9999999999 does not fit an int, so the count conversion throws std::out_of_range and does
    // not return a truncated value.
    EXPECT_THROW(
        reader.translate_ltc_v(rec("LTC-V", {"T1", "C", "90", "110", "9999999999", "0.01", "1"}), net),
        std::out_of_range);
    // After three failed calls on one reader, nothing has been added and T1 keeps its ratio of
    // 1.0.
    EXPECT_TRUE(net.tap_regulators.empty());
    EXPECT_EQ(net.branches[T1].ratio, 1.0);
}

// ---------------------------------------------------------------- PSHIFT-P: field counts

// A record of `n` fields on PT monitoring L1: the short form for 8 and 10, the long form of
// (n - 10) / 4 entries (angles -30, -20, ...) where that fits, filler otherwise.
Fields pshift_fields(std::size_t n) {
    // Fields are branch, monitored branch, first angle, last angle, position count, sign, pdes and
    // deadband. The last two "junk" fields are only present in the 10-field short form.
    Fields base = {"PT", "L1", "-20", "20", "4", "1", "100", "5", "junk", "junk"};
    if (n == 8 || n == 10) {
        base.resize(n);
        return base;
    }
    // For other counts the record keeps up to 10 header fields. For n = 9 it is the first 9 of
    // base, and for n = 1 it is only "PT".
    Fields fields(base.begin(), base.begin() + static_cast<long>(std::min<std::size_t>(n, 10)));
    // Each appended entry is position j+1, reactance 12 %, ratio 100 % and an angle in degrees. n
    // = 22 gives 3 entries with angles -30, -20 and -10.
    if (n >= 18 && (n - 10) % 4 == 0) {
        for (std::size_t j = 0; j < (n - 10) / 4; ++j) {
            fields.push_back(std::to_string(j + 1));
            fields.push_back("12");
            fields.push_back("100");
            fields.push_back(std::to_string(-30 + 10 * static_cast<int>(j)));
        }
    }
    while (fields.size() < n) fields.push_back("1");
    return fields;
}

TEST(ControlRecordsPshift, AcceptedFieldCounts) {
    // Pairs of field count and expected number of table entries. The short form always yields 2
    // entries, for the first and last positions.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{8, 2}, {10, 2}, {18, 2}, {22, 3}};
    for (const auto& [n, entries] : cases) {
        SCOPED_TRACE(n);
        Network net = control_network();
        // The last argument is the record index that the phase shifter stores in its record field.
        InputParser().translate_pshift_p(rec("PSHIFT-P", pshift_fields(n)), net, 3);
        ASSERT_EQ(net.phase_shifters.size(), 1u);
        const PhaseShifter& pst = net.phase_shifters[0];
        EXPECT_EQ(pst.positions.size(), entries);
        EXPECT_EQ(pst.x.size(), entries);
        EXPECT_EQ(pst.ratios.size(), entries);
        EXPECT_EQ(pst.shifts.size(), entries);
    }
}

TEST(ControlRecordsPshift, RefusedFieldCounts) {
    const std::string wrong = "' incorrect number of fields (must be 8, 10, or 10+4k, k>=2), got ";
    // Counts such as 11 to 13 and 15 miss the pattern 10 + 4k. Count 20 fits none of the shapes
    // because (20 - 10) % 4 is 2.
    for (std::size_t n : {1u, 7u, 9u, 11u, 12u, 13u, 15u, 16u, 20u}) {
        SCOPED_TRACE(n);
        Network net = control_network();
        EXPECT_EQ(refusal([&] { InputParser().translate_pshift_p(rec("PSHIFT-P", pshift_fields(n)), net, 0); }),
                  "InputParser: PSHIFT-P 'PT" + wrong + std::to_string(n));
        EXPECT_TRUE(net.phase_shifters.empty());
    }
    Network net = control_network();
    InputParser reader;
    EXPECT_EQ(refusal([&] { reader.translate_pshift_p(rec("PSHIFT-P", {}), net, 0); }),
              "InputParser: PSHIFT-P '" + wrong + "0");
    // Count 14 matches the 10 + 4k shape with k = 1, and gets its own refusal text instead of the
    // general one.
    EXPECT_EQ(refusal([&] { reader.translate_pshift_p(rec("PSHIFT-P", pshift_fields(14)), net, 0); }),
              "InputParser: PSHIFT-P 'PT' incorrect number of fields " + kEmDash +
                  " data for only one tap position");
    // the count is tested before the branches are looked up
    Fields unknown = pshift_fields(9);
    // Both branch names are unknown, but the count refusal still comes first. The empty stderr
    // shows that the unknown-branch warning was never printed.
    unknown[0] = "ZZ";
    unknown[1] = "YY";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refusal([&] { reader.translate_pshift_p(rec("PSHIFT-P", unknown), net, 0); }),
              "InputParser: PSHIFT-P 'ZZ" + wrong + "9");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------- PSHIFT-P: short form

// Series resistance and reactance as the reader derives them from a branch's admittance.
void series_of(const Branch& branch, double& r, double& x) {
    // This inverts set_series: r = g / (g² + b²) and x = -b / (g² + b²). std::fma is used to
    // reproduce the reader's rounding, so the exact EXPECT_EQ checks hold.
    const double d = std::fma(branch.g_from, branch.g_from, branch.b_from * branch.b_from);
    r = branch.g_from / d;
    x = -branch.b_from / d;
}

TEST(ControlRecordsPshift, ShortFormHalfwayGoesAwayFromZero) {
    Network net = control_network();
    const Branch before = net.branches[PT];
    // The short form reads the angles -20 and 20 degrees over 4 positions. pdes 100 and deadband 5
    // come out as 1.0 and 0.05, so both are divided by 100.
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", {"PT", "L1", "-20", "20", "4", "1", "100", "5"}), net, 11);

    ASSERT_EQ(net.phase_shifters.size(), 1u);
    const PhaseShifter& pst = net.phase_shifters[0];
    double r = 0.0;
    double x = 0.0;
    series_of(before, r, x);
    EXPECT_EQ(pst.branch, PT);
    EXPECT_EQ(pst.monitored_branch, L1);
    EXPECT_EQ(pst.pdes, 1.0);
    EXPECT_EQ(pst.deadband, 0.05);
    EXPECT_EQ(pst.r, r);
    EXPECT_EQ(pst.sign, 1);
    EXPECT_EQ(pst.record, 11);
    // Index of the sign field within the record, counting from 0.
    EXPECT_EQ(pst.sign_field, 5);
    // The short form stores only the two ends, at positions 1 and NBPOS. Both entries carry the
    // branch's own reactance and ratio.
    EXPECT_EQ(pst.positions, (std::vector<int>{1, 4}));
    EXPECT_EQ(pst.x, (std::vector<double>{x, x}));
    EXPECT_EQ(pst.ratios, (std::vector<double>{1.05, 1.05}));
    EXPECT_EQ(pst.shifts, (std::vector<double>{-20 / kDeg, 20 / kDeg}));
    EXPECT_TRUE(pst.angle_increasing);
    // t = 0.5 exactly: 1 + 0.5 * 3 = 2.5, which goes to 3
    EXPECT_EQ(pst.pos, 3);
    EXPECT_EQ(pst.pos_init, 3);

    const Branch& br = net.branches[PT];
    const double s0 = pst.shifts[0];
    const double s1 = pst.shifts[1];
    // The branch angle is the one at the chosen position, s0 + (s1 - s0)·(pos - 1)/(NBPOS - 1).
    // With pos 3 this is -20 + 40·2/3 ≈ 6.67 degrees.
    EXPECT_EQ(br.shift, std::fma(s1 - s0, 2.0 / 3.0, s0));
    EXPECT_NEAR(br.shift, (20.0 / 3.0) / kDeg, 1e-15);
    EXPECT_EQ(br.ratio, 1.05);
    // The admittance is rebuilt from r and x, so it only matches the original to within rounding,
    // as the EXPECT_NEAR checks below allow.
    const double e = std::fma(r, r, x * x);
    EXPECT_EQ(br.g_from, r / e);
    EXPECT_EQ(br.g_to, r / e);
    EXPECT_EQ(br.b_from, -x / e);
    EXPECT_EQ(br.b_to, -x / e);
    EXPECT_NEAR(br.g_from, before.g_from, 1e-12 * std::fabs(before.g_from));
    EXPECT_NEAR(br.b_from, before.b_from, 1e-12 * std::fabs(before.b_from));
    EXPECT_EQ(br.status, before.status);
    EXPECT_EQ(br.rating, before.rating);
    // Unlike LTC-V, a phase shifter leaves the branch kind as it was.
    EXPECT_EQ(br.kind, BRANCH_TRANSFORMER);
}

TEST(ControlRecordsPshift, ShortFormStartPositions) {
    struct Case {
        const char* what;
        double branch_deg;
        Fields angles;  // f2, f3, f4
        int pos;
        bool increasing;
        double approx_deg;  // the branch's angle afterwards
    };
    // t = (shift - s0)/(s1 - s0) and position = 1 + t·(NBPOS - 1), rounded and held within the
    // table. For 10 on -30..30, t = 2/3 and 1 + 2/3·32 ≈ 22.3 gives 22, whose angle is -30 +
    // 60·21/32 = 9.375. For the falling table, t = 1/3 gives 11.7, which rounds to 12. For 50, t =
    // 4/3 lands past the end at 33.
    const std::vector<Case> cases = {
        {"10 degrees on -30..30 over 33", 10.0, {"-30", "30", "33"}, 22, true, 9.375},
        {"falling table", 10.0, {"30", "-30", "33"}, 12, false, 9.375},
        {"above the range: last position", 50.0, {"-30", "30", "33"}, 33, true, 30.0},
        {"below the range: first position", -50.0, {"-30", "30", "33"}, 1, true, -30.0},
        {"falling, above the range", 50.0, {"30", "-30", "33"}, 1, false, 30.0},
        // 1 + 0.5 * (-3) = -0.5 goes to -1; no entry at or around -1, so entry 0
        {"halfway below zero", 0.0, {"-20", "20", "-2"}, -1, true, -20.0},
        {"last position 1", 0.0, {"-20", "20", "1"}, 1, true, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network net = control_network();
        // The start position depends only on the branch's shift before the call, given here in
        // degrees.
        net.branches[PT].shift = c.branch_deg / kDeg;
        Fields fields = {"PT", "L1", c.angles[0], c.angles[1], c.angles[2], "-1", "100", "5"};
        InputParser().translate_pshift_p(rec("PSHIFT-P", fields), net, 0);
        ASSERT_EQ(net.phase_shifters.size(), 1u);
        const PhaseShifter& pst = net.phase_shifters[0];
        // The sign field "-1" is read as -1.
        EXPECT_EQ(pst.sign, -1);
        EXPECT_EQ(pst.pos, c.pos);
        EXPECT_EQ(pst.pos_init, c.pos);
        EXPECT_EQ(pst.angle_increasing, c.increasing);
        EXPECT_NEAR(net.branches[PT].shift * kDeg, c.approx_deg, 1e-9);
        EXPECT_EQ(net.branches[PT].ratio, 1.05);
    }
}

// Infinite angles pass the conversion and make t = inf/inf: the start position falls back to
// entry 0 instead of rounding NaN into an int.
TEST(ControlRecordsPshift, ShortFormAnglesThatPlaceNoPositionStartAtEntryZero) {
    // For -inf..inf, t = inf/inf. For -inf..0 with shift 0, t = inf/inf as well. For nan, t is NaN
    // in every case.
    const std::vector<Fields> angles = {
        {"-inf", "inf", "33"}, {"inf", "-inf", "33"}, {"-inf", "0", "5"}, {"nan", "10", "5"}};
    for (const Fields& a : angles) {
        SCOPED_TRACE(a[0] + " " + a[1]);
        Network net = control_network();
        Fields fields = {"PT", "L1", a[0], a[1], a[2], "1", "100", "5"};
        InputParser().translate_pshift_p(rec("PSHIFT-P", fields), net, 0);
        ASSERT_EQ(net.phase_shifters.size(), 1u);
        const PhaseShifter& pst = net.phase_shifters[0];
        EXPECT_EQ(pst.pos, 1);
        EXPECT_EQ(pst.pos_init, 1);
        const double shift = net.branches[PT].shift;
        // When entry 0 holds a NaN angle, the branch takes that NaN, and NaN never compares equal
        // to itself, so the check allows both being NaN.
        EXPECT_TRUE(shift == pst.shifts[0] || (std::isnan(shift) && std::isnan(pst.shifts[0])));
    }
}

TEST(ControlRecordsPshift, ShortFormExactAngleOfTheSpecExample) {
    Network net = control_network();
    // The two trailing fields of the 10-field short form are ignored. T2 was read at 10 degrees,
    // which gives the same position 22 as the 33-position case above.
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", {"T2", "L1", "-30", "30", "33", "1", "100", "5", "x", "y"}), net, 0);
    const PhaseShifter& pst = net.phase_shifters.at(0);
    EXPECT_EQ(pst.pos, 22);
    const double s0 = -30 / kDeg;
    const double s1 = 30 / kDeg;
    EXPECT_EQ(net.branches[T2].shift, std::fma(s1 - s0, 21.0 / 32.0, s0));
}

TEST(ControlRecordsPshift, BranchWithoutSeriesAdmittanceKeepsIt) {
    Network net = control_network();
    // The short form is accepted with pdes and deadband both 0.
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", {"Z0", "Z0", "-20", "20", "5", "1", "0", "0"}), net, 0);
    const PhaseShifter& pst = net.phase_shifters.at(0);
    EXPECT_EQ(pst.r, 0.0);
    EXPECT_EQ(pst.x, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(pst.monitored_branch, Z0);  // a branch may monitor itself
    // Shift 0 on -20..20 over 5 positions gives t = 0.5 and 1 + 0.5·4 = 3, the middle position.
    EXPECT_EQ(pst.pos, 3);
    const Branch& br = net.branches[Z0];
    // With r and x both zero, the admittance stays 0 and is not turned into NaN.
    EXPECT_EQ(br.g_from, 0.0);
    EXPECT_EQ(br.b_from, 0.0);
    EXPECT_EQ(br.shift, 0.0);  // the angle at the middle position of -20..20
}

// ---------------------------------------------------------------- PSHIFT-P: long form

Fields long_record(const std::string& branch, const std::vector<Fields>& entries,
                   const std::string& sign = "1") {
    // Header fields 2 to 4 and the two trailing fields are unused placeholders. pdes 50 and
    // deadband 2 should come out as 0.5 and 0.02. Each entry is position, reactance %, ratio % and
    // angle in degrees.
    Fields fields = {branch, "L1", "0", "0", "0", sign, "50", "2", "0", "0"};
    for (const Fields& entry : entries) fields.insert(fields.end(), entry.begin(), entry.end());
    return fields;
}

TEST(ControlRecordsPshift, LongFormExactEntry) {
    Network net = control_network();
    const Branch before = net.branches[PT];
    // PT starts at shift 0, which equals the angle of the middle entry exactly, so the start
    // position is 2.
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", long_record("PT", {{"1", "12", "100", "-10"},
                                           {"2", "12", "102", "0"},
                                           {"3", "12", "104", "10"}})),
        net, 4);
    const PhaseShifter& pst = net.phase_shifters.at(0);
    EXPECT_EQ(pst.pdes, 0.5);
    EXPECT_EQ(pst.deadband, 0.02);
    EXPECT_EQ(pst.positions, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pst.x, (std::vector<double>{0.06, 0.06, 0.06}));  // 12 % on a rating of 2 pu
    // The ratio percentages 100, 102 and 104 become 1.0, 1.02 and 1.04.
    EXPECT_EQ(pst.ratios, (std::vector<double>{1.0, 1.02, 1.04}));
    EXPECT_EQ(pst.shifts, (std::vector<double>{-10 / kDeg, 0.0, 10 / kDeg}));
    EXPECT_EQ(pst.pos, 2);

    double r = 0.0;
    double x = 0.0;
    series_of(before, r, x);
    // The resistance always comes from the branch as it was read, while the reactance comes from
    // the table.
    EXPECT_EQ(pst.r, r);
    const Branch& br = net.branches[PT];
    EXPECT_EQ(br.ratio, 1.02);
    EXPECT_EQ(br.shift, 0.0);
    // The admittance uses the kept r together with the entry's reactance of 0.06.
    const double e = std::fma(r, r, 0.06 * 0.06);
    EXPECT_EQ(br.g_from, r / e);
    EXPECT_EQ(br.g_to, r / e);
    EXPECT_EQ(br.b_from, -0.06 / e);
    EXPECT_EQ(br.b_to, -0.06 / e);
}

TEST(ControlRecordsPshift, LongFormReactanceOnARatingOfZero) {
    Network net = control_network();
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", long_record("T2", {{"1", "12", "100", "-10"}, {"2", "12", "100", "10"}})),
        net, 0);
    const PhaseShifter& pst = net.phase_shifters.at(0);
    // On a rating of 0 the 12 % is used as 0.12, without the division by rating seen at rating 2.
    EXPECT_EQ(pst.x, (std::vector<double>{0.12, 0.12}));
    // T2 was read at 10 degrees, the end of the table
    EXPECT_EQ(pst.pos, 2);
    EXPECT_EQ(net.branches[T2].shift, 10 / kDeg);
}

TEST(ControlRecordsPshift, LongFormInterpolatesBetweenEntries) {
    Network net = control_network();
    // At 3 degrees the shift lies on the segment from 0 to 10 degrees, between the entries at
    // positions 3 and 5.
    net.branches[PT].shift = 3.0 / kDeg;
    InputParser().translate_pshift_p(
        rec("PSHIFT-P", long_record("PT", {{"1", "10", "100", "-10"},
                                           {"3", "12", "102", "0"},
                                           {"5", "16", "106", "10"}})),
        net, 0);
    const PhaseShifter& pst = net.phase_shifters.at(0);
    // t = 0.3 on the segment from position 3 to 5: 3.6 goes to 4, halfway between entries
    EXPECT_EQ(pst.pos, 4);
    // Value halfway between entries 1 and 2, which is where position 4 lies. For reactance, (12 +
    // 16)/2 = 14 % on rating 2 gives 0.07. The ratio becomes 1.04 and the angle 5 degrees.
    auto mid = [](const std::vector<double>& v) { return std::fma(v[2] - v[1], 0.5, v[1]); };
    const Branch& br = net.branches[PT];
    EXPECT_EQ(br.ratio, mid(pst.ratios));
    EXPECT_EQ(br.shift, mid(pst.shifts));
    const double x = mid(pst.x);
    EXPECT_NEAR(x, 0.07, 1e-15);
    const double e = std::fma(pst.r, pst.r, x * x);
    EXPECT_EQ(br.g_from, pst.r / e);
    EXPECT_EQ(br.b_from, -x / e);
}

TEST(ControlRecordsPshift, RefusalTexts) {
    struct Case {
        Fields fields;
        std::string text;
    };
    const std::string head = "InputParser: PSHIFT-P 'PT' ";
    const Fields a = {"1", "10", "100", "-10"};
    // Each record breaks exactly one rule. The sign field "2.7" is truncated to 2 in the text, and
    // equal short-form angles 15 and 15 count as two positions with the same angle.
    const std::vector<Case> cases = {
        {long_record("PT", {a, {"2", "10", "100", "0"}, {"2", "10", "100", "10"}}),
         head + "data not in increasing order of tap position"},
        {long_record("PT", {a, {"3", "10", "100", "0"}, {"2", "10", "100", "10"}}),
         head + "data not in increasing order of tap position"},
        {long_record("PT", {{"0", "10", "100", "-10"}, {"1", "10", "100", "0"}}),
         head + "data do not start with tap position 1"},
        {long_record("PT", {{"1", "10", "100", "10"}, {"2", "10", "100", "10"}, {"3", "10", "100", "20"}}),
         head + "two successive positions have the same angle"},
        {long_record("PT", {{"1", "10", "100", "0"}, {"2", "10", "100", "10"}, {"3", "10", "100", "5"}}),
         head + "angle does not vary monotonically with tap position"},
        // the first offending pair decides, and within a pair equality is tested first
        {long_record("PT", {{"1", "10", "100", "0"}, {"2", "10", "100", "10"},
                            {"3", "10", "100", "5"}, {"4", "10", "100", "5"}}),
         head + "angle does not vary monotonically with tap position"},
        {long_record("PT", {{"1", "10", "100", "0"}, {"2", "10", "100", "10"},
                            {"3", "10", "100", "10"}, {"4", "10", "100", "5"}}),
         head + "two successive positions have the same angle"},
        // positions are tested before the sign, the sign before the angles
        {long_record("PT", {{"0", "10", "100", "-10"}, {"1", "10", "100", "0"}}, "0"),
         head + "data do not start with tap position 1"},
        {long_record("PT", {{"1", "10", "100", "0"}, {"2", "10", "100", "0"}}, "0"),
         head + "control direction sign must be 1 or -1, got 0"},
        {{"PT", "L1", "-20", "20", "4", "2.7", "100", "5"},
         head + "control direction sign must be 1 or -1, got 2"},
        {{"PT", "L1", "-20", "20", "4", "-3", "100", "5"},
         head + "control direction sign must be 1 or -1, got -3"},
        {{"PT", "L1", "15", "15", "4", "1", "100", "5"},
         head + "two successive positions have the same angle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Network net = control_network();
        const double shift = net.branches[PT].shift;
        // A refused record leaves no phase shifter behind and does not change the branch angle.
        EXPECT_EQ(refusal([&] { InputParser().translate_pshift_p(rec("PSHIFT-P", c.fields), net, 0); }),
                  c.text);
        EXPECT_TRUE(net.phase_shifters.empty());
        EXPECT_EQ(net.branches[PT].shift, shift);
    }
}

TEST(ControlRecordsPshift, SignsAccepted) {
    // The sign is read as an integer. A leading "+" is accepted, "1.9" is truncated to 1 and
    // trailing text such as "deg" is ignored. Any value other than 1 or -1 is refused, as the
    // refusal cases show.
    for (const auto& [text, sign] : std::vector<std::pair<std::string, int>>{
             {"1", 1}, {"-1", -1}, {"+1", 1}, {"1.9", 1}, {"-1deg", -1}}) {
        SCOPED_TRACE(text);
        Network net = control_network();
        InputParser().translate_pshift_p(
            rec("PSHIFT-P", {"PT", "L1", "-20", "20", "4", text, "100", "5"}), net, 0);
        EXPECT_EQ(net.phase_shifters.at(0).sign, sign);
    }
}

TEST(ControlRecordsPshift, NumbersFailWithTheConversionsOwnExceptions) {
    InputParser reader;
    // Text in the pdes, deadband, angle, position count or sign field, or in a ratio inside a
    // long-form entry, fails inside the number conversion itself.
    const std::vector<Fields> cases = {
        {"PT", "L1", "-20", "20", "4", "1", "MW", "5"},
        {"PT", "L1", "-20", "20", "4", "1", "100", "db"},
        {"PT", "L1", "deg", "20", "4", "1", "100", "5"},
        {"PT", "L1", "-20", "20", "four", "1", "100", "5"},
        {"PT", "L1", "-20", "20", "4", "plus", "100", "5"},
        long_record("PT", {{"1", "10", "100", "-10"}, {"2", "10", "ratio", "10"}}),
    };
    for (const Fields& fields : cases) {
        Network net = control_network();
        EXPECT_THROW(reader.translate_pshift_p(rec("PSHIFT-P", fields), net, 0), std::invalid_argument);
        EXPECT_TRUE(net.phase_shifters.empty());
    }
    Network net = control_network();
    // 1e400 is beyond the range of double, so the conversion reports std::out_of_range.
    EXPECT_THROW(reader.translate_pshift_p(
                     rec("PSHIFT-P", {"PT", "L1", "-20", "20", "4", "1", "1e400", "5"}), net, 0),
                 std::out_of_range);
}

TEST(ControlRecordsPshift, UnknownBranchWarnsAndDrops) {
    struct Case {
        Fields fields;
        const char* warning;
    };
    // An unknown branch, whether regulated or monitored, only prints a warning to stderr and drops
    // the record.
    const std::vector<Case> cases = {
        {{"PT", "ZZ", "-20", "20", "4", "1", "100", "5"},
         "varnok: PSHIFT-P 'PT' involves an unknown branch. Ignored.\n"},
        // nothing after the lookup is converted
        {{"ZZ", "L1", "x", "x", "x", "x", "x", "x"},
         "varnok: PSHIFT-P 'ZZ' involves an unknown branch. Ignored.\n"},
    };
    for (const Case& c : cases) {
        Network net = control_network();
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(InputParser().translate_pshift_p(rec("PSHIFT-P", c.fields), net, 0));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_TRUE(net.phase_shifters.empty());
        // The regulated branch keeps its angle when the record is dropped.
        EXPECT_EQ(net.branches[PT].shift, 0.0);
    }
}

TEST(ControlRecordsPshift, SecondPhaseShifterOnABranchRefused) {
    Network net = control_network();
    InputParser reader;
    const Fields fields = {"PT", "L1", "-20", "20", "4", "1", "100", "5"};
    reader.translate_pshift_p(rec("PSHIFT-P", fields), net, 0);
    // The second record on PT is refused, and a refusal replaces the warning path only when both
    // branches are known.
    EXPECT_EQ(refusal([&] { reader.translate_pshift_p(rec("PSHIFT-P", fields), net, 1); }),
              "InputParser: more than one phase shifter on transformer 'PT'");
    // a record on the same branch whose monitored branch is unknown only warns
    ::testing::internal::CaptureStderr();
    // The unknown monitored branch is found before the duplicate check, so this record only warns
    // and the count stays 1.
    reader.translate_pshift_p(rec("PSHIFT-P", {"PT", "ZZ", "-20", "20", "4", "1", "100", "5"}), net, 2);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(net.phase_shifters.size(), 1u);
}

// ---------------------------------------------------------------- whole files

const char* kTwoBuses =
    "BUS A 400 0 0 0;\n"
    "BUS B 400 0 0 0;\n";

TEST(ControlRecordsLoad, TapChangerBeforeItsBranch) {
    // The LTC-V line comes before the buses and the transformer, yet it still applies. Control
    // records are therefore handled only after the branches exist. The TRANSFO ratio field 104
    // leads to index 14, as in the 1.04 case.
    const auto loaded = reader_test::load_text(std::string("LTC-V T1 B 90 110 21 0.01 1.02;\n") +
                                               kTwoBuses + "TRANSFO T1 A B 0.5 10 0 0 104 0 100 1;\n");
    const Network& net = loaded.network;
    ASSERT_EQ(net.tap_regulators.size(), 1u);
    // T1 is the only branch in the text, so its index is 0.
    EXPECT_EQ(net.tap_regulators[0].branch, 0);
    EXPECT_EQ(net.tap_regulators[0].bus, 1);
    EXPECT_EQ(net.tap_regulators[0].pos, 14);
    EXPECT_EQ(net.branches[0].ratio, net.tap_regulators[0].ratios[14]);
    EXPECT_EQ(net.branches[0].kind, BRANCH_REGULATED_TRANSFORMER);
}

TEST(ControlRecordsLoad, PhaseShifterBeforeItsBranch) {
    const auto loaded = reader_test::load_text(
        std::string("PSHIFT-P PT L1 -30 30 33 -1 100 5;\n") + kTwoBuses +
        "TRANSFO PT A B 0.5 10 0 0 100 10 100 1;\n"
        "LINE L1 A B 1 10 0 100 1;\n");
    const Network& net = loaded.network;
    ASSERT_EQ(net.phase_shifters.size(), 1u);
    const PhaseShifter& pst = net.phase_shifters[0];
    EXPECT_EQ(pst.branch, 0);
    EXPECT_EQ(pst.monitored_branch, 1);
    // Here record is 0, and the PSHIFT-P line is the first record of the text.
    EXPECT_EQ(pst.record, 0);
    EXPECT_EQ(pst.sign, -1);
    EXPECT_EQ(pst.pos, 22);
    // PT's shift field of 10 leads to position 22 on -30..30 over 33, the same as in
    // ShortFormExactAngleOfTheSpecExample.
    EXPECT_EQ(net.branches[0].shift, std::fma(60 / kDeg, 21.0 / 32.0, -30 / kDeg));
}

TEST(ControlRecordsLoad, UnknownBranchWarningDoesNotStopTheLoad) {
    const auto loaded = reader_test::load_text(
        std::string("PSHIFT-P T1 NOPE -30 30 33 1 100 5;\n") + kTwoBuses +
        "TRANSFO T1 A B 0.5 10 0 0 100 0 100 1;\n"
        "LTC-V T1 A 90 110 21 0.01 1.0;\n");
    // The warning is collected in loaded.warnings, and the load goes on to apply the LTC-V that
    // follows.
    EXPECT_EQ(loaded.warnings, "varnok: PSHIFT-P 'T1' involves an unknown branch. Ignored.\n");
    EXPECT_TRUE(loaded.network.phase_shifters.empty());
    EXPECT_EQ(loaded.network.tap_regulators.size(), 1u);
}

TEST(ControlRecordsLoad, Refusals) {
    // a transformer record with a control bus already put a tap changer on the branch
    EXPECT_EQ(reader_test::load_error(std::string(kTwoBuses) +
                                      "TRFO T1 A B B 0.5 10 0 100 100 90 110 21 0.01 1.0 1;\n"
                                      "LTC-V T1 A 90 110 21 0.01 1.0;\n"),
              "InputParser: LTC-V 'T1' " + kEmDash + " duplicate tap changer on same transformer");
    // One branch cannot carry both a tap changer and a phase shifter. The PSHIFT-P here monitors
    // its own branch.
    EXPECT_EQ(reader_test::load_error(std::string(kTwoBuses) +
                                      "TRANSFO T1 A B 0.5 10 0 0 100 0 100 1;\n"
                                      "LTC-V T1 A 90 110 21 0.01 1.0;\n"
                                      "PSHIFT-P T1 T1 -30 30 33 1 100 5;\n"),
              "InputParser: transformer 'T1' is both voltage and active power controlled");
    // the control pass keeps track of the controls that its own records put on
    EXPECT_EQ(reader_test::load_error(std::string(kTwoBuses) +
                                      "TRANSFO T1 A B 0.5 10 0 0 100 0 100 1;\n"
                                      "LTC-V T1 A 90 110 21 0.01 1.0;\n"
                                      "LTC-V T1 B 90 110 21 0.01 1.0;\n"),
              "InputParser: LTC-V 'T1' " + kEmDash + " duplicate tap changer on same transformer");
    EXPECT_EQ(reader_test::load_error(std::string(kTwoBuses) +
                                      "TRANSFO T1 A B 0.5 10 0 0 100 0 100 1;\n"
                                      "LINE L1 A B 1 10 0 100 1;\n"
                                      "PSHIFT-P T1 L1 -30 30 33 1 100 5;\n"
                                      "PSHIFT-P T1 T1 -30 30 33 1 100 5;\n"),
              "InputParser: more than one phase shifter on transformer 'T1'");
}

// A ratio table may not hold a zero ratio (below 1e-10 in absolute value): the solve would
// divide by it and the dump would write it as a ratio field of 0, which reads back as nominal.
// The refusal names the first such entry: its index in a tap changer's table, its position
// number in a phase shifter's. A ratio field of 0 on the branch's own record still means nominal.
TEST(RatioTables, AZeroRatioInATableIsRefused) {
    // Bus C at 225 kV is added for the TRFO cases.
    const std::string buses = std::string(kTwoBuses) + "BUS C 225 0 0 0;\n";
    const std::string transfo = "TRANSFO T1 A B 0.5 10 0 0 0 0 100 1;\n";
    const std::string line = "LINE L1 A B 1 10 0 100 1;\n";
    const struct {
        const char* what;
        std::string records;
        std::string text;  // "" when the file loads
    } cases[] = {
        {"the reduced network: 0 % to 110 %, the branch ratio snaps to the 0 % entry",
         "TRFO T A C C 0.5 10 0 20 300 0 110 2 0.005 1.0 1;\n",
         "InputParser: TRFO 'T' tap table holds a zero ratio at position 0"},
        {"TRFO, a zero entry inside the table", "TRFO T A C C 0.5 10 0 100 300 -2 2 5 0.005 1 1;\n",
         "InputParser: TRFO 'T' tap table holds a zero ratio at position 2"},
        {"TRFO, a zero last entry", "TRFO ' ' A C A 0.5 10 0 100 300 110 0 3 0.005 1 1;\n",
         "InputParser: TRFO 'A-C' tap table holds a zero ratio at position 2"},
        {"TRFO, an entry just below the threshold",
         "TRFO T A C C 0.5 10 0 100 300 9.9e-9 110 2 0.005 1 1;\n",
         "InputParser: TRFO 'T' tap table holds a zero ratio at position 0"},
        {"TRFO, entries of 1e-8 % and above load",
         "TRFO T A C C 0.5 10 0 100 300 1.5e-8 110 2 0.005 1 1;\n", ""},
        {"TRFO, negative ratios that are not zero load",
         "TRFO T A C C 0.5 10 0 100 300 -110 -90 3 0.005 1 1;\n", ""},
        {"TRFO without a control bus reads no table",
         "TRFO T A C ' ' 0.5 10 0 100 300 0 0 2 0.005 1 1;\n", ""},
        {"a ratio field of 0 still means nominal", "TRFO T A C ' ' 0.5 10 0 0 300 0 0 2 0 1 1;\n" +
                                                       transfo,
         ""},
        {"LTC-V, a zero first entry", transfo + "LTC-V T1 B 0 110 12 0.01 1.0;\n",
         "InputParser: LTC-V 'T1' tap table holds a zero ratio at position 0"},
        {"LTC-V on a line, a zero entry inside the table",
         line + "LTC-V L1 A 100 -100 3 0.01 1.0;\n",
         "InputParser: LTC-V 'L1' tap table holds a zero ratio at position 1"},
        {"LTC-V without a zero entry", transfo + "LTC-V T1 B 90 110 21 0.01 1.0;\n", ""},
        {"PSHIFT-P long form, the position number of the zero entry",
         transfo + line + "PSHIFT-P T1 L1 0 0 0 1 50 2 0 0 1 10 100 -10 4 10 0 0 7 10 100 10;\n",
         "InputParser: PSHIFT-P 'T1' table holds a zero ratio at position 4"},
        {"PSHIFT-P long form, the first entry",
         transfo + line + "PSHIFT-P T1 L1 0 0 0 1 50 2 0 0 1 10 1e-9 -10 2 10 100 10;\n",
         "InputParser: PSHIFT-P 'T1' table holds a zero ratio at position 1"},
        {"PSHIFT-P long form, positions are tested first",
         transfo + line + "PSHIFT-P T1 L1 0 0 0 1 50 2 0 0 2 10 0 -10 3 10 100 10;\n",
         "InputParser: PSHIFT-P 'T1' data do not start with tap position 1"},
        {"PSHIFT-P long form, the zero ratio before the sign",
         transfo + line + "PSHIFT-P T1 L1 0 0 0 7 50 2 0 0 1 10 100 -10 2 10 0 10;\n",
         "InputParser: PSHIFT-P 'T1' table holds a zero ratio at position 2"},
        {"PSHIFT-P long form without a zero entry",
         transfo + line + "PSHIFT-P T1 L1 0 0 0 1 50 2 0 0 1 10 100 -10 2 10 100 10;\n", ""},
        {"PSHIFT-P short form on a branch whose ratio field is 0",
         transfo + line + "PSHIFT-P T1 L1 -30 30 33 1 100 5;\n", ""},
    };
    // load_error returns the text of the first refusal, or "" when the file loads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The threshold case is in percent: 9.9e-9 % is a ratio of 9.9e-11, below 1e-10, while
        // 1.5e-8 % gives 1.5e-10 and loads. The "-2 2 5" table has entries -0.02, -0.01, 0, 0.01
        // and 0.02, so index 2 is zero. "110 0 3" has 1.1, 0.55 and 0, with index 2 zero. The
        // LTC-V "100 -100 3" table has 1, 0 and -1.
        EXPECT_EQ(reader_test::load_error(buses + c.records), c.text);
    }
}

// Nor a ratio that is not a finite number: the solve would give NaN voltages, and the dump would
// write the field as "nan". The first entry that is zero or not finite, in table order, is named
// with its own text. In a tap changer's table, built from the first and last percentage, a
// percentage that is not finite, or two whose difference overflows, make the first entry NaN
// (0 times an infinite span).
TEST(RatioTables, ARatioThatIsNotAFiniteNumberInATableIsRefused) {
    const std::string buses = std::string(kTwoBuses) + "BUS C 225 0 0 0;\n";
    const std::string transfo = "TRANSFO T1 A B 0.5 10 0 0 0 0 100 1;\n";
    const std::string line = "LINE L1 A B 1 10 0 100 1;\n";
    // Prefix for the long form with pdes 50 and deadband 2. Each case appends its own 4-field
    // entries.
    const std::string pshift = transfo + line + "PSHIFT-P T1 L1 0 0 0 1 50 2 0 0 ";
    const std::string trfo_nan =
        "InputParser: TRFO 'T' tap table holds a ratio that is not a finite number at position 0";
    const std::string ltc_nan =
        "InputParser: LTC-V 'T1' tap table holds a ratio that is not a finite number at position 0";
    const std::string pshift_nan =
        "InputParser: PSHIFT-P 'T1' table holds a ratio that is not a finite number at position ";
    // For TRFO and LTC-V, a NaN or infinite end percentage makes entry 0 NaN, because it is first
    // + 0·span with an infinite or NaN span. -1e308..1e308 overflows the span to inf, while
    // 1e308..1e308 has no span and stays finite. The position-order check still comes before the
    // ratio check, and the first bad entry in table order decides between the zero and the
    // not-finite text.
    const struct {
        const char* what;
        std::string records;
        std::string text;  // "" when the file loads
    } cases[] = {
        {"TRFO, a first percentage of nan", "TRFO T A C C 0.5 10 0 100 300 nan 110 2 0.005 1 1;\n",
         trfo_nan},
        {"TRFO, a last percentage of inf", "TRFO T A C C 0.5 10 0 100 300 90 inf 21 0.005 1 1;\n",
         trfo_nan},
        {"TRFO, a first percentage of -inf",
         "TRFO ' ' A C A 0.5 10 0 100 300 -inf 110 3 0.005 1 1;\n",
         "InputParser: TRFO 'A-C' tap table holds a ratio that is not a finite number at "
         "position 0"},
        {"TRFO, finite percentages whose span overflows",
         "TRFO T A C C 0.5 10 0 100 300 -1e308 1e308 3 0.005 1 1;\n", trfo_nan},
        {"TRFO, huge percentages of no span load",
         "TRFO T A C C 0.5 10 0 100 300 1e308 1e308 3 0.005 1 1;\n", ""},
        {"TRFO without a control bus reads no table",
         "TRFO T A C ' ' 0.5 10 0 100 300 nan inf 2 0.005 1 1;\n", ""},
        {"LTC-V, a first percentage of nan", transfo + "LTC-V T1 B nan 110 12 0.01 1.0;\n",
         ltc_nan},
        {"LTC-V, a last percentage of -INF", transfo + "LTC-V T1 B 90 -INF 12 0.01 1.0;\n",
         ltc_nan},
        {"PSHIFT-P long form, the position number of a nan entry",
         pshift + "1 10 100 -10 4 10 nan 0 7 10 100 10;\n", pshift_nan + "4"},
        {"PSHIFT-P long form, an infinite first entry", pshift + "1 10 inf -10 2 10 100 10;\n",
         pshift_nan + "1"},
        {"PSHIFT-P long form, a zero entry before a nan one",
         pshift + "1 10 100 -10 2 10 0 0 3 10 -nan 10;\n",
         "InputParser: PSHIFT-P 'T1' table holds a zero ratio at position 2"},
        {"PSHIFT-P long form, a nan entry before a zero one",
         pshift + "1 10 100 -10 2 10 nan 0 3 10 0 10;\n", pshift_nan + "2"},
        {"PSHIFT-P long form, positions are tested first",
         pshift + "2 10 nan -10 3 10 100 10;\n",
         "InputParser: PSHIFT-P 'T1' data do not start with tap position 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The conversion accepts "-INF" and "-nan", so these cases reach the table check instead
        // of failing in the number conversion.
        EXPECT_EQ(reader_test::load_error(buses + c.records), c.text);
    }
}

}  // namespace
}  // namespace varnok
